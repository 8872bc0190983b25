/*
 * Draws a download's progress as one line that is overwritten in place, with lastDrawn_ limiting
 * how often Show passes on to Draw.
 */
#include "tools/client/progress_bar.h"

#include <string>
#include <utility>

namespace velmor::tools::client {

ProgressBar::ProgressBar(std::FILE* out, std::function<Clock::time_point()> now) : out_(out), now_(std::move(now)) {}

void ProgressBar::Show(std::int64_t done, std::int64_t total) {
  if (total <= 0) return;
  const Clock::time_point now = now_();
  // The first call and the final state skip the interval, so even a short download shows its
  // finished bar.
  if (done != total && lastDrawn_ && now - *lastDrawn_ < kRedrawInterval) return;
  lastDrawn_ = now;
  Draw(done, total);
}

void ProgressBar::Draw(std::int64_t done, std::int64_t total) {
  constexpr std::int64_t kWidth = 40;
  // Rounds down: 3000 of 12000 fills 10 of 40 places. done must not exceed total.
  const std::int64_t filled = done * kWidth / total;
  std::fprintf(out_, "\r[%s%s] %3lld%% %lld/%lld bytes", std::string(static_cast<std::size_t>(filled), '#').c_str(),
               std::string(static_cast<std::size_t>(kWidth - filled), '.').c_str(),
               static_cast<long long>(done * 100 / total), static_cast<long long>(done), static_cast<long long>(total));
  if (done == total) std::fputc('\n', out_);
  std::fflush(out_);
}

}  // namespace velmor::tools::client
