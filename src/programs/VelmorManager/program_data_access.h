// Whether the program can write what it keeps beside its executable: the
// catalog files in DATA and the export working folders in PDF. A copy put
// by hand where its user may not write (under Program Files) runs with the
// user's own rights and cannot; every catalog request and every download
// would then fail without a word, so start-up asks once and says so.
#pragma once

#include "app/program_folder.h"

namespace velmor::programs {

// True when a file can be created where the program will write: in DATA and
// in PDF when they exist, else in the program folder, where they will be
// made. Each is tried for real, with a file that is gone again at once.
bool CanWriteProgramData(const app::Places& places);

}  // namespace velmor::programs
