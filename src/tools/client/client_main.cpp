// velmor-client: a command-line client of the server, for checking a server,
// listing a catalog and downloading binders.
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/text.h"
#include "protocol/velmor_protocol.h"
#include "tools/client/catalog_tree.h"
#include "tools/client/wire_client.h"
#include "tools/command_line.h"
#include "tools/password_prompt.h"

namespace {

using namespace velmor;
using client::ClientError;
using client::WireClient;

// Takes UTF-16, so callers pass command-line text, which is UTF-8, through FromUtf8 first. The
// result is what goes on the wire, and it can be compared byte for byte with what the server sent.
std::string Wire(const std::u16string& text) { return platform::WideToAnsi(text).bytes; }
// Server text for the terminal: decoded, with control characters escaped.
std::string Local(std::string_view wire) { return ToPrintableUtf8(platform::AnsiToWide(wire)); }

// A catalog far larger than any library's; a server that goes on beyond it is
// broken or hostile, and the client stops rather than fill its memory.
constexpr std::size_t kMaxCatalogBytes = std::size_t{64} << 20;

// The decimal number that follows word at the start of reply, or std::nullopt
// when reply is not word followed by digits only (with a leading minus sign
// when allowNegative) in the 32-bit range in which the server writes it.
std::optional<std::int32_t> NumberAfter(std::string_view reply, std::string_view word, bool allowNegative) {
  if (!reply.starts_with(word)) return std::nullopt;
  const std::string_view digits = reply.substr(word.size());
  // std::from_chars reads a minus sign by itself, so it is refused here unless the caller allows
  // it. It takes neither a leading space nor a plus sign, so " 12" and "+12" fail below.
  if (digits.empty() || (digits[0] == '-' && !allowNegative)) return std::nullopt;
  std::int32_t number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // Both tests are needed: 2147483648 sets the error because it is beyond 32 bits, while "12x"
  // parses as 12 without error and is caught only because end stops before the x.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return number;
}

// For the steps where silence is a failure. Catalog's loop and Download's check of an empty file
// call Reply themselves, because there a missing answer has a meaning of its own.
std::string RequireReply(WireClient& connection) {
  std::optional<std::string> reply = connection.Reply();
  if (!reply) throw ClientError("no answer from the server in time");
  return *reply;
}

// As the portable client does: the server hands over its password and the
// client compares it with what the user types. The password is never shown.
int Auth(WireClient& connection) {
  connection.Send(std::string(protocol::kAuth.ascii));
  const std::string reply = RequireReply(connection);
  const std::string_view pass = protocol::kPass.ascii;
  if (!reply.starts_with(pass)) throw ClientError("unexpected answer: " + Local(reply));
  // The password follows the word directly, so a reply of the word alone means that none is set,
  // and the user is not asked.
  if (reply.size() == pass.size()) {
    std::cout << "the server answers; no password is set\n";
    return 0;
  }
  const std::optional<std::string> typed = tools::ReadPassword("password: ");
  if (!typed) throw ClientError("no password given on standard input");
  // The typed password is turned into wire bytes and compared with the rest of the reply, so the
  // server's bytes are never decoded. A mismatch throws and so ends the program with status 1.
  if (Wire(FromUtf8(*typed)) != reply.substr(pass.size()))
    throw ClientError("the password does not match the server's");
  std::cout << "the server answers; the password matches\n";
  return 0;
}

// The echo is printed but not compared with the text: a reply in time gives status 0, and its
// content is for the user to judge.
int Test(WireClient& connection, const std::string& text) {
  connection.Send(std::string(protocol::kTest.ascii) + Wire(FromUtf8(text)));
  std::cout << Local(RequireReply(connection)) << "\n";
  return 0;
}

// The catalog is pulled: after the request, one next command is sent for each frame until the end
// frame comes. All frames are collected before the tree is rendered, so a transfer that fails
// midway prints no partial tree.
int Catalog(WireClient& connection, const std::string& name) {
  connection.Send(std::string(protocol::kGet.ascii) + Wire(FromUtf8(name)));
  // The scan's own replies come first; the request's answer ends them.
  connection.SkipPast(protocol::FormatReplyFrameAscii(protocol::kReplyCatalogStart));
  const std::string catalogEnd = protocol::FormatReplyFrameAscii(protocol::kReplyCatalogEnd);
  std::vector<std::u16string> frames;
  std::size_t catalogBytes = 0;
  for (;;) {
    connection.Send(std::string(protocol::kNextCommand.ascii));
    std::optional<std::string> frame = connection.Reply();
    // Silence before the first frame means that the server has nothing to list; after it, the
    // catalog was cut short. The two cases get different messages.
    if (!frame) {
      if (frames.empty()) {
        throw ClientError("the server has nothing to list: the library application is not installed there");
      }
      throw ClientError("the server stopped answering in the middle of the catalog");
    }
    // Counted and checked before the frame is decoded and stored, so the frame that crosses the
    // 67,108,864 bytes is not kept.
    catalogBytes += frame->size();
    if (catalogBytes > kMaxCatalogBytes) throw ClientError("the server sends a catalog without end; stopped");
    frames.push_back(platform::AnsiToWide(*frame));
    // The end frame is stored before the loop stops, so frames holds at least one entry from here
    // on.
    if (*frame == catalogEnd) break;
  }
  // A single frame can only be the end frame, which means that the catalog ended before anything
  // was listed.
  if (frames.size() == 1) {
    std::cout << "(the catalog is empty: no library folder, or the library's settings file is missing)\n";
  }
  for (const std::u16string& line : client::RenderCatalog(frames)) std::cout << ToPrintableUtf8(line) << "\n";
  return 0;
}

// Expects done to be between 0 and total; a larger done would make the count of dots negative.
// Download keeps to this by refusing chunks that pass the announced length.
void ShowProgress(long long done, long long total) {
  // Asked once, at the first call. When standard error goes to a file or a pipe, no bar is drawn,
  // which keeps the carriage returns out of it.
  static bool terminal = ::isatty(STDERR_FILENO) != 0;
  if (!terminal || total <= 0) return;
  const int width = 40;
  // Multiplies before dividing, so that the integer division keeps the share: 4096 of 10000 bytes
  // fills 16 of the 40 places and shows 40%.
  const int filled = static_cast<int>(done * width / total);
  std::fprintf(stderr, "\r[%s%s] %3lld%% %lld/%lld bytes", std::string(static_cast<std::size_t>(filled), '#').c_str(),
               std::string(static_cast<std::size_t>(width - filled), '.').c_str(), done * 100 / total, done, total);
  if (done == total) std::fputc('\n', stderr);
  std::fflush(stderr);
}

// A negative length is no valid answer here, so the result lies between 0 and 2147483647. It is
// widened so that Download can add up its byte counts without overflow.
long long ParseAnnounce(const std::string& reply, const std::string& word) {
  const std::optional<std::int32_t> length = NumberAfter(reply, word, false);
  if (!length) throw ClientError("unexpected answer to the request: " + Local(reply));
  return *length;
}

// Each step is asked for with a NEXT: one for a chunk's size, one for its bytes, and a last one
// for the end word. The bytes go to a ".part" file that takes its final name only when the whole
// transfer has succeeded.
int Download(WireClient& connection, long long id, const std::string& name, std::string output, bool mVariant) {
  // The name follows the id in the request without a separator, so the id must fill exactly five
  // characters: 7 is sent as "00007" and -7 as "-0007". Both limits fit as well, as "99999" and
  // "-9999".
  if (id < -9999 || id > 99999) throw ClientError("a binder id must fit five characters (-9999 to 99999)");
  char field[8];
  std::snprintf(field, sizeof field, "%05lld", id);
  const std::string word(mVariant ? protocol::kMSendPdf.ascii : protocol::kSendPdf.ascii);
  const std::string next(protocol::kNext.ascii);
  const std::string_view endWord = mVariant ? protocol::kMEndPdf.ascii : protocol::kEndPdf.ascii;
  connection.Send(std::string(mVariant ? protocol::kMPdf.ascii : protocol::kPdf.ascii) + field + Wire(FromUtf8(name)));
  const long long length = ParseAnnounce(RequireReply(connection), word);
  if (length == 0) {
    // An empty file is announced the same way; its first NEXT answers the end word.
    connection.Send(next);
    const std::optional<std::string> end = connection.Reply();
    // Silence and any other answer both count as failure. When the end word does come, it has been
    // consumed here, so the check after the loop is skipped for length 0 and an empty file is
    // written.
    if (!end || *end != endWord) {
      throw ClientError(
          "the server could not make the binder's PDF (no such binder, or its pages could not be combined)");
    }
  }
  // The id stands here without padding: binder 7 becomes "binder-7.pdf".
  if (output.empty()) output = "binder-" + std::to_string(id) + ".pdf";
  // Opened only after the server has announced a length, so a refused request leaves no file
  // behind. It lies beside the output, which keeps the later rename within one directory.
  const std::string partial = output + ".part";
  std::ofstream file(partial, std::ios::binary | std::ios::trunc);
  if (!file) throw ClientError("cannot write " + partial);
  long long received = 0;
  try {
    while (received < length) {
      connection.Send(next);
      const std::string announce = RequireReply(connection);
      const std::optional<std::int32_t> chunk = NumberAfter(announce, protocol::kSendData.ascii, true);
      if (!chunk) throw ClientError("unexpected answer during the transfer: " + Local(announce));
      // The test for zero or less comes first, because a negative number would turn huge in the
      // cast and a zero would never advance the loop. With 8192 of 10000 bytes received, at most
      // 1808 more are accepted.
      if (*chunk <= 0 || static_cast<std::size_t>(*chunk) > protocol::kChunkSize || received + *chunk > length) {
        throw ClientError("the server announced a chunk that does not fit: " + Local(announce));
      }
      connection.Send(next);
      const std::string bytes = connection.Exactly(static_cast<std::size_t>(*chunk));
      // A failed write is not tested here: the stream keeps its failed state, and the test after
      // close finds it.
      file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      received += *chunk;
      ShowProgress(received, length);
    }
    if (length > 0) {
      connection.Send(next);
      const std::string end = RequireReply(connection);
      if (end != endWord) throw ClientError("the transfer did not end as announced: " + Local(end));
    }
    // Closing writes out what is still buffered, so the stream is tested only afterwards. This
    // stands inside the try block so that a failure here also removes the partial file.
    file.close();
    if (!file) throw ClientError("cannot write " + partial);
  } catch (...) {
    // Closed before it is removed, then the same exception goes on to main, which prints it.
    file.close();
    std::remove(partial.c_str());
    throw;
  }
  // On POSIX, rename replaces an existing file of that name, so an earlier download stays
  // untouched until the new one is complete.
  if (std::rename(partial.c_str(), output.c_str()) != 0) {
    std::remove(partial.c_str());
    throw ClientError("cannot put the download in place as " + output + ": " + std::strerror(errno));
  }
  std::cout << output << " (" << length << " bytes)\n";
  return 0;
}

// What the command line asks for.
struct Request {
  enum class Command { Auth, Test, Catalog, Download } command = Command::Auth;
  std::string host = "127.0.0.1";
  // Wider than a port needs, so that the range check sees a number such as 70000 as typed before
  // Run narrows it to 16 bits.
  long port = 50080;
  long timeoutSeconds = 30;
  std::string text;    // test
  std::string name;    // catalog, download
  long long id = 0;    // download
  std::string output;  // download
  bool mVariant = false;
};

// Options and callbacks keep references to request, so it must outlive the parsing. The defaults
// shown in the help are read from request here, so they must be set before this call.
void DescribeCommandLine(CLI::App& app, Request& request) {
  app.add_option("--host", request.host, "the server's address")->capture_default_str();
  app.add_option("--port", request.port, "the server's TCP port")->check(CLI::Range(1, 65535))->capture_default_str();
  app.add_option("--timeout", request.timeoutSeconds, "seconds to wait for each answer")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();
  // With no subcommand the parsing fails, so command is always set by one of the callbacks before
  // Run reads it.
  app.require_subcommand(1);
  app.add_subcommand("auth",
                     "check that the server answers and that the password typed (or given on standard input) is its "
                     "password")
      ->callback([&request] { request.command = Request::Command::Auth; });
  CLI::App* test = app.add_subcommand("test", "the server echoes TEXT");
  test->add_option("TEXT", request.text, "the text to echo")->required();
  test->callback([&request] { request.command = Request::Command::Test; });
  CLI::App* catalog = app.add_subcommand(
      "catalog", "scan the library and print its catalog as a tree; the server keeps it under NAME for downloads");
  catalog->add_option("NAME", request.name, "the catalog's name")->required();
  catalog->callback([&request] { request.command = Request::Command::Catalog; });
  CLI::App* download = app.add_subcommand("download", "download binder ID of catalog NAME as one PDF");
  // Only the number's form is checked while parsing; Download checks the range, so an id out of
  // range ends with status 1, not 2.
  download->add_option("ID", request.id, "the binder's id (-9999 to 99999)")->required();
  download->add_option("NAME", request.name, "the catalog's name")->required();
  download->add_option("-o", request.output, "the file to write (default binder-ID.pdf)");
  download->add_flag("--m", request.mVariant, "use the Mpdf request");
  download->callback([&request] { request.command = Request::Command::Download; });
}

int Run(const Request& request) {
  // The cast loses nothing, because the option's check has limited the port to 1 to 65535. The
  // connection serves one command and closes when Run returns or throws.
  WireClient connection(request.host, static_cast<std::uint16_t>(request.port),
                        std::chrono::seconds(request.timeoutSeconds));
  switch (request.command) {
    case Request::Command::Auth:
      return Auth(connection);
    case Request::Command::Test:
      return Test(connection, request.text);
    case Request::Command::Catalog:
      return Catalog(connection, request.name);
    case Request::Command::Download:
      return Download(connection, request.id, request.name, request.output, request.mVariant);
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app("A command-line client of the server: check a server, list a catalog, download a binder.",
               "velmor-client");
  tools::SetUpCommandLine(app);
  Request request;
  DescribeCommandLine(app, request);
  // Help, version and mistakes end here, before any connection is made. Status 2 marks a mistake
  // on the command line, while failures at run time give 1.
  if (const std::optional<int> status = tools::ParseCommandLine(app, argc, argv)) return *status;
  try {
    return Run(request);
  } catch (const ClientError& error) {
    std::cerr << "velmor-client: " << error.what() << "\n";
    return 1;
  } catch (const std::exception& error) {
    // Whatever else goes wrong (memory, the output stream) ends with a word,
    // not with an abort.
    std::cerr << "velmor-client: " << error.what() << "\n";
    return 1;
  }
}
