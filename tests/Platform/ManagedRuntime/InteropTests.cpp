/*
 * Exercises the runtime's native-boundary helpers against class definitions written by hand here
 * and checks the results as plain C++ values. The fixture initialises the runtime before a test
 * body runs, and what the tests share are constant definitions. Expected failures go through
 * RaisedBy, which turns a managed exception into text. A test then compares the whole text, or
 * just its start with rfind(prefix, 0) == 0, which can match at position 0 and nowhere else.
 * Unmanaged buffers that the string helpers hand out are given back with FreeHGlobal.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtCollections.h"
#include "Platform/ManagedRuntime/MrtCorlib.h"
#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Platform/ManagedRuntime/MrtDispatch.h"
#include "Platform/ManagedRuntime/MrtMarshal.h"
#include "Platform/ManagedRuntime/MrtStringBuilder.h"
#include "Platform/ManagedRuntime/MrtText.h"
#include "tests/support/WaitUntil.h"

// What compiled code needs at the native boundary: slot dispatch, locks on
// type objects, unmanaged blocks and strings, pinned arrays, linked lists,
// Regex.Split and enumeration names.
namespace
{
// SetUp runs before each test and has no matching shutdown, so Initialize has to accept being
// called again on a running runtime.
class ManagedInterop : public ::testing::Test
{
protected:
    void SetUp() override { mrt::Initialize("Test Root Domain"); }
};

// Gives "Class: message" for a managed exception, with the class name lacking its namespace, and
// "" when the call returns normally. A C++ exception of another type is not caught here and fails
// the test.
template<class F>
std::string RaisedBy(F&& call)
{
    try
    {
        call();
    }
    catch (const mrt::ManagedException& thrown)
    {
        return std::string(thrown.Get()->klass->name) + ": " + mrt::ExceptionGetMessage(thrown.Get());
    }
    return "";
}

// An interface with one operation, a class implementing it, a class
// deriving from that with an override, and one implementing nothing.
struct ShapeSlots
{
    // Slots take the receiver explicitly, so a caller passes the object twice: once to find the
    // table and once as self.
    int32_t (*Corners)(mrt::Object* self);
};
// The receiver is ignored. The different results, 3 and 4, show which class's table a lookup ended
// at.
int32_t Three(mrt::Object*)
{
    return 3;
}
int32_t Four(mrt::Object*)
{
    return 4;
}
const mrt::ClassDef kInteropShape = {.nameSpace = "T", .name = "IShape", .flags = mrt::kTypeAttrInterface,
                              .elementType = mrt::kTypeClass, .instanceSize = 16};
const ShapeSlots kInteropTriangleSlots = {&Three};
const ShapeSlots kInteropSquareSlots = {&Four};
// The null pair ends the table, since no count is stored beside it. The slot struct must be the
// type later named in Slots<ShapeSlots>, because the table itself does not record it.
const mrt::DispatchTable kInteropTriangleTables[] = {{&kInteropShape, &kInteropTriangleSlots}, {nullptr, nullptr}};
const mrt::DispatchTable kInteropSquareTables[] = {{&kInteropShape, &kInteropSquareSlots}, {nullptr, nullptr}};
const mrt::ClassDef kInteropTriangle = {.nameSpace = "T", .name = "Triangle", .parent = &mrt::kObjectClass,
                                 .elementType = mrt::kTypeClass, .instanceSize = 16, .dispatchTables = kInteropTriangleTables};
// Has no table of its own, so a lookup has to go on to its parent.
const mrt::ClassDef kInteropBentTriangle = {.nameSpace = "T", .name = "BentTriangle", .parent = &kInteropTriangle,
                                     .elementType = mrt::kTypeClass, .instanceSize = 16};
// Derives from Triangle but brings a table for the same interface, which must win over the
// inherited one.
const mrt::ClassDef kInteropSquare = {.nameSpace = "T", .name = "Square", .parent = &kInteropTriangle,
                               .elementType = mrt::kTypeClass, .instanceSize = 16, .dispatchTables = kInteropSquareTables};

// The search starts at the object's own class and moves up through the parents: BentTriangle finds
// nothing and takes Triangle's 3, while Square stops at itself with 4.
TEST_F(ManagedInterop, SlotsComeFromTheNearestClassThatHasThem)
{
    mrt::Object* triangle = mrt::ObjectNew(&kInteropTriangle);
    mrt::Object* bent = mrt::ObjectNew(&kInteropBentTriangle);
    mrt::Object* square = mrt::ObjectNew(&kInteropSquare);
    EXPECT_EQ(mrt::Slots<ShapeSlots>(triangle, &kInteropShape).Corners(triangle), 3);
    EXPECT_EQ(mrt::Slots<ShapeSlots>(bent, &kInteropShape).Corners(bent), 3);
    EXPECT_EQ(mrt::Slots<ShapeSlots>(square, &kInteropShape).Corners(square), 4);
    // No class on this object's chain has a table for the interface, so the lookup ends in a cast
    // failure that names the interface in full.
    mrt::Object* plain = mrt::ObjectNew(&mrt::kObjectClass);
    EXPECT_EQ(RaisedBy([&] { mrt::Slots<ShapeSlots>(plain, &kInteropShape); }),
              "InvalidCastException: Cannot cast from source type to destination type 'T.IShape'.");
    // A null receiver is reported as such and not as a failed cast.
    EXPECT_EQ(RaisedBy([&] { mrt::Slots<ShapeSlots>(nullptr, &kInteropShape); }).rfind("NullReferenceException", 0), 0u);
}

TEST_F(ManagedInterop, TypeLocksAreRecursiveAndExcludeOtherThreads)
{
    // The object that TypeLock locks for this class, so MonitorEnter and MonitorExit below act on
    // the same lock as the scopes.
    mrt::Object* type = mrt::TypeObjectOf(&kInteropTriangle);
    std::atomic<bool> entered{false};
    {
        mrt::TypeLock outer(&kInteropTriangle);
        // A second lock by the same thread; without recursion the test would hang here.
        mrt::TypeLock inner(&kInteropTriangle);
        // This thread cannot be joined inside the scope, because it waits for a lock that the
        // scope still holds. It is detached instead, as destroying a joinable std::thread ends the
        // process.
        std::thread other([&] {
            mrt::TypeLock lock(&kInteropTriangle);
            entered = true;
        });
        // Gives the other thread up to 1000 chances to run; leaving the loop early would mean that
        // it got past the lock.
        for (int i = 0; i < 1000 && !entered; ++i)
            std::this_thread::yield();
        EXPECT_FALSE(entered);
        // The lock is held twice, so this exit brings the depth from 2 to 1 and the enter brings
        // it back to 2. It is never free in between, and the two scopes still find one level each
        // to release.
        mrt::MonitorExit(type);
        mrt::MonitorEnter(type);
        EXPECT_FALSE(entered);
        // Both scopes end; the other thread takes the lock then.
        other.detach();
    }
    // Stands in for the join: the detached thread writes to this frame's flag, so the test waits
    // for that write.
    EXPECT_TRUE(orvex::test::WaitUntil([&] { return entered.load(); }));
    // This thread holds no level any more, so the exit is refused whether or not the other thread
    // has released the lock yet.
    EXPECT_EQ(RaisedBy([&] { mrt::MonitorExit(type); }),
              "SynchronizationLockException: Object synchronization method was called from an unsynchronized block "
              "of code.");
    // An ordinary instance is refused even though its class's type object can be locked.
    EXPECT_EQ(RaisedBy([&] { mrt::MonitorEnter(mrt::ObjectNew(&kInteropTriangle)); }),
              "NotSupportedException: Only type objects can be locked.");
    EXPECT_EQ(RaisedBy([&] { mrt::MonitorEnter(nullptr); }).rfind("ArgumentNullException", 0), 0u);
}

TEST_F(ManagedInterop, StringsCrossAsUtf8CutAtTheirFirstZero)
{
    // "a", U+1F600 (a surrogate pair), "é", then a zero unit and text after it.
    const char16_t units[] = u"a\U0001F600\u00e9\0tail";
    // The array has 10 units with the literal's own terminator, so the string gets 9: four before
    // the inner zero, the zero, and "tail".
    mrt::String* text = mrt::StringNewUtf16(units, sizeof(units) / sizeof(units[0]) - 1);
    char* utf8 = mrt::StringToHGlobalUTF8(text);
    // Up to the zero this is 1 + 4 + 2 = 7 bytes; the surrogate pair becomes one four-byte
    // sequence.
    EXPECT_EQ(std::string(utf8), "a\xF0\x9F\x98\x80\xC3\xA9");
    mrt::FreeHGlobal(utf8);
    char16_t* wide = mrt::StringToHGlobalUni(text);
    EXPECT_EQ(std::u16string(wide), u"a\U0001F600\u00e9");
    mrt::FreeHGlobal(wide);
    // Null stays null in both directions and does not become an empty string.
    EXPECT_EQ(mrt::StringToHGlobalUTF8(nullptr), nullptr);
    EXPECT_EQ(mrt::PtrToStringUTF8(nullptr), nullptr);
    // A stray continuation byte and a cut sequence read as replacement characters.
    EXPECT_EQ(std::u16string(mrt::StringView(mrt::PtrToStringUTF8("x\x80y\xE2\x82"))), u"x\uFFFDy\uFFFD");
    EXPECT_EQ(std::u16string(mrt::StringView(mrt::PtrToStringUni(u"wide"))), u"wide");
}

TEST_F(ManagedInterop, BuildersReadBackToTheFirstZeroInsideTheirBuffer)
{
    mrt::StringBuilder builder(8);
    builder.Append("old");
    int32_t size = 0;
    // The size handed back is the builder's capacity of 8, not the length 3 of "old". The buffer
    // comes zeroed, so the old text does not cross.
    char* buffer = mrt::StringBuilderToHGlobal(&builder, size);
    ASSERT_EQ(size, 8);
    EXPECT_EQ(std::string(buffer, 8), std::string(8, '\0'));
    // Five bytes with a zero at index 2: reading back keeps "ab" and drops "cd", and the result
    // replaces "old".
    std::memcpy(buffer, "ab\0cd", 5);
    mrt::StringBuilderFromHGlobal(&builder, buffer, size);
    EXPECT_EQ(std::u16string(builder.View()), u"ab");
    // No zero inside the buffer: its whole size, nothing past it.
    std::memcpy(buffer, "12345678", 8);
    mrt::StringBuilderFromHGlobal(&builder, buffer, size);
    EXPECT_EQ(std::u16string(builder.View()), u"12345678");
    mrt::FreeHGlobal(buffer);
    // A null builder gives a null buffer and also resets the size, which still held 8.
    EXPECT_EQ(mrt::StringBuilderToHGlobal(nullptr, size), nullptr);
    EXPECT_EQ(size, 0);
}

TEST_F(ManagedInterop, BlocksRecordsAndArraysCopyOnlyInsideTheirRanges)
{
    mrt::HGlobalBlock block(8);
    // Eight bytes hold two 32-bit values, at offsets 0 and 4, which is also the layout of the Pair
    // below.
    mrt::WriteInt32(block.Get(), 0, 7);
    mrt::WriteInt32(block.Get(), 4, -2);
    EXPECT_EQ(mrt::ReadInt32(block.Get(), 4), -2);
    struct Pair
    {
        int32_t a, b;
    };
    EXPECT_EQ(mrt::PtrToStructure<Pair>(block.Get()).a, 7);
    mrt::RecordToPtr(Pair{1, 2}, block.Get());
    EXPECT_EQ(mrt::ReadInt32(block.Get()), 1);

    mrt::Array* bytes = mrt::ArrayNew(&mrt::kByteClass, 4);
    // Start 2 and count 2 fill elements 2 and 3, the last two of four. The source begins with the
    // 32-bit value 1, whose low byte comes first.
    mrt::CopyToArray(block.Get(), bytes, 2, 2);
    EXPECT_EQ(mrt::ArrayData(bytes)[2], 1);
    // Start 3 plus count 2 would end at 5, past the length of 4.
    EXPECT_EQ(RaisedBy([&] { mrt::CopyToArray(block.Get(), bytes, 3, 2); }).rfind("ArgumentOutOfRangeException", 0), 0u);
    EXPECT_EQ(RaisedBy([&] { mrt::CopyFromArray(nullptr, 0, block.Get(), 1); }).rfind("ArgumentNullException", 0), 0u);
    EXPECT_EQ(RaisedBy([] { mrt::AllocHGlobal(-1); }).rfind("OverflowException", 0), 0u);

    // The pinned address is that of the first element, not of the array object.
    const uint32_t pin = mrt::PinnedHandleNew(bytes);
    EXPECT_EQ(mrt::PinnedHandleAddress(pin), mrt::ArrayData(bytes));
    mrt::HandleFree(pin);
}

TEST_F(ManagedInterop, LinkedListsAppendFindAndRemove)
{
    using List = mrt::LinkedList<int32_t>;
    List* list = List::New();
    for (int32_t v : {5, 7, 9, 7})
        List::AddLast(list, v);
    EXPECT_EQ(List::Count(list), 4);
    EXPECT_TRUE(List::Remove(list, 7));  // the first 7
    // A value that is not in the list is answered with false and raises nothing.
    EXPECT_FALSE(List::Remove(list, 8));
    std::vector<int32_t> items;
    for (auto* node = List::First(list); node != nullptr; node = node->Next())
        items.push_back(node->item);
    EXPECT_EQ(items, (std::vector<int32_t>{5, 9, 7}));
    EXPECT_EQ(List::Last(list)->item, 7);
    EXPECT_EQ(List::Last(list)->Next(), nullptr);
    EXPECT_EQ(List::First(list)->Previous(), nullptr);
    // Removing while walking, the next node taken first.
    for (auto* node = List::First(list); node != nullptr;)
    {
        auto* next = node->Next();
        // Takes out 5 and 7 and leaves the middle node 9 as both first and last.
        if (node->item != 9)
            List::RemoveNode(list, node);
        node = next;
    }
    EXPECT_EQ(List::Count(list), 1);
    EXPECT_EQ(List::First(list)->item, 9);
    List* other = List::New();
    // The node belongs to the first list, so removing it through another one is refused.
    EXPECT_EQ(RaisedBy([&] { List::RemoveNode(other, List::First(list)); }).rfind("InvalidOperationException", 0), 0u);
    List::Clear(list);
    EXPECT_EQ(List::First(list), nullptr);
}

TEST_F(ManagedInterop, ListsLoseAnItemByIndexAndDictionaryValuesCopyInOrder)
{
    mrt::ListObject* list = mrt::ListNew(&mrt::kStringClass);
    for (const char* text : {"a", "b", "c"})
        mrt::ListAdd(list, mrt::StringNew(text));
    // Later items move down: "b" goes from index 1 to 0, and index 2, equal to the new count, is
    // out of range.
    mrt::ListRemoveAt(list, 0);
    ASSERT_EQ(mrt::ListCount(list), 2);
    EXPECT_EQ(mrt::StringToUtf8(static_cast<mrt::String*>(mrt::ListGet(list, 0))), "b");
    EXPECT_EQ(RaisedBy([&] { mrt::ListRemoveAt(list, 2); }).rfind("ArgumentOutOfRangeException", 0), 0u);

    mrt::DictionaryObject* dictionary = mrt::DictionaryNew();
    for (int32_t key : {5, 1, 3})
        mrt::DictionarySet(dictionary, mrt::Box(&mrt::kInt32Class, &key), mrt::StringNew(std::to_string(key).c_str()));
    const int32_t gone = 1;
    // The key is boxed anew, so removal has to match keys by value and not by object identity.
    mrt::DictionaryRemove(dictionary, mrt::Box(&mrt::kInt32Class, &gone));
    mrt::ListObject* values = mrt::DictionaryValuesToList(dictionary, &mrt::kStringClass);
    ASSERT_EQ(mrt::ListCount(values), 2);
    // The values follow insertion order: 5, 1, 3 without 1 leaves "5", "3". Sorted by key, "3"
    // would come first.
    EXPECT_EQ(mrt::StringToUtf8(static_cast<mrt::String*>(mrt::ListGet(values, 1))), "3");
}

TEST_F(ManagedInterop, RegexSplitKeepsEmptyPiecesAndGroups)
{
    struct Case
    {
        const char* input;
        const char* pattern;
        std::vector<std::string> pieces;
    };
    // A match at the start or two matches in a row leave an empty piece, no match gives the whole
    // input, and a captured group is put between its neighbours.
    const Case cases[] = {
        {"5.1.1f1", "[^0-9]", {"5", "1", "1", "1"}},
        {"5..1", "[^0-9]", {"5", "", "1"}},
        {"x5", "[^0-9]", {"", "5"}},
        {"51", "[^0-9]", {"51"}},
        {"a-b", "(-)", {"a", "-", "b"}},
    };
    for (const Case& c : cases)
    {
        mrt::Array* result = mrt::RegexSplit(mrt::StringNew(c.input), c.pattern);
        std::vector<std::string> pieces;
        // The elements are references, so the array's data is read as a row of String pointers.
        for (uint32_t i = 0; i < mrt::ArrayLength(result); ++i)
            pieces.push_back(mrt::StringToUtf8(reinterpret_cast<mrt::String**>(mrt::ArrayData(result))[i]));
        EXPECT_EQ(pieces, c.pieces) << c.input << " / " << c.pattern;
    }
    EXPECT_EQ(RaisedBy([] { mrt::RegexSplit(nullptr, "x"); }).rfind("ArgumentNullException", 0), 0u);
}

TEST_F(ManagedInterop, EnumNamesOrTheirNumber)
{
    // ONE and ALIAS share the value 1, and the earlier entry gives the name. A value with no
    // entry, such as 42, is written in decimal.
    const mrt::EnumMember members[] = {{"NONE", 0}, {"ONE", 1}, {"ALIAS", 1}, {"NEGATIVE", -3}};
    EXPECT_EQ(mrt::StringToUtf8(mrt::EnumToString(members, 1)), "ONE");
    EXPECT_EQ(mrt::StringToUtf8(mrt::EnumToString(members, -3)), "NEGATIVE");
    EXPECT_EQ(mrt::StringToUtf8(mrt::EnumToString(members, 42)), "42");
}
}
