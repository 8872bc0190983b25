// Downloading a binder's PDF: "pdf" (or "Mpdf") with the binder id and the
// catalog's name, answered by the file's length; then "NEXT" after "NEXT",
// answered in turn by a chunk's announcement and the chunk, until the end word
// and the server's close. The client knows each answer before it comes: the
// chunks are as long as the file allows, up to 4,096 bytes each.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tools/client/wire_client.h"

namespace velmor::tools::client {

struct BinderRequest {
  long long id = 0;       // -9999 to 99999: it must fit five characters
  std::string wireName;   // the catalog's name, in code page 932
  bool mVariant = false;  // "Mpdf" and its words instead of "pdf"
};

// Where the file's bytes go.
class TransferSink {
 public:
  virtual ~TransferSink() = default;
  // The transfer goes ahead with a file of length bytes (0: an empty file).
  virtual void Begin(std::int32_t length) = 0;
  // The next chunk; received counts the bytes so far, this chunk's included.
  virtual void Chunk(std::string_view bytes, std::int64_t received) = 0;
};

// Throws ClientError when the server cannot send the binder, answers
// otherwise than the protocol says, or stops; what the sink was given by
// then is not the whole file.
void DownloadBinder(WireClient& connection, const BinderRequest& request, TransferSink& sink);

}  // namespace velmor::tools::client
