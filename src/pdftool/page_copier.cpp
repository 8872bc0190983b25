#include "pdftool/page_copier.h"

#include <cstring>

#include <qpdf/Pl_Flate.hh>
#include <qpdf/Pl_String.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

namespace velmor::pdftool {
namespace {

// A name as PDF syntax wants it: qpdf keeps names decoded, so characters that
// would end or change the name are written as #xx. A NUL is qpdf's mark for a
// "#" that was not followed by two hex digits in the input: written back as
// "#", as qpdf does.
void WriteName(const std::string& name, std::string& out) {
  if (name.empty()) return;
  out += name[0];
  for (std::size_t i = 1; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c == 0) {
      out += '#';
    } else if (c < 33 || c > 126 || std::strchr("#/()<>[]{}%", c) != nullptr) {
      static const char kHex[] = "0123456789abcdef";
      out += '#';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
}

bool IsNameValue(QPDFObjectHandle object, const char* name) { return object.isName() && object.getName() == name; }

}  // namespace

void PageCopier::CopyPages(QPDF& document, std::vector<int>& pageNumbers) {
  numbers_.clear();
  pending_.clear();
  catalog_ = document.getRoot().getObjGen();
  // A page may take attributes from the page tree above it, which is not
  // copied: each page gets its own.
  QPDFPageDocumentHelper(document).pushInheritedAttributesToPage();

  // Every page has its number before any is written, so that a link on one
  // page can point at a page that comes after it.
  std::vector<std::pair<QPDFObjectHandle, int>> pages;
  for (QPDFObjectHandle page : document.getAllPages()) {
    if (!page.isDictionary()) continue;
    const int number = output_.ReserveNumber();
    numbers_.emplace(page.getObjGen(), number);
    pages.emplace_back(page, number);
    pageNumbers.push_back(number);
  }

  std::string body;
  for (auto& [page, number] : pages) {
    body.assign("<< /Parent ").append(std::to_string(parentNumber_)).append(" 0 R");
    // The page's own /Parent points into the input's page tree.
    WriteEntries(page, "/Parent", body);
    body += " >>";
    output_.WriteObject(number, body);
    // What this page refers to follows it, before the next page.
    while (!pending_.empty()) {
      auto [object, objectNumber] = std::move(pending_.back());
      pending_.pop_back();
      WriteIndirect(object, objectNumber);
    }
  }
}

void PageCopier::WriteReference(QPDFObjectHandle& object, std::string& out) {
  const QPDFObjGen og = object.getObjGen();
  auto found = numbers_.find(og);
  if (found == numbers_.end()) {
    int number = 0;
    bool pageTree = og == catalog_;
    if (!pageTree && object.isDictionary()) {
      QPDFObjectHandle type = object.getKey("/Type");
      // Every page of the document has a number already: a page object here
      // is one outside the page tree.
      pageTree = IsNameValue(type, "/Pages") || IsNameValue(type, "/Page");
    }
    if (!pageTree) {
      number = output_.ReserveNumber();
      pending_.emplace_back(object, number);
    }
    found = numbers_.emplace(og, number).first;
  }
  if (found->second == 0) {
    out += "null";
  } else {
    out += std::to_string(found->second);
    out += " 0 R";
  }
}

void PageCopier::WriteValue(QPDFObjectHandle& object, std::string& out) {
  if (object.isIndirect()) {
    WriteReference(object, out);
  } else {
    WriteContent(object, out);
  }
}

void PageCopier::WriteContent(QPDFObjectHandle& object, std::string& out) {
  switch (object.getTypeCode()) {
    case ::ot_array: {
      out += '[';
      const int count = object.getArrayNItems();
      for (int i = 0; i < count; ++i) {
        if (i > 0) out += ' ';
        QPDFObjectHandle item = object.getArrayItem(i);
        WriteValue(item, out);
      }
      out += ']';
      break;
    }
    case ::ot_dictionary:
      out += "<<";
      WriteEntries(object, nullptr, out);
      out += " >>";
      break;
    case ::ot_name:
      WriteName(object.getName(), out);
      break;
    default:
      // Numbers, strings, booleans and null, in qpdf's own syntax. A stream is
      // never a direct object.
      out += object.unparse();
      break;
  }
}

void PageCopier::WriteEntries(QPDFObjectHandle& dictionary, const char* skip, std::string& out) {
  for (auto& [key, value] : dictionary.getDictAsMap()) {
    if (skip != nullptr && key == skip) continue;
    // A null value means the same as no entry.
    if (value.isNull()) continue;
    out += ' ';
    WriteName(key, out);
    out += ' ';
    WriteValue(value, out);
  }
}

void PageCopier::WriteIndirect(QPDFObjectHandle& object, int number) {
  if (object.isStream()) {
    WriteStream(object, number);
    return;
  }
  std::string body;
  WriteContent(object, body);
  output_.WriteObject(number, body);
}

void PageCopier::WriteStream(QPDFObjectHandle& stream, int number) {
  QPDFObjectHandle dictionary = stream.getDict();
  // Data stored without a filter is compressed on the way. Metadata stays
  // readable, as the standard asks, and parameters without a filter are
  // left as they came.
  const bool compress = !dictionary.hasKey("/Filter") && !dictionary.hasKey("/DecodeParms") &&
                        !IsNameValue(dictionary.getKey("/Type"), "/Metadata");
  std::string head = "<<";
  WriteEntries(dictionary, "/Length", head);
  if (compress) head += " /Filter /FlateDecode";

  data_.clear();
  Pl_String sink("stream data", nullptr, data_);
  // Stored data, not decoded; a stream whose data cannot be read whole keeps
  // what could be read, as qpdf's own writer does.
  if (compress) {
    Pl_Flate flate("compress stream data", &sink, Pl_Flate::a_deflate);
    stream.pipeStreamData(&flate, 0, qpdf_dl_none, true);
  } else {
    stream.pipeStreamData(&sink, 0, qpdf_dl_none, true);
  }
  output_.WriteStream(number, head, data_);
}

}  // namespace velmor::pdftool
