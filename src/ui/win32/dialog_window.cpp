#include "ui/win32/dialog_window.h"

#include "ui/win32/window_dpi.h"

namespace velmor::ui {

INT_PTR DialogWindow::RunModal(HINSTANCE resources, int templateId, HWND owner) {
  resources_ = resources;
  templateId_ = templateId;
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
  if (message == kDpiChangedMessage) return self->OnDpiChanged(wParam, lParam);
  const INT_PTR result = self->OnMessage(message, wParam, lParam);
  if (message == WM_INITDIALOG) self->dpiLayout_.Capture(window, self->resources_, self->templateId_);
  if (message == WM_NCDESTROY) {
    self->dpiLayout_.Release();
    SetWindowLongPtrW(window, DWLP_USER, 0);
    self->window_ = nullptr;
  }
  return result;
}

INT_PTR DialogWindow::OnDpiChanged(WPARAM wParam, LPARAM lParam) {
  OnMessage(kDpiChangedMessage, wParam, lParam);
  // Per-Monitor v2 (Windows 10 1703 and later): the dialog manager resizes
  // the dialog, places the controls and gives them the template's font at
  // the new DPI, if the message reaches it.
  if (SystemRescalesDialog(window_)) return FALSE;
  const auto* suggested = reinterpret_cast<const RECT*>(lParam);
  if (suggested != nullptr) dpiLayout_.Apply(window_, LOWORD(wParam), *suggested);
  return TRUE;
}

}  // namespace velmor::ui
