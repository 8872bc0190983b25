// The outgoing queue that both loops keep per connection, driven by a fake
// socket and a fake clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/outgoing_queue.h"

namespace velmor::server {
namespace {

using namespace std::chrono_literals;
using Wait = OutgoingQueue::Wait;

// A socket that takes at most `room` bytes per write (all when unset) and
// reports would-block once the room is used up, until it is given more.
struct FakeSocket {
  std::string taken;
  std::vector<SteadyTime> writesAt;
  std::size_t perWrite = SIZE_MAX;  // bytes one write takes at most
  std::size_t room = SIZE_MAX;      // bytes before the socket blocks
  bool fails = false;

  OutgoingQueue::Writer Writer(const SteadyTime& now) {
    return [this, &now](std::string_view bytes) {
      OutgoingQueue::Written written;
      if (fails) {
        written.failed = true;
        return written;
      }
      const std::size_t n = std::min({bytes.size(), perWrite, room});
      if (n == 0) {
        written.wouldBlock = true;
        return written;
      }
      taken.append(bytes.substr(0, n));
      writesAt.push_back(now);
      if (room != SIZE_MAX) room -= n;
      written.bytes = n;
      return written;
    };
  }
};

class OutgoingQueueTest : public ::testing::Test {
 protected:
  OutgoingQueue::Progress Pump() { return queue_.Pump(now_, socket_.Writer(now_)); }

  SteadyTime now_ = SteadyTime() + 1h;
  FakeSocket socket_;
  OutgoingQueue queue_;
};

TEST_F(OutgoingQueueTest, TextsLeaveTenMillisecondsAfterTheyWereMadeAndApart) {
  const SteadyTime start = now_;
  queue_.AppendText("one", start);
  queue_.AppendText("two", start);
  EXPECT_EQ(queue_.WaitingTexts(), 2u);
  OutgoingQueue::Progress progress = Pump();
  EXPECT_EQ(progress.wait, Wait::Time);
  EXPECT_EQ(*progress.wakeAt, start + 10ms);
  EXPECT_EQ(socket_.taken, "");
  now_ = start + 10ms;
  progress = Pump();
  EXPECT_EQ(progress.released, 1u);
  EXPECT_EQ(socket_.taken, "one");
  EXPECT_EQ(*progress.wakeAt, start + 20ms);
  // A late wake-up: the next one leaves then, and the one after it 10 ms later.
  queue_.AppendText("three", start);
  now_ = start + 35ms;
  progress = Pump();
  EXPECT_EQ(socket_.taken, "onetwo");
  EXPECT_EQ(*progress.wakeAt, start + 45ms);
  now_ = start + 45ms;
  EXPECT_EQ(Pump().wait, Wait::Nothing);
  EXPECT_EQ(socket_.taken, "onetwothree");
  EXPECT_EQ(queue_.WaitingTexts(), 0u);
}

TEST_F(OutgoingQueueTest, RawBytesLeaveAtOnceButNeverBeforeWhatCameFirst) {
  queue_.AppendRaw("SENDPDF5");
  EXPECT_EQ(Pump().wait, Wait::Nothing);
  EXPECT_EQ(socket_.taken, "SENDPDF5");
  // A text after a raw send still waits 10 ms after it.
  const SteadyTime made = now_;
  queue_.AppendText("ECHO:", made);
  queue_.AppendRaw("SENDDATA-1");
  now_ += 5ms;
  EXPECT_EQ(*Pump().wakeAt, made + 10ms);
  EXPECT_EQ(socket_.taken, "SENDPDF5");  // the raw word waits behind the text
  now_ = made + 10ms;
  Pump();
  EXPECT_EQ(socket_.taken, "SENDPDF5ECHO:SENDDATA-1");
}

TEST_F(OutgoingQueueTest, RawBytesWithNothingBeforeThemGoStraightOut) {
  socket_.perWrite = 3;
  socket_.room = 8;
  OutgoingQueue::Progress progress = queue_.SendRaw("0123456789", now_, socket_.Writer(now_));
  EXPECT_EQ(progress.wait, Wait::Writable);
  EXPECT_EQ(socket_.taken, "01234567");
  EXPECT_EQ(queue_.UnsentBytes(), 2u);
  // Behind what the socket did not take yet.
  socket_.room = SIZE_MAX;
  queue_.AppendText("ECHO:", now_);
  progress = queue_.SendRaw("ab", now_, socket_.Writer(now_));
  EXPECT_EQ(progress.wait, Wait::Time);
  EXPECT_EQ(socket_.taken, "0123456789");
  now_ += 10ms;
  Pump();
  EXPECT_EQ(socket_.taken, "0123456789ECHO:ab");
}

TEST_F(OutgoingQueueTest, ShortWritesAreCompletedInOrder) {
  // A socket that takes a few bytes a call without saying that it would
  // block: the rest goes out in the same pump.
  socket_.perWrite = 3;
  queue_.AppendRaw("0123456789");
  queue_.AppendRaw("abcdef");
  EXPECT_EQ(Pump().wait, Wait::Nothing);
  EXPECT_EQ(socket_.taken, "0123456789abcdef");
  // A full socket: the rest waits for it to become writable.
  socket_.perWrite = SIZE_MAX;
  socket_.room = 4;
  queue_.AppendRaw("ghijkl");
  queue_.AppendRaw("mn");
  EXPECT_EQ(Pump().wait, Wait::Writable);
  EXPECT_EQ(queue_.UnsentBytes(), 4u);
  socket_.room = SIZE_MAX;
  EXPECT_EQ(Pump().wait, Wait::Nothing);
  EXPECT_EQ(socket_.taken, "0123456789abcdefghijklmn");
  EXPECT_EQ(queue_.UnsentBytes(), 0u);
}

TEST_F(OutgoingQueueTest, MoreThanSixteenMebibytesUnsentBreakTheConnection) {
  socket_.room = 0;
  const std::string mebibyte(1 << 20, 'x');
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(queue_.AppendRaw(mebibyte)) << i;
  EXPECT_EQ(Pump().wait, Wait::Writable);
  EXPECT_FALSE(queue_.AppendRaw("x"));
  EXPECT_EQ(Pump().wait, Wait::Broken);
}

TEST_F(OutgoingQueueTest, CloseWaitsForWhatWasQueued) {
  queue_.AppendText("*JxPCMD00002", now_);
  queue_.Close(now_);
  queue_.AppendRaw("after the close");  // dropped
  EXPECT_EQ(Pump().wait, Wait::Time);
  now_ += 10ms;
  EXPECT_EQ(Pump().wait, Wait::Close);
  EXPECT_EQ(socket_.taken, "*JxPCMD00002");
}

TEST_F(OutgoingQueueTest, AClosingConnectionWhosePeerDoesNotReadGoesAfterThirtySeconds) {
  socket_.room = 5;
  queue_.AppendRaw("0123456789");
  const SteadyTime closed = now_;
  queue_.Close(closed);
  OutgoingQueue::Progress progress = Pump();
  EXPECT_EQ(progress.wait, Wait::Writable);
  EXPECT_EQ(*progress.wakeAt, closed + 30s);
  now_ = closed + 30s - 1ms;
  EXPECT_EQ(Pump().wait, Wait::Writable);
  now_ = closed + 30s;
  EXPECT_EQ(Pump().wait, Wait::Close);
}

TEST_F(OutgoingQueueTest, AFailedWriteBreaksTheConnection) {
  socket_.fails = true;
  queue_.AppendRaw("x");
  EXPECT_EQ(Pump().wait, Wait::Broken);
  EXPECT_EQ(Pump().wait, Wait::Broken);
}

}  // namespace
}  // namespace velmor::server
