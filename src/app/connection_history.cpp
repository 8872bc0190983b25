#include "app/connection_history.h"

#include <array>

namespace velmor::app {
namespace {

std::optional<std::tm> LocalNow() {
  const std::time_t now = std::time(nullptr);
  if (now == static_cast<std::time_t>(-1)) return std::nullopt;
  // One thread reads the clock, so the shared buffer of localtime is safe here.
  const std::tm* local = std::localtime(&now);
  if (local == nullptr) return std::nullopt;
  return *local;
}

}  // namespace

std::u16string FormatHistoryTime(const std::tm& localTime) {
  std::array<char, 128> buffer{};
  const std::size_t n = std::strftime(buffer.data(), buffer.size(), "%Y/%m/%d %H:%M:%S", &localTime);
  // strftime gives 0 when the text does not fit: the cell is then empty.
  return std::u16string(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
}

ConnectionHistory::ConnectionHistory() : ConnectionHistory(LocalNow) {}
ConnectionHistory::ConnectionHistory(Clock clock) : clock_(std::move(clock)) {}

void ConnectionHistory::SetSink(HistorySink* sink) {
  sink_ = sink;
  if (sink_ == nullptr) return;
  for (auto row = rows_.rbegin(); row != rows_.rend(); ++row) sink_->InsertRowAtTop(*row);
}

void ConnectionHistory::AddConnectionEntry(const std::u16string& peer) { AddHistoryEntry(peer, kHistoryConnected); }

void ConnectionHistory::AddHistoryEntry(const std::u16string& peer, const std::u16string& text) {
  HistoryRow row{peer, text, {}};
  // The clock is read once per row, after its first two cells are known.
  if (const std::optional<std::tm> now = clock_()) row.time = FormatHistoryTime(*now);
  if (sink_ != nullptr) sink_->InsertRowAtTop(row);
  if (keepsRows_ || sink_ == nullptr) {
    rows_.push_front(std::move(row));
    if (rows_.size() > kMaxHistoryRows) rows_.pop_back();
  }
}

void ConnectionHistory::AddBinderEntry(const std::u16string& peer, const std::u16string& detail) {
  AddHistoryEntry(peer, kHistoryBinderSentPrefix + detail);
}

}  // namespace velmor::app
