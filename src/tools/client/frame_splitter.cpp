/*
 * Cuts a byte stream into frames by looking for the head of the next one. Feed appends to
 * current_, checks that it begins with a head, and either completes a frame without payload at
 * once or searches on for the head that ends it. headTaken_ and searchFrom_ carry the state
 * between calls, so the pieces may be cut anywhere. A last frame with payload stays in Held until
 * another head follows.
 */
#include "tools/client/frame_splitter.h"

#include <utility>

#include "platform/ascii.h"
#include "protocol/velmor_protocol.h"
#include "tools/client/wire_client.h"

namespace velmor::tools::client {
namespace {

using protocol::kFramePrefix;
using protocol::kReplyCodeDigits;

constexpr std::size_t kHeadBytes = 7 + kReplyCodeDigits;
// Guards the 7 written out above, since the matching relies on the prefix filling exactly the
// first seven bytes.
static_assert(kFramePrefix.ascii.size() == 7);

enum class HeadMatch { kNo, kBegun, kWhole };

// Whether bytes begin with a head: wholly, or as far as they go.
HeadMatch MatchHead(std::string_view bytes) {
  const std::size_t checked = std::min(bytes.size(), kHeadBytes);
  for (std::size_t i = 0; i < checked; ++i) {
    const bool fits =
        i < kFramePrefix.ascii.size() ? bytes[i] == kFramePrefix.ascii[i] : platform::IsAsciiDigit(bytes[i]);
    if (!fits) return HeadMatch::kNo;
  }
  return checked == kHeadBytes ? HeadMatch::kWhole : HeadMatch::kBegun;
}

// Needs a whole head, already matched: the digits are not checked again. "00402" gives 402.
int HeadCode(std::string_view head) {
  int code = 0;
  for (std::size_t i = kFramePrefix.ascii.size(); i < kHeadBytes; ++i) code = code * 10 + (head[i] - '0');
  return code;
}

}  // namespace

bool FrameSplitter::WithoutPayload(int code) { return !protocol::SentWhenMade(code); }

std::vector<std::string> FrameSplitter::TakeFrames() { return std::exchange(complete_, {}); }

std::size_t FrameSplitter::FindNextHead() {
  const std::string_view bytes(current_);
  for (std::size_t at = bytes.find(kFramePrefix.ascii[0], searchFrom_); at != std::string_view::npos;
       at = bytes.find(kFramePrefix.ascii[0], at + 1)) {
    switch (MatchHead(bytes.substr(at))) {
      case HeadMatch::kWhole:
        return at;
      case HeadMatch::kBegun:
        // The bytes held end within a possible head, so the next search starts at this place
        // again.
        searchFrom_ = at;
        return std::string_view::npos;
      case HeadMatch::kNo:
        break;
    }
  }
  // Nothing here can begin a head, so these bytes are not searched again.
  searchFrom_ = bytes.size();
  return std::string_view::npos;
}

void FrameSplitter::Feed(std::string_view bytes) {
  current_.append(bytes);
  for (;;) {
    if (!headTaken_) {
      if (current_.empty()) return;
      const HeadMatch head = MatchHead(current_);
      if (head == HeadMatch::kBegun) return;
      if (head == HeadMatch::kNo) {
        throw ClientError("the server sends what is no catalog frame: " + ShownBytes(current_));
      }
      const int code = HeadCode(current_);
      ++heads_;
      lastCode_ = code;
      if (WithoutPayload(code)) {
        complete_.push_back(current_.substr(0, kHeadBytes));
        current_.erase(0, kHeadBytes);
        continue;
      }
      headTaken_ = true;
      searchFrom_ = kHeadBytes;
    }
    const std::size_t next = FindNextHead();
    // Without a next head, all the bytes held count towards the cap; with one, only those before
    // it.
    if ((next == std::string::npos ? current_.size() : next) > maxFrameBytes_) {
      throw ClientError("the server sends a reply without end; stopped");
    }
    if (next == std::string::npos) return;
    complete_.push_back(current_.substr(0, next));
    current_.erase(0, next);
    headTaken_ = false;
  }
}

}  // namespace velmor::tools::client
