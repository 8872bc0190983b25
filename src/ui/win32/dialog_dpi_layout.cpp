#include "ui/win32/dialog_dpi_layout.h"

#include <cstring>

#include "ui/win32/window_dpi.h"

namespace velmor::ui {
namespace {

// Reads the template's words one by one, never past its end.
class TemplateReader {
 public:
  TemplateReader(const BYTE* data, std::size_t size) : data_(data), size_(size) {}
  bool Ok() const { return ok_; }
  WORD Word() {
    WORD value = 0;
    Read(&value, sizeof value);
    return value;
  }
  DWORD DoubleWord() {
    DWORD value = 0;
    Read(&value, sizeof value);
    return value;
  }
  void Skip(std::size_t bytes) {
    if (bytes > size_ - at_) ok_ = false;
    at_ = ok_ ? at_ + bytes : size_;
  }
  // A menu, class or title field: none (0), an ordinal (0xFFFF, then the
  // number) or a string of wide characters ending in 0.
  void SkipNameOrOrdinal() {
    const WORD first = Word();
    if (first == 0xFFFF) {
      Word();
    } else {
      for (WORD c = first; ok_ && c != 0; c = Word()) {
      }
    }
  }

 private:
  void Read(void* value, std::size_t bytes) {
    if (bytes > size_ - at_) {
      ok_ = false;
      at_ = size_;
      return;
    }
    std::memcpy(value, data_ + at_, bytes);
    at_ += bytes;
  }

  const BYTE* data_;
  std::size_t size_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

// The rectangle scaled edge by edge, so that controls that touch still touch.
RECT Scale(const RECT& rect, UINT dpi, UINT from) {
  const auto scale = [&](LONG v) { return MulDiv(v, static_cast<int>(dpi), static_cast<int>(from)); };
  return {scale(rect.left), scale(rect.top), scale(rect.right), scale(rect.bottom)};
}

}  // namespace

int TemplateFontPoints(HINSTANCE resources, int templateId) {
  const HRSRC resource = FindResourceW(resources, MAKEINTRESOURCEW(templateId), MAKEINTRESOURCEW(5));  // RT_DIALOG
  if (resource == nullptr) return 0;
  const HGLOBAL loaded = LoadResource(resources, resource);
  const auto* data = static_cast<const BYTE*>(loaded != nullptr ? LockResource(loaded) : nullptr);
  if (data == nullptr) return 0;
  TemplateReader reader(data, SizeofResource(resources, resource));
  DWORD style = 0;
  const WORD version = reader.Word();
  const WORD signature = reader.Word();
  if (version == 1 && signature == 0xFFFF) {
    // DLGTEMPLATEEX: help id, extended style, style, item count, x, y, cx, cy.
    reader.Skip(2 * sizeof(DWORD));
    style = reader.DoubleWord();
    reader.Skip(5 * sizeof(WORD));
  } else {
    // DLGTEMPLATE: style (the two words just read), extended style, item
    // count, x, y, cx, cy.
    style = static_cast<DWORD>(MAKELONG(version, signature));
    reader.Skip(sizeof(DWORD) + 5 * sizeof(WORD));
  }
  reader.SkipNameOrOrdinal();  // menu
  reader.SkipNameOrOrdinal();  // window class
  reader.SkipNameOrOrdinal();  // title
  if ((style & DS_SETFONT) == 0) return 0;
  const WORD points = reader.Word();
  return reader.Ok() ? points : 0;
}

DialogDpiLayout::~DialogDpiLayout() { Release(); }

void DialogDpiLayout::Release() {
  controls_.clear();
  if (scaledFont_ != nullptr) DeleteObject(scaledFont_);
  scaledFont_ = nullptr;
}

void DialogDpiLayout::Capture(HWND dialog, HINSTANCE resources, int templateId) {
  Release();
  capturedDpi_ = WindowDpi(dialog);
  for (HWND control = GetWindow(dialog, GW_CHILD); control != nullptr; control = GetWindow(control, GW_HWNDNEXT)) {
    RECT rect{};
    GetWindowRect(control, &rect);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&rect), 2);
    controls_.push_back({control, rect});
  }
  templateFont_ = reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0));
  templatePoints_ =
      templateFont_ != nullptr && GetObjectW(templateFont_, sizeof templateLogFont_, &templateLogFont_) != 0
          ? TemplateFontPoints(resources, templateId)
          : 0;
}

void DialogDpiLayout::Apply(HWND dialog, UINT dpi, const RECT& suggested) {
  SetWindowPos(dialog, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
               suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
  if (capturedDpi_ == 0 || dpi == 0) return;

  // The font as the dialog manager makes it from the template's point size,
  // at the new DPI; back at the DPI of the start, its own font again.
  HFONT font = templateFont_;
  HFONT previous = scaledFont_;
  scaledFont_ = nullptr;
  if (templatePoints_ > 0 && dpi != capturedDpi_) {
    LOGFONTW scaled = templateLogFont_;
    scaled.lfHeight = -MulDiv(templatePoints_, static_cast<int>(dpi), 72);
    scaled.lfWidth = 0;
    scaledFont_ = CreateFontIndirectW(&scaled);
    if (scaledFont_ != nullptr) font = scaledFont_;
  }

  // Placed and sized from the layout of the start, never from the last one,
  // so that going back restores it to the pixel.
  for (const Control& control : controls_) {
    if (!IsWindow(control.window)) continue;
    if (font != nullptr) SendMessageW(control.window, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    const RECT rect = Scale(control.rect, dpi, capturedDpi_);
    SetWindowPos(control.window, nullptr, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  }
  // The controls have let go of the font of the DPI before.
  if (previous != nullptr) DeleteObject(previous);
  RedrawWindow(dialog, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

}  // namespace velmor::ui
