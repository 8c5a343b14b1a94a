// The start-up registry is process-wide and its passes run at most once per
// engine: these tests run the passes themselves, on an engine never started.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Runtime/Utilities/InitCleanup.h"

namespace
{
std::vector<std::string> g_Calls;

void Record(const char* what, void* data)
{
    g_Calls.push_back(std::string(what) + static_cast<const char*>(data));
}
void InitRecord(void* data) { Record("init ", data); }
void CleanupRecord(void* data) { Record("cleanup ", data); }

char kFive[] = "5", kMinusOne[] = "-1", kZero[] = "0", kLate[] = "late", kInner[] = "inner", kNoInit[] = "no-init";

void InitThatRegisters(void* data)
{
    InitRecord(data);
    RegisterInitCleanup(&InitRecord, &CleanupRecord, -100, kInner);
}

struct Counted
{
    static int constructed, destroyed;
    Counted() { ++constructed; }
    ~Counted() { ++destroyed; }
    int value = 42;
};
int Counted::constructed = 0;
int Counted::destroyed = 0;
}

TEST(Registry, InitByOrderCleanupFromLastEntry)
{
    RegisterInitCleanup(&InitRecord, &CleanupRecord, 5, kFive);
    RegisterInitCleanup(&InitRecord, &CleanupRecord, -1, kMinusOne);
    RegisterInitCleanup(&InitThatRegisters, &CleanupRecord, 0, kZero);
    RegisterInitCleanup(nullptr, &CleanupRecord, 3, kNoInit);
    RunInitCallbacks();
    // An entry registered by an init callback runs in the same pass, at the end.
    EXPECT_EQ((std::vector<std::string>{"init -1", "init 0", "init 5", "init inner"}), g_Calls);

    g_Calls.clear();
    RegisterInitCleanup(&InitRecord, &CleanupRecord, -50, kLate);
    RunInitCallbacks();
    EXPECT_EQ((std::vector<std::string>{"init late"}), g_Calls) << "a second pass runs only new entries";

    g_Calls.clear();
    RunCleanupCallbacks();
    // The table was sorted by the passes; the cleanup walks it backwards, and an
    // entry without an init callback is cleaned up too.
    EXPECT_EQ((std::vector<std::string>{"cleanup 5", "cleanup no-init", "cleanup 0", "cleanup -1", "cleanup late",
                                        "cleanup inner"}),
              g_Calls);
}

TEST(Registry, EqualOrdersKeepRegistrationOrder)
{
    static char a[] = "a", b[] = "b", c[] = "c";
    RegisterInitCleanup(&InitRecord, nullptr, 1, a);
    RegisterInitCleanup(&InitRecord, nullptr, 1, b);
    RegisterInitCleanup(&InitRecord, nullptr, 1, c);
    g_Calls.clear();
    RunInitCallbacks();
    EXPECT_EQ((std::vector<std::string>{"init a", "init b", "init c"}), g_Calls);
}

TEST(Registry, StaticObjectHolderLivesFromInitToCleanup)
{
    StaticObjectHolder<Counted> later(kMemUtility, "ANameLongerThanThirtyOneCharacters!", "Tests");
    EXPECT_FALSE(later.Exists());
    EXPECT_STREQ("ANameLongerThanThirtyOneCharact", later.GetName());
    StaticObjectHolder<Counted> now(kMemUtility, "Now", "Tests", kStaticObjectCreateNow);
    EXPECT_TRUE(now.Exists());
    EXPECT_EQ(1, Counted::constructed);

    RunInitCallbacks();
    ASSERT_TRUE(later.Exists());
    EXPECT_EQ(42, later->value);
    EXPECT_EQ(2, Counted::constructed);

    RunCleanupCallbacks();
    EXPECT_FALSE(later.Exists());
    EXPECT_FALSE(now.Exists());
    EXPECT_EQ(2, Counted::destroyed);
    RunCleanupCallbacks();  // a second cleanup finds nothing left to destroy
    EXPECT_EQ(2, Counted::destroyed);
}
