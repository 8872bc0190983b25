#include "web/http_request_reader.h"

#include <http_parser.h>

#include <algorithm>
#include <climits>

namespace velmor::web {
namespace {

// ASCII-only case folding: header names are tokens.
bool SameName(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

std::string_view TrimBlanks(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

// The parser's state and the request it is putting together. Every callback
// of http-parser lands here; a callback that returns non-zero stops the
// parser, which is how the front's own refusals stop it too.
struct HttpRequestReader::Parser {
  http_parser parser{};
  http_parser_settings settings{};
  HttpRequest request;
  std::string field;
  std::string value;
  bool inValue = false;
  // The refusal that stopped the parser from a callback, or the 405 of a
  // request that was read to its end.
  std::optional<HttpRefusal> refusal;

  Parser() {
    http_parser_init(&parser, HTTP_REQUEST);
    parser.data = this;
    http_parser_settings_init(&settings);
    settings.on_message_begin = &OnMessageBegin;
    settings.on_url = &OnUrl;
    settings.on_header_field = &OnHeaderField;
    settings.on_header_value = &OnHeaderValue;
    settings.on_headers_complete = &OnHeadersComplete;
    settings.on_body = &OnBody;
    settings.on_message_complete = &OnMessageComplete;
  }

  static Parser& Of(http_parser* p) { return *static_cast<Parser*>(p->data); }

  static int OnMessageBegin(http_parser* p) {
    Parser& self = Of(p);
    self.request = HttpRequest{};
    self.field.clear();
    self.value.clear();
    self.inValue = false;
    self.refusal.reset();
    return 0;
  }

  static int OnUrl(http_parser* p, const char* at, std::size_t length) {
    Of(p).request.target.append(at, length);
    return 0;
  }

  static int OnHeaderField(http_parser* p, const char* at, std::size_t length) {
    Parser& self = Of(p);
    // A name after a value begins the next header: the previous one is whole.
    if (self.inValue && !self.FinishHeader()) return -1;
    self.field.append(at, length);
    return 0;
  }

  static int OnHeaderValue(http_parser* p, const char* at, std::size_t length) {
    Parser& self = Of(p);
    self.inValue = true;
    self.value.append(at, length);
    return 0;
  }

  static int OnHeadersComplete(http_parser* p) {
    Parser& self = Of(p);
    if (!self.field.empty() && !self.FinishHeader()) return -1;
    return self.Judge() ? 0 : -1;
  }

  static int OnBody(http_parser* p, const char*, std::size_t) {
    // Unreachable while Judge refuses every body; should the parser ever
    // deliver one, the request is refused rather than its body ignored.
    Of(p).refusal = HttpRefusal{413, true};
    return -1;
  }

  static int OnMessageComplete(http_parser* p) {
    // One request at a time: the parser stops here and the reader hands the
    // request out before reading any further byte.
    http_parser_pause(p, 1);
    return 0;
  }

  // Keeps the header just read if the front uses it; false (with a refusal)
  // when a header that may appear once appears again.
  bool FinishHeader() {
    struct Slot {
      std::string_view name;
      std::optional<std::string> HttpRequestHeaders::*member;
      bool list;
    };
    static constexpr Slot kSlots[] = {
        {"Host", &HttpRequestHeaders::host, false},
        {"Authorization", &HttpRequestHeaders::authorization, false},
        {"Accept-Language", &HttpRequestHeaders::acceptLanguage, true},
        {"Range", &HttpRequestHeaders::range, false},
        {"If-None-Match", &HttpRequestHeaders::ifNoneMatch, true},
        {"If-Range", &HttpRequestHeaders::ifRange, false},
        {"Accept-Encoding", &HttpRequestHeaders::acceptEncoding, true},
        {"Connection", &HttpRequestHeaders::connection, true},
    };
    bool accepted = true;
    for (const Slot& slot : kSlots) {
      if (!SameName(field, slot.name)) continue;
      std::optional<std::string>& kept = request.headers.*slot.member;
      const std::string_view text = TrimBlanks(value);
      if (!kept) {
        kept.emplace(text);
      } else if (slot.list) {
        kept->append(", ").append(text);
      } else {
        refusal = HttpRefusal{400, true};
        accepted = false;
      }
      break;
    }
    field.clear();
    value.clear();
    inValue = false;
    return accepted;
  }

  // What the front allows of a request whose head has been read; false (with
  // a refusal) stops the parser.
  bool Judge() {
    request.versionMajor = parser.http_major;
    request.versionMinor = parser.http_minor;
    request.keepAlive = http_should_keep_alive(&parser) != 0;
    if (parser.http_major != 1) {
      refusal = HttpRefusal{505, true};
      return false;
    }
    if (parser.http_minor >= 1 && !request.headers.host) {
      refusal = HttpRefusal{400, true};
      return false;
    }
    const auto method = static_cast<http_method>(parser.method);
    const bool allowed = method == HTTP_GET || method == HTTP_HEAD;
    // Without a Content-Length the parser holds ULLONG_MAX.
    const bool hasBody = (parser.flags & F_CHUNKED) != 0 || parser.uses_transfer_encoding != 0 ||
                         (parser.content_length != ULLONG_MAX && parser.content_length > 0);
    if (hasBody) {
      refusal = HttpRefusal{allowed ? 413 : 405, true};
      return false;
    }
    if (!allowed) {
      // Read to its end, so the connection may go on; a CONNECT or an
      // upgrade would have the peer speak something else next, so it ends.
      refusal = HttpRefusal{405, !request.keepAlive || parser.upgrade != 0};
      return true;
    }
    request.method = method == HTTP_HEAD ? HttpMethod::kHead : HttpMethod::kGet;
    return true;
  }

  static HttpRefusal RefusalFor(http_errno error) {
    switch (error) {
      case HPE_INVALID_METHOD:
        return {501, true};
      case HPE_HEADER_OVERFLOW:
        return {431, true};
      default:
        return {400, true};
    }
  }
};

HttpRequestReader::HttpRequestReader() : parser_(std::make_unique<Parser>()) {}

HttpRequestReader::~HttpRequestReader() = default;

void HttpRequestReader::Feed(std::string_view bytes) {
  if (stopped_) return;
  pending_.erase(0, offset_);
  offset_ = 0;
  pending_.append(bytes);
}

std::optional<HttpReadResult> HttpRequestReader::Next() {
  while (!stopped_ && offset_ < pending_.size()) {
    // The parser is never handed more than the head may still take, so a
    // head that does not end within the bound is caught at the bound, however
    // the bytes were split into receives.
    const std::size_t length = std::min(pending_.size() - offset_, kMaxRequestHead - headBytes_);
    const std::size_t read =
        http_parser_execute(&parser_->parser, &parser_->settings, pending_.data() + offset_, length);
    offset_ += read;
    headBytes_ += read;
    const auto error = static_cast<http_errno>(parser_->parser.http_errno);
    if (error == HPE_PAUSED) {
      http_parser_pause(&parser_->parser, 0);
      headBytes_ = 0;
      if (offset_ == pending_.size()) {
        pending_.clear();
        offset_ = 0;
      }
      if (parser_->refusal) {
        const HttpRefusal refusal = *parser_->refusal;
        return refusal.closeConnection ? Stop(refusal) : HttpReadResult(refusal);
      }
      HttpRequest request = std::move(parser_->request);
      if (!request.keepAlive) StopReading();
      return HttpReadResult(std::move(request));
    }
    if (error >= HPE_CB_message_begin && error <= HPE_CB_chunk_complete) {
      return Stop(parser_->refusal.value_or(HttpRefusal{400, true}));
    }
    if (error != HPE_OK) return Stop(Parser::RefusalFor(error));
    if (headBytes_ >= kMaxRequestHead) return Stop({431, true});
    // The parser takes every byte it is given unless it stops; should it not,
    // the request is refused rather than read again.
    if (read < length) return Stop({400, true});
  }
  if (offset_ == pending_.size()) {
    pending_.clear();
    offset_ = 0;
  }
  return std::nullopt;
}

HttpReadResult HttpRequestReader::Stop(HttpRefusal refusal) {
  StopReading();
  return refusal;
}

void HttpRequestReader::StopReading() {
  stopped_ = true;
  pending_.clear();
  pending_.shrink_to_fit();
  offset_ = 0;
}

}  // namespace velmor::web
