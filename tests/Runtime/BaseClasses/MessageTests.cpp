/*
 * Covers how engine messages are numbered by name, how handlers registered for a class pass to its
 * derived classes, and how a message reaches the class of an object. A table is numbered first,
 * then given its handlers, then built, and after that it answers queries and dispatches. Numbering
 * writes the index into the identifier objects themselves, which are shared by the engine's table
 * and the tests' own tables. The handlers append their name and the message index to one shared
 * list, which the tests compare with the calls they expect.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "tests/support/LogCapture.h"

namespace
{
TEST(EngineMessages, NumberedByNameWithOneIdentifierOutsideTheRegistry)
{
    ASSERT_TRUE(HasEngineMessageTable());
    const EngineMessageTable& table = GetMessageHandler();
    // 65 messages take the indices 0 to 64; the sample below includes both ends.
    EXPECT_EQ(65, table.GetMessageCount());
    const struct
    {
        // A reference, so that the check reads the index which the numbering wrote into the global
        // identifier itself.
        const MessageIdentifier& message;
        int index;
    } expected[] = {
        {kMessageForceRecreateCollider, 0},  {kMessageOnAnimatorIK, 1},         {kMessageOnCollisionEnter, 17},
        {kMessageOnCollisionEnter2D, 18},    {kMessageOnDidAddComponent, 25},   {kMessageOnTransformChanged, 55},
        {kMessageOnTriggerStay2D, 63},       {kMessageOnWillRenderObject, 64},
    };
    for (const auto& e : expected)
    {
        EXPECT_EQ(e.index, e.message.m_Index) << e.message.m_Name;
        EXPECT_STREQ(e.message.m_Name, table.MessageIDToName(e.index));
        EXPECT_EQ(e.index, table.MessageNameToIndex(e.message.m_Name));
    }
    // Every name's index is its position in byte-wise order.
    for (int i = 1; i < table.GetMessageCount(); ++i)
        EXPECT_LT(std::string(table.MessageIDToName(i - 1)), std::string(table.MessageIDToName(i)));
    // -1 is both the index of an identifier left out of the numbering and the answer for a name
    // the table does not know.
    EXPECT_EQ(-1, kMessageOnDestroyedComponent.m_Index);
    EXPECT_EQ(-1, table.MessageNameToIndex("OnDestroyedComponent"));
    EXPECT_EQ(100000, table.MessageIDToParameterKind(55));
    EXPECT_STREQ("NetworkPlayer", table.MessageIDToMessageIdentifier(46).m_ScriptParameterTypeName);
}

TEST(EngineMessages, ConflictingDefinitionsAreReportedAndTheFirstStays)
{
    // The next three share this one's name and differ from it in one respect each: the parameter
    // kind, the script parameter type and the options.
    MessageIdentifier first("OnSample", MessageIdentifier::kSendToScripts, 100000);
    MessageIdentifier otherKind("OnSample", MessageIdentifier::kSendToScripts, 100001);
    MessageIdentifier otherScriptType("OnSample", MessageIdentifier::kSendToScripts, 100000, "NetworkPlayer");
    MessageIdentifier otherOptions("OnSample", 0, 100000);
    MessageIdentifier skipped("OnSkipped", MessageIdentifier::kNotInRegistry, 0);
    MessageIdentifier* list[] = {&first, &otherKind, &otherScriptType, &otherOptions, &skipped};

    orvex::test::LogCapture log;
    EngineMessageTable table;
    table.NumberMessages(list, 5);
    // Two reports, for otherKind and otherScriptType. otherOptions has the same parameter as the
    // first and is reported only for its options.
    EXPECT_EQ(2u, log.CountContaining("There are conflicting definitions of the message: OnSample. The parameter of "
                                      "one message has to be the same across all definitions of that message."));
    EXPECT_EQ(1u, log.CountContaining("There are conflicting options of the message: OnSample"));
    EXPECT_EQ(1, table.GetMessageCount());
    EXPECT_EQ(100000, table.MessageIDToParameterKind(0));
    // A definition in conflict still gets the index of its name; only the identifier kept out of
    // the registry stays at -1.
    EXPECT_EQ(0, otherOptions.m_Index);
    EXPECT_EQ(-1, skipped.m_Index);
}

// Handlers record who they were called for.
std::vector<std::string> g_Handled;
void HandleBase(void* receiver, int index, MessageData&)
{
    g_Handled.push_back("base " + std::to_string(index));
}
void HandleOwn(void* receiver, int index, MessageData&)
{
    g_Handled.push_back("own " + std::to_string(index));
}
void HandleAll(void* receiver, int index, MessageData&)
{
    g_Handled.push_back("all " + std::to_string(index));
}
// Stands for a receiver that wants only some messages: index 17 is accepted, 18 is not.
bool WillHandleOdd(void*, int index, MessageData&)
{
    return (index & 1) != 0;
}

// Each test gets a numbered table of its own and builds it after registering, so its handlers stay
// out of the engine's table.
class MessageTableTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        MessageIdentifier* const* identifiers = GetEngineMessageIdentifiers();
        table.NumberMessages(identifiers, kEngineMessageIdentifierCount);
        // The list outlives a test, so calls recorded by an earlier one would otherwise be
        // compared too.
        g_Handled.clear();
    }
    EngineMessageTable table;
};

TEST_F(MessageTableTest, HandlersAreInheritedAndOverridden)
{
    // Component (2) registers; Transform (4) inherits; RectTransform (224)
    // overrides with its own handler.
    table.RegisterMessageHandler(2, kMessageOnTransformChanged, &HandleBase, 100000);
    table.RegisterMessageHandler(224, kMessageOnTransformChanged, &HandleOwn, 100000);
    // Both handlers are registered before this step, so that 4 and 33 receive the one of class 2
    // while 224 keeps its own.
    table.Build();
    const int index = kMessageOnTransformChanged.m_Index;
    // One row for each class ID from 0 to 302.
    EXPECT_EQ(303, table.GetClassCount());
    EXPECT_TRUE(table.HasMessageCallback(2, index));
    EXPECT_TRUE(table.HasMessageCallback(4, index));
    EXPECT_TRUE(table.HasMessageCallback(224, index));
    EXPECT_TRUE(table.HasMessageCallback(33, index));  // MeshFilter is a Component too
    // 18 is a base of Component, and handlers pass down to derived classes, not up.
    EXPECT_FALSE(table.HasMessageCallback(18, index));
    EXPECT_FALSE(table.HasMessageCallback(4, kMessageOnDidAddComponent.m_Index));
    // -1 is what an unnumbered identifier carries, so it has to be accepted as an index and answer
    // false.
    EXPECT_FALSE(table.HasMessageCallback(4, -1));

    MessageData data;
    // The class ID passed in picks the handler. The receiver may be null here because these
    // handlers do not use it.
    table.HandleMessage(nullptr, 4, index, data);
    table.HandleMessage(nullptr, 224, index, data);
    EXPECT_EQ((std::vector<std::string>{"base 55", "own 55"}), g_Handled);
}

TEST_F(MessageTableTest, ACatchAllHandlerTakesOnlyScriptMessages)
{
    table.RegisterAllMessagesHandler(114, &HandleAll, &WillHandleOdd);
    table.Build();
    for (int i = 0; i < table.GetMessageCount(); ++i)
    {
        // Taken from each message's own options, so the loop checks all messages and not just the
        // three named below.
        const bool scripts = (table.MessageIDToMessageIdentifier(i).m_Options & MessageIdentifier::kSendToScripts) != 0;
        EXPECT_EQ(scripts, table.HasMessageCallback(114, i)) << table.MessageIDToName(i);
    }
    EXPECT_FALSE(table.HasMessageCallback(114, kMessageOnTransformChanged.m_Index));
    EXPECT_FALSE(table.HasMessageCallback(114, kMessageOnDidAddComponent.m_Index));
    EXPECT_TRUE(table.HasMessageCallback(114, kMessageOnCollisionEnter.m_Index));
    // Will-handle: the query decides for script messages (here: odd indices).
    EXPECT_TRUE(table.WillHandleMessage(nullptr, 114, kMessageOnCollisionEnter.m_Index));
    EXPECT_FALSE(table.WillHandleMessage(nullptr, 114, kMessageOnCollisionEnter2D.m_Index));
    // Index 55 is odd, so the query alone would accept it; the answer is false because this is not
    // a message for scripts.
    EXPECT_FALSE(table.WillHandleMessage(nullptr, 114, kMessageOnTransformChanged.m_Index));

    MessageData data;
    table.HandleMessage(nullptr, 114, kMessageOnCollisionEnter.m_Index, data);
    EXPECT_EQ((std::vector<std::string>{"all 17"}), g_Handled);
}

TEST_F(MessageTableTest, AHandlerWithTheWrongParameterKindIsReportedAndNeverCalled)
{
    orvex::test::LogCapture log;
    table.RegisterMessageHandler(20, kMessageOnTransformChanged, &HandleOwn, 100001);
    table.RegisterMessageHandler(21, kMessageOnTransformChanged, &HandleOwn, 0);  // 0: not checked
    table.Build();
    // One report only: class 20 gave 100001 where the message has 100000, while the 0 given for
    // class 21 skips the comparison.
    EXPECT_EQ(1u, log.CountContaining("The message: OnTransformChanged in the class with classID: 20 uses a parameter "
                                      "type that is different from the message's parameter type: 100001 != 100000."));
    EXPECT_FALSE(table.HasMessageCallback(20, kMessageOnTransformChanged.m_Index));
    EXPECT_TRUE(table.HasMessageCallback(21, kMessageOnTransformChanged.m_Index));
}

TEST(EngineMessages, SendMessageDirectReachesTheObjectsClassOnly)
{
    // The engine's registry is built already; a fresh one shows the path.
    CreateEngineMessageTable();
    // The free function registers in the engine's table, so it has to stand between creating and
    // building that table.
    RegisterMessageHandler(21, kMessageOnDidModifyMesh, &HandleOwn, 0);
    BuildEngineMessageTable();
    Object* material = Object::Produce(21, 0, kMemBaseObject, kCreateDefault);
    Object* mesh = Object::Produce(43, 0, kMemBaseObject, kCreateDefault);
    g_Handled.clear();
    MessageData data;
    SendMessageDirect(*material, kMessageOnDidModifyMesh, data);
    // The class comes from the object: 43 has no handler for this message, so nothing is recorded.
    SendMessageDirect(*mesh, kMessageOnDidModifyMesh, data);
    // This identifier's index is -1, so no handler can belong to it and the send has no effect.
    SendMessageDirect(*material, kMessageOnDestroyedComponent, data);
    // Only the first of the three sends leaves a record; 29 is the index of
    // kMessageOnDidModifyMesh.
    EXPECT_EQ((std::vector<std::string>{"own 29"}), g_Handled);
    DestroySingleObject(material);
    DestroySingleObject(mesh);
}
}
