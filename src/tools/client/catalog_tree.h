// Turns the catalog replies into a tree that a person can read.
#pragma once

#include <string>
#include <vector>

namespace velmor::tools::client {

struct BinderDetails {
  int labelType = 0;
  int backColor = 0;
  long long id = 0;
  int position = 0;
  std::u16string name;
  std::u16string title;
};

// Splits a 402 payload; the binder's name (from its 401, without "Ex") tells
// where the number fields end, since the binder id may grow past 3 digits.
bool ParseBinderDetails(const std::u16string& payload, const std::u16string& binderName, BinderDetails& out);

// Renders catalog frames (protocol::FormatReplyFrame, decoded) as an indented
// tree, one line per root, archive, cabinet and binder.
std::vector<std::u16string> RenderCatalog(const std::vector<std::u16string>& frames);

}  // namespace velmor::tools::client
