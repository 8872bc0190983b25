#include "pdftool/document_table.h"

#include <limits>

namespace pdftool {

std::int32_t DocumentTable::Add(std::unique_ptr<QPDF> document) {
  std::lock_guard lock(mutex_);
  for (;;) {
    const std::int32_t handle = next_;
    next_ = next_ == std::numeric_limits<std::int32_t>::max() ? 1 : next_ + 1;
    if (documents_.try_emplace(handle, std::move(document)).second) return handle;
  }
}

bool DocumentTable::Remove(std::int32_t handle) {
  std::unique_ptr<QPDF> released;
  {
    std::lock_guard lock(mutex_);
    const auto it = documents_.find(handle);
    if (it == documents_.end()) return false;
    released = std::move(it->second);
    documents_.erase(it);
  }
  return true;  // the document closes here, outside the lock
}

}  // namespace pdftool
