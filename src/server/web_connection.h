// One browser connection on the server's port, from its first request to
// its close: reads the requests, checks the login, answers pages from the
// front's kept catalog and streams downloads from its kept combined files.
// Requests are answered one at a time, in order; the next is read only once
// the answer before it has been handed over whole, so a browser that asks
// without reading waits instead of filling memory. Runs on the loop thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/steady_time.h"
#include "web/front_pages.h"
#include "web/http_request_reader.h"
#include "web/http_response.h"

namespace velmor::web {
class LibraryIndex;
struct IndexedBinder;
struct OpdsContext;
struct OpdsRoute;
}  // namespace velmor::web

namespace velmor::server {

class KeptDownload;
class Server;

// The most a download reads from its file at once.
inline constexpr std::size_t kDownloadChunk = 256 * 1024;
// What one turn of the loop hands to one download's socket at most, so that
// a fast download leaves the loop to the others in between.
inline constexpr std::size_t kDownloadTurnBytes = 4 * 1024 * 1024;

class WebConnection {
 public:
  // What the connection needs of the loop's connection around it.
  class Host {
   public:
    virtual ~Host() = default;
    // Sends the bytes after what was sent before (not paced).
    virtual void SendBytes(std::string_view bytes) = 0;
    // Everything sent has gone to the socket.
    virtual bool AllSent() const = 0;
    // Closes once what was sent has gone out.
    virtual void CloseAfterSent() = 0;
    // The connection may be read for the next request (ReadyForRequest).
    virtual void WantRequest() = 0;
    virtual std::u16string PeerAddress() const = 0;
    virtual SteadyTime Now() const = 0;
    // Runs fn on the loop thread later; dropped once the connection has gone.
    virtual void Post(std::function<void()> fn) = 0;
  };

  WebConnection(Server& server, Host& host);
  ~WebConnection();
  WebConnection(const WebConnection&) = delete;
  WebConnection& operator=(const WebConnection&) = delete;

  // What a receive brought.
  void OnReceived(std::string_view bytes);
  // Everything sent has left: a download goes on.
  void OnAllSent();

  // A request is being answered (its catalog or its combined binder awaited,
  // or its download still streaming).
  bool Busy() const { return answering_; }
  // The connection is to be read: no request is being answered, and the
  // connection has not refused or ended its last.
  bool ReadyForRequest() const { return !answering_ && !closing_ && !reader_.Stopped(); }

 private:
  // Reads the next request out of what was received, if no answer is under way.
  void AnswerNext();
  void Answer(const web::HttpRequest& request);
  void AnswerWithIndex(const web::HttpRequest& request);
  void AnswerDownload(const web::HttpRequest& request, const web::IndexedBinder& binder);
  // A catalog feed, or 404 when the route names nothing.
  void AnswerFeed(const web::HttpRequest& request, const web::LibraryIndex& index, const web::OpdsRoute& route);
  // The request's origin (from Host), language and the time, for the feeds.
  web::OpdsContext FeedContext(const web::HttpRequest& request) const;
  // name: what the file is saved as; title: the history row's.
  void ServeDownload(const web::HttpRequest& request, const std::shared_ptr<KeptDownload>& download,
                     const std::u16string& name, const std::u16string& title);
  // A page of the front (text/html) or an error page with its status.
  void SendPage(const web::HttpRequest* request, int status, std::string_view body, web::HeaderList extra = {},
                bool close = false);
  // A page of the library (200), with its history row.
  void SendCatalogPage(const web::HttpRequest& request, std::string_view page);
  // A feed or the search description (XML) with its media type.
  void SendFeed(const web::HttpRequest* request, std::string_view contentType, std::string body);
  void SendHead(web::ResponseHead head);
  // Streams what is left of the download while the socket takes it.
  void SendMore();
  // The answer has been handed over whole: the next request may be read.
  void Finished();

  Server& server_;
  Host& host_;
  web::HttpRequestReader reader_;
  bool answering_ = false;
  bool closing_ = false;           // the last answer is under way; the connection then closes
  bool closeAfterAnswer_ = false;  // the request being answered asked to close
  web::PageLanguage language_ = web::PageLanguage::kJapanese;  // of the request being answered

  struct Streaming {
    std::shared_ptr<KeptDownload> download;
    std::int64_t next = 0;  // the next byte to send
    std::int64_t end = 0;   // one past the last
  };
  std::optional<Streaming> streaming_;
  std::vector<char> chunk_;
  bool morePosted_ = false;

  // Callbacks from the front hold this weakly: they find the connection gone.
  std::shared_ptr<WebConnection*> self_ = std::make_shared<WebConnection*>(this);
};

}  // namespace velmor::server
