// One client session: the command protocol, its reply queue and the chunked
// transfer of a file. It is fed the bytes of one receive at a time and acts
// through its transport and its host, so that any event loop can drive it and
// tests can drive it without a network.
//
// It carries out one command at a time. Most are done within their receive;
// a catalog scan goes on in short steps, a few replies ahead of what its
// connection has sent, and an export runs on the export worker. Until such a
// command is done the session is Busy() and its connection is not read.
//
// The class keeps the name the system gives it; despite the name it holds no
// socket: the connection driver owns the connection and feeds it.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/scan_catalog.h"
#include "export/export_binder.h"
#include "protocol/velmor_protocol.h"
#include "server/finished_export.h"
#include "server/server_services.h"
#include "server/session_host.h"
#include "server/session_transport.h"

namespace velmor::server {

// One receive takes at most this many bytes; one receive is one command.
inline constexpr std::size_t kMaxReceive = 1024;
inline constexpr std::size_t kChunkSize = protocol::kChunkSize;
// A scan runs at most this many text replies ahead of what has left, so that
// a big library is never held in the outgoing queue.
inline constexpr std::size_t kScanRepliesAhead = 4;
// The longest stretch of scanning before the loop thread serves others.
inline constexpr std::chrono::milliseconds kScanSlice{4};

class CVelmorSocket final : public catalog::CatalogSession {
 public:
  // password: the server's password at accept; later changes do not reach it.
  CVelmorSocket(SessionHost& host, std::unique_ptr<SessionTransport> transport, std::u16string password,
                std::uint64_t serial);
  ~CVelmorSocket() override;
  CVelmorSocket(const CVelmorSocket&) = delete;
  CVelmorSocket& operator=(const CVelmorSocket&) = delete;

  // The command reader. The timer restart is the server's (Server::OnReceive).
  void OnReceive(int errorCode, std::optional<std::string_view> received);
  // The client closed the connection: the transfer file is closed. A command
  // under way is carried out to its end, with nothing more sent.
  void OnClose();
  // Ends the session: the transfer file and the connection are closed, and
  // the server deletes the session when the current notification returns.
  void CloseSession();
  // Ended by the protocol, or left by its client and done with its command.
  bool Ended() const { return ended_ || (clientGone_ && !Busy()); }
  // The client has closed the connection (or it broke).
  bool ClientGone() const { return clientGone_; }

  // A command is still being carried out (a scan, an export).
  bool Busy() const { return scanStep_ != nullptr || exportRunning_; }
  bool ReadyForCommand() const { return !Busy() && !ended_; }
  // Between two steps of an exchange that the client leads: the replies of
  // a catalog still to fetch, or a transfer under way.
  bool MidExchange() const {
    return transferFile_ != nullptr ||
           (replyCursor_ > 0 && static_cast<std::size_t>(replyCursor_) < replyQueue_.size());
  }
  // Replies have left the outgoing queue: a scan waiting for room goes on.
  void OnRepliesSent();
  // The next slice of a scan, when the previous one ran out of time.
  void ContinueWork();
  // The export of the last binder request has ended (on the loop thread);
  // its file, if it made one, comes open.
  void OnExportDone(FinishedExport finished);
  std::uint64_t Serial() const { return serial_; }

  // The scan's replies: framed, sent at once when the protocol says so
  // (protocol::SentWhenMade), and kept in the queue for "NEXTCMD".
  void Reply(int code, const std::u16string& payload) override;
  const std::vector<std::u16string>& LinkFolders() const override;
  void OnUnreadableLibraryFile(const std::u16string& path) override { unreadableLibraryFile_ = path; }

  std::u16string PeerAddress() const;

  const std::u16string& CatalogFileName() const { return catalogFileName_; }
  const std::u16string& Password() const { return password_; }
  const std::vector<std::u16string>& ReplyQueue() const { return replyQueue_; }
  std::int32_t ReplyCursor() const { return replyCursor_; }
  bool TransferFileOpen() const { return transferFile_ != nullptr; }

 private:
  // A command word and what carries the command out, given the text after
  // the word. The table lists them in the order in which they are tried.
  struct Command {
    std::u16string_view word;
    void (CVelmorSocket::*carryOut)(const std::u16string& argument);
  };
  static const Command kCommands[];

  // Where a transfer stands between two "NEXT"s.
  enum class TransferState {
    kBetweenChunks,   // the next "NEXT" reads a chunk and announces it, or ends the transfer
    kChunkAnnounced,  // the next "NEXT" takes the chunk's bytes, waiting in chunkBuffer_
    kNoFileAnnounced  // "SENDDATA-1" went out for want of a file; the next "NEXT" gets nothing
  };

  void OnAuth(const std::u16string& argument);
  void OnTest(const std::u16string& text);
  void OnGet(const std::u16string& catalogFileName);
  void OnNextCommand(const std::u16string& argument);
  void OnReget(const std::u16string& catalogFileName);
  void OnMPdf(const std::u16string& request);
  void OnPdf(const std::u16string& request);
  void OnNext(const std::u16string& argument);
  void OnCancel(const std::u16string& argument);

  void ScanSlice();
  void FinishGet(catalog::ScanOutcome outcome);
  // The end of a command that outlived its receive.
  void EndLongCommand();
  void OnBinderRequest(const std::u16string& request, bool mVariant);
  void BeginTransfer(FinishedExport finished);
  // The file cannot go out: the desktop is told why, and the client as for
  // a failed export rather than left waiting for an announcement.
  void RefuseUnsendableFile(const std::u16string& error);
  // The announcement with length 0 and the failure row: no file goes out.
  void RefuseTransfer();
  // The answer to the binder request: the file's length, in the words of
  // the request's variant.
  void AnnounceTransfer(std::int64_t length);
  // The steps of a transfer, one for each "NEXT" (see TransferState).
  void SendAnnouncedChunk();
  void AnnounceNextChunk();
  void AnnounceNoFile();
  void EndTransfer();
  void SendText(const std::u16string& text);
  // Status words and chunks of the transfer go out as they are: no
  // conversion, no pause.
  void SendRaw(std::string_view bytes);
  void AddHistoryRow(const std::u16string& text);

  SessionHost& host_;
  std::unique_ptr<SessionTransport> transport_;
  const std::uint64_t serial_;
  // The file of the running transfer; letting it go also lets go of the
  // hold on its working folder.
  HeldFile transferFile_;
  std::u16string catalogFileName_;
  std::u16string password_;               // copied at accept: later changes do not reach this session
  std::u16string unreadableLibraryFile_;  // where the last scan stopped, if it did
  std::vector<std::u16string> replyQueue_;
  std::int32_t replyCursor_ = 0;
  bool mVariant_ = false;  // the last binder request was "Mpdf": the transfer answers with its words
  std::array<char, kChunkSize> chunkBuffer_{};
  TransferState transferState_ = TransferState::kBetweenChunks;
  std::size_t announcedLength_ = 0;  // of the chunk in chunkBuffer_
  bool ended_ = false;

  CatalogScanStep scanStep_;  // set while a scan runs
  bool slicePosted_ = false;  // a ContinueWork is on its way
  bool exportRunning_ = false;
  std::u16string exportPeer_;  // the client's address when it asked
  bool clientGone_ = false;
};

}  // namespace velmor::server
