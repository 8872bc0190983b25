// The wire protocol between the server and its clients, in one place: the
// command words, the form of a binder request, the reply codes of the catalog
// and their frame, and the words of the transfer. The server's session, the
// catalog scan, the command-line client and the tests all take them from
// here, so that no side spells them again. Portable and free of
// dependencies: it is shared by programs that have nothing else in common.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

namespace velmor::protocol {

// A protocol word, ASCII only, in both forms its users need: bytes as they go
// over the wire, and UTF-16 as the session reads commands after decoding.
struct Word {
  std::string_view ascii;
  std::u16string_view wide;
};

// One spelling gives both forms ("u" "text" is a UTF-16 literal of the same text).
#define VELMOR_PROTOCOL_WORD(text) \
  ::velmor::protocol::Word { text, u"" text }

// Commands, in the order in which the session tries them: "NEXTCMD" before
// "NEXT", "Mpdf" before "pdf". A command is its word followed by its argument.
inline constexpr Word kAuth = VELMOR_PROTOCOL_WORD("Auth");            // answered by kPass + password
inline constexpr Word kTest = VELMOR_PROTOCOL_WORD("Test");            // + text; answered by kEcho + text
inline constexpr Word kGet = VELMOR_PROTOCOL_WORD("get");              // + catalog file name: scan the library
inline constexpr Word kNextCommand = VELMOR_PROTOCOL_WORD("NEXTCMD");  // the next reply of the catalog queue
inline constexpr Word kReget = VELMOR_PROTOCOL_WORD("reget");          // + catalog file name, nothing sent
inline constexpr Word kMPdf = VELMOR_PROTOCOL_WORD("Mpdf");            // + id ("%05d") + catalog file name
inline constexpr Word kPdf = VELMOR_PROTOCOL_WORD("pdf");              // the same, with the other transfer words
inline constexpr Word kNext = VELMOR_PROTOCOL_WORD("NEXT");            // the next step of a transfer
inline constexpr Word kCancelPdf = VELMOR_PROTOCOL_WORD("CANCELPDF");  // ends a transfer and the session

// The characters of the binder id after kPdf or kMPdf.
inline constexpr std::size_t kBinderIdDigits = 5;

// A binder request as the client writes it: kPdf or kMPdf, the binder id as
// "%05d" (a negative id keeps its sign within the five characters), then the
// catalog file name in the client's code page.
inline std::string FormatBinderRequest(const Word& word, long long binderId, std::string_view catalogFileName) {
  char id[24];
  std::snprintf(id, sizeof id, "%05lld", binderId);
  std::string request(word.ascii);
  request += id;
  request += catalogFileName;
  return request;
}

// A binder request as the server reads it, after its word: the id is read
// from the kBinderIdDigits characters that follow, as C's wcstol reads them
// (blanks, a sign, the digits up to the first other character; 0 without
// digits), and the catalog file name is everything after those characters.
struct BinderRequest {
  int binderId = 0;
  std::u16string_view catalogFileName;
};

inline BinderRequest ReadBinderRequest(std::u16string_view afterWord) {
  const std::u16string_view idField = afterWord.substr(0, std::min(afterWord.size(), kBinderIdDigits));
  std::size_t at = 0;
  while (at < idField.size() && (idField[at] == u' ' || (idField[at] >= u'\t' && idField[at] <= u'\r'))) ++at;
  const bool negative = at < idField.size() && idField[at] == u'-';
  if (at < idField.size() && (idField[at] == u'-' || idField[at] == u'+')) ++at;
  int id = 0;  // five characters never leave the range of int
  for (; at < idField.size() && idField[at] >= u'0' && idField[at] <= u'9'; ++at) id = id * 10 + (idField[at] - u'0');
  return {negative ? -id : id, afterWord.substr(idField.size())};
}

// Text replies to "Auth" and "Test".
inline constexpr Word kPass = VELMOR_PROTOCOL_WORD("PASS");
inline constexpr Word kEcho = VELMOR_PROTOCOL_WORD("ECHO:");

// The transfer of a binder's PDF. kSendPdf (kMSendPdf for "Mpdf") + length
// answers the request, a length of 0 when there is nothing to send; each
// chunk is announced by kSendData + its length before its bytes, and
// kEndPdf (kMEndPdf) follows the last one.
inline constexpr Word kSendPdf = VELMOR_PROTOCOL_WORD("SENDPDF");
inline constexpr Word kMSendPdf = VELMOR_PROTOCOL_WORD("MSENDPDF");
inline constexpr Word kSendData = VELMOR_PROTOCOL_WORD("SENDDATA");
inline constexpr Word kEndPdf = VELMOR_PROTOCOL_WORD("ENDPDF");
inline constexpr Word kMEndPdf = VELMOR_PROTOCOL_WORD("MENDPDF");
// The largest chunk of a transfer.
inline constexpr std::size_t kChunkSize = 4096;

#undef VELMOR_PROTOCOL_WORD

// A catalog reply is framed as kFramePrefix, the code as "%05d", then the
// payload, with no separator and no terminator.
inline constexpr Word kFramePrefix{"*JxPCMD", u"*JxPCMD"};
inline constexpr std::size_t kReplyCodeDigits = 5;

// Reply codes of the catalog, in the order a client meets them.
enum ReplyCode : int {
  kReplyCatalogStart = 1,  // queued only, always the first entry
  kReplyRoot = 101,        // payload: the root's announced name
  kReplyArchive = 201,     // payload: the archive name
  kReplyCabinet = 301,     // payload: type ("%03d"), cabinet name
  kReplyBinderName = 401,  // payload: the binder name as listed
  kReplyBinderDetails =
      402,  // payload: label type, back colour, id, position ("%03d" each), name length ("%02d"), name, title
  kReplyBinderMissing = 407,  // queued only: the binder has no settings file
  kReplyCatalogEnd = 2,       // queued only, also after an early stop
};

// Whether a reply goes to the client the moment the scan makes it, besides
// waiting in the queue for "NEXTCMD". The start, the end and a missing
// binder's reply wait in the queue only.
constexpr bool SentWhenMade(int code) {
  return code != kReplyCatalogStart && code != kReplyCatalogEnd && code != kReplyBinderMissing;
}

// The frame of a reply, as bytes (ASCII payloads only) or as UTF-16 text.
template <class Char>
std::basic_string<Char> FormatFrame(int code, std::basic_string_view<Char> payload = {}) {
  std::basic_string<Char> frame;
  if constexpr (sizeof(Char) == 1) {
    frame.assign(kFramePrefix.ascii.begin(), kFramePrefix.ascii.end());
  } else {
    frame.assign(kFramePrefix.wide.begin(), kFramePrefix.wide.end());
  }
  // The codes are small and positive: "%05d" is five digits.
  for (int place = 10000; place > 0; place /= 10) frame.push_back(static_cast<Char>(u'0' + (code / place) % 10));
  frame.append(payload);
  return frame;
}

inline std::u16string FormatReplyFrame(int code, std::u16string_view payload = {}) {
  return FormatFrame<char16_t>(code, payload);
}
inline std::string FormatReplyFrameAscii(int code) { return FormatFrame<char>(code); }

}  // namespace velmor::protocol
