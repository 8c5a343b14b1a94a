#include <gtest/gtest.h>

#include "tests/support/TestEnvironment.h"

namespace
{
class EngineEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { orvex::test::StartEngineForTests(); }
    void TearDown() override { orvex::test::StopEngineForTests(); }
};
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new EngineEnvironment);
    return RUN_ALL_TESTS();
}
