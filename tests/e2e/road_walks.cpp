/*
 * Drives a running server through whole client sessions and checks replies, files on disk and
 * history rows with gtest expectations. Each walk first takes a catalog, draws the binder ids from
 * its frames and then downloads by those ids, comparing what arrives with the server's temp.pdf or
 * with the page texts the sample library generates. History is polled, since a row may show up
 * after the client has its reply. The concurrent walks gather outcomes in per-thread slots or
 * atomic counters, and judge them on the calling thread once the clients are joined.
 */
#include "e2e/road_walks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <latch>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e/client_road.h"
#include "platform/codepage.h"
#include "sample_library/sample_library.h"
#include "support/test_client.h"

namespace velmor::test {
namespace {

namespace fs = std::filesystem;

std::filesystem::path TempPdf(const ServedProgram& program, const std::string& catalogName) {
  return program.programFolder / "PDF" / catalogName / "temp.pdf";
}

// Waits until the history holds that many rows with the text.
bool HistoryComesTo(const ServedProgram& program, const std::string& text, std::size_t rows) {
  // The count must match exactly, so one row too many fails just as one too few does. The count is
  // read before the clock, so there is at least one look, then another about every 20 ms for ten
  // seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    if (program.historyRows(text) == rows) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// The page texts of a PDF; empty when it is none.
std::vector<std::string> PageTextsOrNone(const std::string& bytes) {
  // Turning the exception into an empty list lets the load walk count unreadable bytes as a wrong
  // download, reported as "pages of no binder", instead of a failed one.
  try {
    return PageTexts(bytes);
  } catch (const std::exception&) {
    return {};
  }
}

// The binder's name in its catalog frame: "*JxPCMD00402", label type, back
// colour, id and position of three digits each, the name's length in
// characters (two digits), the name and the title, in code page 932.
std::u16string BinderNameOf(const std::string& frame) {
  // The frame tag takes 12 bytes and the four numbers 12 more, so the length stands at offset 24
  // and the name begins at 26. The length counts characters, while a character may take two bytes
  // in code page 932; hence the text is decoded first and cut afterwards.
  constexpr std::size_t kLengthAt = 12 + 4 * 3;
  const std::size_t length = std::stoul(frame.substr(kLengthAt, 2));
  return platform::Cp932ToWide(frame.substr(kLengthAt + 2)).substr(0, length);
}

// Pads with zeros on the left: 7 becomes "00007". The size check keeps the unsigned subtraction
// from wrapping when an id has more than five digits, which then passes unchanged.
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
  // Closes the authentication connection before the catalog is asked for on another one.
  auth.reset();

  const CatalogWalk walk = WalkCatalog(program.port, "road");
  ASSERT_FALSE(walk.frames.empty());
  EXPECT_EQ(walk.frames.back(), "*JxPCMD00002");
  EXPECT_TRUE(walk.serverClosed);
  // Every announcing frame came twice: at once during the scan, then again.
  std::string announced;
  // Rebuilds what the scan should have sent from the frames that followed it, leaving out the two
  // that are not repeats of an announcement.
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
    // Even positions go out as "pdf" and odd ones as "Mpdf", so both forms are exercised in one
    // pass.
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
    // Compared at once, because each binder of this catalog is exported to the same temp.pdf.
    EXPECT_EQ(download->bytes, ReadWholeFile(TempPdf(program, "road"))) << "binder " << ids[i];
    EXPECT_TRUE(InPageOrder(PageTexts(download->bytes))) << "binder " << ids[i];
    ++downloaded;
  }
  EXPECT_GE(downloaded, 6u);
  // A row for each binder: its title when sent, 送信失敗 when refused.
  EXPECT_TRUE(HistoryComesTo(program, "バインダ送信：", ids.size()));
  // Read once without polling: the wait above has already seen a row for each binder, refused ones
  // included.
  EXPECT_EQ(program.historyRows("送信失敗"), refused);

  // Cancelling in the middle of a transfer ends the session.
  auto cancel = TestClient::Connect(program.port);
  ASSERT_NE(cancel, nullptr);
  // Done after the counts above, since the row for this cancelled transfer also contains バインダ送信：
  // and would raise that total by one.
  cancel->Send("pdf" + FiveDigits(ids.front()) + "road");
  EXPECT_EQ(cancel->ReceiveReply().rfind("SENDPDF", 0), 0u);
  cancel->Send("NEXT");
  EXPECT_EQ(cancel->ReceiveReply().rfind("SENDDATA", 0), 0u);
  cancel->Send("CANCELPDF");
  EXPECT_TRUE(cancel->WaitForClose());
  EXPECT_TRUE(HistoryComesTo(program, "バインダ送信：送信キャンセル", 1));
}

void WalkTwoCatalogsAtOnce(const ServedProgram& program) {
  // Each thread writes only its own slot, read after the joins. A client that gives up early
  // leaves its slot empty, which fails the comparison with "ok".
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

void WalkSharedCatalogUnderLoad(const ServedProgram& program, const SharedCatalogLoad& load) {
  const std::string shared = "shared";
  // Walked alone first, this catalog is the reference for the walks made under load.
  const CatalogWalk catalog = WalkCatalog(program.port, shared);
  ASSERT_TRUE(catalog.serverClosed);
  const std::vector<int> ids = BinderIds(catalog.frames, {});
  ASSERT_GE(ids.size(), static_cast<std::size_t>(load.downloaders));

  // Each binder's pages as the library shows them, by the binder's name.
  std::vector<std::vector<std::string>> expectedPages;
  for (const std::string& frame : catalog.frames) {
    // Only binder frames count, and only the first `downloaders` of them, so that expectedPages[i]
    // describes the binder ids[i].
    if (frame.rfind("*JxPCMD00402", 0) != 0 || expectedPages.size() == static_cast<std::size_t>(load.downloaders)) {
      continue;
    }
    std::vector<std::string>& pages = expectedPages.emplace_back();
    for (int page = 1; page <= load.pagesPerBinder; ++page) {
      pages.push_back(tools::sample_library::PageText(BinderNameOf(frame), page));
    }
  }
  ASSERT_EQ(expectedPages.size(), static_cast<std::size_t>(load.downloaders));
  // A binder given in place of another must show: no two show the same pages.
  ASSERT_EQ(std::set<std::vector<std::string>>(expectedPages.begin(), expectedPages.end()).size(),
            expectedPages.size());
  // And so they come, when a binder is downloaded alone.
  const auto alone = DownloadBinder(program.port, ids[0], shared, false);
  ASSERT_TRUE(alone.has_value());
  ASSERT_EQ(PageTextsOrNone(alone->bytes), expectedPages[0]);

  std::atomic<int> right{0}, wrong{0}, failed{0}, walked{0}, walksWrong{0}, walksFailed{0};
  std::mutex examplesMutex;
  std::vector<std::string> examples;  // the first few wrong downloads, described
  const auto note = [&](const std::string& example) {
    const std::lock_guard<std::mutex> lock(examplesMutex);
    if (examples.size() < 5) examples.push_back(example);
  };

  // One download: binder b of the shared catalog, on a connection made
  // before the start so that all requests leave at once.
  const auto download = [&](std::latch& start, int b, bool mVariant) {
    auto client = TestClient::Connect(program.port);
    // Arrives even when the connection failed: the latch counts this thread, and the others would
    // wait forever without it.
    start.arrive_and_wait();
    if (!client) {
      ++failed;
      return;
    }
    const Download got = DownloadBinder(*client, ids[b], shared, mVariant);
    const std::string word = mVariant ? "MSENDPDF" : "SENDPDF";
    // A complete download announces its exact size, so 1234 bytes must come after "SENDPDF1234" or
    // "MSENDPDF1234".
    if (got.bytes.empty() || got.announce != word + std::to_string(got.bytes.size()) ||
        got.end != (mVariant ? "MENDPDF" : "ENDPDF")) {
      ++failed;
      note("binder " + std::to_string(ids[b]) + ": announced \"" + got.announce + "\", ended \"" + got.end + "\"");
      return;
    }
    const std::vector<std::string> pages = PageTextsOrNone(got.bytes);
    if (pages == expectedPages[b]) {
      ++right;
      return;
    }
    ++wrong;
    // The page lists are all different, so a match names exactly one binder, whose index also
    // finds its id.
    const auto other = std::find(expectedPages.begin(), expectedPages.end(), pages);
    note("binder " + std::to_string(ids[b]) + " came as " +
         (other == expectedPages.end() ? "pages of no binder"
                                       : "binder " + std::to_string(ids[other - expectedPages.begin()])));
  };
  // One walk of a catalog of another name.
  const auto fetch = [&](std::latch& start, const std::string& name) {
    auto client = TestClient::Connect(program.port);
    start.arrive_and_wait();
    if (!client) {
      ++walksFailed;
      return;
    }
    const CatalogWalk walk = WalkCatalog(*client, name);
    if (!walk.serverClosed) {
      ++walksFailed;
    } else if (walk.frames != catalog.frames || walk.duringScan != catalog.duringScan) {
      ++walksWrong;
    } else {
      ++walked;
    }
  };

  const auto began = std::chrono::steady_clock::now();
  for (int round = 0; round < load.rounds; ++round) {
    // The remainder goes to the earliest rounds: 100 fetchers over 3 rounds make 34, 33 and 33.
    const int fetchers = load.fetchers / load.rounds + (round < load.fetchers % load.rounds ? 1 : 0);
    // The count must equal the number of threads started below, or the round never begins.
    std::latch start(load.downloaders + fetchers);
    std::vector<std::thread> clients;
    for (int c = 0; c < load.downloaders; ++c) {
      // Every round gives each client another binder, and no two the same.
      const int b = (c + round) % load.downloaders;
      // With 40 downloaders, client 39 takes binder 39 in round 0 and binder 0 in round 1. The
      // form of the request alternates for each client from round to round.
      clients.emplace_back([&, b, c] {
        // An exception leaving a thread function would end the whole test program.
        try {
          download(start, b, (c + round) % 2 == 1);
        } catch (const std::exception& e) {
          ++failed;
          note(std::string("a download threw: ") + e.what());
        }
      });
    }
    for (int f = 0; f < fetchers; ++f) {
      const std::string name = "other" + std::to_string(round) + "-" + std::to_string(f);
      clients.emplace_back([&, name] {
        try {
          fetch(start, name);
        } catch (const std::exception&) {
          ++walksFailed;
        }
      });
    }
    // The threads hold references to this round's latch and counter, so they must finish before
    // either goes out of scope or changes.
    for (std::thread& client : clients) client.join();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();

  std::string described;
  for (const std::string& example : examples) described += "\n  " + example;
  std::printf(
      "shared catalog: %d downloads of %d binders at once, %d rounds: %d right, %d wrong, %d failed; "
      "%d catalog walks besides: %d right, %d wrong, %d failed; %.1f s%s\n",
      load.downloaders * load.rounds, load.downloaders, load.rounds, right.load(), wrong.load(), failed.load(),
      load.fetchers, walked.load(), walksWrong.load(), walksFailed.load(), seconds, described.c_str());
  EXPECT_EQ(wrong.load(), 0) << described;
  EXPECT_EQ(failed.load(), 0) << described;
  EXPECT_EQ(right.load(), load.downloaders * load.rounds);
  // Wrong and failed walks need no check of their own, as either kind leaves this count short.
  EXPECT_EQ(walked.load(), load.fetchers);
}

}  // namespace velmor::test
