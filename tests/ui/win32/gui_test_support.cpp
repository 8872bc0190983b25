/*
 * Lets a test thread drive real windows that live on another thread. GuiThread runs a modal dialog
 * there and publishes the thread's id, its end and its result through atomics. The look-ups poll
 * by that id until a visible window of the wanted class and caption turns up, and the test then
 * sends or posts messages to it. The socket, tray icon and list view probes ask the system or the
 * control for the outcome, not the program's own objects. RecordingPrompts can be called on one
 * thread and read on another, so a mutex guards its records.
 */
#include "gui_test_support.h"

#include <commctrl.h>
#include <iphlpapi.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>

#include "platform/win32/wide.h"
#include "ui/program_title.h"
#include "ui/tray_logic.h"
#include "ui/win32/window_text.h"

namespace velmor::ui::gui_test {

// The condition is tested before the clock, so it runs at least once even with a zero wait, and
// once more after the sleep that crosses the deadline. It runs on the caller's thread.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
}

GuiThread::GuiThread(std::function<INT_PTR()> run) {
  // Started in the body and not in the initializer list: thread_ is declared before id_, finished_
  // and result_, and the new thread must not write those before they are initialized.
  thread_ = std::thread([this, run = std::move(run)] {
    // A non-zero id releases the constructor's loop, so Id() is valid as soon as the object
    // exists.
    id_ = GetCurrentThreadId();
    // Stored before the flag, so whoever sees finished_ true reads the real result and not the
    // initial -2.
    result_ = run();
    finished_ = true;
  });
  while (id_ == 0) std::this_thread::sleep_for(1ms);
}

GuiThread::~GuiThread() {
  // A test that failed half-way leaves its menu or dialogs open; close them,
  // the innermost first, so that the thread comes to its end.
  const bool ended = WaitUntil(
      [this] {
        if (finished_) return true;
        for (const HWND menu : ThreadWindows(id_, L"#32768")) {
          if (IsWindowVisible(menu)) PostMessageW(menu, WM_KEYDOWN, VK_ESCAPE, 0);
        }
        const auto dialogs = ThreadWindows(id_, L"#32770");
        for (auto it = dialogs.rbegin(); it != dialogs.rend(); ++it) {
          // A dialog that has opened another modal one is disabled meanwhile, so this test picks
          // the innermost. Its owner gets its turn in a later round, once it is enabled again.
          if (IsWindowEnabled(*it)) PostMessageW(*it, WM_COMMAND, IDCANCEL, 0);
        }
        std::this_thread::sleep_for(50ms);
        return finished_.load();
      },
      30s);
  // Joining now could hang the whole test run, and destroying a joinable std::thread would
  // terminate without saying why.
  if (!ended) {
    std::fputs("GuiThread: the dialog thread does not end\n", stderr);
    std::abort();
  }
  thread_.join();
}

INT_PTR GuiThread::WaitForResult(std::chrono::milliseconds wait) {
  if (!WaitUntil([this] { return finished_.load(); }, wait)) return -2;
  return result_;
}

IdleWatcher::IdleWatcher(std::atomic<bool>& idle) {
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = WindowProc;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"VelmorIdleWatcher";
  RegisterClassW(&windowClass);  // a second registration fails harmlessly
  window_ = CreateWindowExW(0, L"VelmorIdleWatcher", L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, windowClass.hInstance,
                            nullptr);
  // Attached after creation, so messages sent by CreateWindowExW itself find no pointer yet;
  // WindowProc tests for null because of that. The flag has to outlive the window.
  SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&idle));
}

IdleWatcher::~IdleWatcher() { DestroyWindow(window_); }

LRESULT CALLBACK IdleWatcher::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_ENTERIDLE) {
    if (auto* idle = reinterpret_cast<std::atomic<bool>*>(GetWindowLongPtrW(window, GWLP_USERDATA))) *idle = true;
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

namespace {

struct ClassSearch {
  const wchar_t* className;
  std::vector<HWND> found;
};

// Window enumeration callbacks are __stdcall on 32-bit Windows, which a
// lambda does not convert to with every compiler.
BOOL CALLBACK CollectByClass(HWND window, LPARAM parameter) {
  auto& search = *reinterpret_cast<ClassSearch*>(parameter);
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  if (search.className == nullptr || lstrcmpW(name, search.className) == 0) search.found.push_back(window);
  return TRUE;
}

}  // namespace

std::vector<HWND> ThreadWindows(DWORD threadId, const wchar_t* className) {
  ClassSearch search{className, {}};
  // Child windows are not enumerated, so a dialog's controls do not turn up here. The call is
  // synchronous, which lets it fill a local.
  EnumThreadWindows(threadId, CollectByClass, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

HWND WaitForThreadWindow(DWORD threadId, const wchar_t* className, const wchar_t* caption,
                         std::chrono::milliseconds wait) {
  HWND found = nullptr;
  WaitUntil(
      [&] {
        for (const HWND window : ThreadWindows(threadId, className)) {
          // Passes over windows that exist but are not shown, such as IdleWatcher's or a dialog
          // still being set up.
          if (!IsWindowVisible(window)) continue;
          if (caption == nullptr || WindowText(window) == platform::FromWide(caption)) {
            found = window;
            return true;
          }
        }
        return false;
      },
      wait);
  return found;
}

bool InPopupMenu(DWORD threadId) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  return GetGUIThreadInfo(threadId, &info) && (info.flags & (GUI_INMENUMODE | GUI_POPUPMENUMODE)) != 0;
}

std::u16string ControlText(HWND dialog, int id) { return WindowText(GetDlgItem(dialog, id)); }

// Sent, not posted: it returns after the button's handler has run, so a button that opens a modal
// dialog would block the caller until that dialog closes.
void Click(HWND dialog, int id) { SendMessageW(GetDlgItem(dialog, id), BM_CLICK, 0, 0); }

std::uint16_t FreePort() {
  const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // sin_port is still zero here, which makes the system pick an unused port; getsockname then
  // reads back which one.
  bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  int length = sizeof address;
  getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
  closesocket(s);
  return ntohs(address.sin_port);
}

bool Listening(std::uint16_t port) {
  ULONG size = 0;
  GetTcpTable(nullptr, &size, FALSE);
  // The spare room takes rows that appear between the two calls; a table that outgrew the buffer
  // would make the second call fail.
  std::vector<char> buffer(size + 4096);
  size = static_cast<ULONG>(buffer.size());
  auto* table = reinterpret_cast<MIB_TCPTABLE*>(buffer.data());
  if (GetTcpTable(table, &size, FALSE) != NO_ERROR) return false;
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const MIB_TCPROW& row = table->table[i];
    // The port is in network byte order in the low 16 bits. Port 8080 is 0x1F90, held as 0x901F,
    // and ntohs turns it back.
    if (row.dwState == MIB_TCP_STATE_LISTEN && ntohs(static_cast<u_short>(row.dwLocalPort)) == port) return true;
  }
  return false;
}

bool TrayIconPresent(HWND window) {
  // Modifying an icon succeeds only while the shell holds it.
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window;
  data.uID = kTrayIconId;
  data.uFlags = NIF_TIP;
  lstrcpynW(data.szTip, platform::Wide(kProgramTitle), ARRAYSIZE(data.szTip));
  return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

std::vector<ListRow> ListRows(HWND list) {
  std::vector<ListRow> rows;
  const auto count = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) {
    std::u16string cells[3];
    for (int column = 0; column < 3; ++column) {
      // A cell longer than 255 characters is cut, as the last place holds the terminating null.
      wchar_t buffer[256] = {};
      LVITEMW item{};
      item.iSubItem = column;
      item.pszText = buffer;
      item.cchTextMax = 256;
      SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
      cells[column] = platform::FromWide(buffer);
    }
    rows.push_back({cells[0], cells[1], cells[2]});
  }
  return rows;
}

void RecordingPrompts::ShowExclamation(HWND owner, const std::u16string& text, const std::u16string& caption) {
  const std::lock_guard lock(mutex_);
  messages_.push_back({owner, text, caption});
}

std::u16string RecordingPrompts::BrowseForFolder(HWND owner, const std::u16string& title,
                                                 const std::u16string& initialFolder) {
  const std::lock_guard lock(mutex_);
  // No window opens: the call returns at once with what SetBrowseResult stored, or an empty string
  // before that, so a test sets the result before it triggers the browse.
  browses_.push_back({owner, title, initialFolder});
  return browseResult_;
}

void RecordingPrompts::SetBrowseResult(std::u16string result) {
  const std::lock_guard lock(mutex_);
  browseResult_ = std::move(result);
}

// The copy is made while the lock is held, so the caller can walk it while another thread goes on
// recording.
std::vector<RecordingPrompts::Message> RecordingPrompts::Messages() const {
  const std::lock_guard lock(mutex_);
  return messages_;
}

std::vector<RecordingPrompts::Browse> RecordingPrompts::Browses() const {
  const std::lock_guard lock(mutex_);
  return browses_;
}

}  // namespace velmor::ui::gui_test
