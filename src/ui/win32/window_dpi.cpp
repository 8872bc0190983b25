#include "ui/win32/window_dpi.h"

namespace velmor::ui {
namespace {

// Each looked up at run time: the program also runs on systems that lack
// them.
template <typename Function>
Function FindUser32Function(const char* name) {
  const HMODULE user32 = GetModuleHandleW(L"user32.dll");
  if (user32 == nullptr) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(user32, name)));
}

using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);
using GetSystemMetricsForDpiFunction = int(WINAPI*)(int, UINT);
// DPI_AWARENESS_CONTEXT is a handle; the headers of the oldest system that
// the program builds for do not name it.
using GetWindowDpiAwarenessContextFunction = HANDLE(WINAPI*)(HWND);
using AreDpiAwarenessContextsEqualFunction = BOOL(WINAPI*)(HANDLE, HANDLE);
using GetDialogDpiChangeBehaviorFunction = int(WINAPI*)(HWND);

// DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2.
const HANDLE kPerMonitorAwareV2 = reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4));

}  // namespace

UINT SystemDpi() {
  const HDC screen = GetDC(nullptr);
  const int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSX) : 0;
  if (screen != nullptr) ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : kBaseDpi;
}

UINT WindowDpi(HWND window) {
  static const auto getDpiForWindow = FindUser32Function<GetDpiForWindowFunction>("GetDpiForWindow");
  if (getDpiForWindow != nullptr && window != nullptr) {
    if (const UINT dpi = getDpiForWindow(window); dpi != 0) return dpi;
  }
  return SystemDpi();
}

int ScaleForDpi(int pixelsAt96, UINT dpi) { return MulDiv(pixelsAt96, static_cast<int>(dpi), kBaseDpi); }

int SmallIconSize(UINT dpi) {
  static const auto getSystemMetricsForDpi =
      FindUser32Function<GetSystemMetricsForDpiFunction>("GetSystemMetricsForDpi");
  if (getSystemMetricsForDpi != nullptr) {
    if (const int size = getSystemMetricsForDpi(SM_CXSMICON, dpi); size > 0) return size;
  }
  // Before Windows 10 1607 the size is known at the system DPI only; at
  // another DPI it is that size scaled.
  return MulDiv(GetSystemMetrics(SM_CXSMICON), static_cast<int>(dpi), static_cast<int>(SystemDpi()));
}

bool SystemRescalesDialog(HWND dialog) {
  // GetDialogDpiChangeBehavior came with the dialog manager's own rescaling
  // (Windows 10 1703); it rescales the dialogs of Per-Monitor v2 threads only.
  static const auto getDialogDpiChangeBehavior =
      FindUser32Function<GetDialogDpiChangeBehaviorFunction>("GetDialogDpiChangeBehavior");
  static const auto getWindowDpiAwarenessContext =
      FindUser32Function<GetWindowDpiAwarenessContextFunction>("GetWindowDpiAwarenessContext");
  static const auto areDpiAwarenessContextsEqual =
      FindUser32Function<AreDpiAwarenessContextsEqualFunction>("AreDpiAwarenessContextsEqual");
  if (getDialogDpiChangeBehavior == nullptr || getWindowDpiAwarenessContext == nullptr ||
      areDpiAwarenessContextsEqual == nullptr) {
    return false;
  }
  constexpr int kDisableAll = 0x0001;  // DDC_DISABLE_ALL
  return areDpiAwarenessContextsEqual(getWindowDpiAwarenessContext(dialog), kPerMonitorAwareV2) != FALSE &&
         (getDialogDpiChangeBehavior(dialog) & kDisableAll) == 0;
}

}  // namespace velmor::ui
