// The catalog feeds on the server's own port, over real loopback sockets and
// the platform's own loop, as a reader app asks for them: the search
// description without a password, the feeds behind it, HEAD, a search, and
// requests without credentials that never lock the reader out.
#ifdef _WIN32
#include <winsock2.h>
#endif
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <cctype>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/base64.h"
#include "app/settings_store.h"
#include "http_exchange.h"
#include "loop_host.h"
#include "platform/text.h"
#include "support/isolated_user.h"
#include "support/temp_folder.h"
#include "support/test_client.h"
#include "web/basic_login.h"
#include "web/front_routes.h"
#include "web/library_index.h"
#include "web/opds_feeds.h"

namespace velmor::server {
namespace {

using namespace std::chrono_literals;
using test::BasicLogin;
using test::HttpAnswer;
using test::Key;
using test::LoopHost;
using test::ReadAnswer;
using velmor::test::TestClient;

// A cabinet of three binders, two of them minutes.
web::LibraryIndex Library() {
  web::LibraryIndex index;
  index.roots.push_back({Key('1'), u"Root", {0}});
  index.archives.push_back({Key('2'), u"Archive", 0, {0}});
  index.cabinets.push_back({Key('3'), u"総務", 0, {0, 1, 2}});
  const std::u16string names[] = {u"議事録 4月", u"議事録 5月", u"Invoices"};
  const char keys[] = {'a', 'b', 'c'};
  for (std::size_t i = 0; i < 3; ++i) {
    web::IndexedBinder binder;
    binder.key = Key(keys[i]);
    binder.name = names[i];
    binder.pageCount = static_cast<int>(i + 1);
    binder.entityTag = "\"tag\"";
    index.binders.push_back(binder);
  }
  index.Seal();
  return index;
}

ServerServices FeedServices() {
  ServerServices services;
  services.scanCatalog = [](catalog::CatalogSession&, const std::u16string&) { return catalog::ScanOutcome::Finished; };
  services.exportBinder = [](const exporting::ExportRequest&, std::int32_t) { return exporting::ExportResult(); };
  services.indexLibrary = [](const std::vector<std::u16string>&, std::u16string*) {
    return std::optional<web::LibraryIndex>(Library());
  };
  // No download is asked for here: a combine would be a fault.
  services.combineForWeb = [](const web::IndexedBinder&, const std::u16string&) {
    ADD_FAILURE() << "a feed combined a binder";
    return exporting::ExportResult();
  };
  return services;
}

class OpdsFrontTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const app::SettingsStore settings(folder_.Text(u"Velmor.INI"));
    settings.WriteProfileText(app::kSectionCommon, app::kKeyAuthPass, u"pw");
    host_.Run([&](Server& server) { server.ReloadSettings(settings); });
    const auto port = host_.Port();
    ASSERT_TRUE(port);
    port_ = *port;
    reader_ = TestClient::Connect(port_);
    ASSERT_TRUE(reader_);
  }

  // A request as a reader on the network sends it, naming the front by its
  // address and port.
  std::optional<HttpAnswer> Ask(std::string_view method, std::string_view target, std::string_view headers = {}) {
    std::string request(method);
    request += " ";
    request += target;
    request += " HTTP/1.1\r\nHost: " + HostHeader() + "\r\n";
    request += headers;
    request += "\r\n";
    if (!reader_->Send(request)) return std::nullopt;
    return ReadAnswer(*reader_, method == "HEAD");
  }

  std::string HostHeader() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string Origin() const { return "http://" + HostHeader(); }

  velmor::test::IsolatedUser user_;
  velmor::test::TempFolder folder_;
  LoopHost host_{FeedServices()};
  std::uint16_t port_ = 0;
  std::unique_ptr<TestClient> reader_;
};

TEST_F(OpdsFrontTest, TheSearchDescriptionIsOpenAndTheFeedsAskForThePassword) {
  const auto description = Ask("GET", "/opds/search.xml");
  ASSERT_TRUE(description);
  EXPECT_EQ(description->status, 200);
  EXPECT_EQ(description->Header("content-type"), web::kOpenSearchType);
  pugi::xml_document document;
  ASSERT_TRUE(document.load_string(description->body.c_str()));
  EXPECT_EQ(document.child("OpenSearchDescription").child("Url").attribute("template").as_string(),
            Origin() + "/opds/search?q={searchTerms}");

  for (const std::string& target : {std::string("/opds"), web::OpdsCabinetPath(Key('3')), web::OpdsSearchPath(u"議事"),
                                    std::string("/opds/unknown")}) {
    SCOPED_TRACE(target);
    const auto challenge = Ask("GET", target);
    ASSERT_TRUE(challenge);
    EXPECT_EQ(challenge->status, 401);
    EXPECT_EQ(challenge->Header("www-authenticate"), web::BasicChallenge());
  }
}

TEST_F(OpdsFrontTest, FeedsAnswerGetAndHeadWithTheirMediaTypes) {
  const std::string login = BasicLogin("reader:pw");
  struct Case {
    std::string target;
    int status;
    std::string_view type;  // empty for an error page
  };
  const Case cases[] = {
      {"/opds", 200, web::kNavigationFeedType},
      {web::OpdsRootPath(Key('1')), 200, web::kNavigationFeedType},
      {web::OpdsArchivePath(Key('2')), 200, web::kNavigationFeedType},
      {web::OpdsCabinetPath(Key('3')), 200, web::kAcquisitionFeedType},
      {web::OpdsSearchPath(u"議事"), 200, web::kAcquisitionFeedType},
      {web::OpdsCabinetPath(Key('3'), 2), 404, ""},
      {web::OpdsCabinetPath(Key('9')), 404, ""},
      {"/opds/c/" + Key('3') + "?page=x", 404, ""},
      {"/opds/b/" + Key('a'), 404, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    // Asking for gzip changes nothing: the feeds are sent as they are.
    const auto answer = Ask("GET", c.target, login + "Accept-Encoding: gzip, deflate\r\nAccept-Language: en\r\n");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status);
    EXPECT_EQ(answer->Header("content-encoding"), "");
    if (c.type.empty()) continue;
    EXPECT_EQ(answer->Header("content-type"), c.type);
    EXPECT_EQ(answer->Header("content-language"), "en");
    pugi::xml_document document;
    ASSERT_TRUE(document.load_string(answer->body.c_str())) << answer->body;
    // Links are absolute on the address the reader used.
    for (const pugi::xml_node link : document.child("feed").children("link")) {
      EXPECT_EQ(std::string(link.attribute("href").as_string()).rfind(Origin() + "/opds", 0), 0u);
    }

    const auto head = Ask("HEAD", c.target, login + "Accept-Language: en\r\n");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->Header("content-type"), c.type);
    EXPECT_EQ(head->Header("content-length"), std::to_string(answer->body.size()));
  }
  // The connection is still in step: no HEAD sent a body after its head.
  const auto last = Ask("GET", "/opds", login);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->status, 200);
}

TEST_F(OpdsFrontTest, SearchFeedListsTheBindersFoundWithTheirDownloads) {
  const auto answer = Ask("GET", web::OpdsSearchPath(u"議事録"), BasicLogin("reader:pw"));
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->status, 200);
  pugi::xml_document document;
  ASSERT_TRUE(document.load_string(answer->body.c_str()));
  std::vector<std::string> titles;
  std::vector<std::string> downloads;
  for (const pugi::xml_node entry : document.child("feed").children("entry")) {
    titles.push_back(entry.child("title").text().as_string());
    for (const pugi::xml_node link : entry.children("link")) {
      if (link.attribute("rel").as_string() == web::kAcquisitionRel)
        downloads.push_back(link.attribute("href").value());
    }
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"議事録 4月", "議事録 5月"}));
  EXPECT_EQ(downloads, (std::vector<std::string>{Origin() + web::DownloadPath(Key('a'), u"議事録 4月"),
                                                 Origin() + web::DownloadPath(Key('b'), u"議事録 5月")}));
}

TEST_F(OpdsFrontTest, RequestsWithoutCredentialsAreChallengedAndNeverRefused) {
  const std::string login = BasicLogin("reader:pw");
  const auto admitted = Ask("GET", "/opds", login);
  ASSERT_TRUE(admitted);
  EXPECT_EQ(admitted->status, 200);
  // A reader that sends some requests without the password (as many do,
  // waiting for the challenge) gets the challenge each time, far past the
  // count of wrong passwords that refuses an address.
  for (int i = 0; i < 3 * web::kFailuresBeforeRefusal; ++i) {
    SCOPED_TRACE(i);
    const auto challenge = Ask("GET", web::OpdsCabinetPath(Key('3')));
    ASSERT_TRUE(challenge);
    EXPECT_EQ(challenge->status, 401);
    EXPECT_EQ(challenge->Header("www-authenticate"), web::BasicChallenge());
  }
  const auto again = Ask("GET", web::OpdsCabinetPath(Key('3')), login);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200);
  // Wrong passwords, by contrast, do count.
  int lastStatus = 0;
  for (int i = 0; i < web::kFailuresBeforeRefusal; ++i) {
    const auto answer = Ask("GET", "/opds", BasicLogin("reader:wrong"));
    ASSERT_TRUE(answer);
    lastStatus = answer->status;
  }
  EXPECT_EQ(lastStatus, 429);
}

}  // namespace
}  // namespace velmor::server
