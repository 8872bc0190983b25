// Feeds arbitrary bytes to the browser front's request reader, split into
// receives of a size that the input's first byte chooses (1 to 64). Besides never crashing, the reader
// must give the same requests and refusals however the bytes were split,
// and every target it hands out must be read back strictly: no "." or ".."
// segment, and each decoded segment encodes and decodes to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>
#include <vector>

#include "web/basic_login.h"
#include "web/connection_kind.h"
#include "web/http_request_reader.h"
#include "web/request_target.h"
#include "web/url_encoding.h"

namespace {

using velmor::web::HttpReadResult;
using velmor::web::HttpRefusal;
using velmor::web::HttpRequest;
using velmor::web::HttpRequestReader;

std::vector<HttpReadResult> Read(std::string_view bytes, std::size_t receive) {
  HttpRequestReader reader;
  std::vector<HttpReadResult> results;
  for (std::size_t at = 0; at < bytes.size(); at += receive) {
    reader.Feed(bytes.substr(at, receive));
    while (std::optional<HttpReadResult> result = reader.Next()) results.push_back(std::move(*result));
  }
  return results;
}

bool Same(const HttpReadResult& a, const HttpReadResult& b) {
  if (a.index() != b.index()) return false;
  if (const auto* x = std::get_if<HttpRefusal>(&a)) {
    const auto& y = std::get<HttpRefusal>(b);
    return x->status == y.status && x->closeConnection == y.closeConnection;
  }
  const auto& x = std::get<HttpRequest>(a);
  const auto& y = std::get<HttpRequest>(b);
  return x.method == y.method && x.target == y.target && x.versionMajor == y.versionMajor &&
         x.versionMinor == y.versionMinor && x.keepAlive == y.keepAlive && x.headers.host == y.headers.host &&
         x.headers.authorization == y.headers.authorization && x.headers.range == y.headers.range &&
         x.headers.connection == y.headers.connection;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t receive = data[0] % 64 + 1;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  (void)velmor::web::ClassifyConnection(bytes);

  const std::vector<HttpReadResult> whole = Read(bytes, bytes.size() + 1);
  const std::vector<HttpReadResult> split = Read(bytes, receive);
  if (whole.size() != split.size()) std::abort();
  for (std::size_t i = 0; i < whole.size(); ++i) {
    if (!Same(whole[i], split[i])) std::abort();
    const auto* request = std::get_if<HttpRequest>(&whole[i]);
    if (!request) continue;
    (void)velmor::web::ReadBasicCredentials(request->headers.authorization);
    const auto target = velmor::web::ParseRequestTarget(request->target);
    if (!target) continue;
    for (const std::u16string& segment : target->segments) {
      if (segment == u"." || segment == u"..") std::abort();
      if (velmor::web::DecodeUrlComponent(velmor::web::PercentEncode(segment), false) != segment) std::abort();
    }
  }
  return 0;
}
