// The uninstaller's removals, as an NSIS plug-in:
//
//   VelmorUninstall::RemoveFileIn "<folder>" "<name>"   Pop $0
//   VelmorUninstall::RemoveEmptyFolder "<folder>"       Pop $0
//
// $0 is "1" when the file (the folder) is gone, "0" when it stays: a name
// that is not the long name of a regular file directly in the folder, a
// link, a read-only file, a folder that is not empty.
//
// NSIS hands its arguments over on a stack of its own: a list of strings
// allocated with GlobalAlloc, the top first, which the plug-in pops (and
// frees) and pushes its answer onto. The exports use the C calling
// convention, as NSIS calls them, with their names undecorated.
#include <windows.h>

#include <cstddef>
#include <optional>
#include <string>

#include "platform/folder_contents.h"
#include "platform/win32/wide.h"

// One string on NSIS's stack.
struct StackItem {
  StackItem* next;
  wchar_t text[1];  // string_size characters in fact
};

namespace {

// The string on top of NSIS's stack, taken off it; nothing when it is empty.
std::optional<std::u16string> Pop(StackItem** top, int stringSize) {
  StackItem* item = *top;
  if (item == nullptr) return std::nullopt;
  std::size_t length = 0;
  while (length < static_cast<std::size_t>(stringSize) && item->text[length] != L'\0') ++length;
  std::u16string text = velmor::platform::FromWide(item->text, length);
  *top = item->next;
  GlobalFree(item);
  return text;
}

void Push(StackItem** top, int stringSize, const wchar_t* text) {
  const std::size_t capacity = stringSize > 1 ? static_cast<std::size_t>(stringSize) : 2;
  auto* item = static_cast<StackItem*>(GlobalAlloc(GPTR, sizeof(StackItem) + capacity * sizeof(wchar_t)));
  if (item == nullptr) return;
  lstrcpynW(item->text, text, static_cast<int>(capacity));
  item->next = *top;
  *top = item;
}

void Answer(StackItem** top, int stringSize, bool done) { Push(top, stringSize, done ? L"1" : L"0"); }

}  // namespace

extern "C" {

__declspec(dllexport) void __cdecl RemoveFileIn(HWND, int stringSize, wchar_t*, StackItem** top, void*) {
  const std::optional<std::u16string> folder = Pop(top, stringSize);
  const std::optional<std::u16string> name = Pop(top, stringSize);
  Answer(top, stringSize, folder && name && velmor::platform::RemoveFileIn(*folder, *name));
}

__declspec(dllexport) void __cdecl RemoveEmptyFolder(HWND, int stringSize, wchar_t*, StackItem** top, void*) {
  const std::optional<std::u16string> folder = Pop(top, stringSize);
  Answer(top, stringSize, folder && velmor::platform::RemoveEmptyFolder(*folder));
}

}  // extern "C"
