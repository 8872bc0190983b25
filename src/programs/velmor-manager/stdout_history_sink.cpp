#include "programs/velmor-manager/stdout_history_sink.h"

#include "platform/text.h"

namespace velmor::programs {

void StdoutHistorySink::InsertRowAtTop(const app::HistoryRow& row) {
  // A row holds text from outside (catalog names, binder titles): escaped, it
  // stays one line of three fields.
  const std::string line = platform::ToPrintableUtf8(row.peer) + '\t' + platform::ToPrintableUtf8(row.text) + '\t' +
                           platform::ToPrintableUtf8(row.time) + '\n';
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fflush(out_);
}

}  // namespace velmor::programs
