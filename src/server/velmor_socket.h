// One client session: the command protocol, its reply queue and the chunked
// transfer of a file. It is fed the bytes of one receive at a time and acts
// through its transport, so that any event loop can drive it and tests can
// drive it without a network.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/scan_catalog.h"
#include "platform/read_only_file.h"
#include "server/session_transport.h"

namespace velmor::server {

class Server;

// One receive takes at most this many bytes; one receive is one command.
inline constexpr std::size_t kMaxReceive = 1024;
inline constexpr std::size_t kChunkSize = 4096;

class CVelmorSocket final : public catalog::CatalogSession {
 public:
  CVelmorSocket(Server& owner, std::unique_ptr<SessionTransport> transport);
  ~CVelmorSocket() override;
  CVelmorSocket(const CVelmorSocket&) = delete;
  CVelmorSocket& operator=(const CVelmorSocket&) = delete;

  // The command reader. The timer restart is the server's (Server::OnReceive).
  void OnReceive(int errorCode, std::optional<std::string_view> received);
  // The client closed the connection: the transfer file is closed.
  void OnClose();
  // Ends the session: the transfer file and the connection are closed, and
  // the server deletes the session when the current notification returns.
  void CloseSession();
  bool Ended() const { return ended_; }

  // Reply operations.
  void SendText(const std::u16string& text);
  void QueueReply(int code) override;
  void SendAndQueueReply(int code, const std::u16string& payload) override;
  void ClearReplyQueue() override { replyQueue_.clear(); }
  const std::vector<std::u16string>& LinkFolders() const override;
  void AddHistoryEntry(const std::u16string& text) override;

  std::u16string PeerAddress() const;
  void CloseTransferFile() { transferFile_.reset(); }

  // State, for the server and for tests.
  const std::u16string& CatalogFileName() const { return catalogFileName_; }
  const std::u16string& Password() const { return password_; }
  const std::vector<std::u16string>& ReplyQueue() const { return replyQueue_; }
  std::int32_t ReplyCursor() const { return replyCursor_; }
  std::int32_t PendingLength() const { return pendingLength_; }
  bool TransferFileOpen() const { return transferFile_ != nullptr; }

 private:
  void OnAuth();
  void OnTest(const std::u16string& rest);
  void OnGet(const std::u16string& rest);
  void OnNextCommand();
  void OnBinderRequest(const std::u16string& command, bool mVariant);
  void OnNext();
  void OnCancel();
  // Status words and chunks of the transfer go out as they are: no
  // conversion, no pause.
  void SendRaw(std::string_view bytes);

  Server& owner_;
  std::unique_ptr<SessionTransport> transport_;
  std::unique_ptr<platform::ReadOnlyFile> transferFile_;
  std::u16string catalogFileName_;
  std::u16string password_;  // copied at accept: later changes do not reach this session
  std::vector<std::u16string> replyQueue_;
  std::int32_t replyCursor_ = 0;
  bool mVariant_ = false;
  std::array<char, kChunkSize> chunkBuffer_{};
  std::int32_t pendingLength_ = 0;
  bool ended_ = false;
};

}  // namespace velmor::server
