// The handles that "LoadPDF" gave and "FreePDF" has not released yet. A handle
// stands for a check that was passed, not for an open document: nothing is
// kept open between the two calls.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>

namespace velmor::pdftool {

class DocumentTable {
 public:
  // A handle that is not in use: counting up from 1, past the largest 32-bit
  // value back to 1, never 0 and never negative (the refusals).
  std::int32_t Add();
  // False for a handle that is not in use (a refusal, an unknown number, a
  // handle released before): nothing happens then.
  bool Remove(std::int32_t handle);

 private:
  std::mutex mutex_;
  std::set<std::int32_t> handles_;
  std::int32_t next_ = 1;
};

}  // namespace velmor::pdftool
