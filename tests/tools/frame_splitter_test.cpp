// The catalog's frames split by their heads, however the stream is cut.
#include "tools/client/frame_splitter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/client/wire_client.h"

namespace velmor::tools::client {
namespace {

// Larger than the streams in the tables below, so only the cases about the cap come near it. A
// frame's size counts its head of 12 bytes, "*JxPCMD" and five digits, as the last test's sums
// show.
constexpr std::size_t kCap = 1000;

// Feeds the stream in the pieces that the cuts make; returns the frames
// complete in the end and what is still held.
std::pair<std::vector<std::string>, std::string> Split(const std::string& stream, std::vector<std::size_t> cuts) {
  FrameSplitter splitter(kCap);
  std::vector<std::string> frames;
  std::size_t from = 0;
  // The stream's end is the last cut, so the tail is fed as well, and with no cuts the whole
  // stream goes in as one piece.
  cuts.push_back(stream.size());
  for (const std::size_t cut : cuts) {
    // Cuts are offsets from the start of the stream and must rise: for ten bytes cut at 3 the
    // pieces are 3 and 7 bytes long.
    splitter.Feed(std::string_view(stream).substr(from, cut - from));
    // Frames are taken after each piece, as a reader of a socket would do, so the joined list also
    // shows that no frame is handed over twice or lost between two calls.
    for (std::string& frame : splitter.TakeFrames()) frames.push_back(std::move(frame));
    from = cut;
  }
  // What is held is copied into a string of its own, because the splitter ends with this function.
  return {frames, std::string(splitter.Held())};
}

TEST(FrameSplitterTest, FramesComeOutTheSameWhereverTheStreamIsCut) {
  const struct {
    const char* what;
    std::string stream;
    std::vector<std::string> frames;  // complete at the end of the stream
    std::string held;                 // the last frame, whose end has not come
  } cases[] = {
      {"frames with payloads end where the next head begins",
       "*JxPCMD00101Root*JxPCMD00201Archive*JxPCMD00301007Cabinet",
       {"*JxPCMD00101Root", "*JxPCMD00201Archive"},
       "*JxPCMD00301007Cabinet"},
      {"frames without payload end with their head",
       "*JxPCMD00401Lost*JxPCMD00407*JxPCMD00002",
       {"*JxPCMD00401Lost", "*JxPCMD00407", "*JxPCMD00002"},
       ""},
      {"the scan's frames and the request's answer",
       "*JxPCMD00101R*JxPCMD00001",
       {"*JxPCMD00101R", "*JxPCMD00001"},
       ""},
      {"payload bytes that only begin a head belong to the payload",
       "*JxPCMD00101a*JxPCMx*JxPCMD1*b**JxPCMD00002",
       {"*JxPCMD00101a*JxPCMx*JxPCMD1*b*", "*JxPCMD00002"},
       ""},
      {"a payload beginning with digits (a cabinet's type)",
       "*JxPCMD00301123*JxPCMD00402001002000000305Diary",
       {"*JxPCMD00301123"},
       "*JxPCMD00402001002000000305Diary"},
      {"code page 932 text in a payload",
       "*JxPCMD00201\x8F\x91\x8C\xC9*JxPCMD00002",
       {"*JxPCMD00201\x8F\x91\x8C\xC9", "*JxPCMD00002"},
       ""},
      {"a frame with an empty payload", "*JxPCMD00101*JxPCMD00002", {"*JxPCMD00101", "*JxPCMD00002"}, ""},
  };
  for (const auto& c : cases) {
    // Whole, cut once at every place, and byte by byte.
    std::vector<std::vector<std::size_t>> cutsList = {{}};
    // Starts at 1 and stops before the size, since a cut at either end would only add an empty
    // piece. A stream of 24 bytes is thus fed in 25 ways: whole, 23 single cuts and byte by byte.
    for (std::size_t at = 1; at < c.stream.size(); ++at) cutsList.push_back({at});
    std::vector<std::size_t> everyByte;
    for (std::size_t at = 1; at < c.stream.size(); ++at) everyByte.push_back(at);
    cutsList.push_back(everyByte);
    for (const std::vector<std::size_t>& cuts : cutsList) {
      const auto [frames, held] = Split(c.stream, cuts);
      // In the message 0 stands for the uncut stream. The byte by byte run shows 1, as the single
      // cut after the first byte does.
      EXPECT_EQ(frames, c.frames) << c.what << ", cut at " << (cuts.empty() ? 0 : cuts.front());
      EXPECT_EQ(held, c.held) << c.what << ", cut at " << (cuts.empty() ? 0 : cuts.front());
    }
  }
}

TEST(FrameSplitterTest, CountsHeadsAsTheyArrive) {
  FrameSplitter splitter(kCap);
  // Ten bytes, two digits short of a head, so neither the count nor the code may change yet.
  splitter.Feed("*JxPCMD001");
  EXPECT_EQ(splitter.Heads(), 0u);
  EXPECT_FALSE(splitter.LastCode().has_value());
  splitter.Feed("01Ro");
  EXPECT_EQ(splitter.Heads(), 1u);
  EXPECT_EQ(splitter.LastCode(), 101);
  EXPECT_TRUE(splitter.TakeFrames().empty());  // its payload may go on
  // The first two bytes finish the payload "Root", and the head after them proves that frame
  // complete. Code 2 has no payload, so its frame is complete with its own last digit and both
  // come out together.
  splitter.Feed("ot*JxPCMD00002");
  EXPECT_EQ(splitter.Heads(), 2u);
  EXPECT_EQ(splitter.LastCode(), 2);
  EXPECT_EQ(splitter.TakeFrames(), (std::vector<std::string>{"*JxPCMD00101Root", "*JxPCMD00002"}));
  // Taking frames removes them from the splitter.
  EXPECT_TRUE(splitter.TakeFrames().empty());
}

TEST(FrameSplitterTest, RefusesWhatCannotBeACatalog) {
  const struct {
    const char* what;
    std::string stream;
    const char* says;
  } cases[] = {
      {"bytes before the first head", "PASS*JxPCMD00101R", "no catalog frame: PASS"},
      {"a head with a letter among its digits", "*JxPCMD0010xR", "no catalog frame"},
      {"a payload after a frame that has none", "*JxPCMD00407Lost", "no catalog frame: Lost"},
      {"a frame beyond the cap", "*JxPCMD00101" + std::string(kCap, 'x'), "without end"},
  };
  for (const auto& c : cases) {
    FrameSplitter splitter(kCap);
    try {
      // The refusal must come from feeding alone, before any frame is asked for. In the cap case
      // 12 + 1000 bytes arrive with no next head, 12 more than the cap.
      splitter.Feed(c.stream);
      ADD_FAILURE() << c.what << ": taken";
    } catch (const ClientError& error) {
      EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos) << c.what << ": " << error.what();
    }
  }
  // A frame at the cap is taken.
  FrameSplitter splitter(kCap);
  // 12 + 988 bytes are exactly the cap of 1000, and the end frame behind them completes the first,
  // so both come out.
  splitter.Feed("*JxPCMD00101" + std::string(kCap - 12, 'x') + "*JxPCMD00002");
  EXPECT_EQ(splitter.TakeFrames().size(), 2u);
}

}  // namespace
}  // namespace velmor::tools::client
