/*
 * Starts delegate calls with DelegateBeginInvoke and collects them with DelegateEndInvoke, using
 * small static functions wrapped as managed methods. Those functions run on other threads, so they
 * report what they saw through atomic globals that the tests read after waiting. The tests cover
 * the result, the callback, the raised errors, and many calls running during a collection. Each
 * test ends with WaitForAsyncCalls, so no call is left running into the next one.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtCorlib.h"
#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Platform/ManagedRuntime/MrtDelegate.h"

// Asynchronous delegate calls: the call runs on a thread of its own with its
// boxed arguments, the callback follows it there, and EndInvoke hands back
// the result or the exception once.
namespace
{
std::atomic<int32_t> g_SquareCalls{0};
std::atomic<bool> g_SquaredElsewhere{false};
// Not atomic: SetUp writes it before a call is started, and Square only reads it.
std::thread::id g_StartingThread;

int32_t Square(int32_t value)
{
    g_SquareCalls.fetch_add(1);
    if (std::this_thread::get_id() != g_StartingThread)
        g_SquaredElsewhere.store(true);
    return value * value;
}
// Takes and returns int32_t like Square, so both fit the same delegate class; it always leaves by
// the exception.
int32_t Fail(int32_t)
{
    mrt::RaiseByName("System", "InvalidOperationException", "no square today");
}

// What the callback saw: the result's state, and whether the call had ended.
std::atomic<mrt::Object*> g_SeenState{nullptr};
std::atomic<bool> g_SeenCompleted{false};
// The completed flag is stored before the state, so a reader that sees the state also sees the
// flag that goes with it.
void Callback(mrt::AsyncResultObject* result)
{
    g_SeenCompleted.store(result->completed.load() != 0);
    g_SeenState.store(result->asyncState);
}

const mrt::MethodDef kSquare = mrt::StaticMethod<&Square>("Square");
const mrt::MethodDef kFail = mrt::StaticMethod<&Fail>("Fail");
const mrt::MethodDef kCallback = mrt::StaticMethod<&Callback>("Callback");

const mrt::ClassDef kIntFunctionClass = {.nameSpace = "Tests",
                                         .name = "IntFunction",
                                         .parent = &mrt::kMulticastDelegateClass,
                                         .flags = mrt::kTypeAttrPublic | mrt::kTypeAttrSealed |
                                                  mrt::kTypeAttrScanUndescribedData,
                                         .elementType = mrt::kTypeClass,
                                         .instanceSize = sizeof(mrt::DelegateObject)};

class ManagedAsyncCalls : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mrt::Initialize("Test Root Domain");
        g_StartingThread = std::this_thread::get_id();
        g_SquareCalls.store(0);
    }
    // Builds the argument list a delegate call expects: an object array with one boxed value,
    // matching the single parameter of Square and Fail.
    static mrt::Array* Arguments(int32_t value)
    {
        mrt::Array* arguments = mrt::ArrayNew(&mrt::kObjectClass, 1);
        reinterpret_cast<mrt::Object**>(mrt::ArrayData(arguments))[0] = mrt::Box(&mrt::kInt32Class, &value);
        return arguments;
    }
    // Turns a managed exception into "Name: message" so one string comparison checks both. An
    // exception without text leaves the part after the colon empty, as in the null delegate case,
    // and a body that raises nothing gives "nothing".
    static std::string Raised(const std::function<void()>& body)
    {
        try
        {
            body();
        }
        catch (const mrt::ManagedException& exception)
        {
            return std::string(exception.Get()->klass->name) + ": " + mrt::ExceptionGetMessage(exception.Get());
        }
        return "nothing";
    }
};

TEST_F(ManagedAsyncCalls, TheCallRunsElsewhereAndItsResultIsTakenOnce)
{
    mrt::DelegateObject* square = mrt::DelegateNew(&kIntFunctionClass, &kSquare, nullptr);
    mrt::DelegateObject* callback = mrt::DelegateNew(&mrt::kAsyncCallbackClass, &kCallback, nullptr);
    mrt::Object* state = mrt::StringNew("state");
    mrt::AsyncResultObject* result = mrt::DelegateBeginInvoke(square, Arguments(7), callback, state);
    ASSERT_NE(nullptr, result);
    EXPECT_TRUE(mrt::ClassIsSubclassOf(result->klass, &mrt::kIAsyncResultClass));
    // EndInvoke hands back the boxed 7 * 7 = 49. The callback may still be running at this point,
    // so its globals are read only after WaitForAsyncCalls.
    mrt::Object* answer = mrt::DelegateEndInvoke(square, result);
    ASSERT_NE(nullptr, answer);
    EXPECT_EQ(49, *static_cast<int32_t*>(mrt::Unbox(answer)));
    EXPECT_TRUE(result->completed.load());
    EXPECT_TRUE(g_SquaredElsewhere.load());
    mrt::WaitForAsyncCalls();
    EXPECT_EQ(state, g_SeenState.load()) << "the callback follows the call with its state";
    EXPECT_TRUE(g_SeenCompleted.load());
    // The one thread left is the test's own.
    EXPECT_EQ(1u, mrt::GetAttachedThreadCount()) << "the call's thread detached";

    EXPECT_EQ("InvalidOperationException: EndInvoke can only be called once for each asynchronous operation.",
              Raised([&] { mrt::DelegateEndInvoke(square, result); }));
    // Same class and same method as square, yet a different object: a result belongs to the
    // delegate instance that began it.
    mrt::DelegateObject* other = mrt::DelegateNew(&kIntFunctionClass, &kSquare, nullptr);
    EXPECT_EQ("InvalidOperationException: The IAsyncResult object provided does not match this delegate.",
              Raised([&] { mrt::DelegateEndInvoke(other, mrt::DelegateBeginInvoke(square, Arguments(2), nullptr,
                                                                                 nullptr)); }));
    EXPECT_EQ("ArgumentException: The delegate must have only one target.",
              Raised([&] { mrt::DelegateBeginInvoke(mrt::DelegateCombine(square, other), Arguments(1), nullptr,
                                                    nullptr); }));
    // A null argument array counts as no arguments, while Square takes one.
    EXPECT_EQ("ArgumentException: Parameter count mismatch.",
              Raised([&] { mrt::DelegateBeginInvoke(square, nullptr, nullptr, nullptr); }));
    EXPECT_EQ("NullReferenceException: ", Raised([&] { mrt::DelegateBeginInvoke(nullptr, nullptr, nullptr,
                                                                                 nullptr); }));
    // The call begun with 2 above was refused by the wrong delegate and never collected, so it is
    // waited for here.
    mrt::WaitForAsyncCalls();
}

TEST_F(ManagedAsyncCalls, TheCallsExceptionComesOutOfEndInvoke)
{
    mrt::DelegateObject* fail = mrt::DelegateNew(&kIntFunctionClass, &kFail, nullptr);
    mrt::AsyncResultObject* result = mrt::DelegateBeginInvoke(fail, Arguments(3), nullptr, nullptr);
    // Fail raises on the call's thread, and the exception surfaces here, on the thread that ends
    // the call.
    EXPECT_EQ("InvalidOperationException: no square today", Raised([&] { mrt::DelegateEndInvoke(fail, result); }));
    mrt::WaitForAsyncCalls();
}

// Calls started together from two threads, ended in any order, while the
// collector runs.
TEST_F(ManagedAsyncCalls, ManyCallsAtOnce)
{
    mrt::DelegateObject* square = mrt::DelegateNew(&kIntFunctionClass, &kSquare, nullptr);
    // The other thread gets the delegate through this handle instead of a raw pointer, which keeps
    // it reachable while the collector runs.
    const uint32_t handle = mrt::HandleNew(square);
    std::thread other([handle] {
        mrt::Thread* thread = mrt::ThreadAttach();
        {
            mrt::DelegateObject* same = static_cast<mrt::DelegateObject*>(mrt::HandleGetTarget(handle));
            // A vector's storage is native memory, so it holds handles to the results and not the
            // objects themselves.
            std::vector<uint32_t> results;
            for (int32_t i = 0; i < 8; ++i)
                results.push_back(mrt::HandleNew(mrt::DelegateBeginInvoke(same, Arguments(i), nullptr, nullptr)));
            // Ends the calls last to first. Testing before decrementing lets the unsigned index
            // run from 7 down to 0 without wrapping. Result i was begun with argument i, so the
            // first one ended gives 49.
            for (size_t i = results.size(); i-- > 0;)
            {
                auto* result = static_cast<mrt::AsyncResultObject*>(mrt::HandleGetTarget(results[i]));
                EXPECT_EQ(int32_t(i * i), *static_cast<int32_t*>(mrt::Unbox(mrt::DelegateEndInvoke(same, result))));
                mrt::HandleFree(results[i]);
            }
        }
        // The inner block has closed by now, so no managed pointer of this thread is in scope when
        // it detaches.
        mrt::ThreadDetach(thread);
    });
    // In managed memory: a result whose call has ended is kept by nothing else.
    mrt::Array* mine = mrt::ArrayNew(&mrt::kObjectClass, 8);
    auto** items = reinterpret_cast<mrt::AsyncResultObject**>(mrt::ArrayData(mine));
    for (int32_t i = 0; i < 8; ++i)
        items[i] = mrt::DelegateBeginInvoke(square, Arguments(i + 10), nullptr, nullptr);
    // Runs while calls may be in progress, or finished with their results still uncollected.
    mrt::Collect();
    for (int32_t i = 0; i < 8; ++i)
        EXPECT_EQ((i + 10) * (i + 10), *static_cast<int32_t*>(mrt::Unbox(mrt::DelegateEndInvoke(square, items[i]))));
    // The join comes before HandleFree because the other thread resolves the handle at its start.
    other.join();
    mrt::HandleFree(handle);
    mrt::WaitForAsyncCalls();
    // Eight calls from each thread; SetUp had set the count back to zero.
    EXPECT_EQ(16, g_SquareCalls.load());
}
}
