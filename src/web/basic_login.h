// The browser front's login: HTTP Basic, because every browser and e-reader
// app speaks it without a page or a script of ours. The password is checked
// in constant time, and an address that keeps sending wrong passwords is
// refused for a while, so that guessing over the network is slow; other
// addresses are not affected. The user name is ignored: the server has one
// password, as the client protocol has.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velmor::web {

// The realm that the browser's login dialog names.
inline constexpr std::string_view kLoginRealm = "VelmorManager";

// The value of the WWW-Authenticate header of a 401 answer:
// Basic realm="VelmorManager", charset="UTF-8" (RFC 7617: the browser then
// sends the password as UTF-8, the form in which it is compared).
std::string BasicChallenge();

// What an Authorization header holds.
struct BasicCredentials {
  enum class Kind {
    kNone,       // no header, or another scheme: nothing was tried
    kMalformed,  // "Basic" with something that is not base64 of "user:password"
    kGiven,
  };
  Kind kind = Kind::kNone;
  std::string password;  // the bytes sent, when kGiven
};
BasicCredentials ReadBasicCredentials(std::optional<std::string_view> authorization);

// given (bytes, as sent) equals the configured password (as UTF-8), in a
// time that depends on neither password's content, and on their lengths only
// beyond kComparedBytes.
inline constexpr std::size_t kComparedBytes = 256;
bool PasswordMatches(std::string_view given, std::u16string_view configured);

// Wrong passwords in a row from one address before it is refused.
inline constexpr int kFailuresBeforeRefusal = 5;
// How long the first refusal lasts; each later one, after kFailuresBeforeRefusal
// more wrong passwords, lasts twice as long as the one before, up to kLongestRefusal.
inline constexpr std::chrono::seconds kFirstRefusal{60};
inline constexpr std::chrono::seconds kLongestRefusal{3600};
// An address with no wrong password for this long is forgotten: its next one
// starts from the beginning.
inline constexpr std::chrono::hours kForgetFailuresAfter{24};
// The addresses tracked at most; past it, the one whose last wrong password
// is oldest is forgotten, so that a flood of addresses costs bounded memory.
inline constexpr std::size_t kMaxTrackedAddresses = 1024;

// Wrong passwords per peer address, on a clock that the caller gives (the
// loop's steady clock; a fake one in tests).
class FailedLogins {
 public:
  using Time = std::chrono::steady_clock::time_point;

  explicit FailedLogins(std::size_t capacity = kMaxTrackedAddresses);

  // How much longer the address is refused (whole seconds, rounded up, for a
  // Retry-After header), or std::nullopt when it is not.
  std::optional<std::chrono::seconds> RefusedFor(const std::u16string& address, Time now) const;
  // A wrong password from the address. Ignored while the address is refused:
  // its requests are not checked then.
  void RecordFailure(const std::u16string& address, Time now);
  // A good password: the address starts afresh.
  void RecordSuccess(const std::u16string& address);

  std::size_t Tracked() const { return entries_.size(); }

 private:
  struct Entry {
    int failures = 0;  // wrong passwords in a row since the last refusal began
    int refusals = 0;  // refusals so far, which sets the length of the next
    Time lastFailure{};
    std::optional<Time> refusedUntil;
  };
  std::size_t capacity_;
  std::map<std::u16string, Entry> entries_;
};

// The front's decision on one request.
struct LoginDecision {
  enum class Verdict {
    kAdmitted,   // serve it (a good password, or none configured)
    kChallenge,  // answer 401 with BasicChallenge()
    kRefused,    // answer 429 with Retry-After: retryAfter; the password is not looked at
  };
  Verdict verdict = Verdict::kChallenge;
  std::chrono::seconds retryAfter{0};
};

// With an empty configured password the front is open, as the client protocol
// is. A request without credentials gets the challenge and is not counted:
// browsers and readers send some requests before the password. A wrong or
// malformed one is counted; the one that reaches the bound is refused at once.
LoginDecision DecideLogin(std::optional<std::string_view> authorization, std::u16string_view configuredPassword,
                          const std::u16string& address, FailedLogins::Time now, FailedLogins& failures);

}  // namespace velmor::web
