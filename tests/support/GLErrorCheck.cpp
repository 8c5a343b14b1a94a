// Linked into every test program that draws with GL: a GL error raised
// during a test fails that test, naming the call (errors of a suite's set-up
// or tear-down fail the suite). The watch starts before main, so contexts
// the product makes are watched from their first use.
#include <gtest/gtest.h>

#include "tests/support/GLErrorWatch.h"

namespace
{
class GLErrorCheck : public ::testing::EmptyTestEventListener
{
public:
    // Listeners hear a test's end in reverse order: this one, added last,
    // fails the test before the result is printed.
    void OnTestEnd(const ::testing::TestInfo&) override { Report("this test"); }
    void OnTestSuiteEnd(const ::testing::TestSuite&) override { Report("the suite's set-up or tear-down"); }

private:
    static void Report(const char* where)
    {
        for (const std::string& error : orvex::test::TakeGLErrors())
            ADD_FAILURE() << "GL error raised by " << where << ": " << error;
    }
};

const bool g_GLErrorCheck = [] {
    orvex::test::StartGLErrorWatch();
    ::testing::UnitTest::GetInstance()->listeners().Append(new GLErrorCheck);
    return true;
}();
}
