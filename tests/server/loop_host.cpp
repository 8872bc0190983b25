// What the test host of a server loop does the same way on every platform:
// everything it shows is read on the loop's own thread.
#include "loop_host.h"

namespace velmor::server::test {

std::optional<std::uint16_t> LoopHost::Port() {
  std::optional<std::uint16_t> port;
  Run([&](Server&) { port = ListeningPortOnLoop(); });
  return port;
}

std::size_t LoopHost::OpenConnections() {
  std::size_t open = 0;
  Run([&](Server&) { open = OpenConnectionsOnLoop(); });
  return open;
}

std::vector<std::u16string> LoopHost::Errors() {
  std::vector<std::u16string> errors;
  Run([&](Server&) { errors = errors_; });
  return errors;
}

std::vector<app::HistoryRow> LoopHost::History() {
  std::vector<app::HistoryRow> rows;
  Run([&](Server&) { rows.assign(history_.Rows().begin(), history_.Rows().end()); });
  return rows;
}

}  // namespace velmor::server::test
