// Where an export finds what it needs. The running program takes these from
// its executable's folder; tests give folders of their own.
#pragma once

#include <cstdint>
#include <string>

#include "export/export_binder.h"

namespace velmor::exporting {

struct ExportPlaces {
  std::u16string programFolder;   // ends in the path separator; holds DATA and PDF
  std::u16string pdfToolLibrary;  // what is loaded as the PDF tool library
};

// The places of the running program.
ExportPlaces ProgramExportPlaces();

class KeptPdfToolLibrary;

// An export with the library that library keeps (loaded at its first use).
ExportResult ExportBinder(const ExportPlaces& places, KeptPdfToolLibrary& library, const ExportRequest& request,
                          std::int32_t binderId);
// An export that loads the library at places.pdfToolLibrary for itself and
// unloads it at its end.
ExportResult ExportBinder(const ExportPlaces& places, const ExportRequest& request, std::int32_t binderId);

}  // namespace velmor::exporting
