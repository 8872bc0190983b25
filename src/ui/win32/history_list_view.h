// The connection history in the main window's report-style list view: the
// three columns, and each new row inserted at the top.
#pragma once

#include <windows.h>

#include <array>

#include "app/connection_history.h"

namespace velmor::ui {

class HistoryListView final : public app::HistorySink {
 public:
  explicit HistoryListView(HWND list) : list_(list) {}
  ~HistoryListView() override;
  HistoryListView(const HistoryListView&) = delete;
  HistoryListView& operator=(const HistoryListView&) = delete;

  // "接続先" 80, "履歴" 180, "日時" 120 pixels at 96 DPI, scaled to the
  // list's DPI, left-aligned, in that order.
  void InitHistoryColumns();
  // The list is drawn at dpi now (WM_DPICHANGED): each column takes its
  // width at 96 DPI scaled anew, or, when the user has dragged it, the width
  // that the user gave it scaled by the change.
  void OnDpiChanged(UINT dpi);
  void InsertRowAtTop(const app::HistoryRow& row) override;

 private:
  // New rows are drawn together, a moment after the first of them: drawing
  // the list once per row would let a flood of connections keep the window's
  // thread, which is also the server's, busy painting.
  void DeferRedraw();
  static void CALLBACK RedrawNow(HWND list, UINT message, UINT_PTR timer, DWORD time);

  HWND list_;
  bool redrawDeferred_ = false;
  UINT dpi_ = 0;  // the DPI that the columns are sized for
  std::array<int, 3> widthsAt96_{};
};

}  // namespace velmor::ui
