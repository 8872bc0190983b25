// A dialog laid out anew for another DPI where the dialog manager does not
// do it itself (a dialog outside Per-Monitor v2, and every dialog under
// wine): the controls placed and sized, and their font made, for the new
// DPI. The dialog's own font stays the dialog manager's: wine's dialogs take
// no other, and the dialog draws no text with it.
#pragma once

#include <windows.h>

#include <vector>

namespace velmor::ui {

class DialogDpiLayout {
 public:
  DialogDpiLayout() = default;
  ~DialogDpiLayout();
  DialogDpiLayout(const DialogDpiLayout&) = delete;
  DialogDpiLayout& operator=(const DialogDpiLayout&) = delete;

  // Takes the layout of the dialog as the dialog manager made it from its
  // template (templateId of resources), at the dialog's DPI then.
  void Capture(HWND dialog, HINSTANCE resources, int templateId);
  // Moves the dialog to suggested (the rectangle that WM_DPICHANGED
  // carries) and lays its controls out for dpi.
  void Apply(HWND dialog, UINT dpi, const RECT& suggested);
  // The font is the controls' until they are gone.
  void Release();

 private:
  struct Control {
    HWND window;
    RECT rect;  // in the dialog's client area, at the DPI of the capture
  };

  UINT capturedDpi_ = 0;
  std::vector<Control> controls_;
  HFONT templateFont_ = nullptr;  // the dialog manager's
  LOGFONTW templateLogFont_{};
  int templatePoints_ = 0;      // 0: the template names no font
  HFONT scaledFont_ = nullptr;  // ours, for a DPI other than the capture's
};

// The point size of the font that a dialog template names (DS_SETFONT);
// 0 when it names none or the template cannot be read.
int TemplateFontPoints(HINSTANCE resources, int templateId);

}  // namespace velmor::ui
