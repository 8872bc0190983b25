#include "ui/win32/history_list_view.h"

#include <commctrl.h>

#include <array>

#include "platform/win32/wide.h"
#include "ui/win32/window_dpi.h"

namespace velmor::ui {
namespace {

struct Column {
  const char16_t* heading;
  int width;  // in pixels at 96 DPI
};
constexpr std::array<Column, 3> kColumns{{{u"接続先", 80}, {u"履歴", 180}, {u"日時", 120}}};

void SetCell(HWND list, int item, int subItem, const std::u16string& text) {
  LVITEMW cell{};
  cell.iSubItem = subItem;
  cell.pszText = const_cast<wchar_t*>(platform::Wide(text));
  SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&cell));
}

// The list is drawn at most this often while rows keep coming.
constexpr UINT kRedrawDelayMs = 100;
constexpr UINT_PTR kRedrawTimerId = 0x4856;
// The view that deferred the list's drawing, kept on the list window.
constexpr wchar_t kViewProperty[] = L"VelmorHistoryListView";

}  // namespace

HistoryListView::~HistoryListView() {
  if (!redrawDeferred_) return;
  KillTimer(list_, kRedrawTimerId);
  RemovePropW(list_, kViewProperty);
  SendMessageW(list_, WM_SETREDRAW, TRUE, 0);
}

void HistoryListView::DeferRedraw() {
  if (redrawDeferred_ || !IsWindowVisible(list_)) return;
  if (SetPropW(list_, kViewProperty, this) == 0) return;
  if (SetTimer(list_, kRedrawTimerId, kRedrawDelayMs, &HistoryListView::RedrawNow) == 0) {
    RemovePropW(list_, kViewProperty);
    return;
  }
  SendMessageW(list_, WM_SETREDRAW, FALSE, 0);
  redrawDeferred_ = true;
}

void CALLBACK HistoryListView::RedrawNow(HWND list, UINT, UINT_PTR timer, DWORD) {
  KillTimer(list, timer);
  auto* view = static_cast<HistoryListView*>(RemovePropW(list, kViewProperty));
  if (view != nullptr) view->redrawDeferred_ = false;
  SendMessageW(list, WM_SETREDRAW, TRUE, 0);
  RedrawWindow(list, nullptr, nullptr, RDW_ERASE | RDW_FRAME | RDW_INVALIDATE | RDW_ALLCHILDREN);
}

void HistoryListView::InitHistoryColumns() {
  // The program declares itself DPI-aware, so nothing scales its pixels for
  // it: at 150 % the widths of 100 % would cut the date.
  dpi_ = WindowDpi(list_);
  for (std::size_t i = 0; i < kColumns.size(); ++i) {
    widthsAt96_[i] = kColumns[i].width;
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH;
    column.pszText = const_cast<wchar_t*>(platform::Wide(kColumns[i].heading));
    column.cx = ScaleForDpi(kColumns[i].width, dpi_);
    SendMessageW(list_, LVM_INSERTCOLUMNW, i, reinterpret_cast<LPARAM>(&column));
  }
}

void HistoryListView::OnDpiChanged(UINT dpi) {
  if (dpi_ == 0 || dpi == 0 || dpi == dpi_) return;
  for (std::size_t i = 0; i < widthsAt96_.size(); ++i) {
    const auto width = static_cast<int>(SendMessageW(list_, LVM_GETCOLUMNWIDTH, i, 0));
    // Scaling the width in pixels from one DPI to the next would let
    // rounding creep in over a few changes; a width that is still the one
    // given is taken again from its 96-DPI value, so it is exact at each DPI.
    if (width != ScaleForDpi(widthsAt96_[i], dpi_)) widthsAt96_[i] = MulDiv(width, kBaseDpi, static_cast<int>(dpi_));
    SendMessageW(list_, LVM_SETCOLUMNWIDTH, i, MAKELPARAM(ScaleForDpi(widthsAt96_[i], dpi), 0));
  }
  dpi_ = dpi;
}

void HistoryListView::InsertRowAtTop(const app::HistoryRow& row) {
  DeferRedraw();
  LVITEMW item{};
  item.mask = LVIF_TEXT;
  item.iItem = 0;
  item.pszText = const_cast<wchar_t*>(platform::Wide(row.peer));
  const auto index = static_cast<int>(SendMessageW(list_, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
  if (index < 0) return;
  SetCell(list_, index, 1, row.text);
  SetCell(list_, index, 2, row.time);
  // The oldest row goes once the list holds more than the history keeps.
  const auto count = static_cast<std::size_t>(SendMessageW(list_, LVM_GETITEMCOUNT, 0, 0));
  if (count > app::kMaxHistoryRows) SendMessageW(list_, LVM_DELETEITEM, count - 1, 0);
}

}  // namespace velmor::ui
