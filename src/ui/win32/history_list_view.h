// The connection history in the main window's report-style list view: the
// three columns, and each new row inserted at the top.
#pragma once

#include <windows.h>

#include "app/connection_history.h"

namespace velmor::ui {

class HistoryListView final : public HistorySink {
 public:
  explicit HistoryListView(HWND list) : list_(list) {}

  // "接続先" 80, "履歴" 180, "日時" 120 pixels at 96 DPI, scaled to the
  // list's DPI, left-aligned, in that order.
  void InitHistoryColumns();
  void InsertRowAtTop(const HistoryRow& row) override;

 private:
  HWND list_;
};

}  // namespace velmor::ui
