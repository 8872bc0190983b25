// The three entry points of the PDF tool library, as the program calls them
// and as our own library (built on qpdf) defines them. Whatever library of
// that name sits beside the program is called through these types, so they
// must match the calling convention and argument sizes exactly.
#pragma once

#include <cstdint>

#ifdef _WIN32
#define PDFTOOL_CALL __stdcall
#else
#define PDFTOOL_CALL
#endif

namespace velmor::pdftool {

// "LoadPDF": the narrow (ANSI code page) path of one PDF file. A handle for
// "FreePDF", or one of the two refusals below.
using LoadPdfEntry = std::int32_t(PDFTOOL_CALL*)(const char* path);
// "FreePDF": a value that "LoadPDF" returned; refusals and unknown values are
// ignored. The result is not relied on (other libraries may return nothing).
using FreePdfEntry = std::int32_t(PDFTOOL_CALL*)(std::int32_t handle);
// "CombinePDFEx": the narrow paths of the list file and of the output file,
// and two arguments that must both be 0. 1 when the output file was written.
using CombinePdfExEntry = std::int32_t(PDFTOOL_CALL*)(const char* listPath, const char* outputPath,
                                                      std::int32_t reserved1, std::int32_t reserved2);

inline constexpr char kLoadPdfName[] = "LoadPDF";
inline constexpr char kFreePdfName[] = "FreePDF";
inline constexpr char kCombinePdfExName[] = "CombinePDFEx";

// What "LoadPDF" returns for a file it does not accept.
inline constexpr std::int32_t kCannotRead = -1;  // the file cannot be opened or read
inline constexpr std::int32_t kNotUsable = -2;   // damaged beyond repair, or locked by a password

inline constexpr std::int32_t kCombined = 1;

}  // namespace velmor::pdftool
