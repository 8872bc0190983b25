// An HTTP exchange as a test client sees it over a loopback TestClient: the
// request in bytes, the answer read back (head byte by byte up to its empty
// line, then as many bytes as Content-Length says), and a login header.
#pragma once

#include <cctype>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/base64.h"
#include "platform/text.h"
#include "support/test_client.h"
#include "web/library_index.h"

namespace velmor::server::test {

struct HttpAnswer {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string Header(const std::string& name) const {
    const auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
  }
};

// std::nullopt when no whole answer came. HEAD answers and 304 have no body.
inline std::optional<HttpAnswer> ReadAnswer(velmor::test::TestClient& client, bool head = false) {
  std::string text;
  while (text.size() < 64 * 1024 && (text.size() < 4 || text.compare(text.size() - 4, 4, "\r\n\r\n") != 0)) {
    const std::string byte = client.ReceiveExactly(1);
    if (byte.empty()) return std::nullopt;
    text += byte;
  }
  if (text.rfind("HTTP/1.1 ", 0) != 0) return std::nullopt;
  HttpAnswer answer;
  answer.status = std::stoi(text.substr(9, 3));
  for (std::size_t at = text.find("\r\n") + 2; at < text.size() - 2;) {
    const std::size_t end = text.find("\r\n", at);
    const std::string line = text.substr(at, end - at);
    const std::size_t colon = line.find(':');
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    answer.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
    at = end + 2;
  }
  const auto length = answer.headers.find("content-length");
  if (!head && answer.status != 304 && length != answer.headers.end()) {
    const std::size_t size = std::stoul(length->second);
    answer.body = client.ReceiveExactly(size, std::chrono::seconds(30));
    if (answer.body.size() != size) return std::nullopt;
  }
  return answer;
}

// A request of HTTP/1.1 with Host and the extra header lines given.
inline std::string HttpRequestText(std::string_view method, std::string_view target,
                                   std::string_view extraHeaders = {}) {
  std::string request(method);
  request += " ";
  request += target;
  request += " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  request += extraHeaders;
  request += "\r\n";
  return request;
}

// The header line of an HTTP Basic login.
inline std::string BasicLogin(std::string_view userAndPassword) {
  const std::vector<std::uint8_t> bytes(userAndPassword.begin(), userAndPassword.end());
  return "Authorization: Basic " + platform::ToUtf8(app::EncodeBase64(bytes)) + "\r\n";
}

// A key of the catalog's shape, all one digit.
inline std::string Key(char fill) { return std::string(web::kKeyLength, fill); }

}  // namespace velmor::server::test
