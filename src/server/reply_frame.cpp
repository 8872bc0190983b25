/*
 * Builds a reply's text in one string: code 101 gives *JxPCMD00101, then the payload.
 */
#include "server/reply_frame.h"

#include "platform/text.h"

namespace velmor::server {

std::u16string FormatReplyFrame(int code, const std::u16string& payload) {
  return u"*JxPCMD" + FormatZeroPadded(code, 5) + payload;
}

}  // namespace velmor::server
