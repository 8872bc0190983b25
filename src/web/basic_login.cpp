/*
 * Decides whether a request to a password-protected front may pass. DecideLogin drives the rest:
 * it asks FailedLogins whether the address is refused, reads the password out of the Authorization
 * header, compares it, and reports the outcome back to FailedLogins. That object belongs to the
 * caller and holds the only state kept between requests; the time is an argument too, and calls
 * need to pass times from one steady clock.
 */
#include "web/basic_login.h"

#include <algorithm>
#include <vector>

#include "app/base64.h"
#include "platform/ascii.h"
#include "platform/text.h"

namespace velmor::web {
namespace {

// The size check must come first: std::equal reads as many characters of text as prefix has.
bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return platform::LowerAscii(a) == platform::LowerAscii(b);
         });
}

}  // namespace

std::string BasicChallenge() {
  std::string challenge = "Basic realm=\"";
  challenge += kLoginRealm;
  challenge += "\", charset=\"UTF-8\"";
  return challenge;
}

BasicCredentials ReadBasicCredentials(std::optional<std::string_view> authorization) {
  BasicCredentials credentials;
  if (!authorization) return credentials;
  std::string_view text = *authorization;
  // The scheme's name is matched without regard to case (RFC 9110).
  constexpr std::string_view kScheme = "basic";
  // The name must end there: "Basicx" is another scheme, while a bare "Basic" goes on and ends as
  // kMalformed.
  if (!StartsWithIgnoringCase(text, kScheme) || (text.size() > kScheme.size() && text[kScheme.size()] != ' ')) {
    return credentials;
  }
  // Set before the parsing, so that every early return below counts as a failed attempt in
  // DecideLogin.
  credentials.kind = BasicCredentials::Kind::kMalformed;
  text.remove_prefix(kScheme.size());
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  // Each byte as one UTF-16 unit: base64 is ASCII, and anything else fails
  // the decoding.
  const std::u16string token(text.begin(), text.end());
  const std::optional<std::vector<std::uint8_t>> decoded = token.empty() ? std::nullopt : app::DecodeBase64(token);
  if (!decoded) return credentials;
  const std::string userAndPassword(decoded->begin(), decoded->end());
  // A user name holds no colon (RFC 7617): the password is all after the first.
  const std::size_t colon = userAndPassword.find(':');
  if (colon == std::string::npos) return credentials;
  credentials.kind = BasicCredentials::Kind::kGiven;
  // "user:a:b" gives "a:b", and "user:" an empty password that is still kGiven.
  credentials.password = userAndPassword.substr(colon + 1);
  return credentials;
}

bool PasswordMatches(std::string_view given, std::u16string_view configured) {
  const std::string expected = platform::ToUtf8(configured);
  // Both padded to one length, so that the loop below runs as long whatever
  // they hold; every byte is compared, with no way out before the end.
  const std::size_t span = std::max({kComparedBytes, given.size(), expected.size()});
  std::string a(span, '\0');
  std::string b(span, '\0');
  std::copy(given.begin(), given.end(), a.begin());
  std::copy(expected.begin(), expected.end(), b.begin());
  // volatile makes the compiler carry out each step, so the loop cannot be cut short once a
  // difference is known.
  volatile unsigned char difference = 0;
  for (std::size_t i = 0; i < span; ++i) {
    difference =
        static_cast<unsigned char>(difference | (static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i])));
  }
  // Padding alone would let "pw" match "pw\0": the lengths must agree too.
  return (difference | static_cast<unsigned char>(given.size() != expected.size())) == 0;
}

// At least one: RecordFailure erases the oldest entry of a full map, and an empty map has none to
// erase.
FailedLogins::FailedLogins(std::size_t capacity) : capacity_(std::max<std::size_t>(1, capacity)) {}

std::optional<std::chrono::seconds> FailedLogins::RefusedFor(const std::u16string& address, Time now) const {
  const auto it = entries_.find(address);
  if (it == entries_.end() || !it->second.refusedUntil || *it->second.refusedUntil <= now) return std::nullopt;
  return std::chrono::ceil<std::chrono::seconds>(*it->second.refusedUntil - now);
}

void FailedLogins::RecordFailure(const std::u16string& address, Time now) {
  auto it = entries_.find(address);
  if (it == entries_.end()) {
    if (entries_.size() >= capacity_) {
      const auto oldest = std::min_element(entries_.begin(), entries_.end(), [](const auto& x, const auto& y) {
        return x.second.lastFailure < y.second.lastFailure;
      });
      entries_.erase(oldest);
    }
    it = entries_.emplace(address, Entry{}).first;
  } else if (now - it->second.lastFailure >= kForgetFailuresAfter) {
    // The refusals are cleared as well, so the next refusal is back to 60 seconds.
    it->second = Entry{};
  }
  Entry& entry = it->second;
  if (entry.refusedUntil && *entry.refusedUntil > now) return;
  entry.lastFailure = now;
  if (++entry.failures < kFailuresBeforeRefusal) return;
  std::chrono::seconds length = kFirstRefusal;
  // 60 s doubled per earlier refusal: 480 s after three, and after six 3840 s, cut to 3600 s
  // below. Stopping at the limit keeps the doubling from overflowing.
  for (int i = 0; i < entry.refusals && length < kLongestRefusal; ++i) length *= 2;
  entry.refusedUntil = now + std::min(length, kLongestRefusal);
  ++entry.refusals;
  entry.failures = 0;
}

void FailedLogins::RecordSuccess(const std::u16string& address) { entries_.erase(address); }

LoginDecision DecideLogin(std::optional<std::string_view> authorization, std::u16string_view configuredPassword,
                          const std::u16string& address, FailedLogins::Time now, FailedLogins& failures) {
  using Verdict = LoginDecision::Verdict;
  if (configuredPassword.empty()) return {Verdict::kAdmitted};
  // Comes before the header is read, so during a refusal even the right password is turned away.
  if (const auto wait = failures.RefusedFor(address, now)) return {Verdict::kRefused, *wait};
  const BasicCredentials credentials = ReadBasicCredentials(authorization);
  if (credentials.kind == BasicCredentials::Kind::kNone) return {Verdict::kChallenge};
  if (credentials.kind == BasicCredentials::Kind::kGiven && PasswordMatches(credentials.password, configuredPassword)) {
    failures.RecordSuccess(address);
    return {Verdict::kAdmitted};
  }
  failures.RecordFailure(address, now);
  // The failure just recorded may have been the fifth, which starts a refusal at once.
  if (const auto wait = failures.RefusedFor(address, now)) return {Verdict::kRefused, *wait};
  return {Verdict::kChallenge};
}

}  // namespace velmor::web
