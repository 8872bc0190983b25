// Helpers for driving the program's real windows under wine: a GUI thread
// that runs a modal dialog as the program's own thread would, window
// look-ups, and a recording stand-in for the system prompts.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ui/win32/prompts.h"

namespace velmor::ui::gui_test {

using namespace std::chrono_literals;

// Polls until the condition holds; false when it does not within the wait.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds wait = 10s);

// Runs a function that shows a modal dialog on a thread of its own. The test
// thread drives the dialog with messages; the dialog's own modal loop does
// the dispatching, keyboard navigation included.
class GuiThread {
 public:
  explicit GuiThread(std::function<INT_PTR()> run);
  // Cancels whatever dialogs of the thread are still open, then joins.
  ~GuiThread();
  GuiThread(const GuiThread&) = delete;
  GuiThread& operator=(const GuiThread&) = delete;

  DWORD Id() const { return id_; }
  bool Finished() const { return finished_; }
  // Waits for the run to end and gives its result; -2 when it did not end.
  INT_PTR WaitForResult(std::chrono::milliseconds wait = 10s);

 private:
  std::thread thread_;
  std::atomic<DWORD> id_{0};
  std::atomic<bool> finished_{false};
  std::atomic<INT_PTR> result_{-2};
};

// A hidden window to own a modal dialog in a test: the dialog's loop sends
// its owner WM_ENTERIDLE each time it waits for messages, and the watcher
// sets the flag then. Made and destroyed on the dialog's thread.
class IdleWatcher {
 public:
  explicit IdleWatcher(std::atomic<bool>& idle);
  ~IdleWatcher();
  IdleWatcher(const IdleWatcher&) = delete;
  IdleWatcher& operator=(const IdleWatcher&) = delete;
  HWND Window() const { return window_; }

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  HWND window_;
};

// The top-level window of the thread with this class and caption (any
// caption when caption is null), once it exists; nullptr after the wait.
HWND WaitForThreadWindow(DWORD threadId, const wchar_t* className, const wchar_t* caption,
                         std::chrono::milliseconds wait = 10s);
std::vector<HWND> ThreadWindows(DWORD threadId, const wchar_t* className);

// Whether the thread tracks a popup menu now (the menu's loop runs).
bool InPopupMenu(DWORD threadId);

std::u16string ControlText(HWND dialog, int id);
// A click as the user makes it: the button sends BN_CLICKED to its dialog.
void Click(HWND dialog, int id);

// A port that nothing listens on at the moment.
std::uint16_t FreePort();
// Whether a socket listens on the port, as the system's TCP table says: a
// look that does not connect, so the program adds no history row for it.
bool Listening(std::uint16_t port);

// Whether the shell holds the program's tray icon (id 100) for the window.
bool TrayIconPresent(HWND window);

// The history list's rows (peer, text, time), top first, read in this process.
struct ListRow {
  std::u16string peer, text, time;
};
std::vector<ListRow> ListRows(HWND list);

// Message boxes and the folder browser as recorded calls.
class RecordingPrompts final : public Prompts {
 public:
  struct Message {
    HWND owner;
    std::u16string text, caption;
  };
  struct Browse {
    HWND owner;
    std::u16string title, initialFolder;
  };

  void ShowExclamation(HWND owner, const std::u16string& text, const std::u16string& caption) override;
  std::u16string BrowseForFolder(HWND owner, const std::u16string& title, const std::u16string& initialFolder) override;

  void SetBrowseResult(std::u16string result);
  std::vector<Message> Messages() const;
  std::vector<Browse> Browses() const;

 private:
  mutable std::mutex mutex_;
  std::u16string browseResult_;
  std::vector<Message> messages_;
  std::vector<Browse> browses_;
};

}  // namespace velmor::ui::gui_test
