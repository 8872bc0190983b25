// The connection history: one row per accepted connection, authentication
// request, catalog transfer and binder transfer, newest first, kept only while
// the program runs. Rows are held here and handed to a sink (the main window's
// list view on Windows, standard output on POSIX) as they are added.
#pragma once

#include <cstddef>
#include <ctime>
#include <deque>
#include <functional>
#include <optional>
#include <string>

namespace velmor::app {

struct HistoryRow {
  std::u16string peer;  // the client's IPv4 address, or empty
  std::u16string text;  // what happened
  std::u16string time;  // local time, "%Y/%m/%d %H:%M:%S"
  bool operator==(const HistoryRow&) const = default;
};

class HistorySink {
 public:
  virtual ~HistorySink() = default;
  // A new row goes to the top of the list.
  virtual void InsertRowAtTop(const HistoryRow& row) = 0;
};

// The most rows the history holds, and the main window shows: older rows are
// dropped from the bottom, so that a flood of connections costs a bounded
// amount of memory and never slows the window.
inline constexpr std::size_t kMaxHistoryRows = 10000;

// Texts of the rows that the server adds.
inline constexpr char16_t kHistoryConnected[] = u"接続";
inline constexpr char16_t kHistoryAuthRequest[] = u"認証要求";
inline constexpr char16_t kHistoryCatalogSent[] = u"ライブラリ情報送信";
inline constexpr char16_t kHistorySendFailed[] = u"送信失敗";
inline constexpr char16_t kHistorySendCancelled[] = u"送信キャンセル";
// A binder's row: this, then the binder's name or what ended its transfer.
inline constexpr char16_t kHistoryBinderSentPrefix[] = u"バインダ送信：";

// Texts of the errors that a session reports (with the peer's address); the
// ones ending in "：" are followed by the file's name or path.
inline constexpr char16_t kErrorCatalogNotWritten[] = u"カタログファイルを書き込めませんでした：";
inline constexpr char16_t kErrorLibraryFileUnreadable[] = u"ライブラリのファイルを読めませんでした：";
inline constexpr char16_t kErrorTransferFileNotOpened[] = u"送信するファイルを開けません：";
inline constexpr char16_t kErrorTransferFileTooLarge[] = u"送信するファイルが大きすぎます：";
inline constexpr char16_t kErrorTransferFileNotRead[] = u"送信するファイルを読めません";
inline constexpr char16_t kErrorConnectionFault[] = u"処理中にエラーが起きたため接続を閉じました";

// A local time as the history shows it, for example
// "2013/04/05 09:07:03"; empty when it does not fit the 128-character cell.
std::u16string FormatHistoryTime(const std::tm& localTime);

class ConnectionHistory {
 public:
  // The clock gives the local time of a new row; std::nullopt when the time
  // cannot be had (the cell then stays empty).
  using Clock = std::function<std::optional<std::tm>()>;

  ConnectionHistory();
  explicit ConnectionHistory(Clock clock);

  // Rows already held are handed to a sink when it is attached, oldest first,
  // so that it shows the same list.
  void SetSink(HistorySink* sink);
  // Whether rows handed to the sink are held here too (they are by default).
  // A sink that keeps nothing itself, standard output, needs no copy.
  void SetKeepsRows(bool keeps) { keepsRows_ = keeps; }

  void AddConnectionEntry(const std::u16string& peer);
  void AddHistoryEntry(const std::u16string& peer, const std::u16string& text);
  // The row "バインダ送信：" followed by the detail, taken literally.
  void AddBinderEntry(const std::u16string& peer, const std::u16string& detail);

  // Newest first: the rows held (see SetKeepsRows), at most kMaxHistoryRows.
  const std::deque<HistoryRow>& Rows() const { return rows_; }

 private:
  Clock clock_;
  HistorySink* sink_ = nullptr;
  bool keepsRows_ = true;
  std::deque<HistoryRow> rows_;
};

}  // namespace velmor::app
