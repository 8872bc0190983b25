#include "pdftool/combine.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include <qpdf/PDFVersion.hh>
#include <qpdf/QUtil.hh>

#include "pdftool/file_system.h"
#include "pdftool/page_copier.h"
#include "pdftool/pdf_document.h"
#include "pdftool/pdf_output_file.h"

namespace velmor::pdftool {
namespace {

// The page tree node and the catalog come first in the output; they are
// written last, when every page is known.
constexpr int kCatalogNumber = 1;
constexpr int kPageTreeNumber = 2;

// The version an input's header claims, when it is one that exists (1.0 to
// 2.0). Anything else — "%PDF-99999999999.9" from a damaged or hostile page,
// digits beyond any integer — says nothing, and the output keeps the
// version the other inputs call for.
std::optional<PDFVersion> VersionOf(QPDF& document) {
  const std::string text = document.getPDFVersion();
  const char* const end = text.data() + text.size();
  int major = 0, minor = 0;
  const auto [dot, majorError] = std::from_chars(text.data(), end, major);
  if (majorError != std::errc() || dot == end || *dot != '.') return std::nullopt;
  const auto [rest, minorError] = std::from_chars(dot + 1, end, minor);
  if (minorError != std::errc() || rest != end) return std::nullopt;
  if (major < 1 || major > 2 || minor < 0 || minor > 9 || (major == 2 && minor > 0)) return std::nullopt;
  return PDFVersion(major, minor, document.getExtensionLevel());
}

std::string RandomId() {
  unsigned char bytes[16];
  QUtil::initializeWithRandomBytes(bytes, sizeof bytes);
  return QUtil::hex_encode(std::string(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

// Removes the temporary file on every way out but the one that put it in place.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
  ~TemporaryFile() {
    if (!kept_) RemoveFile(path_);
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  const std::string& path() const { return path_; }
  bool MoveTo(const std::string& target) {
    kept_ = MoveIntoPlace(path_, target);
    return kept_;
  }

 private:
  std::string path_;
  bool kept_ = false;
};

}  // namespace

bool CombineFiles(const std::vector<std::string>& utf8Inputs, const std::string& utf8Output) {
  if (utf8Output.empty()) return false;
  try {
    TemporaryFile temporary(utf8Output + ".tmp");
    std::vector<int> pageNumbers;
    PDFVersion version(1, 3);
    {
      // The inputs are only copied through: each is read, its pages and what
      // they refer to are written out at once, and it is closed before the
      // next one is opened. No document is built for the output.
      PdfOutputFile output(temporary.path());
      if (output.ReserveNumber() != kCatalogNumber || output.ReserveNumber() != kPageTreeNumber) return false;
      PageCopier copier(output, kPageTreeNumber);
      for (const std::string& input : utf8Inputs) {
        OpenedPdf source = OpenPdf(input);
        if (source.status != PdfStatus::Usable) continue;
        copier.CopyPages(*source.document, pageNumbers);
        if (const std::optional<PDFVersion> claimed = VersionOf(*source.document)) version.updateIfGreater(*claimed);
      }
      if (pageNumbers.empty()) return false;

      std::string kids;
      kids.reserve(pageNumbers.size() * 8);
      for (const int number : pageNumbers) kids.append(std::to_string(number)).append(" 0 R ");
      output.WriteObject(kPageTreeNumber,
                         "<< /Type /Pages /Kids [ " + kids + "] /Count " + std::to_string(pageNumbers.size()) + " >>");
      std::string versionText;
      int extensionLevel = 0;
      version.getVersion(versionText, extensionLevel);
      std::string catalog = "<< /Type /Catalog /Pages " + std::to_string(kPageTreeNumber) + " 0 R";
      if (extensionLevel > 0) {
        catalog += " /Extensions << /ADBE << /BaseVersion /" + versionText + " /ExtensionLevel " +
                   std::to_string(extensionLevel) + " >> >>";
      }
      output.WriteObject(kCatalogNumber, catalog + " >>");
      // Appended, not written "<" + RandomId() + ">": GCC 12 at -O3 takes that
      // insert at the front of a temporary for an overlapping copy (a false
      // -Wrestrict alarm) and stops the release build.
      std::string id = "<";
      id.append(RandomId()).append(">");
      output.Finish("/Root " + std::to_string(kCatalogNumber) + " 0 R /ID [" + id + id + "]", versionText);
    }  // the file is closed here, before it is moved
    return temporary.MoveTo(utf8Output);
  } catch (...) {
    return false;
  }
}

}  // namespace velmor::pdftool
