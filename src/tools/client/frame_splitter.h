// Splits the catalog's byte stream into frames. Only a frame's head, the
// prefix "*JxPCMD" and five digits, marks where it begins; a frame ends where
// the next head begins. The frames that never carry a payload (the start and
// the end of the catalog, a binder without settings file) end with their
// head, so that the client need not wait for what follows them. Bytes are
// fed as they arrive, in pieces of any size: a frame cut in two, a head cut
// anywhere, several frames at once.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::tools::client {

class FrameSplitter {
 public:
  // A frame that grows beyond maxFrameBytes without its end is refused.
  explicit FrameSplitter(std::size_t maxFrameBytes) : maxFrameBytes_(maxFrameBytes) {}

  // Takes the next bytes of the stream. Throws ClientError when they cannot
  // be a catalog's: other bytes where a head must begin (at the start, or
  // after a frame without payload), or a frame beyond the cap.
  void Feed(std::string_view bytes);

  // The heads taken so far, and the code of the last one.
  std::size_t Heads() const { return heads_; }
  std::optional<int> LastCode() const { return lastCode_; }
  // Frames whose end has come, in order; taking them empties the list.
  std::vector<std::string> TakeFrames();
  // The bytes held that belong to no complete frame yet.
  std::string_view Held() const { return current_; }

  // Whether frames of this code carry no payload.
  static bool WithoutPayload(int code);

 private:
  // Where the next head begins in current_, from searchFrom_ on; npos when
  // none has come whole (searchFrom_ then keeps the place of one begun).
  std::size_t FindNextHead();

  std::size_t maxFrameBytes_;
  std::string current_;         // the frame under way, from its head on
  bool headTaken_ = false;      // current_ begins with a whole head
  std::size_t searchFrom_ = 0;  // where the search for the next head goes on
  std::size_t heads_ = 0;
  std::optional<int> lastCode_;
  std::vector<std::string> complete_;
};

}  // namespace velmor::tools::client
