#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Runtime/Mono/ManagedRuntime.h"
#include "tests/support/TestEnvironment.h"

namespace
{
class EngineEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { orvex::test::StartEngineForTests(); }
    void TearDown() override { orvex::test::StopEngineForTests(); }
};

// Every test starts from the internal calls the process registered before
// it: the natives a test puts under a signature for itself go at its end,
// and what they replaced comes back. Before that, what the test left for
// the collector is finalised while its natives are still the ones
// registered (a finaliser that reached another test's natives would free a
// record that test never made).
class InternalCallsPerTest : public ::testing::EmptyTestEventListener
{
public:
    void OnTestStart(const ::testing::TestInfo&) override { m_Before = mrt::GetInternalCalls(); }
    void OnTestEnd(const ::testing::TestInfo&) override
    {
        std::vector<std::pair<std::string, const void*>> after = mrt::GetInternalCalls();
        if (after == m_Before)
            return;
        if (orvex::test::IsEngineRunningForTests())
            ScriptingGCCollect();
        // Both lists are in key order.
        auto before = m_Before.begin();
        for (const auto& entry : after)
        {
            while (before != m_Before.end() && before->first < entry.first)
                ++before;
            if (before == m_Before.end() || before->first != entry.first)
                mrt::AddInternalCall(entry.first.c_str(), nullptr);
        }
        for (const auto& [key, function] : m_Before)
            if (mrt::GetInternalCall(key.c_str()) != function)
                mrt::AddInternalCall(key.c_str(), function);
    }

private:
    std::vector<std::pair<std::string, const void*>> m_Before;
};
}

namespace orvex::test
{
int RunEngineTests(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new EngineEnvironment);
    ::testing::UnitTest::GetInstance()->listeners().Append(new InternalCallsPerTest);
    return RUN_ALL_TESTS();
}
}  // namespace orvex::test
