// The headless program's history: each row as one UTF-8 line on standard
// output, "peer<TAB>text<TAB>time", flushed at once so that a pipe reader
// sees it as it happens. Control characters in the fields are escaped.
#pragma once

#include <cstdio>

#include "app/connection_history.h"

namespace velmor::programs {

class StdoutHistorySink final : public app::HistorySink {
 public:
  explicit StdoutHistorySink(std::FILE* out = stdout) : out_(out) {}
  void InsertRowAtTop(const app::HistoryRow& row) override;

 private:
  std::FILE* out_;
};

}  // namespace velmor::programs
