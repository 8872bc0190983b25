#include "server/web_connection.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "app/connection_history.h"
#include "platform/read_only_file.h"
#include "platform/text.h"
#include "server/server.h"
#include "server/web_front.h"
#include "web/basic_login.h"
#include "web/byte_range.h"
#include "web/download_name.h"
#include "web/front_routes.h"
#include "web/opds_feeds.h"
#include "web/request_target.h"

namespace velmor::server {
namespace {

// Search results on one page: enough to find anything, and few enough that
// a search of a large library answers at once.
constexpr std::size_t kSearchLimit = 200;
// What a browser is told to wait before asking again while the catalog is
// being read or the export worker is full.
constexpr std::string_view kRetryAfterSeconds = "5";

std::string ContentSecurityPolicy() {
  // Nothing but the pages' own stylesheet: no script, no frame, no other
  // origin; forms only to the front itself.
  return "default-src 'none'; style-src " + web::StyleHash() +
         "; img-src 'self'; form-action 'self'; frame-ancestors 'none'; base-uri 'none'";
}

// The feeds are data, not pages: nothing in them may load or run anything
// when a browser opens one.
constexpr std::string_view kFeedSecurityPolicy = "default-src 'none'; frame-ancestors 'none'; base-uri 'none'";

// The OpenSearch description names no library item, and reader apps fetch it
// without the password they send with the feeds: it is served to anyone.
bool AsksForSearchDescription(const web::HttpRequest& request) {
  const std::optional<web::RequestTarget> target = web::ParseRequestTarget(request.target);
  if (!target) return false;
  const web::Route route = web::ParseRoute(*target);
  return route.kind == web::RouteKind::kOpds &&
         web::ParseOpdsRoute(route.opdsSegments, *target).kind == web::OpdsRoute::Kind::kSearchDescription;
}

std::int64_t UnixSecondsNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

WebConnection::WebConnection(Server& server, Host& host) : server_(server), host_(host) {}

WebConnection::~WebConnection() = default;

void WebConnection::OnReceived(std::string_view bytes) {
  reader_.Feed(bytes);
  AnswerNext();
}

void WebConnection::OnAllSent() {
  if (streaming_) SendMore();
}

void WebConnection::AnswerNext() {
  // One request per call: Finished reads the next one on a later turn.
  if (!answering_ && !closing_) {
    std::optional<web::HttpReadResult> next = reader_.Next();
    if (!next) {
      // A reader that stopped on a request asking to close has answered it.
      if (reader_.Stopped()) {
        closing_ = true;
        host_.CloseAfterSent();
      } else {
        host_.WantRequest();
      }
      return;
    }
    if (const auto* refusal = std::get_if<web::HttpRefusal>(&*next)) {
      language_ = web::PageLanguage::kJapanese;
      web::HeaderList extra;
      if (refusal->status == 405) extra.emplace_back("Allow", std::string(web::kAllowedMethods));
      answering_ = true;
      closeAfterAnswer_ = refusal->closeConnection;
      SendPage(nullptr, refusal->status, web::RenderMessagePage(refusal->status, language_), std::move(extra),
               refusal->closeConnection);
      return Finished();
    }
    answering_ = true;
    const web::HttpRequest& request = std::get<web::HttpRequest>(*next);
    closeAfterAnswer_ = !request.keepAlive;
    Answer(request);
  }
}

void WebConnection::Answer(const web::HttpRequest& request) {
  language_ = web::PreferredLanguage(request.headers.acceptLanguage);
  if (AsksForSearchDescription(request)) {
    SendFeed(&request, web::kOpenSearchType, web::RenderOpenSearchDescription(FeedContext(request)));
    return Finished();
  }
  const std::u16string peer = host_.PeerAddress();
  const web::LoginDecision login = web::DecideLogin(request.headers.authorization, server_.Password(), peer,
                                                    host_.Now(), server_.Web().FailedLogins());
  if (login.verdict == web::LoginDecision::Verdict::kChallenge) {
    SendPage(&request, 401, web::RenderMessagePage(401, language_), {{"WWW-Authenticate", web::BasicChallenge()}});
    return Finished();
  }
  if (login.verdict == web::LoginDecision::Verdict::kRefused) {
    SendPage(&request, 429, web::RenderMessagePage(429, language_),
             {{"Retry-After", std::to_string(login.retryAfter.count())}});
    return Finished();
  }
  if (server_.Web().Index(host_.Now())) return AnswerWithIndex(request);
  // The first catalog is still being read: the request waits for it.
  server_.Web().WhenIndexed([self = std::weak_ptr<WebConnection*>(self_), request] {
    if (const std::shared_ptr<WebConnection*> me = self.lock()) (*me)->AnswerWithIndex(request);
  });
}

void WebConnection::AnswerWithIndex(const web::HttpRequest& request) {
  const std::shared_ptr<const web::LibraryIndex> index = server_.Web().Index(host_.Now());
  if (!index) {
    SendPage(&request, 503, web::RenderMessagePage(503, language_), {{"Retry-After", std::string(kRetryAfterSeconds)}});
    return Finished();
  }
  const std::optional<web::RequestTarget> target = web::ParseRequestTarget(request.target);
  if (!target) {
    SendPage(&request, 400, web::RenderMessagePage(400, language_));
    return Finished();
  }
  const web::Route route = web::ParseRoute(*target);
  // Many browsers asking for the same page at once (a bookmark opened in an
  // office) get one rendering of it: the loop stays free for everyone else.
  const bool catalogPage = route.kind == web::RouteKind::kHome || route.kind == web::RouteKind::kRoot ||
                           route.kind == web::RouteKind::kArchive || route.kind == web::RouteKind::kCabinet ||
                           route.kind == web::RouteKind::kSearch;
  std::string cacheKey;
  if (catalogPage) {
    cacheKey = std::to_string(static_cast<int>(route.kind)) + '\n' + route.key + '\n' + platform::ToUtf8(route.query) +
               '\n' + (language_ == web::PageLanguage::kEnglish ? "en" : "ja") + '\n' +
               request.headers.host.value_or("");
    if (const std::shared_ptr<const std::string> kept = server_.Web().KeptPage(*index, cacheKey)) {
      return SendCatalogPage(request, *kept);
    }
  }
  std::optional<std::string> page;
  switch (route.kind) {
    case web::RouteKind::kHome: {
      // The catalog's address as this browser reached the front: the one
      // to give a reader app on the same network.
      const std::string origin = web::OriginFromHost(request.headers.host);
      page = web::RenderHomePage(*index, language_,
                                 origin.empty() ? std::nullopt : std::optional<std::string_view>(request.headers.host));
      break;
    }
    case web::RouteKind::kRoot:
      if (const web::IndexedRoot* root = index->FindRoot(route.key))
        page = web::RenderRootPage(*index, *root, language_);
      break;
    case web::RouteKind::kArchive:
      if (const web::IndexedArchive* archive = index->FindArchive(route.key)) {
        page = web::RenderArchivePage(*index, *archive, language_);
      }
      break;
    case web::RouteKind::kCabinet:
      if (const web::IndexedCabinet* cabinet = index->FindCabinet(route.key)) {
        page = web::RenderCabinetPage(*index, *cabinet, language_);
      }
      break;
    case web::RouteKind::kSearch:
      page = web::RenderSearchPage(*index, route.query, index->Search(route.query, kSearchLimit), language_);
      break;
    case web::RouteKind::kDownload:
      if (const web::IndexedBinder* binder = index->FindBinder(route.key); binder != nullptr && binder->pageCount > 0) {
        // The binder is copied: the kept catalog may be replaced while the
        // combine runs.
        return AnswerDownload(request, *binder);
      }
      break;
    case web::RouteKind::kOpds:
      return AnswerFeed(request, *index, web::ParseOpdsRoute(route.opdsSegments, *target));
    case web::RouteKind::kNotFound:
      break;
  }
  if (!page) {
    SendPage(&request, 404, web::RenderMessagePage(404, language_));
    return Finished();
  }
  auto rendered = std::make_shared<const std::string>(std::move(*page));
  if (catalogPage) server_.Web().KeepPage(*index, std::move(cacheKey), rendered);
  SendCatalogPage(request, *rendered);
}

void WebConnection::SendCatalogPage(const web::HttpRequest& request, std::string_view page) {
  // A page of the catalog is what a client's catalog is: the history shows
  // it the same way.
  if (request.method == web::HttpMethod::kGet) server_.AddHistoryRow(host_.PeerAddress(), app::kHistoryCatalogSent);
  SendPage(&request, 200, page, {{"Vary", "Accept-Language, Authorization"}});
  Finished();
}

void WebConnection::AnswerFeed(const web::HttpRequest& request, const web::LibraryIndex& index,
                               const web::OpdsRoute& route) {
  std::optional<web::OpdsDocument> document = web::RenderOpds(index, route, FeedContext(request));
  if (!document) {
    SendPage(&request, 404, web::RenderMessagePage(404, language_));
    return Finished();
  }
  // A reader's walk through the feeds is a catalog sent, as a page view is.
  if (request.method == web::HttpMethod::kGet) server_.AddHistoryRow(host_.PeerAddress(), app::kHistoryCatalogSent);
  SendFeed(&request, document->contentType, std::move(document->body));
  Finished();
}

web::OpdsContext WebConnection::FeedContext(const web::HttpRequest& request) const {
  return {web::OriginFromHost(request.headers.host), language_, UnixSecondsNow()};
}

void WebConnection::SendFeed(const web::HttpRequest* request, std::string_view contentType, std::string body) {
  // Never compressed: identity is acceptable to every client whatever its
  // Accept-Encoding, and a feed page of fifty entries is small.
  web::ResponseHead head;
  head.status = 200;
  head.headers = {{"Content-Type", std::string(contentType)},
                  {"Content-Language", language_ == web::PageLanguage::kEnglish ? "en" : "ja"},
                  {"Content-Security-Policy", std::string(kFeedSecurityPolicy)},
                  {"Cache-Control", "no-store"},
                  // The links are made from Host, the words from Accept-Language.
                  {"Vary", "Accept-Language, Authorization, Host"}};
  web::AddCommonHeaders(head.headers);
  head.contentLength = static_cast<std::int64_t>(body.size());
  SendHead(std::move(head));
  if (request == nullptr || request->method != web::HttpMethod::kHead) host_.SendBytes(body);
}

void WebConnection::AnswerDownload(const web::HttpRequest& request, const web::IndexedBinder& binder) {
  if (web::EntityTagMatches(request.headers.ifNoneMatch, binder.entityTag)) {
    web::ResponseHead head;
    head.status = 304;
    head.headers = {{"ETag", binder.entityTag}, {"Cache-Control", "private, no-cache"}};
    web::AddCommonHeaders(head.headers);
    SendHead(std::move(head));
    return Finished();
  }
  server_.Web().FetchDownload(binder, [self = std::weak_ptr<WebConnection*>(self_), request, name = binder.name,
                                       title = binder.title](std::shared_ptr<KeptDownload> download, bool busy) {
    const std::shared_ptr<WebConnection*> me = self.lock();
    if (!me) return;
    WebConnection& connection = **me;
    if (download) return connection.ServeDownload(request, download, name, title);
    if (busy) {
      connection.SendPage(&request, 503, web::RenderMessagePage(503, connection.language_),
                          {{"Retry-After", std::string(kRetryAfterSeconds)}});
    } else {
      connection.server_.AddBinderRow(connection.host_.PeerAddress(), app::kHistorySendFailed);
      connection.SendPage(&request, 500, web::RenderMessagePage(500, connection.language_));
    }
    connection.Finished();
  });
}

void WebConnection::ServeDownload(const web::HttpRequest& request, const std::shared_ptr<KeptDownload>& download,
                                  const std::u16string& name, const std::u16string& title) {
  const std::int64_t size = download->Size();
  web::RangeAnswer range;
  if (web::RangeStillValid(request.headers.ifRange, download->EntityTag())) {
    range = web::AnswerRange(request.headers.range, size);
  }
  web::ResponseHead head;
  head.headers = {{"Content-Type", "application/pdf"},
                  // Saved under the name the pages and the URL show.
                  {"Content-Disposition", web::AttachmentDisposition(name)},
                  {"ETag", download->EntityTag()},
                  {"Accept-Ranges", "bytes"},
                  {"Cache-Control", "private, no-cache"}};
  web::AddCommonHeaders(head.headers);
  Streaming streaming{download, 0, size};
  switch (range.kind) {
    case web::RangeAnswer::Kind::kWhole:
      head.status = 200;
      break;
    case web::RangeAnswer::Kind::kPart:
      head.status = 206;
      head.headers.emplace_back("Content-Range", "bytes " + std::to_string(range.range.first) + "-" +
                                                     std::to_string(range.range.last) + "/" + std::to_string(size));
      streaming.next = range.range.first;
      streaming.end = range.range.last + 1;
      break;
    case web::RangeAnswer::Kind::kUnsatisfiable:
      head.status = 416;
      head.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
      streaming.end = 0;
      break;
  }
  head.contentLength = streaming.end - streaming.next;
  SendHead(std::move(head));
  if (request.method == web::HttpMethod::kHead || streaming.end == streaming.next) return Finished();
  // A download that begins at the start is a binder sent; the ranges a
  // viewer asks for afterwards are parts of the same.
  if (streaming.next == 0) server_.AddBinderRow(host_.PeerAddress(), title);
  streaming_ = std::move(streaming);
  SendMore();
}

void WebConnection::SendPage(const web::HttpRequest* request, int status, std::string_view body, web::HeaderList extra,
                             bool close) {
  web::ResponseHead head;
  head.status = status;
  head.headers = {{"Content-Type", "text/html; charset=utf-8"},
                  {"Content-Language", language_ == web::PageLanguage::kEnglish ? "en" : "ja"},
                  {"Content-Security-Policy", ContentSecurityPolicy()},
                  {"Cache-Control", "no-store"}};
  web::AddCommonHeaders(head.headers);
  for (auto& header : extra) head.headers.push_back(std::move(header));
  head.contentLength = static_cast<std::int64_t>(body.size());
  head.closeConnection = close;
  SendHead(std::move(head));
  if (request == nullptr || request->method != web::HttpMethod::kHead) host_.SendBytes(body);
}

void WebConnection::SendHead(web::ResponseHead head) {
  head.closeConnection = head.closeConnection || closeAfterAnswer_;
  host_.SendBytes(web::FormatResponseHead(head, std::chrono::system_clock::now()));
}

void WebConnection::SendMore() {
  if (!streaming_ || morePosted_) return;
  std::size_t sentThisTurn = 0;
  while (streaming_->next < streaming_->end && host_.AllSent()) {
    if (sentThisTurn >= kDownloadTurnBytes) {
      // The others get the loop; this download goes on after them.
      morePosted_ = true;
      host_.Post([self = std::weak_ptr<WebConnection*>(self_)] {
        if (const std::shared_ptr<WebConnection*> me = self.lock()) {
          (*me)->morePosted_ = false;
          (*me)->SendMore();
        }
      });
      return;
    }
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::int64_t>(kDownloadChunk, streaming_->end - streaming_->next));
    chunk_.resize(kDownloadChunk);
    const std::optional<std::size_t> read = streaming_->download->File().ReadAt(streaming_->next, chunk_.data(), want);
    if (!read || *read == 0) {
      // The answer's length is promised: a file that cannot give it ends the
      // connection, so that the browser sees a broken download, not a short one.
      server_.ReportError(host_.PeerAddress(), app::kErrorTransferFileNotRead);
      streaming_.reset();
      closing_ = true;
      answering_ = false;
      host_.CloseAfterSent();
      return;
    }
    streaming_->next += static_cast<std::int64_t>(*read);
    sentThisTurn += *read;
    host_.SendBytes(std::string_view(chunk_.data(), *read));
  }
  if (streaming_->next >= streaming_->end) {
    streaming_.reset();
    Finished();
  }
}

void WebConnection::Finished() {
  answering_ = false;
  if (closeAfterAnswer_) {
    closing_ = true;
    host_.CloseAfterSent();
    return;
  }
  // Called from inside an answer: the next request is read on the loop's
  // next turn, never inside this one.
  host_.Post([self = std::weak_ptr<WebConnection*>(self_)] {
    if (const std::shared_ptr<WebConnection*> me = self.lock()) (*me)->AnswerNext();
  });
}

}  // namespace velmor::server
