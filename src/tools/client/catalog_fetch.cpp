#include "tools/client/catalog_fetch.h"

#include <algorithm>

#include "protocol/velmor_protocol.h"
#include "tools/client/frame_splitter.h"

namespace velmor::tools::client {
namespace {

using Outcome = WireClient::Outcome;

// Hands what has arrived to the splitter.
void FeedArrived(WireClient& connection, FrameSplitter& splitter) {
  splitter.Feed(connection.Unread());
  connection.Take(connection.Unread().size());
}

bool IsCode(const std::string& frame, int code) { return frame == protocol::FormatReplyFrameAscii(code); }

// The frames that the scan sends as it goes come before the request's answer,
// the catalog's start; the same frames come again, one per "NEXTCMD", so
// these are dropped. The scan takes as long as the library is large: the
// whole of it must come within the answer's time.
void SkipScan(WireClient& connection, FrameSplitter& splitter) {
  const WireClient::Clock::time_point deadline = connection.AnswerDeadline();
  for (;;) {
    switch (connection.ReceiveMore(deadline)) {
      case Outcome::kTimedOut:
        throw ClientError("no complete answer from the server in time");
      case Outcome::kClosed:
        throw ClientError("the server closed the connection before its answer was complete");
      default:
        break;
    }
    FeedArrived(connection, splitter);
    const std::vector<std::string> frames = splitter.TakeFrames();
    for (std::size_t i = 0; i < frames.size(); ++i) {
      if (!IsCode(frames[i], protocol::kReplyCatalogStart)) continue;
      // Nothing more comes until the client asks for it.
      if (i + 1 < frames.size() || !splitter.Held().empty()) {
        std::string unasked;
        for (std::size_t k = i + 1; k < frames.size(); ++k) unasked += frames[k];
        throw ClientError("the server sends what was not asked for: " +
                          ShownBytes(unasked + std::string(splitter.Held())));
      }
      return;
    }
  }
}

}  // namespace

std::vector<std::string> FetchCatalog(WireClient& connection, const std::string& wireName) {
  FrameSplitter splitter(WireClient::kMaxReplyBytes);
  connection.Send(std::string(protocol::kGet.ascii) + wireName);
  SkipScan(connection, splitter);

  // One "NEXTCMD" is under way at a time, and the next one goes as soon as
  // the head of the answer has come: the server has taken the command then,
  // so no two ever reach it in one receive. A frame's payload ends where the
  // next answer begins; the end frame has none.
  const std::string nextCommand(protocol::kNextCommand.ascii);
  const std::size_t headsBefore = splitter.Heads();
  std::size_t asked = headsBefore;
  WireClient::Clock::time_point deadline;
  const auto ask = [&] {
    connection.Send(nextCommand);
    ++asked;
    deadline = connection.AnswerDeadline();
  };
  ask();
  std::vector<std::string> frames;
  std::size_t catalogBytes = 0;
  for (;;) {
    switch (connection.ReceiveMore(deadline)) {
      case Outcome::kTimedOut:
        if (splitter.Heads() == headsBefore) {
          throw ClientError("the server has nothing to list: the library application is not installed there");
        }
        throw ClientError("the server stopped answering in the middle of the catalog");
      case Outcome::kClosed:
        throw ClientError("the server closed the connection in the middle of the catalog");
      default:
        break;
    }
    const std::size_t heads = splitter.Heads();
    FeedArrived(connection, splitter);
    std::vector<std::string> arrived = splitter.TakeFrames();
    const auto end = std::find_if(arrived.begin(), arrived.end(),
                                  [](const std::string& frame) { return IsCode(frame, protocol::kReplyCatalogEnd); });
    if (end != arrived.end() && (end + 1 != arrived.end() || !splitter.Held().empty())) {
      std::string shown;
      for (auto frame = end + 1; frame != arrived.end(); ++frame) shown += *frame;
      throw ClientError("the server sends more after the end of the catalog: " +
                        ShownBytes(shown + std::string(splitter.Held())));
    }
    if (splitter.Heads() > asked) {
      std::string shown;
      for (const std::string& frame : arrived) shown += frame;
      throw ClientError("the server sends more frames than asked for: " +
                        ShownBytes(shown + std::string(splitter.Held())));
    }
    for (std::string& frame : arrived) {
      catalogBytes += frame.size();
      if (catalogBytes > kMaxCatalogBytes) throw ClientError("the server sends a catalog without end; stopped");
      frames.push_back(std::move(frame));
    }
    if (splitter.Heads() == heads) continue;
    if (splitter.LastCode() != protocol::kReplyCatalogEnd) {
      ask();
      continue;
    }
    std::string more;
    switch (connection.AwaitClose(deadline, &more)) {
      case Outcome::kCame:
        return frames;
      case Outcome::kTimedOut:
        throw ClientError("the server did not close the connection after the end of the catalog");
      default:
        throw ClientError("the server sends more after the end of the catalog: " + ShownBytes(more));
    }
  }
}

}  // namespace velmor::tools::client
