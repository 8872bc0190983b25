// The frame of a catalog reply: "*JxPCMD", the reply code as "%05d", then the
// payload, with no separator and no terminator.
#pragma once

#include <string>

namespace velmor::server {

// Reply codes of the catalog.
enum ReplyCode : int {
  kReplyCatalogStart = 1,
  kReplyCatalogEnd = 2,
  kReplyRoot = 101,
  kReplyArchive = 201,
  kReplyCabinet = 301,
  kReplyBinderName = 401,
  kReplyBinderDetails = 402,
  kReplyBinderMissing = 407,
};

std::u16string FormatReplyFrame(int code, const std::u16string& payload = {});

}  // namespace velmor::server
