// The browser front on the server's own port, over real loopback sockets
// and the platform's own event loop (Asio natively, window messages under
// wine): which connections it takes, its login, its pages and downloads, and
// what it answers to bad input, while client sessions on the same port go on
// as before.
#ifdef _WIN32
#include <winsock2.h>
#endif
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/base64.h"
#include "app/connection_history.h"
#include "app/settings_store.h"
#include "http_exchange.h"
#include "loop_client.h"
#include "loop_host.h"
#include "platform/file_system.h"
#include "platform/text.h"
#include "support/isolated_user.h"
#include "support/temp_folder.h"
#include "support/test_client.h"
#include "web/front_routes.h"
#include "web/library_index.h"

namespace velmor::server {
namespace {

using namespace std::chrono_literals;
using test::BasicLogin;
using test::ConnectTo;
using test::HttpAnswer;
using test::Key;
using test::LoopHost;
using test::ReadAnswer;
using velmor::test::TestClient;

// A library of one root, archive and cabinet with two binders, the second
// with a Japanese name.
web::LibraryIndex SmallLibrary() {
  // The entries link to one another by position in the index's lists: the cabinet's {0, 1} are the
  // two places in index.binders. Reordering or inserting an entry therefore means changing these
  // numbers too.
  web::LibraryIndex index;
  index.roots.push_back({Key('1'), u"Root", {0}});
  index.archives.push_back({Key('2'), u"Archive", 0, {0}});
  index.cabinets.push_back({Key('3'), u"Cabinet", 0, {0, 1}});
  web::IndexedBinder first;
  first.key = Key('a');
  first.name = u"Minutes";
  first.title = u"Minutes 2026";
  first.pageCount = 3;
  first.entityTag = "\"tag-a\"";
  // The copy keeps the page count of 3. Key, name, title and tag are replaced below, so a mix-up
  // of the two binders shows in any of them.
  web::IndexedBinder second = first;
  second.key = Key('b');
  second.name = u"議事録";
  second.title = u"第1回の議事録";  // the history shows the title, the file is named by the name
  second.entityTag = "\"tag-b\"";
  index.binders = {first, second};
  index.Seal();
  return index;
}

// What every combine writes: the binder's key, then a run of bytes that
// tells each position apart, so that a range that is off by one shows.
std::string CombinedBytes(const web::IndexedBinder& binder) {
  // The key in the first line makes the two binders' files differ. The result depends on nothing
  // else, so a test can compute the expected download by itself and compare it with what the
  // server sent.
  std::string bytes = "%PDF-" + binder.key + "\n";
  // The size is checked before a number is added, so the last number is written whole and the file
  // ends a few bytes at or above 300000. Tests take the real size from the string, not from this
  // limit.
  for (int i = 0; bytes.size() < 300000; ++i) bytes += std::to_string(i) + ",";
  return bytes;
}

// The counter is shared, not copied: the combine function inside services holds the same one, so a
// test still sees the count after services has been handed to the host. It is atomic because the
// server may combine on a thread other than the one that reads it.
struct FrontServices {
  ServerServices services;
  std::shared_ptr<std::atomic<int>> combines = std::make_shared<std::atomic<int>>(0);
};

FrontServices WebServices(const velmor::test::TempFolder& work) {
  FrontServices front;
  // The scan finishes without sending a frame, and the export below returns an empty result: these
  // tests exercise neither of them.
  front.services.scanCatalog = [](catalog::CatalogSession&, const std::u16string&) {
    return catalog::ScanOutcome::Finished;
  };
  front.services.exportBinder = [](const exporting::ExportRequest&, std::int32_t) { return exporting::ExportResult(); };
  // A fresh but equal library comes back at every call, so keys and entity tags stay the same
  // however often the server indexes.
  front.services.indexLibrary = [](const std::vector<std::u16string>&, std::u16string*) {
    return std::optional<web::LibraryIndex>(SmallLibrary());
  };
  front.services.combineForWeb = [combines = front.combines](const web::IndexedBinder& binder,
                                                             const std::u16string& workFolder) {
    // Counted before the folder is made, so an attempt that fails there counts as well and returns
    // a result without a path.
    ++*combines;
    exporting::ExportResult result;
    if (!platform::CreateFolder(workFolder)) return result;
    const std::u16string path = workFolder + u"temp.pdf";  // workFolder ends in the separator
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // path is handed back. Binary mode keeps Windows from turning the "\n" after the key into two
    // bytes, which would shift every range.
    std::ofstream(platform::ToUtf8(path), std::ios::binary) << CombinedBytes(binder);
    result.path = path;
    result.workFolder = workFolder;
    return result;
  };
  front.services.webWorkFolder = platform::WithTrailingSeparator(work.Text());
  return front;
}

// The order of the members matters. The services need the folder's path and the host needs the
// services, and destruction runs backwards, so the host is gone before the folder it writes to.
// Every test gets its own set, with the combine count at 0.
class WebFrontTest : public ::testing::Test {
 protected:
  velmor::test::TempFolder work_;
  FrontServices front_ = WebServices(work_);
  LoopHost host_{front_.services};
};

TEST_F(WebFrontTest, BrowsersAndClientsShareThePort) {
  auto browser = ConnectTo(host_);
  auto client = ConnectTo(host_);
  ASSERT_TRUE(browser && client);
  // The request line comes in pieces: the connection waits for its method.
  ASSERT_TRUE(browser->Send("GE"));
  // The client is answered while the browser's request is still two letters long, so a connection
  // that waits for its method does not hold up the other one.
  ASSERT_TRUE(client->Send("TestHello"));
  EXPECT_EQ(client->ReceiveExactly(10), "ECHO:Hello");
  ASSERT_TRUE(browser->Send(test::HttpRequestText("T", "/")));  // "GE" + "T / HTTP/1.1 ..."
  const auto page = ReadAnswer(*browser);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->Header("content-type"), "text/html; charset=utf-8");
  EXPECT_NE(page->Header("content-security-policy").find("frame-ancestors 'none'"), std::string::npos);
  EXPECT_EQ(page->Header("x-content-type-options"), "nosniff");
  EXPECT_NE(page->body.find(web::RootPath(Key('1'))), std::string::npos);

  // Kept alive: the next request on the same connection, and a client
  // session beside it, are both answered.
  ASSERT_TRUE(browser->Send(test::HttpRequestText("GET", web::CabinetPath(Key('3')), "Accept-Language: en\r\n")));
  const auto cabinet = ReadAnswer(*browser);
  ASSERT_TRUE(cabinet);
  EXPECT_EQ(cabinet->status, 200);
  EXPECT_EQ(cabinet->Header("content-language"), "en");
  EXPECT_NE(cabinet->body.find(web::DownloadPath(Key('b'), u"議事録")), std::string::npos);
  ASSERT_TRUE(client->Send("Auth"));
  EXPECT_EQ(client->ReceiveExactly(4), "PASS");

  // A browser connection costs no session: only the client has one.
  std::size_t sessions = 0;
  // Both connections are still open here, so a count of 1 can't come from the browser having left.
  host_.Run([&](Server& server) { sessions = server.SessionCount(); });
  EXPECT_EQ(sessions, 1u);
  // A page view is a catalog sent, as the history shows it for a client.
  bool catalogRow = false;
  for (const app::HistoryRow& row : host_.History()) catalogRow = catalogRow || row.text == app::kHistoryCatalogSent;
  EXPECT_TRUE(catalogRow);
}

// One full download builds the file; the cases after it run on the same connection and must be
// served without a second combine. Each answer has to be read to its end before the next request
// goes out, or the leftover bytes would be taken for the next answer.
TEST_F(WebFrontTest, DownloadsComeWholeInPartsAndFromTheKeptFile) {
  const web::LibraryIndex library = SmallLibrary();
  const web::IndexedBinder& binder = library.binders[1];
  const std::string expected = CombinedBytes(binder);
  const std::string path = web::DownloadPath(binder.key, binder.name);
  auto browser = ConnectTo(host_);
  ASSERT_TRUE(browser);

  ASSERT_TRUE(browser->Send(test::HttpRequestText("GET", path)));
  auto whole = ReadAnswer(*browser);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->body, expected);
  EXPECT_EQ(whole->Header("content-type"), "application/pdf");
  EXPECT_EQ(whole->Header("accept-ranges"), "bytes");
  EXPECT_EQ(whole->Header("etag"), binder.entityTag);
  // The name 議事録 as percent-encoded UTF-8, three bytes for each character: E8 AD B0, E4 BA 8B, E9
  // 8C B2.
  EXPECT_NE(whole->Header("content-disposition").find("filename*=UTF-8''%E8%AD%B0%E4%BA%8B%E9%8C%B2.pdf"),
            std::string::npos);

  struct Case {
    const char* what;
    std::string method;
    std::string headers;
    int status;
    std::string body;
    std::string contentRange;
  };
  const std::int64_t size = static_cast<std::int64_t>(expected.size());
  // Both ends of a range are included, so 100-199 is 100 bytes and the last ten run from size - 10
  // to size - 1. A start equal to size is already one past the last byte, hence 416. The tag "old"
  // does not match the binder's, so the range is dropped and the whole file comes with 200.
  const Case cases[] = {
      {"HEAD", "HEAD", "", 200, "", ""},
      {"a range", "GET", "Range: bytes=100-199\r\n", 206, expected.substr(100, 100),
       "bytes 100-199/" + std::to_string(size)},
      {"the last bytes", "GET", "Range: bytes=-10\r\n", 206, expected.substr(expected.size() - 10),
       "bytes " + std::to_string(size - 10) + "-" + std::to_string(size - 1) + "/" + std::to_string(size)},
      {"a range past the end", "GET", "Range: bytes=" + std::to_string(size) + "-\r\n", 416, "",
       "bytes */" + std::to_string(size)},
      {"a range of another state", "GET", "Range: bytes=0-9\r\nIf-Range: \"old\"\r\n", 200, expected, ""},
      {"an unchanged binder", "GET", "If-None-Match: " + binder.entityTag + "\r\n", 304, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(browser->Send(test::HttpRequestText(c.method, path, c.headers)));
    // A HEAD answer states the full length but carries no body, so the reader has to be told not
    // to expect one.
    const auto answer = ReadAnswer(*browser, c.method == "HEAD");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status);
    EXPECT_EQ(answer->body, c.body);
    if (c.method == "HEAD") {
      EXPECT_EQ(answer->Header("content-length"), std::to_string(size));
    }
    // An empty contentRange means the header is not checked for that case.
    if (!c.contentRange.empty()) {
      EXPECT_EQ(answer->Header("content-range"), c.contentRange);
    }
  }
  // Everything after the first came from the kept file.
  EXPECT_EQ(*front_.combines, 1);
  bool binderRow = false;
  for (const app::HistoryRow& row : host_.History()) {
    // The row is matched by the title, 第1回の議事録, and not by the name that the download's file
    // carries.
    binderRow = binderRow || row.text == std::u16string(app::kHistoryBinderSentPrefix) + binder.title;
  }
  EXPECT_TRUE(binderRow);
}

TEST_F(WebFrontTest, BadRequestsGetClearErrorsAndLeaveTheServerServing) {
  struct Case {
    const char* what;
    std::string bytes;
    int status;
    bool closes;
  };
  // The last field says whether the server ends the connection after the error or keeps it for
  // another request. %2e%2E is ".." in mixed case, the bytes FF and FE never occur in UTF-8, and
  // Key('9') belongs to nothing in the small library.
  const Case cases[] = {
      {"a malformed request line", "GET /\x01 HTTP/1.1\r\nHost: x\r\n\r\n", 400, true},
      {"no Host", "GET / HTTP/1.1\r\n\r\n", 400, true},
      {"an oversized head", test::HttpRequestText("GET", "/", "X-Pad: " + std::string(9000, 'a') + "\r\n"), 431, true},
      {"a body", test::HttpRequestText("GET", "/", "Content-Length: 5\r\n") + "hello", 413, true},
      {"a method that is not served", test::HttpRequestText("DELETE", "/"), 405, false},
      {"..", test::HttpRequestText("GET", "/r/../c/" + Key('3')), 400, false},
      {"encoded ..", test::HttpRequestText("GET", "/r/%2e%2E/c"), 400, false},
      {"invalid UTF-8", test::HttpRequestText("GET", "/search?q=%ff%fe"), 400, false},
      {"an unknown key", test::HttpRequestText("GET", web::CabinetPath(Key('9'))), 404, false},
      {"an unknown binder", test::HttpRequestText("GET", web::DownloadPath(Key('9'), u"x")), 404, false},
      {"an unknown path", test::HttpRequestText("GET", "/etc/passwd"), 404, false},
      {"another HTTP version", "GET / HTTP/2.0\r\nHost: x\r\n\r\n", 505, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new connection for each case, since some of them end with the server closing it.
    auto browser = ConnectTo(host_);
    ASSERT_TRUE(browser);
    ASSERT_TRUE(browser->Send(c.bytes));
    const auto answer = ReadAnswer(*browser);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status);
    if (c.closes) {
      EXPECT_EQ(answer->Header("connection"), "close");
      EXPECT_TRUE(browser->WaitForClose());
    } else {
      // The connection goes on: a good request on it is answered.
      ASSERT_TRUE(browser->Send(test::HttpRequestText("GET", "/")));
      const auto next = ReadAnswer(*browser);
      ASSERT_TRUE(next);
      EXPECT_EQ(next->status, 200);
    }
  }
  auto client = ConnectTo(host_);
  ASSERT_TRUE(client);
  // "Test" with nothing after it is echoed as the bare prefix, five bytes.
  ASSERT_TRUE(client->Send("Test"));
  EXPECT_EQ(client->ReceiveExactly(5), "ECHO:");
}

TEST_F(WebFrontTest, APasswordGuardsEveryPageAndDownload) {
  velmor::test::IsolatedUser user;
  velmor::test::TempFolder folder;
  const app::SettingsStore settings(folder.Text(u"Velmor.INI"));
  settings.WriteProfileText(app::kSectionCommon, app::kKeyAuthPass, u"秘密pass");
  // The host is already running, so the password takes effect through this reload; the file has to
  // be written first.
  host_.Run([&](Server& server) { server.ReloadSettings(settings); });

  auto browser = ConnectTo(host_);
  ASSERT_TRUE(browser);
  for (const std::string& target : {std::string("/"), web::DownloadPath(Key('a'), u"Minutes")}) {
    ASSERT_TRUE(browser->Send(test::HttpRequestText("GET", target)));
    const auto challenge = ReadAnswer(*browser);
    ASSERT_TRUE(challenge);
    EXPECT_EQ(challenge->status, 401);
    EXPECT_EQ(challenge->Header("www-authenticate"), "Basic realm=\"VelmorManager\", charset=\"UTF-8\"");
  }
  // The download was refused before any file was built for it.
  EXPECT_EQ(*front_.combines, 0);
  // The settings hold a password but no user name, and the login gets in with an arbitrary one.
  // The non-ASCII password also tests the UTF-8 that the challenge announced.
  ASSERT_TRUE(browser->Send(test::HttpRequestText("GET", "/", BasicLogin("anyone:秘密pass"))));
  const auto admitted = ReadAnswer(*browser);
  ASSERT_TRUE(admitted);
  EXPECT_EQ(admitted->status, 200);

  // Wrong passwords in a row: the address is refused, even the right one.
  int lastStatus = 0;
  // Just the last status is kept: the guess that reaches the limit must itself be answered with
  // 429, whatever the earlier ones got.
  for (int i = 0; i < web::kFailuresBeforeRefusal; ++i) {
    ASSERT_TRUE(browser->Send(test::HttpRequestText("GET", "/", BasicLogin("anyone:guess" + std::to_string(i)))));
    const auto answer = ReadAnswer(*browser);
    ASSERT_TRUE(answer);
    lastStatus = answer->status;
  }
  EXPECT_EQ(lastStatus, 429);
  ASSERT_TRUE(browser->Send(test::HttpRequestText("GET", "/", BasicLogin("anyone:秘密pass"))));
  const auto refused = ReadAnswer(*browser);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 429);
  EXPECT_FALSE(refused->Header("retry-after").empty());
  // The password appears in nothing the server shows.
  for (const app::HistoryRow& row : host_.History()) EXPECT_EQ(row.text.find(u"秘密"), std::u16string::npos);
}

}  // namespace
}  // namespace velmor::server
