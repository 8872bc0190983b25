#include "tools/client/binder_download.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "platform/ascii.h"
#include "protocol/velmor_protocol.h"

namespace velmor::tools::client {
namespace {

using Outcome = WireClient::Outcome;

// The server writes the length as a 32-bit signed number: ten digits at most.
constexpr std::size_t kMaxLengthDigits = 10;

std::optional<std::int32_t> LengthOf(const std::string& digits) {
  if (digits.empty() || digits.size() > kMaxLengthDigits) return std::nullopt;
  const long long value = std::stoll(digits);
  if (value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

void AskNext(WireClient& connection) { connection.Send(std::string(protocol::kNext.ascii)); }

[[noreturn]] void Unexpected(std::string_view what, const std::string& got) {
  throw ClientError(std::string(what) + ShownBytes(got));
}

// Reads the answer to the request, the word and the file's length, and sends
// the first "NEXT". Nothing marks the end of the length but the next answer:
// so "NEXT" goes as soon as the length has begun and every digit at hand has
// been taken, and the length ends where the answer to it begins. The server
// has taken the request by then, so "NEXT" reaches it as a command of its own.
std::int32_t ReadLengthAndAskNext(WireClient& connection, std::string_view word) {
  WireClient::Clock::time_point deadline = connection.AnswerDeadline();
  std::string got;
  switch (connection.Expect(word, deadline, &got)) {
    case Outcome::kDiffers:
      Unexpected("unexpected answer to the request: ", got);
    case Outcome::kClosed:
      throw ClientError("the server closed the connection");
    case Outcome::kTimedOut:
      throw ClientError("no answer from the server in time");
    case Outcome::kCame:
      break;
  }
  std::string digits;
  bool asked = false;
  for (;;) {
    const std::string_view unread = connection.Unread();
    const auto n = static_cast<std::size_t>(std::find_if_not(unread.begin(), unread.end(), platform::IsAsciiDigit) -
                                            unread.begin());
    digits.append(unread.substr(0, n));
    connection.Take(n);
    const bool numberEnded = n < unread.size();
    // More digits only make a length larger: one beyond the range is refused
    // at once.
    if (!LengthOf(digits) && (numberEnded || !digits.empty())) {
      Unexpected("unexpected answer to the request: ", std::string(word) + digits + connection.Glimpse());
    }
    if (numberEnded) {
      // Bytes after the length that came before "NEXT" were not asked for.
      if (!asked) Unexpected("unexpected answer to the request: ", std::string(word) + digits + connection.Glimpse());
      break;
    }
    if (!digits.empty() && !asked) {
      AskNext(connection);
      asked = true;
      deadline = connection.AnswerDeadline();
    }
    const Outcome more = connection.ReceiveMore(deadline);
    if (more == Outcome::kCame) continue;
    if (more == Outcome::kTimedOut) throw ClientError("no answer from the server in time");
    // A close ends the length; the answer to "NEXT" then finds it.
    if (!asked) throw ClientError("the server closed the connection");
    break;
  }
  return *LengthOf(digits);
}

[[noreturn]] void Stopped(Outcome outcome) {
  if (outcome == Outcome::kClosed) throw ClientError("the server closed the connection in the middle of the transfer");
  throw ClientError("the server stopped sending");
}

// The answer that must come next, exactly.
void Require(WireClient& connection, std::string_view expected, std::string_view otherwise) {
  std::string got;
  const Outcome outcome = connection.Expect(expected, connection.AnswerDeadline(), &got);
  if (outcome == Outcome::kDiffers) Unexpected(otherwise, got);
  if (outcome != Outcome::kCame) Stopped(outcome);
}

// The server speaks only when asked: bytes beyond an answer are more than it
// announced.
void RequireNothingMore(WireClient& connection, std::string_view after) {
  if (!connection.Unread().empty()) {
    Unexpected("the server sends more than it announced " + std::string(after) + ": ", connection.Glimpse());
  }
}

void CheckBinderId(long long id) {
  if (id < -9999 || id > 99999) throw ClientError("a binder id must fit five characters (-9999 to 99999)");
}

// The words of the transfer that a request is answered with.
struct TransferWords {
  std::string_view announce;
  std::string_view end;
};

TransferWords WordsFor(const BinderRequest& request) {
  if (request.mVariant) return {protocol::kMSendPdf.ascii, protocol::kMEndPdf.ascii};
  return {protocol::kSendPdf.ascii, protocol::kEndPdf.ascii};
}

// An empty file is announced as a failed export is; only the end word tells
// it apart.
void ReceiveEmptyFile(WireClient& connection, std::string_view endWord, TransferSink& sink) {
  std::string got;
  if (connection.Expect(endWord, connection.AnswerDeadline(), &got) != Outcome::kCame) {
    throw ClientError(
        "the server could not make the binder's PDF (no such binder, or its pages could not be combined)");
  }
  sink.Begin(0);
}

// One chunk of the size that the client knows must come: its announcement,
// then, after "NEXT", exactly its bytes.
void ReceiveChunk(WireClient& connection, std::size_t size, std::string* chunk) {
  Require(connection, std::string(protocol::kSendData.ascii) + std::to_string(size),
          "unexpected answer during the transfer: ");
  RequireNothingMore(connection, "after a chunk's announcement");
  AskNext(connection);
  const Outcome outcome = connection.Exactly(size, connection.AnswerDeadline(), chunk);
  if (outcome == Outcome::kClosed) throw ClientError("the server closed the connection in the middle of a chunk");
  if (outcome != Outcome::kCame) Stopped(outcome);
  RequireNothingMore(connection, "in a chunk");
}

// The chunks of a file of length bytes, each asked for with "NEXT" (the first
// one was asked for with the length), then the end word.
void ReceiveFile(WireClient& connection, std::int32_t length, std::string_view endWord, TransferSink& sink) {
  sink.Begin(length);
  std::int64_t received = 0;
  std::string chunk;
  while (received < length) {
    const auto size = static_cast<std::size_t>(std::min<std::int64_t>(protocol::kChunkSize, length - received));
    ReceiveChunk(connection, size, &chunk);
    received += static_cast<std::int64_t>(size);
    sink.Chunk(chunk, received);
    AskNext(connection);
  }
  Require(connection, endWord, "the transfer did not end as announced: ");
}

// After the end word the server closes the connection, and sends nothing else.
void AwaitCloseAfterTransfer(WireClient& connection) {
  RequireNothingMore(connection, "after the end of the transfer");
  std::string more;
  switch (connection.AwaitClose(connection.AnswerDeadline(), &more)) {
    case Outcome::kCame:
      return;
    case Outcome::kTimedOut:
      throw ClientError("the server did not close the connection after the end of the transfer");
    default:
      Unexpected("the server sends more than it announced after the end of the transfer: ", more);
  }
}

}  // namespace

void DownloadBinder(WireClient& connection, const BinderRequest& request, TransferSink& sink) {
  CheckBinderId(request.id);
  connection.Send(
      protocol::FormatBinderRequest(request.mVariant ? protocol::kMPdf : protocol::kPdf, request.id, request.wireName));
  const TransferWords words = WordsFor(request);
  const std::int32_t length = ReadLengthAndAskNext(connection, words.announce);
  if (length == 0) {
    ReceiveEmptyFile(connection, words.end, sink);
  } else {
    ReceiveFile(connection, length, words.end, sink);
  }
  AwaitCloseAfterTransfer(connection);
}

}  // namespace velmor::tools::client
