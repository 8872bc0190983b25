/*
 * Resolves the PDF tool library's entry points by name at load time, then hands every later caller
 * the same loaded copy.
 */
#include "export/pdf_tool_library.h"

namespace velmor::exporting {

std::unique_ptr<PdfToolLibrary> PdfToolLibrary::Load(const std::u16string& fullPath) {
  std::unique_ptr<platform::DynamicLibrary> library = platform::DynamicLibrary::Load(fullPath);
  if (!library) return nullptr;
  const auto loadPdf = reinterpret_cast<pdftool::LoadPdfEntry>(library->Find(pdftool::kLoadPdfName));
  const auto freePdf = reinterpret_cast<pdftool::FreePdfEntry>(library->Find(pdftool::kFreePdfName));
  const auto combinePdfEx = reinterpret_cast<pdftool::CombinePdfExEntry>(library->Find(pdftool::kCombinePdfExName));
  if (loadPdf == nullptr || freePdf == nullptr || combinePdfEx == nullptr) return nullptr;
  // The module moves in with the pointers, which are good only while it stays loaded.
  // std::make_unique cannot reach the private constructor.
  return std::unique_ptr<PdfToolLibrary>(new PdfToolLibrary(std::move(library), loadPdf, freePdf, combinePdfEx));
}

const PdfToolLibrary* KeptPdfToolLibrary::Get() {
  // Held through the load, so two first exports at once load one copy.
  const std::lock_guard<std::mutex> lock(mutex_);
  if (!library_) library_ = PdfToolLibrary::Load(fullPath_);
  return library_.get();
}

}  // namespace velmor::exporting
