// Every link test process starts the platform's sockets first, as the programs do (Winsock needs
// it; elsewhere it does nothing).
#include <gtest/gtest.h>

#include "link/connection.h"

namespace {

class SocketsEnvironment : public testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(StartSockets()); }
};

[[maybe_unused]] testing::Environment* const kSockets =
    testing::AddGlobalTestEnvironment(new SocketsEnvironment);

}  // namespace
