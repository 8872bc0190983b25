// Copying the pages of one PDF, with everything they refer to, into a new
// file that is being written.
//
// The objects are written out as qpdf has read them: dictionaries and arrays
// are walked, every other value is written as qpdf writes it, references are
// renumbered, and stream data goes across as it is stored (filters, and so
// compression, untouched; decrypted when the input was encrypted). Nothing is
// built in memory beyond the input that is being read: a merge holds one input
// at a time, and nothing is copied twice.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <qpdf/QPDF.hh>

#include "pdftool/pdf_output_file.h"

namespace velmor::pdftool {

class PageCopier {
 public:
  // parentNumber: the number of the page tree node that the copied pages go
  // under.
  PageCopier(PdfOutputFile& output, int parentNumber) : output_(output), parentNumber_(parentNumber) {}

  // Writes every page of the document, in order, and appends the numbers of
  // the written page objects to pageNumbers. Links from one page of the
  // document to another keep pointing at that page. What refers to the page
  // tree itself, to the document catalog or to a page object that is not in
  // the page tree becomes null, as when qpdf copies pages. Throws what qpdf
  // throws for a damaged document.
  void CopyPages(QPDF& document, std::vector<int>& pageNumbers);

 private:
  void WriteReference(QPDFObjectHandle& object, std::string& out);
  void WriteValue(QPDFObjectHandle& object, std::string& out);
  // The object itself, not a reference to it.
  void WriteContent(QPDFObjectHandle& object, std::string& out);
  // The entries of a dictionary (without "<<" and ">>"), leaving out null
  // values and the entry named skip.
  void WriteEntries(QPDFObjectHandle& dictionary, const char* skip, std::string& out);
  void WriteIndirect(QPDFObjectHandle& object, int number);
  void WriteStream(QPDFObjectHandle& stream, int number);

  PdfOutputFile& output_;
  const int parentNumber_;
  // The input's objects that have a number in the output (0: written as null).
  std::map<QPDFObjGen, int> numbers_;
  // Objects that have a number but are not written yet.
  std::vector<std::pair<QPDFObjectHandle, int>> pending_;
  QPDFObjGen catalog_;
  std::string data_;  // one stream's data at a time
};

}  // namespace velmor::pdftool
