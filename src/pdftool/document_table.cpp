/*
 * Tracks the handles in use in a set that one mutex guards.
 */
#include "pdftool/document_table.h"

#include <limits>

namespace velmor::pdftool {

std::int32_t DocumentTable::Add() {
  std::lock_guard lock(mutex_);
  for (;;) {
    const std::int32_t handle = next_;
    next_ = next_ == std::numeric_limits<std::int32_t>::max() ? 1 : next_ + 1;
    // After a wrap the number may still be held, so the next is tried.
    if (handles_.insert(handle).second) return handle;
  }
}

bool DocumentTable::Remove(std::int32_t handle) {
  std::lock_guard lock(mutex_);
  return handles_.erase(handle) > 0;
}

}  // namespace velmor::pdftool
