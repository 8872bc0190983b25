// The main window at the screen's DPI: history columns given in pixels at
// 96 DPI are scaled, and the small icons use the icon's small image at the
// system's small-icon size. Under wine the DPI is the user's LogPixels value
// as it stands when a process starts; this test program runs at 96, and
// VelmorManager.exe is started at 144 (150 %).
#include <array>

#include "main_window_run.h"

#include <commctrl.h>
#include "program_process.h"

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

class DpiTest : public gui_test::MainWindowRun {};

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
