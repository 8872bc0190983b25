#include "ui/win32/dialog_window.h"

namespace velmor::ui {

INT_PTR DialogWindow::RunModal(HINSTANCE resources, int templateId, HWND owner) {
  return DialogBoxParamW(resources, MAKEINTRESOURCEW(templateId), owner, DialogProc, reinterpret_cast<LPARAM>(this));
}

INT_PTR CALLBACK DialogWindow::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  DialogWindow* self = nullptr;
  if (message == WM_INITDIALOG) {
    // The object comes with WM_INITDIALOG; the few messages before it
    // (WM_SETFONT among them) get the default handling.
    self = reinterpret_cast<DialogWindow*>(lParam);
    self->window_ = window;
    SetWindowLongPtrW(window, DWLP_USER, lParam);
  } else {
    self = reinterpret_cast<DialogWindow*>(GetWindowLongPtrW(window, DWLP_USER));
  }
  if (self == nullptr) return FALSE;
  const INT_PTR result = self->OnMessage(message, wParam, lParam);
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrW(window, DWLP_USER, 0);
    self->window_ = nullptr;
  }
  return result;
}

}  // namespace velmor::ui
