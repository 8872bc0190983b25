#include "ui/win32/history_list_view.h"

#include <commctrl.h>

#include <array>

#include "ui/win32/wide_text.h"

namespace velmor::ui {
namespace {

struct Column {
  const char16_t* heading;
  int width;
};
constexpr std::array<Column, 3> kColumns{{{u"接続先", 80}, {u"履歴", 180}, {u"日時", 120}}};

void SetCell(HWND list, int item, int subItem, const std::u16string& text) {
  LVITEMW cell{};
  cell.iSubItem = subItem;
  cell.pszText = const_cast<wchar_t*>(Wide(text));
  SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&cell));
}

}  // namespace

void HistoryListView::InitHistoryColumns() {
  for (std::size_t i = 0; i < kColumns.size(); ++i) {
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH;
    column.pszText = const_cast<wchar_t*>(Wide(kColumns[i].heading));
    column.cx = kColumns[i].width;
    SendMessageW(list_, LVM_INSERTCOLUMNW, i, reinterpret_cast<LPARAM>(&column));
  }
}

void HistoryListView::InsertRowAtTop(const HistoryRow& row) {
  LVITEMW item{};
  item.mask = LVIF_TEXT;
  item.iItem = 0;
  item.pszText = const_cast<wchar_t*>(Wide(row.peer));
  const auto index = static_cast<int>(SendMessageW(list_, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
  if (index < 0) return;
  SetCell(list_, index, 1, row.text);
  SetCell(list_, index, 2, row.time);
}

}  // namespace velmor::ui
