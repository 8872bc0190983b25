// Which protocol a connection on the server's one port speaks, told from its
// first bytes. A browser's first request begins with an upper-case method
// and a space; the client app's commands are matched case-sensitively and
// none of them begins that way, so a connection that begins otherwise is a
// client session exactly as before, byte for byte.
#pragma once

#include <string_view>

namespace velmor::web {

enum class ConnectionKind {
  kHttp,       // the bytes begin with a method of the HTTP parser's list and a space
  kMaybeHttp,  // the bytes so far are a proper beginning of such a line: wait for more
  kSession,    // anything else: the client protocol
};

// Looks only at the start of bytes (everything received so far). No bytes
// yet is kMaybeHttp: nothing has ruled HTTP out.
ConnectionKind ClassifyConnection(std::string_view bytes);

}  // namespace velmor::web
