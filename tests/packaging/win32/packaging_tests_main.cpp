// The shipped program as packaging leaves it: its manifest, and how it starts
// from a folder that its user cannot write.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include "support/test_client.h"

int main(int argc, char** argv) {
  // Free ports are found with sockets.
  velmor::test::StartSocketLayer();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
