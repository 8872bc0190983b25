// A stand-in for the catalog scan that goes in steps like the real one: the
// start, one binder name per step, then the end.
#pragma once

#include <memory>
#include <optional>

#include "platform/text.h"
#include "protocol/velmor_protocol.h"
#include "server/server_services.h"

namespace velmor::server::test {

// The frames it announces are *JxPCMD00401B0, *JxPCMD00401B1, ...
inline CatalogScanStep BinderPerStep(catalog::CatalogSession& session, int binders) {
  auto next = std::make_shared<int>(-1);
  return [&session, binders, next]() -> std::optional<catalog::ScanOutcome> {
    if (*next < 0) {
      session.Reply(protocol::kReplyCatalogStart, {});
    } else if (*next < binders) {
      session.Reply(protocol::kReplyBinderName, u"B" + platform::ToU16(*next));
    } else {
      session.Reply(protocol::kReplyCatalogEnd, {});
      return catalog::ScanOutcome::Finished;
    }
    ++*next;
    return std::nullopt;
  };
}

}  // namespace velmor::server::test
