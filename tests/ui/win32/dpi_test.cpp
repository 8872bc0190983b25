// The windows at the screen's DPI and after a DPI change: history columns
// given in pixels at 96 DPI are scaled, the small icons use the icon's small
// image at the small-icon size for the DPI, and on WM_DPICHANGED both dialogs
// take the suggested rectangle and lay their controls out with the
// template's font at the new DPI. Under wine the DPI is the user's LogPixels
// value as it stands when a process starts, and wine sends no DPI change of
// its own: this test program runs at 96 and hands the windows the message
// itself, and VelmorManager.exe is started at 144 (150 %).
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "main_window_run.h"

#include <commctrl.h>
#include "program_process.h"
#include "support/test_client.h"
#include "ui/win32/history_list_view.h"
#include "ui/win32/window_dpi.h"

namespace velmor::ui {
namespace {

using gui_test::Listening;
using gui_test::WaitUntil;

constexpr std::array<int, 3> kWidthsAt96{80, 180, 120};

std::array<int, 3> ColumnWidths(HWND list) {
  std::array<int, 3> widths{};
  // LVM_GETCOLUMNWIDTH answers in its result, so it works across processes.
  for (int i = 0; i < 3; ++i) widths[i] = static_cast<int>(SendMessageW(list, LVM_GETCOLUMNWIDTH, i, 0));
  return widths;
}

int ScreenDpi() {
  const HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
  ReleaseDC(nullptr, screen);
  return dpi;
}

std::array<int, 3> WidthsAt(int dpi) {
  std::array<int, 3> widths{};
  for (std::size_t i = 0; i < widths.size(); ++i) widths[i] = MulDiv(kWidthsAt96[i], dpi, 96);
  return widths;
}

// The icon's image width in pixels; 0 when it cannot be read.
int IconWidth(HICON icon) {
  ICONINFO info{};
  if (!GetIconInfo(icon, &info)) return 0;
  BITMAP bitmap{};
  GetObjectW(info.hbmColor != nullptr ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap);
  if (info.hbmColor != nullptr) DeleteObject(info.hbmColor);
  if (info.hbmMask != nullptr) DeleteObject(info.hbmMask);
  return bitmap.bmWidth;
}

// The scaling arithmetic: the widths of 96 DPI exactly at 96, and each at
// the common scales, rounded to the nearest pixel.
struct DpiCase {
  UINT dpi;
  std::array<int, 3> columnWidths;
  int smallIcon;
};
constexpr DpiCase kDpiCases[] = {
    {96, {80, 180, 120}, 16},
    {120, {100, 225, 150}, 20},
    {144, {120, 270, 180}, 24},
    {192, {160, 360, 240}, 32},
};

TEST(DpiScaling, ColumnWidthsAndIconSizeForEachDpi) {
  for (const DpiCase& c : kDpiCases) {
    SCOPED_TRACE(c.dpi);
    for (std::size_t i = 0; i < kWidthsAt96.size(); ++i)
      EXPECT_EQ(ScaleForDpi(kWidthsAt96[i], c.dpi), c.columnWidths[i]);
    EXPECT_EQ(SmallIconSize(c.dpi), c.smallIcon);
  }
  // Rounded to the nearest pixel, not cut.
  EXPECT_EQ(ScaleForDpi(1, 144), 2);
  EXPECT_EQ(ScaleForDpi(3, 120), 4);
  EXPECT_EQ(ScaleForDpi(5, 120), 6);
}

// A real list view handed one DPI after another: every width stays as
// given at each DPI, and back at 96 the columns are 80, 180 and 120 again.
TEST(DpiScaling, HistoryColumnsFollowEachDpiChangeAndComeBackExactly) {
  const HWND list = CreateWindowExW(0, WC_LISTVIEWW, L"", WS_POPUP | LVS_REPORT, 0, 0, 400, 200, nullptr, nullptr,
                                    GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(list, nullptr);
  const auto start = static_cast<UINT>(ScreenDpi());
  HistoryListView view(list);
  view.InitHistoryColumns();
  for (const UINT from : {start, 192u, 120u}) {
    view.OnDpiChanged(from);
    for (const DpiCase& c : kDpiCases) {
      SCOPED_TRACE(std::to_string(from) + " -> " + std::to_string(c.dpi));
      view.OnDpiChanged(c.dpi);
      EXPECT_EQ(ColumnWidths(list), c.columnWidths);
    }
  }
  view.OnDpiChanged(96);
  EXPECT_EQ(ColumnWidths(list), kWidthsAt96);

  // A column that the user dragged keeps its width, scaled by each change.
  SendMessageW(list, LVM_SETCOLUMNWIDTH, 1, MAKELPARAM(200, 0));
  view.OnDpiChanged(144);
  EXPECT_EQ(ColumnWidths(list), (std::array<int, 3>{120, 300, 180}));
  view.OnDpiChanged(96);
  EXPECT_EQ(ColumnWidths(list), (std::array<int, 3>{80, 200, 120}));
  // Each width is taken from its 96-DPI value, never from the width of the
  // DPI before: 101 pixels at 96 are 152 at 144 and 126 at 120 (from 152 it
  // would be 127), and 101 again at 96.
  SendMessageW(list, LVM_SETCOLUMNWIDTH, 0, MAKELPARAM(101, 0));
  for (const auto& [dpi, width] : {std::pair{144u, 152}, {120u, 126}, {96u, 101}}) {
    view.OnDpiChanged(dpi);
    EXPECT_EQ(ColumnWidths(list)[0], width) << dpi;
  }
  DestroyWindow(list);
}

// What a dialog shows of its layout: the window, each control's place in the
// client area, and the height of each control's font.
struct Layout {
  std::string window;
  std::vector<std::string> controls;
  std::vector<LONG> fontHeights;
};

std::string Describe(const RECT& r) {
  return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + ")-(" + std::to_string(r.right) + "," +
         std::to_string(r.bottom) + ")";
}

RECT WindowRect(HWND window) {
  RECT rect{};
  GetWindowRect(window, &rect);
  return rect;
}

// The rectangle from its description.
RECT Parse(const std::string& text) {
  RECT r{};
  std::sscanf(text.c_str(), "(%ld,%ld)-(%ld,%ld)", &r.left, &r.top, &r.right, &r.bottom);
  return r;
}

Layout LayoutOf(HWND dialog) {
  Layout layout;
  layout.window = Describe(WindowRect(dialog));
  for (HWND control = GetWindow(dialog, GW_CHILD); control != nullptr; control = GetWindow(control, GW_HWNDNEXT)) {
    RECT rect = WindowRect(control);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&rect), 2);
    layout.controls.push_back(Describe(rect));
    LOGFONTW font{};
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)), sizeof font, &font);
    layout.fontHeights.push_back(font.lfHeight);
  }
  return layout;
}

std::string Scaled(const std::string& rect, int to, int from) {
  const RECT r = Parse(rect);
  return Describe(
      {MulDiv(r.left, to, from), MulDiv(r.top, to, from), MulDiv(r.right, to, from), MulDiv(r.bottom, to, from)});
}

// The rectangle that Windows suggests for a window that keeps its top left
// corner: its size scaled by the change.
RECT Suggested(const std::string& rect, int to, int from) {
  const RECT window = Parse(rect);
  return {window.left, window.top, window.left + MulDiv(window.right - window.left, to, from),
          window.top + MulDiv(window.bottom - window.top, to, from)};
}

// Hands the dialog WM_DPICHANGED as the system sends it, from this thread:
// SendMessage waits until the dialog's thread has handled it.
void ChangeDpi(HWND dialog, int dpi, const RECT& suggested) {
  SendMessageW(dialog, kDpiChangedMessage, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
}

// The dialog laid out at `to` from its layout at `from`: the suggested
// rectangle taken, every control placed and sized to scale, and each
// control's font the template's point size at the new DPI.
void ExpectLaidOutAt(HWND dialog, const Layout& start, int from, int to, int templatePoints) {
  SCOPED_TRACE("at " + std::to_string(to) + " DPI");
  const RECT suggested = Suggested(start.window, to, from);
  ChangeDpi(dialog, to, suggested);
  const Layout now = LayoutOf(dialog);
  EXPECT_EQ(now.window, Describe(suggested));
  ASSERT_EQ(now.controls.size(), start.controls.size());
  for (std::size_t i = 0; i < now.controls.size(); ++i) {
    SCOPED_TRACE("control " + std::to_string(i));
    EXPECT_EQ(now.controls[i], Scaled(start.controls[i], to, from));
    EXPECT_EQ(now.fontHeights[i], -MulDiv(templatePoints, to, 72));
  }
}

// Saves what the window shows, its frame included, as a 24-bit BMP into the
// folder that VELMOR_DPI_PICTURES names (scripts/screenshots.sh sets it), so
// that the layout after a DPI change can be looked at; without the variable
// nothing is saved.
void SavePictureIfAsked(HWND window, const wchar_t* name) {
  wchar_t folder[MAX_PATH] = {};
  const DWORD length = GetEnvironmentVariableW(L"VELMOR_DPI_PICTURES", folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return;
  // Painted anew by the window's own thread, which paints the dialog before
  // its controls: painting from here as well could let the dialog's
  // background cover a control that has just been drawn. Once no window of
  // the dialog waits to be painted, a sent message returns when the thread
  // is back in its loop, past the last painting.
  RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
  ASSERT_TRUE(WaitUntil([&] {
    if (GetUpdateRect(window, nullptr, FALSE)) return false;
    for (HWND child = GetWindow(window, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
      if (GetUpdateRect(child, nullptr, FALSE)) return false;
    }
    return true;
  }));
  SendMessageW(window, WM_NULL, 0, 0);
  const RECT rect = WindowRect(window);
  const int width = rect.right - rect.left;
  const int height = rect.bottom - rect.top;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  const HDC windowDc = GetWindowDC(window);
  const HDC memory = CreateCompatibleDC(windowDc);
  void* bits = nullptr;
  const HBITMAP picture = CreateDIBSection(windowDc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(picture, nullptr);
  const HGDIOBJ before = SelectObject(memory, picture);
  BitBlt(memory, 0, 0, width, height, windowDc, 0, 0, SRCCOPY);
  GdiFlush();
  const DWORD rowBytes = (static_cast<DWORD>(width) * 3 + 3) & ~3u;
  const DWORD imageBytes = rowBytes * static_cast<DWORD>(height);
  BITMAPFILEHEADER file{};
  file.bfType = 0x4D42;  // "BM"
  file.bfOffBits = sizeof file + sizeof info.bmiHeader;
  file.bfSize = file.bfOffBits + imageBytes;
  const std::wstring path = std::wstring(folder) + L"\\" + name;
  const HANDLE out =
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(out, INVALID_HANDLE_VALUE);
  if (out != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    WriteFile(out, &file, sizeof file, &written, nullptr);
    WriteFile(out, &info.bmiHeader, sizeof info.bmiHeader, &written, nullptr);
    WriteFile(out, bits, imageBytes, &written, nullptr);
    CloseHandle(out);
  }
  SelectObject(memory, before);
  DeleteObject(picture);
  DeleteDC(memory);
  ReleaseDC(window, windowDc);
}

// With a password, so that "Auth" adds a row of its own.
class DpiTest : public gui_test::MainWindowRun {
 protected:
  DpiTest() { platform::WriteProfileEntry(store_.ProfilePath(), u"Common", u"AuthPass", u"pw"); }
};

TEST_F(DpiTest, MainWindowRelaysOutOnADpiChangeAndBack) {
  Start();
  // Rows in the history, so that the columns show what they hold.
  const auto client = velmor::test::TestClient::Connect(port_);
  ASSERT_NE(client, nullptr);
  ASSERT_TRUE(client->Send("Auth"));
  EXPECT_EQ(client->ReceiveExactly(6), "PASSpw");
  ASSERT_TRUE(WaitUntil([&] { return gui_test::ListRows(list_).size() == 2; }));
  // The list draws new rows together a moment after they come; the layout
  // changes once they are drawn, so that a picture shows them.
  ASSERT_TRUE(WaitUntil([&] { return GetPropW(list_, L"VelmorHistoryListView") == nullptr; }));
  const int start = ScreenDpi();
  const Layout atStart = LayoutOf(window_);
  ASSERT_EQ(atStart.fontHeights.front(), -MulDiv(9, start, 72));

  ExpectLaidOutAt(window_, atStart, start, 144, 9);
  SavePictureIfAsked(window_, L"main-window-dpi-change.bmp");
  EXPECT_EQ(ColumnWidths(list_), (std::array<int, 3>{120, 270, 180}));
  const auto small = reinterpret_cast<HICON>(SendMessageW(window_, WM_GETICON, ICON_SMALL, 0));
  EXPECT_EQ(IconWidth(small), SmallIconSize(144));

  // And back: the layout of the start to the pixel, the given widths.
  const Layout at144 = LayoutOf(window_);
  ChangeDpi(window_, start, Suggested(at144.window, start, 144));
  const Layout back = LayoutOf(window_);
  EXPECT_EQ(back.window, atStart.window);
  EXPECT_EQ(back.controls, atStart.controls);
  EXPECT_EQ(back.fontHeights, atStart.fontHeights);
  EXPECT_EQ(ColumnWidths(list_), WidthsAt(start));
  EXPECT_EQ(IconWidth(reinterpret_cast<HICON>(SendMessageW(window_, WM_GETICON, ICON_SMALL, 0))), SmallIconSize(start));
  // The tray icon is still the shell's after its image was replaced.
  EXPECT_TRUE(gui_test::TrayIconPresent(window_));
}

TEST_F(DpiTest, SettingsDialogRelaysOutOnADpiChangeAndBack) {
  Start();
  const HWND settings = OpenSettings();
  ASSERT_NE(settings, nullptr);
  const int start = ScreenDpi();
  const Layout atStart = LayoutOf(settings);
  ASSERT_EQ(atStart.fontHeights.front(), -MulDiv(8, start, 72));

  ExpectLaidOutAt(settings, atStart, start, 144, 8);
  SavePictureIfAsked(settings, L"settings-dialog-dpi-change.bmp");
  const Layout at144 = LayoutOf(settings);
  ChangeDpi(settings, start, Suggested(at144.window, start, 144));
  const Layout back = LayoutOf(settings);
  EXPECT_EQ(back.window, atStart.window);
  EXPECT_EQ(back.controls, atStart.controls);
  EXPECT_EQ(back.fontHeights, atStart.fontHeights);

  // The dialog works on at the DPI it came back to: キャンセル closes it.
  gui_test::Click(settings, IDCANCEL);
  EXPECT_TRUE(WaitUntil([&] { return !IsWindow(settings); }));
}

TEST_F(DpiTest, ColumnsAndIconsFollowTheDpiOfTheProcess) {
  Start();
  EXPECT_EQ(ColumnWidths(list_), WidthsAt(ScreenDpi()));

  const auto small = reinterpret_cast<HICON>(SendMessageW(window_, WM_GETICON, ICON_SMALL, 0));
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(IconWidth(small), GetSystemMetrics(SM_CXSMICON));
  // The large icon and the drag icon stay the program icon as loaded.
  const auto icon = reinterpret_cast<LRESULT>(LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(128)));
  EXPECT_EQ(SendMessageW(window_, WM_GETICON, ICON_BIG, 0), icon);
  EXPECT_EQ(SendMessageW(window_, WM_QUERYDRAGICON, 0, 0), icon);
}

// Sets the user's LogPixels for processes started meanwhile, and puts the
// old value back.
class ScopedLogPixels {
 public:
  explicit ScopedLogPixels(DWORD dpi) {
    if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE,
                        nullptr, &key_, nullptr) != ERROR_SUCCESS) {
      key_ = nullptr;
      return;
    }
    DWORD old = 0;
    DWORD size = sizeof old;
    DWORD type = 0;
    if (RegQueryValueExW(key_, L"LogPixels", nullptr, &type, reinterpret_cast<BYTE*>(&old), &size) == ERROR_SUCCESS &&
        type == REG_DWORD) {
      old_ = old;
    }
    set_ = RegSetValueExW(key_, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi), sizeof dpi) ==
           ERROR_SUCCESS;
  }
  ~ScopedLogPixels() {
    if (key_ == nullptr) return;
    if (old_) {
      RegSetValueExW(key_, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&*old_), sizeof *old_);
    } else {
      RegDeleteValueW(key_, L"LogPixels");
    }
    RegCloseKey(key_);
  }
  ScopedLogPixels(const ScopedLogPixels&) = delete;
  ScopedLogPixels& operator=(const ScopedLogPixels&) = delete;
  bool Set() const { return set_; }

 private:
  HKEY key_ = nullptr;
  std::optional<DWORD> old_;
  bool set_ = false;
};

TEST(VelmorManagerExeAtHighDpi, HistoryColumnsAreScaledFromTheirWidthsAt96) {
  const velmor::test::TempFolder folder;
  const std::uint16_t port = gui_test::FreePort();
  folder.WriteFile(u"Velmor.INI", "[Network]\r\nPortNO=" + std::to_string(port) + "\r\n");
  HWND window = nullptr;
  std::optional<gui_test::ProgramProcess> program;
  {
    const ScopedLogPixels dpi(144);
    ASSERT_TRUE(dpi.Set());
    program.emplace(gui_test::VelmorManagerBesideTests(), folder.Text());
    ASSERT_TRUE(program->Started());
    window = program->MainWindow();
    ASSERT_NE(window, nullptr);
    // The listener is the last thing the window sets up; by then the
    // program has long read its DPI.
    ASSERT_TRUE(WaitUntil([&] { return Listening(port); }));
  }
  EXPECT_EQ(ColumnWidths(GetDlgItem(window, 1031)), (std::array<int, 3>{120, 270, 180}));

  PostMessageW(window, WM_COMMAND, MAKEWPARAM(32775, 0), 0);  // 終了
  EXPECT_EQ(program->WaitForExit(), 0u);
}

}  // namespace
}  // namespace velmor::ui
