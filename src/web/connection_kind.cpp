#include "web/connection_kind.h"

#include <http_parser.h>

#include <algorithm>
#include <array>

namespace velmor::web {
namespace {

// The methods the parser knows, from its own table: a connection that sends
// any of them is answered in HTTP (405 or 501 for all but GET and HEAD),
// never read as client commands.
#define VELMOR_METHOD_NAME(number, name, text) std::string_view(#text),
constexpr std::array kMethods = {HTTP_METHOD_MAP(VELMOR_METHOD_NAME)};
#undef VELMOR_METHOD_NAME

}  // namespace

ConnectionKind ClassifyConnection(std::string_view bytes) {
  bool maybe = false;
  for (const std::string_view method : kMethods) {
    const std::size_t compared = std::min(bytes.size(), method.size());
    if (bytes.substr(0, compared) != method.substr(0, compared)) continue;
    if (bytes.size() > method.size()) {
      if (bytes[method.size()] == ' ') return ConnectionKind::kHttp;
    } else {
      maybe = true;  // a beginning of the method, or the method without its space yet
    }
  }
  return maybe ? ConnectionKind::kMaybeHttp : ConnectionKind::kSession;
}

}  // namespace velmor::web
