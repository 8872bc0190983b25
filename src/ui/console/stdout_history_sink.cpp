/*
 * Writes each history row to out_ as one tab-separated UTF-8 line, flushed immediately so piped
 * output isn't delayed.
 */
#include "ui/console/stdout_history_sink.h"

#include "platform/text.h"

namespace velmor {

void StdoutHistorySink::InsertRowAtTop(const HistoryRow& row) {
  const std::string line = ToUtf8(row.peer) + '\t' + ToUtf8(row.text) + '\t' + ToUtf8(row.time) + '\n';
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fflush(out_);
}

}  // namespace velmor
