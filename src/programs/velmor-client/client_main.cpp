// velmor-client: a command-line client of the server, for checking a server,
// listing a catalog and downloading binders.
#include <unistd.h>

#include <cerrno>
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
#include "tools/client/binder_download.h"
#include "tools/client/catalog_fetch.h"
#include "tools/client/catalog_tree.h"
#include "tools/client/progress_bar.h"
#include "tools/client/wire_client.h"
#include "tools/command_line.h"
#include "tools/password_prompt.h"

namespace {

using namespace velmor;
using tools::client::ClientError;
using tools::client::WireClient;

// Text as the bytes that go to the server, the opposite way to Local. Command-line and typed text
// is UTF-8, so callers pass it through FromUtf8 first.
std::string Wire(const std::u16string& text) { return platform::WideToAnsi(text).bytes; }
// Server text for the terminal: decoded, with control characters escaped.
std::string Local(std::string_view wire) { return platform::ToPrintableUtf8(platform::AnsiToWide(wire)); }

// Turns a missing reply into a ClientError, so the commands can use the text without a check of
// their own.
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
  // Everything after this prefix is the password, byte for byte.
  if (!reply.starts_with(pass)) throw ClientError("unexpected answer: " + Local(reply));
  // The prefix alone means that no password is set, so the user is not prompted.
  if (reply.size() == pass.size()) {
    std::cout << "the server answers; no password is set\n";
    return 0;
  }
  const std::optional<std::string> typed = tools::ReadPassword("password: ");
  if (!typed) throw ClientError("no password given on standard input");
  // The typed text is converted to wire bytes and compared in that form, so the server's bytes
  // need no decoding.
  if (Wire(platform::FromUtf8(*typed)) != reply.substr(pass.size()))
    throw ClientError("the password does not match the server's");
  std::cout << "the server answers; the password matches\n";
  return 0;
}

// The text follows the command word directly. The answer is printed as it comes and not compared
// with the text, so any answer in time counts as success.
int Test(WireClient& connection, const std::string& text) {
  connection.Send(std::string(protocol::kTest.ascii) + Wire(platform::FromUtf8(text)));
  std::cout << Local(RequireReply(connection)) << "\n";
  return 0;
}

int Catalog(WireClient& connection, const std::string& name) {
  std::vector<std::u16string> frames;
  for (const std::string& frame : tools::client::FetchCatalog(connection, Wire(platform::FromUtf8(name)))) {
    frames.push_back(platform::AnsiToWide(frame));
  }
  // A single frame is taken as an empty catalog. The note comes first, and the frame is still
  // rendered below.
  if (frames.size() == 1) {
    std::cout << "(the catalog is empty: no library folder, or the library's settings file is missing)\n";
  }
  for (const std::u16string& line : tools::client::RenderCatalog(frames))
    std::cout << platform::ToPrintableUtf8(line) << "\n";
  return 0;
}

// Writes the download beside its place and shows how far it has come. The
// chunks are gathered into larger writes: a write per chunk would cost the
// transfer as much as a receive.
class PartialFile final : public tools::client::TransferSink {
 public:
  explicit PartialFile(std::string path) : path_(std::move(path)) {}
  // A file still open here means that Finish did not run to its end, for instance because the
  // transfer threw, so the incomplete file is removed. After Finish it is closed and stays for the
  // rename; if Begin never ran, there is nothing to remove.
  ~PartialFile() override {
    if (file_.is_open()) {
      file_.close();
      std::remove(path_.c_str());
    }
  }

  // Must come before the first Chunk: it opens the file, emptying one left under that name, and
  // sets the total that the progress display measures against.
  void Begin(std::int32_t length) override {
    file_.open(path_, std::ios::binary | std::ios::trunc);
    if (!file_) throw ClientError("cannot write " + path_);
    length_ = length;
    gathered_.reserve(kWriteBytes);
  }
  void Chunk(std::string_view bytes, std::int64_t received) override {
    gathered_.append(bytes);
    // The buffer may pass the limit by part of a chunk: with chunks of 1000 bytes, 262 make
    // 262000, still below 262144, and the 263rd triggers the write. What remains at the end is
    // left to Finish.
    if (gathered_.size() >= kWriteBytes) Write();
    // Shows the bytes received, which may be ahead of those written.
    if (progress_) progress_->Show(received, length_);
  }
  // Closes the file whole, to be put in place.
  void Finish() {
    Write();
    file_.close();
    // One check covers the whole download: a failed write leaves the stream in its error state
    // until here, and close adds a failure to flush.
    if (!file_) {
      // The file is already closed, so the destructor would leave it behind.
      std::remove(path_.c_str());
      throw ClientError("cannot write " + path_);
    }
  }
  std::int32_t Length() const { return length_; }

 private:
  static constexpr std::size_t kWriteBytes = std::size_t{256} << 10;

  // Reports nothing itself; an error stays in the stream for Finish to find.
  void Write() {
    file_.write(gathered_.data(), static_cast<std::streamsize>(gathered_.size()));
    gathered_.clear();
  }

  std::string path_;
  std::ofstream file_;
  std::string gathered_;  // chunks not yet written
  std::int32_t length_ = 0;
  // The bar is made only when standard error is a terminal, so redirected output stays free of it.
  // Chunk skips it when there is none.
  std::optional<tools::client::ProgressBar> progress_ =
      ::isatty(STDERR_FILENO) != 0 ? std::optional<tools::client::ProgressBar>(std::in_place, stderr) : std::nullopt;
};

int Download(WireClient& connection, const tools::client::BinderRequest& request, std::string output) {
  // Binder 42 without -o goes to binder-42.pdf, by way of binder-42.pdf.part.
  if (output.empty()) output = "binder-" + std::to_string(request.id) + ".pdf";
  PartialFile partial(output + ".part");
  tools::client::DownloadBinder(connection, request, partial);
  // Has to precede the rename: it writes the last gathered bytes and closes the file, and its
  // exception keeps an incomplete file from being put in place.
  partial.Finish();
  const std::string partialPath = output + ".part";
  // On POSIX the rename replaces an existing file in one step. Until then an earlier download
  // under that name is untouched, and since both names share a folder no data is copied.
  if (std::rename(partialPath.c_str(), output.c_str()) != 0) {
    std::remove(partialPath.c_str());
    throw ClientError("cannot put the download in place as " + output + ": " + std::strerror(errno));
  }
  std::cout << output << " (" << partial.Length() << " bytes)\n";
  return 0;
}

// What the command line asks for.
struct Request {
  // The values set here are also the command line's defaults, and the help shows those of host,
  // port and timeout. Fields that belong to one command keep their initial value under the others.
  enum class Command { Auth, Test, Catalog, Download } command = Command::Auth;
  std::string host = "127.0.0.1";
  long port = 50080;
  long timeoutSeconds = 30;
  std::string text;    // test
  std::string name;    // catalog, download
  long long id = 0;    // download
  std::string output;  // download
  bool mVariant = false;
};

// Options and callbacks keep references to request, which must therefore outlive the parse.
// Nothing is filled in here; that happens when ParseCommandLine runs.
void DescribeCommandLine(CLI::App& app, Request& request) {
  app.add_option("--host", request.host, "the server's address")->capture_default_str();
  app.add_option("--port", request.port, "the server's TCP port")->check(CLI::Range(1, 65535))->capture_default_str();
  app.add_option("--timeout", request.timeoutSeconds, "seconds to wait for each answer")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();
  // Exactly one command must be given, and its callback sets request.command.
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
  download->add_option("ID", request.id, "the binder's id (-9999 to 99999)")->required();
  download->add_option("NAME", request.name, "the catalog's name")->required();
  download->add_option("-o", request.output, "the file to write (default binder-ID.pdf)");
  download->add_flag("--m", request.mVariant, "use the Mpdf request");
  download->callback([&request] { request.command = Request::Command::Download; });
}

int Run(const Request& request) {
  // The cast loses nothing, because the option accepts only 1 to 65535.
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
      return Download(connection, {request.id, Wire(platform::FromUtf8(request.name)), request.mVariant},
                      request.output);
  }
  // Reached only if command holds none of the four values, as each case returns.
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app("A command-line client of the server: check a server, list a catalog, download a binder.",
               "velmor-client");
  tools::SetUpCommandLine(app);
  Request request;
  DescribeCommandLine(app, request);
  // A status here ends the program before Run is called; without one, request is filled and the
  // command can run.
  if (const std::optional<int> status = tools::ParseCommandLine(app, argc, argv)) return *status;
  try {
    // Catching here also ensures that the stack unwinds, so the destructor of PartialFile removes
    // an unfinished download before the message is printed.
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
