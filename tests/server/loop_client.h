// A test's client of the server that a LoopHost runs: connected over loopback
// to the port its loop listens on.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "loop_host.h"
#include "support/test_client.h"

namespace velmor::server::test {

// Null, with the test failed, when the loop listens on no port.
inline std::unique_ptr<velmor::test::TestClient> ConnectTo(LoopHost& host) {
  const std::optional<std::uint16_t> port = host.Port();
  EXPECT_TRUE(port.has_value());
  return port ? velmor::test::TestClient::Connect(*port) : nullptr;
}

}  // namespace velmor::server::test
