// Feeds a server session a run of receives cut from the input, with a fake
// connection, a fake clock and stand-in services (a stepped catalog scan and
// an export that hands back small files), and checks every send against a
// model of what the client is owed:
//  - each send is one of the protocol's shapes, with the bytes that the
//    command calls for: "PASS", "ECHO:" and the rest, a reply frame that the
//    scan made, a transfer announcement with the file's real length, a chunk
//    announcement followed by exactly that many bytes of the file, the end
//    word of the request's variant;
//  - nothing is sent after the connection was closed or the client left, and
//    the connection is closed exactly when the protocol ends the session;
//  - every send leaves the connection's queue, in order, and text replies
//    keep their spacing.
//
// The input is a list of operations, each led by one byte:
//   0x00-0xEF  a receive of that many bytes (0: an empty receive)
//   0xF0       a receive whose length is the next two bytes (little-endian),
//              past the 1024 bytes that one real receive can give
//   0xF1       a failed receive
//   0xF2       the client closes the connection
//   0xF3       the inactivity timer runs out
//   0xF4       the clock moves to the next reply that is due
//   0xF5-0xFF  everything that is due runs to its end
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/connection_history.h"
#include "fake_server_parts.h"
#include "platform/text.h"
#include "protocol/velmor_protocol.h"
#include "server/server.h"
#include "server/session_transport.h"
#include "server/velmor_socket.h"

namespace {

using namespace velmor;
using namespace velmor::server;
using protocol::kReplyBinderName;
using protocol::kReplyCatalogEnd;
using protocol::kReplyCatalogStart;
using namespace std::chrono_literals;

[[noreturn]] void Fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "session fuzz: %s [%.*s]\n", what, static_cast<int>(std::min<std::size_t>(detail.size(), 200)),
               detail.data());
  std::abort();
}

// The transfer files that the stand-in export hands back, by binder id modulo
// their number: a failed export, files of 0, 1, one chunk's and a few chunks'
// bytes, and a path where no file is.
struct ExportOutcome {
  bool failed = false;
  bool missing = false;
  std::string content;
  std::u16string path;
};

// The folder of the transfer files, removed when the fuzzer ends.
struct TransferFolder {
  TransferFolder() {
    path = (std::filesystem::temp_directory_path() / "velmor-session-fuzz-XXXXXX").string();
    if (::mkdtemp(path.data()) == nullptr) Fail("no temporary folder");
  }
  ~TransferFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::string path;
};

std::vector<ExportOutcome>& Outcomes() {
  static TransferFolder transferFolder;
  static std::vector<ExportOutcome> outcomes = [] {
    const std::string& folder = transferFolder.path;
    std::vector<ExportOutcome> made;
    made.push_back({true, false, "", u""});
    int index = 0;
    for (std::size_t size : {0u, 1u, 4096u, 9000u}) {
      std::string content(size, '\0');
      for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 7 + size) & 0xFF);
      const std::string path = folder + "/temp" + std::to_string(index++) + ".pdf";
      std::FILE* file = std::fopen(path.c_str(), "wb");
      if (file == nullptr || std::fwrite(content.data(), 1, size, file) != size || std::fclose(file) != 0) {
        Fail("cannot write a transfer file");
      }
      made.push_back({false, false, content, std::u16string(path.begin(), path.end())});
    }
    const std::string missing = folder + "/not-there.pdf";
    made.push_back({false, true, "", std::u16string(missing.begin(), missing.end())});
    return made;
  }();
  return outcomes;
}

const ExportOutcome& OutcomeFor(std::int32_t binderId) {
  const auto count = static_cast<std::int64_t>(Outcomes().size());
  return Outcomes()[static_cast<std::size_t>(((binderId % count) + count) % count)];
}

std::string Frame(int code, std::string_view payloadBytes) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%05d", code);
  return std::string("*JxPCMD") + digits + std::string(payloadBytes);
}

// A payload with characters outside ASCII, and its code page 932 bytes.
constexpr std::u16string_view kJapaneseName = u"バインダ";
constexpr std::string_view kJapaneseNameBytes = "\x83\x6F\x83\x43\x83\x93\x83\x5F";

struct Expected {
  bool text;
  std::string bytes;
  bool echoOfAnyText = false;  // an echo whose rest went through the code page: its form only
};

struct Sent {
  bool text;
  std::string bytes;
  SteadyTime handedAt;
};

// Everything a run shares: the connection as the session sees it, the model
// of the protocol, and what the stand-in services did.
struct Run {
  test::FakeEnvironment environment;

  // The connection.
  OutgoingQueue queue;
  std::vector<Sent> handed;
  std::vector<std::pair<std::string, SteadyTime>> left;
  std::optional<SteadyTime> wakeAt;
  bool closed = false;      // the session closed the connection
  bool released = false;    // the session (and its transport) is gone
  bool clientGone = false;  // the client closed its end

  // The model.
  std::deque<Expected> expected;
  std::vector<std::string> replyQueue;  // the frames that NEXTCMD hands out
  std::size_t replyCursor = 0;
  bool closeDue = false;  // the protocol has ended the session
  bool mVariant = false;
  bool transferOpen = false;
  std::string transferContent;
  std::size_t transferOffset = 0;
  std::int32_t pendingLength = 0;
  std::string pendingChunk;
  bool exportAwaited = false;
  std::optional<std::int32_t> expectedBinderId;

  // What the stand-in export was asked (on the worker thread).
  std::mutex exportMutex;
  std::optional<std::int32_t> exportedId;

  void Expect(bool text, std::string bytes) { expected.push_back({text, std::move(bytes)}); }

  void OnSend(bool text, std::string_view bytes) {
    if (closed) Fail("send after the connection was closed", bytes);
    if (clientGone) Fail("send after the client left", bytes);
    if (released) Fail("send from a released session", bytes);
    if (!text && exportAwaited) TakeExportAnnouncement();
    if (expected.empty()) Fail(text ? "unexpected text reply" : "unexpected raw send", bytes);
    const Expected want = std::move(expected.front());
    expected.pop_front();
    if (want.text != text || want.bytes != bytes) Fail("send differs from what the command calls for", bytes);
    handed.push_back({text, std::string(bytes), environment.clock.now});
  }

  std::int32_t ExportedId() {
    const std::lock_guard<std::mutex> lock(exportMutex);
    if (!exportedId) Fail("an export result without an export");
    return *exportedId;
  }

  // The export has handed its result back and the session announces it.
  void TakeExportAnnouncement() {
    exportAwaited = false;
    const std::int32_t id = ExportedId();
    if (expectedBinderId && id != *expectedBinderId) Fail("the export got another binder id");
    const ExportOutcome& outcome = OutcomeFor(id);
    const std::string word = mVariant ? "MSENDPDF" : "SENDPDF";
    if (outcome.missing) {
      // The earlier transfer file is closed before the new one is tried, and
      // the client hears that nothing comes, as for a failed export.
      transferOpen = false;
      Expect(false, word + "0");
      return;
    }
    if (outcome.failed) {
      // A failed export leaves an earlier transfer as it was.
      Expect(false, word + "0");
      return;
    }
    Expect(false, word + std::to_string(outcome.content.size()));
    transferOpen = true;
    transferContent = outcome.content;
    transferOffset = 0;
    pendingLength = 0;
  }

  // The session has nothing under way any more: every export is announced
  // to a client that is still there.
  void SettleExport() {
    if (!exportAwaited) return;
    exportAwaited = false;
    if (!clientGone) Fail("an export ended without an announcement");
  }

  // What one receive is owed, as far as it is known now.
  void OnCommand(std::string_view received) {
    const std::string_view text = received.substr(0, std::min({received.find('\0'), kMaxReceive, received.size()}));
    auto starts = [&](std::string_view word) { return text.substr(0, word.size()) == word; };
    if (starts("Auth")) {
      Expect(true, "PASS");
    } else if (starts("Test")) {
      const std::string_view rest = text.substr(4);
      if (std::all_of(rest.begin(), rest.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        Expect(true, "ECHO:" + std::string(rest));
      } else {
        // The rest goes through the code page and back; only its form is known.
        expected.push_back({true, "", true});
      }
    } else if (starts("get")) {
      // The scan says what it sends as it goes.
    } else if (starts("NEXTCMD")) {
      if (replyCursor < replyQueue.size()) {
        Expect(true, replyQueue[replyCursor]);
        if (++replyCursor == replyQueue.size()) closeDue = true;
      }
    } else if (starts("reget")) {
    } else if (starts("Mpdf") || starts("pdf")) {
      mVariant = starts("Mpdf");
      const std::string_view id = text.substr(mVariant ? 4 : 3, 5);
      expectedBinderId.reset();
      if (id.size() == 5 && std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        expectedBinderId = std::stoi(std::string(id));
      }
      {
        const std::lock_guard<std::mutex> lock(exportMutex);
        exportedId.reset();
      }
      exportAwaited = true;
    } else if (starts("NEXT")) {
      if (pendingLength > 0) {
        Expect(false, pendingChunk);
        pendingLength = 0;
      } else if (pendingLength == -1) {
        pendingLength = 0;
      } else if (transferOpen && transferOffset < transferContent.size()) {
        const std::size_t length = std::min<std::size_t>(kChunkSize, transferContent.size() - transferOffset);
        pendingChunk = transferContent.substr(transferOffset, length);
        transferOffset += length;
        pendingLength = static_cast<std::int32_t>(length);
        Expect(false, "SENDDATA" + std::to_string(length));
      } else if (transferOpen) {
        Expect(false, mVariant ? "MENDPDF" : "ENDPDF");
        transferOpen = false;
        closeDue = true;
      } else {
        pendingLength = -1;
        Expect(false, "SENDDATA-1");
      }
    } else if (starts("CANCELPDF")) {
      transferOpen = false;
      closeDue = true;
    }
    if (received.empty()) transferOpen = false;
  }
};

// The connection of the session: the real outgoing queue behind a socket
// that takes everything at once.
class FuzzTransport final : public SessionTransport {
 public:
  explicit FuzzTransport(Run& run) : run_(run) {}
  ~FuzzTransport() override { run_.released = true; }

  void SendText(std::string_view bytes, SteadyTime handedAt) override {
    if (!run_.expected.empty() && run_.expected.front().echoOfAnyText) {
      // An echo of text outside ASCII: its form only.
      if (bytes.substr(0, 5) != "ECHO:" || bytes.find('\0') != std::string_view::npos) Fail("malformed echo", bytes);
      run_.expected.front().bytes = std::string(bytes);
    }
    run_.OnSend(true, bytes);
    if (handedAt != run_.environment.clock.now) Fail("a reply handed over at another time than now");
    if (!run_.queue.AppendText(bytes, handedAt)) Fail("outgoing queue overflow");
    Pump(run_);
  }
  void Send(std::string_view bytes) override {
    run_.OnSend(false, bytes);
    Follow(run_, run_.queue.SendRaw(bytes, run_.environment.clock.now, Writer(run_)));
  }
  std::size_t WaitingTexts() const override { return run_.queue.WaitingTexts(); }
  void Close() override {
    run_.closed = true;
    run_.queue.Close(run_.environment.clock.now);
    Pump(run_);
  }
  void ResumeReading() override {}
  std::u16string PeerAddress() const override { return u"192.0.2.7"; }

  static std::size_t Pump(Run& run) { return Follow(run, run.queue.Pump(run.environment.clock.now, Writer(run))); }

 private:
  static OutgoingQueue::Writer Writer(Run& run) {
    return [&run](std::string_view bytes) {
      run.left.emplace_back(std::string(bytes), run.environment.clock.now);
      return OutgoingQueue::Written{bytes.size(), false, false};
    };
  }
  static std::size_t Follow(Run& run, const OutgoingQueue::Progress& progress) {
    if (progress.wait == OutgoingQueue::Wait::Broken) Fail("the connection broke");
    run.wakeAt = progress.wait == OutgoingQueue::Wait::Time ? progress.wakeAt : std::nullopt;
    return progress.released;
  }

  Run& run_;
};

// A scan in steps that announces one binder per step, as many as the catalog
// name has characters modulo 6; the scan of a name with "|" in it cannot
// write its catalog file. Each step moves the clock on by a millisecond, so
// that long scans run out of their slice and go on later.
CatalogScanStep StandInScan(Run& run, catalog::CatalogSession& session, const std::u16string& name) {
  const int binders = static_cast<int>(name.size() % 6);
  const bool writeFails = name.find(u'|') != std::u16string::npos;
  auto next = std::make_shared<int>(-1);
  return [&run, &session, binders, writeFails, next]() -> std::optional<catalog::ScanOutcome> {
    run.environment.clock.now += 1ms;
    if (*next < 0) {
      session.Reply(kReplyCatalogStart, {});
      run.replyQueue.assign(1, Frame(kReplyCatalogStart, ""));
    } else if (*next < binders) {
      const bool japanese = *next == 1;
      const std::string bytes = japanese ? std::string(kJapaneseNameBytes) : "B" + std::to_string(*next);
      const std::string frame = Frame(kReplyBinderName, bytes);
      if (!run.clientGone) run.Expect(true, frame);
      run.replyQueue.push_back(frame);
      session.Reply(kReplyBinderName, japanese ? std::u16string(kJapaneseName) : u"B" + platform::ToU16(*next));
    } else if (writeFails) {
      return catalog::ScanOutcome::CatalogFileWriteFailed;
    } else {
      session.Reply(kReplyCatalogEnd, {});
      run.replyQueue.push_back(Frame(kReplyCatalogEnd, ""));
      // The finished scan hands out the queue's first entry; the rest go
      // one per NEXTCMD.
      run.replyCursor = 1;
      if (!run.clientGone) run.Expect(true, run.replyQueue.front());
      return catalog::ScanOutcome::Finished;
    }
    ++*next;
    return std::nullopt;
  };
}

class Driver {
 public:
  Driver() {
    ServerServices services;
    services.scanCatalog = [this](catalog::CatalogSession& session, const std::u16string& name) {
      return StandInScan(run_, session, name);
    };
    services.exportBinder = [this](const exporting::ExportRequest&, std::int32_t binderId) {
      {
        const std::lock_guard<std::mutex> lock(run_.exportMutex);
        run_.exportedId = binderId;
      }
      const ExportOutcome& outcome = OutcomeFor(binderId);
      exporting::ExportResult result(outcome.path);
      if (binderId % 2 == 0) result.binderEntry = u"B";
      return result;
    };
    server_ = std::make_unique<Server>(run_.environment, history_, std::move(services));
    session_ = server_->OnListenerAccept(std::make_unique<FuzzTransport>(run_));
  }

  ~Driver() {
    server_.reset();  // waits for an export still on the worker
  }

  void RunInput(const std::uint8_t* data, std::size_t size) {
    std::size_t at = 0;
    while (at < size && !run_.released) {
      const std::uint8_t op = data[at++];
      if (op <= 0xF0) {
        std::size_t length = op;
        if (op == 0xF0) {
          length = 0;
          for (int i = 0; i < 2 && at < size; ++i) length |= std::size_t{data[at++]} << (8 * i);
        }
        length = std::min(length, size - at);
        Receive(std::string_view(reinterpret_cast<const char*>(data + at), length));
        at += length;
      } else if (op == 0xF1) {
        if (run_.clientGone) continue;
        SettleBusy();
        server_->OnReceive(*session_, 10054, std::nullopt);
        run_.transferOpen = false;
        AfterCommand();
      } else if (op == 0xF2) {
        if (run_.clientGone) continue;
        run_.clientGone = true;
        run_.expected.clear();  // nothing more reaches the client
        server_->OnClose(*session_);
        RunDue();
      } else if (op == 0xF3) {
        if (run_.environment.timerRunning) {
          const bool busy = session_->Busy();
          server_->OnInactivityTimer();
          // A session is closed by the timer only between commands.
          if (busy == run_.released) Fail("the inactivity timer closed a busy session, or missed an idle one");
        }
      } else if (op == 0xF4) {
        Step();
      } else {
        Settle();
      }
    }
    Settle();
    if (!run_.released && !run_.clientGone) {
      // All handed over has left, in order, with the spacing of replies.
      CheckWhatLeft();
      run_.clientGone = true;
      server_->OnClose(*session_);
      Settle();
    } else if (!run_.clientGone) {
      CheckWhatLeft();
    }
  }

 private:
  void Receive(std::string_view bytes) {
    if (run_.clientGone) return;
    // The loop reads no command while one is under way.
    SettleBusy();
    if (!run_.expected.empty())
      Fail("a reply the previous command called for was not sent", run_.expected.front().bytes);
    run_.OnCommand(bytes);
    server_->OnReceive(*session_, 0, bytes);
    AfterCommand();
  }

  void AfterCommand() {
    if (run_.released) {
      if (!run_.closeDue && !run_.clientGone) Fail("the session ended without a reason");
      if (!run_.closed) Fail("the session was released without closing its connection");
    } else {
      if (run_.closeDue) Fail("the session did not end when the protocol ended it");
      if (run_.closed) Fail("the connection was closed under a session that goes on");
    }
    if (!run_.released && !session_->Busy()) {
      run_.SettleExport();
      if (!run_.expected.empty() && !run_.clientGone) {
        Fail("a command done within its receive did not send what it calls for", run_.expected.front().bytes);
      }
    }
    RunDue();
  }

  // Runs what was posted and sends what is due, without moving the clock.
  void RunDue() {
    for (int i = 0; i < 100000; ++i) {
      bool progress = run_.environment.RunPosted();
      if (run_.wakeAt && *run_.wakeAt <= run_.environment.clock.now) {
        progress = true;
        if (FuzzTransport::Pump(run_) > 0 && !run_.released) server_->OnRepliesSent(*session_);
      }
      if (!progress) return;
    }
    Fail("the loop never came to rest");
  }

  // Moves the clock to the next due reply and sends it.
  bool Step() {
    RunDue();
    if (!run_.wakeAt) return false;
    run_.environment.clock.now = std::max(run_.environment.clock.now, *run_.wakeAt);
    RunDue();
    return true;
  }

  void SettleBusy() {
    for (int i = 0; i < 100000; ++i) {
      RunDue();
      if (run_.released || !session_->Busy()) break;
      if (Step()) continue;
      // The export may have come back in the step that found nothing due.
      if (run_.released || !session_->Busy()) continue;
      // Only an export may keep a session busy with nothing due on the loop.
      // Its worker gets a generous time: the machine may be loaded, and an
      // export that never comes back is a hang for libFuzzer's own timeout.
      WaitForExport();
    }
    if (!run_.released && session_->Busy()) Fail("a session that stays busy");
    if (!run_.released) run_.SettleExport();
  }

  void WaitForExport() {
    const auto start = std::chrono::steady_clock::now();
    while (!run_.environment.WaitForPosted(20s)) {
      const auto waited = std::chrono::steady_clock::now() - start;
      bool exportRan;
      {
        const std::lock_guard<std::mutex> lock(run_.exportMutex);
        exportRan = run_.exportedId.has_value();
      }
      std::fprintf(stderr,
                   "session fuzz: still waiting for an export after %lld s (export awaited %d, ran %d, "
                   "waiting texts %zu, wake %d, closed %d, client gone %d)\n",
                   static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(waited).count()),
                   run_.exportAwaited, exportRan, run_.queue.WaitingTexts(), run_.wakeAt.has_value(), run_.closed,
                   run_.clientGone);
      if (waited > 2min) Fail("a busy session that nothing moves on");
    }
  }

  void Settle() {
    SettleBusy();
    for (int i = 0; i < 100000 && Step(); ++i) {
    }
  }

  void CheckWhatLeft() {
    if (run_.left.size() != run_.handed.size()) Fail("not everything handed over has left");
    std::optional<SteadyTime> previous;
    for (std::size_t i = 0; i < run_.left.size(); ++i) {
      const Sent& sent = run_.handed[i];
      if (run_.left[i].first != sent.bytes) Fail("sends left out of order", sent.bytes);
      const SteadyTime at = run_.left[i].second;
      if (sent.text && (at < sent.handedAt + kReplySpacing || (previous && at < *previous + kReplySpacing))) {
        Fail("a text reply left too early", sent.bytes);
      }
      previous = at;
    }
  }

  Run run_;
  app::ConnectionHistory history_{[] { return std::optional<std::tm>(std::tm{}); }};
  std::unique_ptr<Server> server_;
  CVelmorSocket* session_ = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Driver driver;
  driver.RunInput(data, size);
  return 0;
}
