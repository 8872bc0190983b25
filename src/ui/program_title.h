// The program's title: the main window's caption (its template takes the
// same definition), the tray icon's tip, and the window that a second copy
// looks for.
#pragma once

#include "resources/resource.h"

namespace velmor::ui {

inline constexpr char16_t kProgramTitle[] = u"" VELMOR_PROGRAM_TITLE;

}  // namespace velmor::ui
