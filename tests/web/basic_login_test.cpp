// The front's login: reading Basic credentials, comparing the password, and
// refusing an address that keeps guessing, on a fake clock.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "platform/text.h"
#include "web/basic_login.h"

namespace velmor::web {
namespace {

using std::chrono::seconds;
using Time = FailedLogins::Time;
using Verdict = LoginDecision::Verdict;

const Time kStart = Time() + std::chrono::hours(1000);

TEST(BasicLoginTest, TheChallengeNamesTheRealmAndAsksForUtf8) {
  EXPECT_EQ(BasicChallenge(), "Basic realm=\"VelmorManager\", charset=\"UTF-8\"");
}

TEST(BasicLoginTest, CredentialsAreReadFromBasicOnly) {
  using Kind = BasicCredentials::Kind;
  struct Case {
    std::optional<std::string> header;
    Kind kind;
    std::string password;
  };
  const Case cases[] = {
      {std::nullopt, Kind::kNone, ""},
      {"Bearer dXNlcjpwYXNz", Kind::kNone, ""},
      {"Basicx dXNlcjpwYXNz", Kind::kNone, ""},
      {"Digest username=\"a\"", Kind::kNone, ""},
      {"Basic dXNlcjpwYXNz", Kind::kGiven, "pass"},                      // user:pass
      {"basic   dXNlcjpwYXNz  ", Kind::kGiven, "pass"},                  // the scheme in any case, blanks around
      {"BASIC OnA6dw==", Kind::kGiven, "p:w"},                           // ":p:w": no user, a colon in the password
      {"Basic dXNlcjo=", Kind::kGiven, ""},                              // "user:"
      {"Basic OuODkeOCuQ==", Kind::kGiven, "\xE3\x83\x91\xE3\x82\xB9"},  // ":パス" in UTF-8
      {"Basic", Kind::kMalformed, ""},
      {"Basic ", Kind::kMalformed, ""},
      {"Basic dXNlcg==", Kind::kMalformed, ""},     // "user": no colon
      {"Basic dXNlcjpwYXN", Kind::kMalformed, ""},  // not padded
      {"Basic !!!!", Kind::kMalformed, ""},
      {"Basic dXNl cjpw", Kind::kMalformed, ""},
      {"Basic \xE3\x83\x91\xE3", Kind::kMalformed, ""},
  };
  for (const Case& c : cases) {
    const BasicCredentials credentials =
        ReadBasicCredentials(c.header ? std::optional<std::string_view>(*c.header) : std::nullopt);
    EXPECT_EQ(credentials.kind, c.kind) << c.header.value_or("(none)");
    EXPECT_EQ(credentials.password, c.password) << c.header.value_or("(none)");
  }
}

TEST(BasicLoginTest, ThePasswordMustMatchInEveryByteAndInLength) {
  const std::string longPassword(kComparedBytes + 40, 'k');
  struct Case {
    std::string given;
    std::u16string configured;
    bool matches;
  };
  const Case cases[] = {
      {"secret", u"secret", true},
      {"secret", u"Secret", false},
      {"secre", u"secret", false},
      {"secrets", u"secret", false},
      {std::string("secret\0", 7), u"secret", false},  // padding must not make them equal
      {"", u"secret", false},
      {"\xE3\x83\x91\xE3\x82\xB9", u"パス", true},
      {"\x83\x70\x83\x58", u"パス", false},  // the same word in code page 932
      {longPassword, platform::FromUtf8(longPassword), true},
      {longPassword.substr(0, longPassword.size() - 1) + "x", platform::FromUtf8(longPassword), false},
      {longPassword + "k", platform::FromUtf8(longPassword), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PasswordMatches(c.given, c.configured), c.matches) << c.given.size() << " " << c.given;
  }
}

// One step of a script run against one FailedLogins: at a time, an address
// fails, succeeds, or is only looked at; then how long it is refused.
struct Step {
  enum Action { kFail, kSucceed, kLook } action;
  const char16_t* address;
  int at;  // seconds since kStart
  std::optional<int> refusedFor;
};

void RunScript(FailedLogins& failures, const std::vector<Step>& script) {
  for (std::size_t i = 0; i < script.size(); ++i) {
    const Step& step = script[i];
    const Time now = kStart + seconds(step.at);
    if (step.action == Step::kFail) failures.RecordFailure(step.address, now);
    if (step.action == Step::kSucceed) failures.RecordSuccess(step.address);
    const std::optional<seconds> refused = failures.RefusedFor(step.address, now);
    EXPECT_EQ(refused.has_value(), step.refusedFor.has_value()) << "step " << i;
    if (refused && step.refusedFor) {
      EXPECT_EQ(refused->count(), *step.refusedFor) << "step " << i;
    }
  }
}

std::vector<Step> FailTimes(const char16_t* address, int at, int times, std::optional<int> refusedAfterLast) {
  std::vector<Step> steps;
  for (int i = 0; i < times; ++i) {
    steps.push_back({Step::kFail, address, at, i + 1 == times ? refusedAfterLast : std::nullopt});
  }
  return steps;
}

std::vector<Step> Join(std::initializer_list<std::vector<Step>> parts) {
  std::vector<Step> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST(BasicLoginTest, WrongPasswordsInARowRefuseThatAddressForAGrowingWhile) {
  static_assert(kFailuresBeforeRefusal == 5 && kFirstRefusal == seconds(60));
  FailedLogins failures;
  RunScript(failures, Join({
                          FailTimes(u"10.0.0.1", 0, 4, std::nullopt),
                          FailTimes(u"10.0.0.1", 1, 1, 60),              // the fifth in a row
                          {{Step::kLook, u"10.0.0.2", 1, std::nullopt},  // another address is not affected
                           {Step::kLook, u"10.0.0.1", 31, 30},
                           {Step::kFail, u"10.0.0.1", 31, 30},  // not counted while refused
                           {Step::kLook, u"10.0.0.1", 60, 1},
                           {Step::kLook, u"10.0.0.1", 61, std::nullopt}},
                          FailTimes(u"10.0.0.1", 61, 4, std::nullopt),
                          FailTimes(u"10.0.0.1", 62, 1, 120),  // twice as long
                          {{Step::kLook, u"10.0.0.1", 181, 1}, {Step::kLook, u"10.0.0.1", 182, std::nullopt}},
                          FailTimes(u"10.0.0.1", 200, 5, 240),
                          // A good password clears the address.
                          {{Step::kSucceed, u"10.0.0.1", 500, std::nullopt}},
                          FailTimes(u"10.0.0.1", 500, 4, std::nullopt),
                          FailTimes(u"10.0.0.1", 501, 1, 60),
                      }));
}

TEST(BasicLoginTest, RefusalsStopGrowingAtTheLongestAndAreForgottenAfterAQuietDay) {
  FailedLogins failures;
  std::vector<Step> script;
  int at = 0;
  int expected = 60;
  for (int round = 0; round < 10; ++round) {
    for (const Step& step : FailTimes(u"10.0.0.1", at, 5, expected)) script.push_back(step);
    at += expected;
    expected = std::min(expected * 2, static_cast<int>(kLongestRefusal.count()));
  }
  EXPECT_EQ(expected, 3600);
  // A day after its last wrong password the address starts from the beginning.
  const int quiet = at + static_cast<int>(std::chrono::seconds(kForgetFailuresAfter).count());
  for (const Step& step : FailTimes(u"10.0.0.1", quiet, 5, 60)) script.push_back(step);
  RunScript(failures, script);
}

TEST(BasicLoginTest, TrackedAddressesAreBoundedAndTheOldestForgotten) {
  FailedLogins failures(2);
  RunScript(failures, Join({
                          FailTimes(u"10.0.0.1", 0, 4, std::nullopt),
                          FailTimes(u"10.0.0.2", 1, 4, std::nullopt),
                          FailTimes(u"10.0.0.3", 2, 1, std::nullopt),  // pushes out 10.0.0.1
                          FailTimes(u"10.0.0.1", 3, 1, std::nullopt),  // starts again: 1, not 5; pushes out .2
                          FailTimes(u"10.0.0.3", 4, 4, 60),
                      }));
  EXPECT_EQ(failures.Tracked(), 2u);
}

TEST(BasicLoginTest, TheDecisionCountsOnlyPasswordsTriedAndRefusesOnlyTheGuesser) {
  const std::string good = "Basic dXNlcjpzZWNyZXQ=";   // user:secret
  const std::string wrong = "Basic dXNlcjp3cm9uZw==";  // user:wrong
  const std::string malformed = "Basic ????";
  const std::string bearer = "Bearer abc";
  struct Case {
    const std::string* header;  // nullptr: none
    const char16_t* address;
    int at;
    Verdict verdict;
    int retryAfter;
  };
  const Case cases[] = {
      // Requests without credentials, or with another scheme, are never counted.
      {nullptr, u"10.0.0.1", 0, Verdict::kChallenge, 0},
      {nullptr, u"10.0.0.1", 0, Verdict::kChallenge, 0},
      {nullptr, u"10.0.0.1", 0, Verdict::kChallenge, 0},
      {nullptr, u"10.0.0.1", 0, Verdict::kChallenge, 0},
      {nullptr, u"10.0.0.1", 0, Verdict::kChallenge, 0},
      {&bearer, u"10.0.0.1", 0, Verdict::kChallenge, 0},
      {&good, u"10.0.0.1", 0, Verdict::kAdmitted, 0},
      // Wrong and malformed passwords are; the fifth refuses at once.
      {&wrong, u"10.0.0.1", 1, Verdict::kChallenge, 0},
      {&malformed, u"10.0.0.1", 1, Verdict::kChallenge, 0},
      {&wrong, u"10.0.0.1", 1, Verdict::kChallenge, 0},
      {&wrong, u"10.0.0.1", 1, Verdict::kChallenge, 0},
      {&wrong, u"10.0.0.1", 2, Verdict::kRefused, 60},
      // While refused even the good password is not looked at.
      {&good, u"10.0.0.1", 12, Verdict::kRefused, 50},
      {nullptr, u"10.0.0.1", 12, Verdict::kRefused, 50},
      // Another address logs in as usual.
      {&good, u"10.0.0.2", 12, Verdict::kAdmitted, 0},
      {&wrong, u"10.0.0.2", 12, Verdict::kChallenge, 0},
      {&good, u"10.0.0.1", 62, Verdict::kAdmitted, 0},
      // The good login cleared the address: four wrong ones are not yet five.
      {&wrong, u"10.0.0.1", 63, Verdict::kChallenge, 0},
      {&wrong, u"10.0.0.1", 63, Verdict::kChallenge, 0},
      {&wrong, u"10.0.0.1", 63, Verdict::kChallenge, 0},
      {&wrong, u"10.0.0.1", 63, Verdict::kChallenge, 0},
  };
  FailedLogins failures;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const std::optional<std::string_view> header = c.header ? std::optional<std::string_view>(*c.header) : std::nullopt;
    const LoginDecision decision = DecideLogin(header, u"secret", c.address, kStart + seconds(c.at), failures);
    EXPECT_EQ(decision.verdict, c.verdict) << "case " << i;
    EXPECT_EQ(decision.retryAfter.count(), c.retryAfter) << "case " << i;
  }
}

TEST(BasicLoginTest, WithoutAPasswordTheFrontIsOpen) {
  FailedLogins failures;
  const std::string wrong = "Basic dXNlcjp3cm9uZw==";
  for (int i = 0; i < 2 * kFailuresBeforeRefusal; ++i) {
    EXPECT_EQ(DecideLogin(std::nullopt, u"", u"10.0.0.1", kStart, failures).verdict, Verdict::kAdmitted);
    EXPECT_EQ(DecideLogin(wrong, u"", u"10.0.0.1", kStart, failures).verdict, Verdict::kAdmitted);
  }
  EXPECT_EQ(failures.Tracked(), 0u);
}

}  // namespace
}  // namespace velmor::web
