// Fetching a catalog as the server delivers it: "get" and the catalog's name;
// the frames that the scan sends unasked, then the request's answer, the
// catalog's start; then one "NEXTCMD" for each frame of the catalog, up to its
// end frame and the server's close.
#pragma once

#include <string>
#include <vector>

#include "tools/client/wire_client.h"

namespace velmor::tools::client {

// A catalog far larger than any library's; a server that goes on beyond it is
// broken or hostile, and the client stops rather than fill its memory.
inline constexpr std::size_t kMaxCatalogBytes = std::size_t{64} << 20;

// The frames answered to "NEXTCMD", as they came (code page 932), ending with
// the end frame. wireName is the catalog's name in code page 932. Throws
// ClientError when the server answers otherwise, stops, or goes on beyond
// the caps.
std::vector<std::string> FetchCatalog(WireClient& connection, const std::string& wireName);

}  // namespace velmor::tools::client
