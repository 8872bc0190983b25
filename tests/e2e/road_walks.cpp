#include "e2e/road_walks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "e2e/client_road.h"
#include "support/test_client.h"

namespace velmor::test {
namespace {

namespace fs = std::filesystem;

std::filesystem::path TempPdf(const ServedProgram& program, const std::string& catalogName) {
  return program.programFolder / "PDF" / catalogName / "temp.pdf";
}

// Waits until the history holds that many rows with the text.
bool HistoryComesTo(const ServedProgram& program, const std::string& text, std::size_t rows) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    if (program.historyRows(text) == rows) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string FiveDigits(int id) {
  const std::string digits = std::to_string(id);
  return std::string(digits.size() < 5 ? 5 - digits.size() : 0, '0') + digits;
}

}  // namespace

void WalkWholeRoad(const ServedProgram& program) {
  auto auth = TestClient::Connect(program.port);
  ASSERT_NE(auth, nullptr);
  auth->Send("Auth");
  EXPECT_EQ(auth->ReceiveReply(), "PASSpw");
  EXPECT_TRUE(HistoryComesTo(program, "認証要求", 1));
  auth.reset();

  const CatalogWalk walk = WalkCatalog(program.port, "road");
  ASSERT_FALSE(walk.frames.empty());
  EXPECT_EQ(walk.frames.back(), "*JxPCMD00002");
  EXPECT_TRUE(walk.serverClosed);
  // Every announcing frame came twice: at once during the scan, then again.
  std::string announced;
  for (const std::string& frame : walk.frames) {
    if (frame != "*JxPCMD00407" && frame != "*JxPCMD00002") announced += frame;
  }
  EXPECT_EQ(walk.duringScan, announced + "*JxPCMD00001");
  EXPECT_TRUE(fs::exists(program.programFolder / "DATA" / "road"));
  EXPECT_TRUE(HistoryComesTo(program, "ライブラリ情報送信", 1));

  const std::vector<int> ids = BinderIds(walk.frames, {});
  ASSERT_GE(ids.size(), 6u);
  std::size_t downloaded = 0, refused = 0;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const bool mVariant = i % 2 == 1;
    const auto download = DownloadBinder(program.port, ids[i], "road", mVariant);
    ASSERT_TRUE(download.has_value());
    const std::string word = mVariant ? "MSENDPDF" : "SENDPDF";
    if (download->announce == word + "0") {  // a binder whose pages are all missing
      ++refused;
      continue;
    }
    EXPECT_EQ(download->announce, word + std::to_string(download->bytes.size()));
    EXPECT_EQ(download->end, mVariant ? "MENDPDF" : "ENDPDF");
    EXPECT_TRUE(download->serverClosed);
    EXPECT_EQ(download->bytes, ReadWholeFile(TempPdf(program, "road"))) << "binder " << ids[i];
    EXPECT_TRUE(InPageOrder(PageTexts(download->bytes))) << "binder " << ids[i];
    ++downloaded;
  }
  EXPECT_GE(downloaded, 6u);
  // A row for each binder: its title when sent, 送信失敗 when refused.
  EXPECT_TRUE(HistoryComesTo(program, "バインダ送信：", ids.size()));
  EXPECT_EQ(program.historyRows("送信失敗"), refused);

  // Cancelling in the middle of a transfer ends the session.
  auto cancel = TestClient::Connect(program.port);
  ASSERT_NE(cancel, nullptr);
  cancel->Send("pdf" + FiveDigits(ids.front()) + "road");
  EXPECT_EQ(cancel->ReceiveReply().rfind("SENDPDF", 0), 0u);
  cancel->Send("NEXT");
  EXPECT_EQ(cancel->ReceiveReply().rfind("SENDDATA", 0), 0u);
  cancel->Send("CANCELPDF");
  EXPECT_TRUE(cancel->WaitForClose());
  EXPECT_TRUE(HistoryComesTo(program, "バインダ送信：送信キャンセル", 1));
}

void WalkTwoCatalogsAtOnce(const ServedProgram& program) {
  std::string results[2];
  std::thread clients[2];
  for (int c = 0; c < 2; ++c) {
    clients[c] = std::thread([&, c] {
      const std::string name = c == 0 ? "alpha" : "beta";
      const CatalogWalk walk = WalkCatalog(program.port, name);
      const std::vector<int> ids = BinderIds(walk.frames, {});
      if (ids.empty() || !walk.serverClosed) return;
      const auto download = DownloadBinder(program.port, ids.back(), name, c == 1);
      if (download && !download->bytes.empty() && download->bytes == ReadWholeFile(TempPdf(program, name))) {
        results[c] = "ok";
      }
    });
  }
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(results[0], "ok");
  EXPECT_EQ(results[1], "ok");
  EXPECT_TRUE(fs::exists(program.programFolder / "DATA" / "alpha"));
  EXPECT_TRUE(fs::exists(program.programFolder / "DATA" / "beta"));
}

}  // namespace velmor::test
