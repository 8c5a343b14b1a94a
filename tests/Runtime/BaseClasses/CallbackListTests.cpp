/*
 * Exercises callback lists, the once-per-start-up registration of modules, and interned strings.
 * The callback tests work on process-wide lists, so each takes its own callbacks out again or puts
 * a saved copy back. Calls are counted in one shared number that CountCall raises by 1 and
 * OtherCall by 100, so a single sum tells how often each ran. The string tests compare pointers
 * and read the header in front of the text to see whether storage is shared.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/GlobalCallbacks.h"
#include "Runtime/BaseClasses/InternedString.h"
#include "Runtime/BaseClasses/RuntimeModuleCallbacks.h"
#include "Runtime/Serialize/CommonStringTable.h"
#include "Runtime/Utilities/InitCleanup.h"

namespace
{
// Zeroed before the calls that a test counts; 102 then reads as one OtherCall and two CountCalls.
int g_Calls = 0;
void CountCall()
{
    ++g_Calls;
}
void OtherCall()
{
    g_Calls += 100;
}

TEST(GlobalCallbacks, SlotsFillInOrderAndOneUnregisterClearsEveryCopy)
{
    CallbackArray<GlobalCallback>& list = GetGlobalCallbacks().didLoadScene;
    g_Calls = 0;
    list.Register(&CountCall);
    list.Register(&CountCall);
    list.Register(&OtherCall);
    EXPECT_EQ(&CountCall, list.GetSlot(0));
    EXPECT_EQ(&CountCall, list.GetSlot(1));
    list.Invoke();
    EXPECT_EQ(102, g_Calls);

    // One call takes out both copies, so the next Invoke adds only OtherCall's 100.
    list.Unregister(&CountCall);
    EXPECT_FALSE(list.IsRegistered(&CountCall));
    list.Unregister(&CountCall);  // not there: nothing changes
    g_Calls = 0;
    list.Invoke();
    EXPECT_EQ(100, g_Calls);
    list.Unregister(&OtherCall);
}

TEST(GlobalCallbacks, AFullListDropsFurtherRegistrations)
{
    CallbackArray<GlobalCallback>& list = GetGlobalCallbacks().list16;
    for (int i = 0; i < 24; ++i)
        list.Register(&CountCall);
    // The 24 entries above fill the list, so this 25th gets no slot and the sum stays 24 instead
    // of 124.
    list.Register(&OtherCall);
    EXPECT_FALSE(list.IsRegistered(&OtherCall));
    g_Calls = 0;
    list.Invoke();
    EXPECT_EQ(24, g_Calls);
    list.Unregister(&CountCall);
    EXPECT_EQ(nullptr, list.GetSlot(23));
}

int g_LateInitRuns = 0;
void LateInit(void*)
{
    ++g_LateInitRuns;
}

TEST(RuntimeModuleCallbacks, ModulesRegisterOncePerStartUp)
{
    RuntimeModuleCallbacks& modules = GetRuntimeModuleCallbacks();
    EXPECT_EQ(&modules, &GetRuntimeModuleCallbacks());
    // The engine's start-up has let the modules register already.
    EXPECT_TRUE(modules.registered);
    // A copy by value, taken before the flag is cleared, so that the last line restores callbacks
    // and flag together.
    const RuntimeModuleCallbacks engines = modules;

    modules.registered = false;  // as before the first start-up
    const int lateRuns = g_LateInitRuns;
    RegisterInitCleanup(&LateInit, nullptr, 0);
    RunModuleStaticInitialize(modules);
    // The first call has set the flag again; this second one must leave the count at lateRuns + 1.
    RunModuleStaticInitialize(modules);
    EXPECT_TRUE(modules.registered);
    // The start-up registry's pending init callbacks ran, once.
    EXPECT_EQ(lateRuns + 1, g_LateInitRuns);

    g_Calls = 0;
    modules.Register(&CountCall, &OtherCall);
    CallRuntimeModuleInitializeCallbacks(modules);
    CallRuntimeModuleShutdownCallbacks(modules);
    EXPECT_EQ(101, g_Calls);
    modules = engines;  // the engine's modules as its start-up registered them
}

// ---- interned strings

const uint8_t* BlockOf(const InternedString& s)
{
    // A counted block starts with two 16-bit fields, the share count and the memory label, so the
    // text begins 4 bytes in. This holds only for strings that are not common.
    return reinterpret_cast<const uint8_t*>(s.c_str()) - 4;
}

TEST(InternedString, CommonNamesPointIntoTheTable)
{
    InternedString array("Array", kMemString);
    EXPECT_TRUE(array.IsCommon());
    EXPECT_EQ(CommonString(Array), array.c_str());
    // Table text is not counted and answers 0, while a string with its own block answers at least
    // 1.
    EXPECT_EQ(0, array.GetRefCount());

    // A copy of the text held elsewhere still finds the table's own pointer.
    const std::string elsewhere("Array");
    EXPECT_EQ(CommonString(Array), FindCommonString(elsewhere.c_str()));
    EXPECT_EQ(CommonString(Array), FindCommonString(CommonString(Array)));
    // A prefix of an entry is no match; the whole text has to be equal.
    EXPECT_EQ(nullptr, FindCommonString("Arra"));
    EXPECT_EQ(nullptr, FindCommonString(nullptr));
    InternedString second(elsewhere.c_str(), kMemTexture);
    EXPECT_EQ(array.c_str(), second.c_str());

    // The default value is the table's empty string.
    InternedString empty;
    EXPECT_EQ(CommonStringAt(kCommonStringOffset_Empty), empty.c_str());
    EXPECT_TRUE(empty.empty());
}

TEST(InternedString, OtherTextsAreCountedCopiesFreedOnce)
{
    InternedString name("Unusual8", kMemTexture);
    EXPECT_FALSE(name.IsCommon());
    EXPECT_EQ(8u, name.length());
    uint16_t header[2];
    std::memcpy(header, BlockOf(name), sizeof(header));
    EXPECT_EQ(1, header[0]);
    EXPECT_EQ(kMemTexture, header[1]);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(BlockOf(name)) % 16);
    // Nine bytes: the eight characters and the terminating zero.
    EXPECT_EQ(0, std::memcmp(BlockOf(name) + 4, "Unusual8", 9));

    {
        InternedString copy(name);
        InternedString assigned;
        assigned = copy;
        EXPECT_EQ(name.c_str(), copy.c_str());
        EXPECT_EQ(name.c_str(), assigned.c_str());
        // name, copy and assigned share one block; leaving the scope gives back two of the three
        // shares.
        EXPECT_EQ(3, name.GetRefCount());
    }
    EXPECT_EQ(1, name.GetRefCount());

    // Assigning a string its own text is safe.
    name.assign(name.c_str(), kMemString);
    EXPECT_STREQ("Unusual8", name.c_str());
    name.clear();
    EXPECT_TRUE(name.IsCommon());
    EXPECT_TRUE(name.empty());
}

TEST(InternedString, ASharedCountNeverWraps)
{
    InternedString original("counted", kMemString);
    // The vector holds 65534 shares and original holds one, which makes 65535, the largest 16-bit
    // value.
    std::vector<InternedString> copies(65534, original);
    EXPECT_EQ(65535, original.GetRefCount());
    // One more share would wrap the 16-bit count: it gets its own block.
    InternedString fresh(original);
    EXPECT_NE(original.c_str(), fresh.c_str());
    EXPECT_STREQ("counted", fresh.c_str());
    EXPECT_EQ(1, fresh.GetRefCount());
    EXPECT_EQ(65535, original.GetRefCount());
    copies.clear();
    // fresh has its own block, so only original's share is left on this one.
    EXPECT_EQ(1, original.GetRefCount());
}
}
