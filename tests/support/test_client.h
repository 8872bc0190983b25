// A blocking loopback client for tests of the real server loops: it sends
// one command and reads the reply it expects, the way the portable client
// waits for each reply before its next command.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/tcp_client.h"
#include "platform/tcp_inbox.h"

namespace velmor::test {

class TestClient {
 public:
  // Connects to 127.0.0.1:port; nullptr when the connection is refused.
  static std::unique_ptr<TestClient> Connect(std::uint16_t port);
  ~TestClient();
  TestClient(const TestClient&) = delete;
  TestClient& operator=(const TestClient&) = delete;

  bool Send(std::string_view bytes);
  // "pdf" (or "Mpdf") with the binder id and the catalog's name, in the form
  // that the portable client sends.
  bool SendBinderRequest(long long binderId, std::string_view catalogName, bool mVariant);
  // Reads exactly size bytes, or what arrived before the timeout or the end.
  std::string ReceiveExactly(std::size_t size, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // One reply: waits for the first bytes, then takes what one receive gives
  // (a reply is one send; on loopback it arrives in one piece).
  std::string ReceiveReply(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Reads until the text received ends with suffix (or the timeout).
  std::string ReceiveUntil(std::string_view suffix, std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Whatever arrives within the wait (empty when nothing does).
  std::string ReceiveFor(std::chrono::milliseconds wait);
  // Whether something can be read (bytes or the end), after up to wait.
  bool Readable(std::chrono::milliseconds wait) { return inbox_.WaitReadable(wait); }
  // The answer to a binder request, "SENDPDF" or "MSENDPDF" and the length,
  // read up to the end of its number. Nothing but the next answer marks that
  // end: once the number has begun and every digit at hand is taken, this
  // sends "NEXT", and the number ends where the answer to it begins (or at
  // the close). That answer stays for the next read.
  std::string ReceiveTransferAnnouncement(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // True when the server closes the connection within the timeout.
  bool WaitForClose(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Closes our end.
  void Close();

 private:
  explicit TestClient(std::unique_ptr<platform::TcpClient> connection)
      : connection_(std::move(connection)), inbox_(*connection_) {}
  std::unique_ptr<platform::TcpClient> connection_;
  platform::TcpInbox inbox_;  // bytes received beyond what a read took
};

// Makes the socket layer usable in this process (Windows); nothing elsewhere.
void StartSocketLayer();

}  // namespace velmor::test
