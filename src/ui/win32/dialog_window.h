// Our small dialog layer: a dialog made from a template of the program's
// resources whose messages go to a member function. The dialog manager does
// the rest (controls from the template, keyboard navigation, default buttons).
#pragma once

#include <windows.h>

#include "ui/win32/dialog_dpi_layout.h"

namespace velmor::ui {

class DialogWindow {
 public:
  DialogWindow() = default;
  virtual ~DialogWindow() = default;
  DialogWindow(const DialogWindow&) = delete;
  DialogWindow& operator=(const DialogWindow&) = delete;

  HWND Handle() const { return window_; }

 protected:
  // Runs the dialog of templateId modally (DialogBoxParamW) and returns the
  // result given to End, or -1 when the dialog could not be created.
  INT_PTR RunModal(HINSTANCE resources, int templateId, HWND owner);
  void End(INT_PTR result) { ::EndDialog(window_, result); }

  // The dialog procedure's part: FALSE for the default handling. For the
  // few messages whose result is the procedure's return value (WM_INITDIALOG,
  // WM_QUERYDRAGICON, WM_CTLCOLOR...), return the result itself.
  // WM_DPICHANGED comes here first for what the dialog draws at a size of
  // its own; the layer then lays the controls out for the new DPI.
  virtual INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam) = 0;

 private:
  static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  INT_PTR OnDpiChanged(WPARAM wParam, LPARAM lParam);

  HWND window_ = nullptr;
  HINSTANCE resources_ = nullptr;
  int templateId_ = 0;
  DialogDpiLayout dpiLayout_;
};

}  // namespace velmor::ui
