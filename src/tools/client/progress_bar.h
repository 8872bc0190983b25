// The progress of a download on the terminal: a bar, the share and the
// bytes, redrawn in place. Drawing costs far more than a chunk of 4,096
// bytes takes to arrive, so the bar is redrawn a few times a second at most,
// and once more at the end.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>

namespace velmor::tools::client {

class ProgressBar {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kRedrawInterval{200};

  // Draws on out; now is the clock (the tests pass their own).
  explicit ProgressBar(std::FILE* out, std::function<Clock::time_point()> now = Clock::now);

  // done of total bytes have come.
  void Show(std::int64_t done, std::int64_t total);

 private:
  void Draw(std::int64_t done, std::int64_t total);

  std::FILE* out_;
  std::function<Clock::time_point()> now_;
  std::optional<Clock::time_point> lastDrawn_;
};

}  // namespace velmor::tools::client
