// The download's progress bar is redrawn a few times a second at most,
// however fast the chunks come, and always at the end.
#include "tools/client/progress_bar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace velmor::tools::client {
namespace {

using namespace std::chrono_literals;

class ProgressBarTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(out_, nullptr); }
  void TearDown() override {
    if (out_ != nullptr) std::fclose(out_);
  }

  // The drawings so far: each begins with a carriage return.
  std::size_t Drawings() const {
    const std::string text = Text();
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\r'));
  }
  std::string Text() const {
    std::fflush(out_);
    std::string text(static_cast<std::size_t>(std::ftell(out_)), '\0');
    std::rewind(out_);
    text.resize(std::fread(text.data(), 1, text.size(), out_));
    return text;
  }

  std::FILE* out_ = std::tmpfile();
  ProgressBar::Clock::time_point now_{};
  ProgressBar bar_{out_, [this] { return now_; }};
};

TEST_F(ProgressBarTest, ChunksThatComeAtOnceAreDrawnOnce) {
  for (std::int64_t done = 4096; done < 4096 * 1000; done += 4096) bar_.Show(done, 4096 * 1000);
  EXPECT_EQ(Drawings(), 1u);
  now_ += ProgressBar::kRedrawInterval - 1ms;
  bar_.Show(4096 * 1000 - 1, 4096 * 1000);
  EXPECT_EQ(Drawings(), 1u);
  now_ += 1ms;
  bar_.Show(4096 * 1000 - 1, 4096 * 1000);
  EXPECT_EQ(Drawings(), 2u);
  // The end is always drawn, and ends the line.
  bar_.Show(4096 * 1000, 4096 * 1000);
  EXPECT_EQ(Drawings(), 3u);
  const std::string text = Text();
  EXPECT_NE(text.find("] 100% 4096000/4096000 bytes\n"), std::string::npos) << text;
}

TEST_F(ProgressBarTest, ASecondOfChunksIsAFewDrawings) {
  const std::int64_t total = 1 << 30;
  for (std::int64_t done = 1; done < total && now_ < ProgressBar::Clock::time_point{} + 1s; done += 4096) {
    bar_.Show(done, total);
    now_ += 100us;
  }
  EXPECT_EQ(Drawings(), 5u);
}

}  // namespace
}  // namespace velmor::tools::client
