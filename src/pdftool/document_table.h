// The documents that "LoadPDF" opened and "FreePDF" has not released yet,
// each under a small positive number that the caller holds as its handle.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include <qpdf/QPDF.hh>

namespace pdftool {

class DocumentTable {
 public:
  // A handle no open document has: counting up from 1, past the largest
  // 32-bit value back to 1, never 0 and never negative (the refusals).
  std::int32_t Add(std::unique_ptr<QPDF> document);
  // False for a handle that is not open (a refusal, an unknown number, a
  // handle released before): nothing happens then.
  bool Remove(std::int32_t handle);

 private:
  std::mutex mutex_;
  std::map<std::int32_t, std::unique_ptr<QPDF>> documents_;
  std::int32_t next_ = 1;
};

}  // namespace pdftool
