/*
 * Checks how the manager turns tables of indexes into script calls at load time, and how those
 * tables pass through serialization. The fixture registers native callbacks as script methods and
 * fills the manager with assembly, namespace, class and method lists that refer to each other by
 * position. CallLoadTimeMethods then leaves its trace in g_Called, which has to be cleared before
 * a new case is run. The remaining tests compare written bytes after a round trip, pin the byte
 * layout of a class entry, and load data that has fewer fields than the manager.
 */
#include <gtest/gtest.h>

#include <memory>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/TestImage.h"
#include "tests/support/TestScriptManager.h"
#include "Runtime/Mono/ScriptingClasses.h"
#include "Runtime/Mono/ScriptingInvocation.h"
#include "Runtime/Settings/RuntimeInitializeOnLoadManager.h"
#include "tests/Runtime/Settings/SettingsTestSupport.h"
#include "tests/support/LogCapture.h"

using namespace orvex::test;

namespace
{
typedef RuntimeInitializeOnLoadManager Manager;

// The callbacks are plain functions without access to the fixture, so the call trace is a global
// that they and the test body share.
std::vector<std::string> g_Called;

ScriptingObjectPtr RecordCall(const ScriptingArguments&, ScriptingObjectPtr, void* name)
{
    g_Called.push_back(static_cast<const char*>(name));
    return nullptr;
}

ScriptingObjectPtr ThrowCall(const ScriptingArguments&, ScriptingObjectPtr, void* name)
{
    // Recorded before the throw, so that the trace tells a method that ran and failed from one
    // that was never reached.
    g_Called.push_back(static_cast<const char*>(name));
    ThrowArgumentError("load-time failure");
}

// Managed code of the test: engine classes in the core library, the
// project's in its own assembly, a method that exists only in a base class
// and one that throws.
class LoadTimeMethods : public testing::Test
{
protected:
    void SetUp() override
    {
        g_Called.clear();
        // The manager's own table calls this assembly "OrvexEngine", so Analytics.Start is
        // recorded only if the lookup also finds a class that lives in mscorlib.
        ScriptingClassPtr engine = orvex::test::AddTestClass("mscorlib", "OrvexEngine", "Analytics");
        orvex::test::AddTestMethod(engine, "Start", 0, &RecordCall, const_cast<char*>("Analytics.Start"));
        ScriptingClassPtr base = orvex::test::AddTestClass("Assembly-CSharp", "Game", "Base");
        orvex::test::AddTestMethod(base, "Setup", 0, &RecordCall, const_cast<char*>("Base.Setup"));
        ScriptingClassPtr derived = orvex::test::AddTestClass("Assembly-CSharp", "Game", "Derived", base);
        orvex::test::AddTestMethod(derived, "First", 0, &RecordCall, const_cast<char*>("Derived.First"));
        orvex::test::AddTestMethod(derived, "Fails", 0, &ThrowCall, const_cast<char*>("Derived.Fails"));
        scripts = std::make_unique<orvex::test::ScopedScriptManager>(
            std::vector<std::string>{"OrvexEngine.dll", "mscorlib", "Assembly-CSharp"});

        manager->m_AssemblyNames = {"OrvexEngine", "Assembly-CSharp"};
        manager->m_NamespaceNames = {"OrvexEngine", "Game"};
        // Entries 0 and 1 can be resolved. Entry 2 names a class that is not registered, and entry
        // 3 has assembly index 7 in a table of two names.
        manager->m_ClassInfos = {ClassInfo(0, 0, "Analytics"), ClassInfo(1, 1, "Derived"), ClassInfo(1, 1, "Missing"),
                                 ClassInfo(7, 1, "Derived")};
        // The execution orders hold positions in this array, not the order numbers given as third
        // argument: order 1 means Derived.First. Positions 4 to 7 each fail in another way: a
        // missing class, a missing method, a class with a bad assembly index, and class index 9 in
        // a list of four.
        manager->m_ClassMethodInfos = {Method(0, "Start", 90), Method(1, "First", 1),  Method(1, "Setup", 2),
                                       Method(1, "Fails", 3),  Method(2, "Start", 4),  Method(1, "Absent", 5),
                                       Method(3, "First", 6),  Method(9, "First", 7)};
    }
    void TearDown() override
    {
        // The script manager is released while the test images still exist, the reverse of the
        // order in SetUp.
        scripts.reset();
        orvex::test::ClearTestImages();
    }

    static Manager::ClassInfo ClassInfo(int assembly, int nameSpace, const char* name)
    {
        Manager::ClassInfo info;
        info.m_AssemblyNameIndex = assembly;
        info.m_NamespaceIndex = nameSpace;
        info.m_ClassName = name;
        return info;
    }
    static Manager::ClassMethodInfo Method(int classIndex, const char* name, int order)
    {
        Manager::ClassMethodInfo info;
        info.m_ClassIndex = classIndex;
        info.m_MethodName = name;
        info.m_OrderNumber = order;
        return info;
    }

    ScopedObject<Manager> manager;
    std::unique_ptr<orvex::test::ScopedScriptManager> scripts;
};

TEST_F(LoadTimeMethods, CallOrders)
{
    struct Case
    {
        const char* what;
        std::vector<int32_t> engine;
        std::vector<int32_t> project;
        std::vector<std::string> called;
    };
    // In {2, 1, 2}, position 2 is "Setup" on Derived, which registers no such method, so the call
    // must reach Base.Setup. In the skip case -1, 8 and 100 lie outside the eight method entries,
    // and the project call after them must still happen.
    const Case cases[] = {
        {"both empty", {}, {}, {}},
        {"engine methods first, whatever their order numbers", {0}, {1}, {"Analytics.Start", "Derived.First"}},
        {"array order, twice when listed twice", {}, {2, 1, 2}, {"Base.Setup", "Derived.First", "Base.Setup"}},
        {"a method of a base class", {}, {2}, {"Base.Setup"}},
        {"missing class, missing method, bad indexes are skipped",
         {4, 5, 6, 7, -1, 8, 100},
         {1},
         {"Derived.First"}},
        {"a method that throws does not stop the walk", {3}, {1}, {"Derived.Fails", "Derived.First"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        g_Called.clear();
        manager->m_OrvexMethodExecutionOrders = c.engine;
        manager->m_MethodExecutionOrders = c.project;
        // A fresh capture for each case keeps the message of the throwing method out of the counts
        // of the others.
        LogCapture log;
        manager->CallLoadTimeMethods();
        EXPECT_EQ(c.called, g_Called);
        // Position 3 is Derived.Fails. Looking at the first element is enough because the one case
        // that uses it puts it there; a case with it elsewhere would need another condition.
        const bool threw = !c.engine.empty() && c.engine[0] == 3;
        EXPECT_EQ(threw ? 1u : 0u, log.CountContaining("ArgumentException: load-time failure"));
        if (!threw)
        {
            EXPECT_EQ(0u, log.Count()) << "skipped entries say nothing";
        }
    }
}

TEST_F(LoadTimeMethods, RoundTripsThroughEveryReader)
{
    // These fields are left alone by the ClassInfo helper. Giving them values here lets the
    // comparison notice a reader that drops them.
    manager->m_ClassInfos[1].m_NumOfMethods = 3;
    manager->m_ClassInfos[1].m_MethodIndex = 1;
    manager->m_ClassInfos[1].m_IsOrvexClass = true;
    manager->m_OrvexMethodExecutionOrders = {0};
    manager->m_MethodExecutionOrders = {2, 1};
    const dynamic_array<uint8_t> bytes = WriteObjectBytes(*manager);
    const TypeTree tree = ObjectTypeTree(*manager);
    EXPECT_STREQ("RuntimeInitializeOnLoadManager", tree.Root().GetTypeName());
    EXPECT_EQ(1, tree.Root()->m_Version);
    for (Reader reader : kAllReaders)
    {
        SCOPED_TRACE(ReaderName(reader));
        ScopedObject<Manager> read;
        ASSERT_TRUE(ReadObjectBytes(*read, bytes, tree, reader));
        const dynamic_array<uint8_t> again = WriteObjectBytes(*read);
        // This has to stop the test on a mismatch, since memcmp below reads bytes.size() bytes
        // from both buffers.
        ASSERT_EQ(bytes.size(), again.size());
        EXPECT_EQ(0, std::memcmp(bytes.data(), again.data(), bytes.size()));
        ASSERT_EQ(4u, read->m_ClassInfos.size());
        EXPECT_TRUE(read->m_ClassInfos[1].m_IsOrvexClass);
        EXPECT_EQ("Missing", read->m_ClassInfos[2].m_ClassName);
        EXPECT_EQ(std::vector<int32_t>({2, 1}), read->m_MethodExecutionOrders);
    }
}

TEST(RuntimeInitializeOnLoadManager, StreamFormOfOneClass)
{
    ScopedObject<Manager> manager;
    Manager::ClassInfo info;
    info.m_AssemblyNameIndex = 1;
    info.m_NamespaceIndex = 2;
    info.m_ClassName = "Abc";
    info.m_NumOfMethods = 4;
    info.m_MethodIndex = 5;
    info.m_IsOrvexClass = true;
    // Two equal elements show that the padding after the bool is part of each one, because the
    // second must start right after it.
    manager->m_ClassInfos = {info, info};
    const dynamic_array<uint8_t> bytes = WriteObjectBytes(*manager);
    // Two empty name lists, the count, then each element: two ints, the padded
    // name, two ints, the bool and three zero bytes; then the other arrays empty.
    const uint8_t element[] = {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 'A', 'b', 'c', 0,
                               4, 0, 0, 0, 5, 0, 0, 0, 1, 0, 0, 0};
    // That is 12 bytes of leading counts, two elements of 28 bytes and three empty arrays of 4
    // bytes, 80 in all.
    ASSERT_EQ(4 + 4 + 4 + 2 * sizeof(element) + 3 * 4, bytes.size());
    EXPECT_EQ(0, std::memcmp(element, bytes.data() + 12, sizeof(element)));
    EXPECT_EQ(0, std::memcmp(element, bytes.data() + 12 + sizeof(element), sizeof(element)));
}

// An older layout without the engine call order.
struct OlderLoadTimeMethods
{
    DECLARE_SERIALIZE(RuntimeInitializeOnLoadManager)
    std::vector<std::string> m_AssemblyNames = {"Old"};
    std::vector<int32_t> m_MethodExecutionOrders = {0, 0};
};
template<class TransferFunction>
void OlderLoadTimeMethods::Transfer(TransferFunction& transfer)
{
    // In the manager a second name list follows the assembly names, so the reader has to match
    // these fields by name; by position the orders would land in the wrong list.
    transfer.Transfer(m_AssemblyNames, "m_AssemblyNames");
    transfer.Transfer(m_MethodExecutionOrders, "m_MethodExecutionOrders");
}

TEST(RuntimeInitializeOnLoadManager, FieldsTheDataLacksKeepTheirValues)
{
    OlderLoadTimeMethods older;
    ScopedObject<Manager> read;
    // The converting reader is used alone here because the data's layout differs from the
    // manager's.
    ASSERT_TRUE(ReadObjectBytes(*read, WriteValueBytes(older), ValueTypeTree(older), Reader::Converting));
    EXPECT_EQ(std::vector<std::string>({"Old"}), read->m_AssemblyNames);
    EXPECT_EQ(std::vector<int32_t>({0, 0}), read->m_MethodExecutionOrders);
    EXPECT_TRUE(read->m_ClassInfos.empty());
    EXPECT_TRUE(read->m_OrvexMethodExecutionOrders.empty());
    // Nothing to call: the class list is empty.
    read->CallLoadTimeMethods();
}
}
