// Keys for the tests of the web front: any string of kKeyLength lower-case
// hex digits has a key's form, whether or not it names an item.
#pragma once

#include <string>

#include "web/library_index.h"

namespace velmor::test {

// A key of one repeated digit: '0'…'9' or 'a'…'f'.
inline std::string Key(char digit) { return std::string(web::kKeyLength, digit); }

}  // namespace velmor::test
