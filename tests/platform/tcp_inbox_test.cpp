// The inbox under the command-line client and the tests' loopback client,
// against a peer socket on loopback that the test drives by hand.
#include "platform/tcp_inbox.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string_view>

#include "platform/tcp_client.h"
#include "support/loopback_listener.h"

namespace velmor::platform {
namespace {

using Outcome = TcpInbox::Outcome;

// Holds both ends of one connection: the inbox reads from client_, while the test sends on or
// closes the raw descriptor peer_.
class TcpInboxTest : public ::testing::Test {
 protected:
  // One thread can do both sides, since the system completes a loopback connection from the
  // listener's queue before Accept is called. A fatal failure here keeps the test body from
  // running.
  void SetUp() override {
    client_ = TcpClient::Connect("127.0.0.1", listener_.Port());
    ASSERT_NE(client_, nullptr);
    peer_ = listener_.Accept();
    ASSERT_GE(peer_, 0);
    inbox_ = std::make_unique<TcpInbox>(*client_);
  }
  // Runs even when SetUp stopped early, so there may be no peer to close.
  void TearDown() override {
    if (peer_ >= 0) ::close(peer_);
  }

  void PeerSends(std::string_view bytes) {
    ASSERT_EQ(::send(peer_, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  }
  void PeerCloses() {
    ::close(peer_);
    // Keeps TearDown from closing the same number again, which may by then belong to another
    // descriptor.
    peer_ = -1;
  }
  // Bounds a wait for bytes that the peer has sent already.
  static TcpInbox::Clock::time_point Later() { return TcpInbox::Clock::now() + std::chrono::seconds(30); }

  test::LoopbackListener listener_{1};
  // Declared before inbox_, which was given a reference to it, so that the inbox is destroyed
  // first.
  std::unique_ptr<TcpClient> client_;
  int peer_ = -1;
  std::unique_ptr<TcpInbox> inbox_;
};

TEST_F(TcpInboxTest, ReceivingAtLeastWithNothingBeyondLeavesTheRestWithTheConnection) {
  PeerSends("abcdef");
  ASSERT_EQ(inbox_->ReceiveAtLeast(2, Later(), 0), Outcome::kCame);
  EXPECT_EQ(inbox_->Unread(), "ab");
  inbox_->Take(1);
  // The count covers what is already unread: "b" plus four new bytes make the five.
  ASSERT_EQ(inbox_->ReceiveAtLeast(5, Later()), Outcome::kCame);
  EXPECT_EQ(inbox_->TakeAll(), "bcdef");
  EXPECT_EQ(inbox_->Unread(), "");
}

TEST_F(TcpInboxTest, AnAnswerWithoutEndMarkEndsWithThePeersCloseWhichIsRemembered) {
  PeerSends("reply");
  PeerCloses();
  // The pause is as long as the deadline, so only the close can end this quickly.
  EXPECT_EQ(inbox_->ReceiveUntilPause(Later(), std::chrono::seconds(30)), Outcome::kClosed);
  EXPECT_EQ(inbox_->TakeAll(), "reply");
  EXPECT_EQ(inbox_->ReceiveMore(Later()), Outcome::kClosed);
  EXPECT_EQ(inbox_->ReceiveAtLeast(1, Later()), Outcome::kClosed);
}

TEST_F(TcpInboxTest, AnAnswerStopsGrowingBeyondItsLimit) {
  PeerSends("0123456789");
  EXPECT_EQ(inbox_->ReceiveUntilPause(Later(), std::chrono::seconds(30), 4), Outcome::kCame);
  // The limit stops further receiving but cuts nothing: bytes already received beyond it stay
  // unread.
  EXPECT_GT(inbox_->Unread().size(), 4u);
  EXPECT_EQ(inbox_->ReceiveAtLeast(10, Later()), Outcome::kCame);
  EXPECT_EQ(inbox_->TakeAll(), "0123456789");
}

TEST_F(TcpInboxTest, NothingBeforeTheDeadlineIsATimeoutWithNothingUnread) {
  // A deadline that has already come makes each call answer without waiting.
  const auto now = TcpInbox::Clock::now();
  EXPECT_EQ(inbox_->ReceiveMore(now), Outcome::kTimedOut);
  EXPECT_EQ(inbox_->ReceiveUntilPause(now, std::chrono::milliseconds(0)), Outcome::kTimedOut);
  EXPECT_EQ(inbox_->Unread(), "");
  EXPECT_FALSE(inbox_->WaitReadable(std::chrono::milliseconds(0)));
}

}  // namespace
}  // namespace velmor::platform
