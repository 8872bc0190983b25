// Which connections the server's one port hands to HTTP: the client app's
// commands, whole or with their arguments, must all stay client sessions.
#include <gtest/gtest.h>

#include <string>

#include "protocol/velmor_protocol.h"
#include "web/connection_kind.h"

namespace velmor::web {
namespace {

TEST(ConnectionKindTest, AnUpperCaseMethodAndASpaceIsHttp) {
  struct Case {
    std::string bytes;
    ConnectionKind kind;
  };
  const Case cases[] = {
      {"GET / HTTP/1.1\r\n", ConnectionKind::kHttp},
      {"HEAD /binders HTTP/1.1\r\n", ConnectionKind::kHttp},
      {"GET ", ConnectionKind::kHttp},
      {"POST /x HTTP/1.1\r\n", ConnectionKind::kHttp},  // answered in HTTP, with 405
      {"M-SEARCH * HTTP/1.1\r\n", ConnectionKind::kHttp},
      {"PROPFIND / HTTP/1.1\r\n", ConnectionKind::kHttp},
      // A proper beginning of such a line: wait for the rest.
      {"", ConnectionKind::kMaybeHttp},
      {"G", ConnectionKind::kMaybeHttp},
      {"GE", ConnectionKind::kMaybeHttp},
      {"GET", ConnectionKind::kMaybeHttp},
      {"HEAD", ConnectionKind::kMaybeHttp},
      {"M-S", ConnectionKind::kMaybeHttp},
      {"OPTIONS", ConnectionKind::kMaybeHttp},
      // Anything else.
      {"get / HTTP/1.1\r\n", ConnectionKind::kSession},
      {"Get / HTTP/1.1\r\n", ConnectionKind::kSession},
      {"GET/ HTTP/1.1\r\n", ConnectionKind::kSession},
      {"GET\t/ HTTP/1.1\r\n", ConnectionKind::kSession},
      {"GETS / HTTP/1.1\r\n", ConnectionKind::kSession},
      {"BREW / HTTP/1.1\r\n", ConnectionKind::kSession},
      {" GET / HTTP/1.1\r\n", ConnectionKind::kSession},
      {"\r\nGET / HTTP/1.1\r\n", ConnectionKind::kSession},
      {std::string("\0GET ", 5), ConnectionKind::kSession},
      {"\x16\x03\x01", ConnectionKind::kSession},  // a TLS hello
  };
  for (const Case& c : cases) EXPECT_EQ(ClassifyConnection(c.bytes), c.kind) << c.bytes;
}

TEST(ConnectionKindTest, EveryClientCommandStaysASession) {
  const protocol::Word commands[] = {protocol::kAuth,        protocol::kTest,  protocol::kGet,
                                     protocol::kNextCommand, protocol::kReget, protocol::kMPdf,
                                     protocol::kPdf,         protocol::kNext,  protocol::kCancelPdf};
  // What follows a command word as a client sends it: nothing, a text, a
  // catalog file name, a binder request, a space, bytes of another code page.
  const std::string trailers[] = {"",
                                  " ",
                                  "hello",
                                  " hello",
                                  "C:\\DATA\\0001.dat",
                                  "00042C:\\DATA\\0001.dat",
                                  "\x83\x65\x83\x58\x83\x67",
                                  "\r\n",
                                  " / HTTP/1.1\r\n"};
  for (const protocol::Word& command : commands) {
    for (const std::string& trailer : trailers) {
      const std::string bytes = std::string(command.ascii) + trailer;
      EXPECT_EQ(ClassifyConnection(bytes), ConnectionKind::kSession) << bytes;
    }
  }
}

}  // namespace
}  // namespace velmor::web
