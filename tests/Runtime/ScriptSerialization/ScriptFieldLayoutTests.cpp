// The stored form of script fields: the bytes the writer makes (padding,
// matrix order, colour bytes, engine classes) and the type tree nodes that
// describe them, exactly.
#include <cstring>
#include <string>
#include <vector>

#include "Runtime/IMGUI/GUIStyle.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Gradient.h"
#include "Runtime/Math/Matrix4x4.h"
#include "tests/Runtime/ScriptSerialization/ScriptFieldTestFixture.h"

namespace script_field_tests
{
namespace
{
// Least significant byte first, as the native-order writer stores a number: Le32(5) gives {5, 0,
// 0, 0}. Each cast keeps only the low eight bits of the shifted value.
std::vector<uint8_t> Le32(uint32_t value)
{
    return {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
}

// Lets an expected stream be listed one field at a time. No padding is added between parts, so a
// part that needs pad bytes must spell them out itself.
std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The nodes below the root, indented from the field's own level.
std::string FieldTreeText(const TypeTree& tree)
{
    // TreeText gives one line a node, each ended by a newline and indented two spaces a level,
    // with the root on the first line.
    const std::string text = TreeText(tree);
    std::string below;
    // Skips the root's line. A tree with only a root then has start equal to the text's size, so
    // the loop does not run and the result is empty.
    size_t start = text.find('\n') + 1;
    while (start < text.size())
    {
        const size_t end = text.find('\n', start);
        // Drops one level of indent, so "  int f 4 v1 0x800" under the root becomes "int f 4 v1
        // 0x800", and deeper nodes keep their indent relative to the field. Each line must start
        // with at least two spaces, which holds for all nodes below the root.
        below += text.substr(start + 2, end - start - 2) + "\n";
        start = end + 1;
    }
    return below;
}

// The data must hold count elements packed at the element class's storage size, because the bytes
// are copied as one block from the address of element 0.
ScriptingArrayPtr NewArray(ScriptingClassPtr element, const void* data, int count)
{
    ScriptingArrayPtr array = ScriptingArrayNew(element, 0, count);
    std::memcpy(ScriptingArrayElementAddress(array, 0, ScriptingClassGetStorageSize(element)), data,
                count * ScriptingClassGetStorageSize(element));
    return array;
}
}

// Puts one-byte values and a string before wider fields, so that pad bytes missing or added after
// any of them would shift all that follows. The whole stream is 36 bytes: three padded or plain
// words, the string's length and its eight bytes, an int and a long.
TEST_F(ScriptFieldTest, SmallValuesAndStringsArePaddedToFourBytes)
{
    ScriptingClassPtr klass = Script("Padded", {{"b", TypeOf(&mrt::kBooleanClass)},
                                                {"i", TypeOf(&mrt::kInt32Class)},
                                                {"by", TypeOf(&mrt::kByteClass)},
                                                {"s", TypeOf(&mrt::kStringClass)},
                                                {"after", TypeOf(&mrt::kInt32Class)},
                                                {"l", TypeOf(&mrt::kInt64Class)}});
    ScriptingObjectPtr object = New(klass);
    Set<uint8_t>(object, "b", 1);
    // Four different bytes make the order visible: the lowest, 1, must come first in the stream.
    Set<int32_t>(object, "i", 0x04030201);
    Set<uint8_t>(object, "by", 0x7f);
    Set(object, "s", ScriptingStringNew("hello"));
    Set<int32_t>(object, "after", -1);
    // The fields before the long take 4 + 4 + 4 + 4 + 8 + 4 = 28 bytes, so it starts at offset 28.
    // Aligning it to 8 would put four more zero bytes in front of it.
    Set<int64_t>(object, "l", 0x0807060504030201);

    // The long directly after an int sits at a multiple of 4, not of 8.
    EXPECT_EQ(Join({{1, 0, 0, 0},
                    {1, 2, 3, 4},
                    {0x7f, 0, 0, 0},
                    Le32(5),
                    {'h', 'e', 'l', 'l', 'o', 0, 0, 0},
                    Le32(0xffffffff),
                    {1, 2, 3, 4, 5, 6, 7, 8}}),
              Bytes(Write(object)));
    // Each line gives a node's type, name, byte size, version and flags, then "array" for an array
    // node. The size is -1 where it depends on the data, as for the string, its Array and the root
    // that holds them. The long has the type name SInt64, while the int is plain int.
    EXPECT_EQ("MonoBehaviour Base -1 v1 0x8000\n"
              "  UInt8 b 1 v1 0x4900\n"
              "  int i 4 v1 0x800\n"
              "  UInt8 by 1 v1 0x4800\n"
              "  string s -1 v1 0x8800\n"
              "    Array Array -1 v1 0x4801 array\n"
              "      int size 4 v1 0x801\n"
              "      char data 1 v1 0x801\n"
              "  int after 4 v1 0x800\n"
              "  SInt64 l 8 v1 0x800\n",
              TreeText(Tree(object)));
}

// Bytes of a big-endian file, made by hand, through the swapped reader.
TEST_F(ScriptFieldTest, SwappedReadsTurnEveryWideValueAndKeepColourBytes)
{
    // Mixes values that must be turned (int, ushort, double, counts) with bytes that must stay in
    // order (colour, characters), and ends in an int that only reads right if the padding before
    // it was skipped.
    ScriptingClassPtr klass = Script("BigEndian", {{"i", TypeOf(&mrt::kInt32Class)},
                                                   {"us", TypeOf(&mrt::kUInt16Class)},
                                                   {"c", TypeOf(classes->engine.color32)},
                                                   {"d", TypeOf(&mrt::kDoubleClass)},
                                                   {"s", TypeOf(&mrt::kStringClass)},
                                                   {"shorts", ArrayType(&mrt::kUInt16Class)},
                                                   {"after", TypeOf(&mrt::kInt32Class)}});
    ScriptingObjectPtr object = New(klass);
    const TypeTree tree = Tree(object);
    // The two top bytes of this double are 0x3f and 0xd5 and the others 0x55, so a reader that
    // left the bytes unturned would give another number.
    const double d = 1.0 / 3.0;
    uint8_t doubleBytes[8];
    std::memcpy(doubleBytes, &d, 8);
    dynamic_array<uint8_t> bytes;
    // One part a field, in the class's field order. The ushort has two pad bytes after it, the
    // string five characters and three pad bytes, and the short array six bytes of elements and
    // two pad bytes. Counts are big-endian too. Listing doubleBytes from 7 down to 0 gives
    // big-endian order on a little-endian host.
    for (const std::vector<uint8_t>& part :
         std::initializer_list<std::vector<uint8_t>>{{1, 2, 3, 4},
                                                     {0x12, 0x34, 0, 0},
                                                     {0x10, 0x20, 0x30, 0x40},
                                                     {doubleBytes[7], doubleBytes[6], doubleBytes[5], doubleBytes[4],
                                                      doubleBytes[3], doubleBytes[2], doubleBytes[1], doubleBytes[0]},
                                                     {0, 0, 0, 5, 'w', 'o', 'r', 'l', 'd', 0, 0, 0},
                                                     {0, 0, 0, 3, 0, 1, 0, 2, 0, 3, 0, 0},
                                                     {0xff, 0xff, 0xff, 0xfe}})
        for (uint8_t byte : part)
            bytes.push_back(byte);
    // ReadAsGiven takes bytes already in the order the reader expects, so the swapped reader gets
    // this big-endian stream as it stands.
    ASSERT_TRUE(ReadAsGiven(object, bytes, tree, Reader::Swapped));
    EXPECT_EQ(0x01020304, Get<int32_t>(object, "i"));
    EXPECT_EQ(0x1234, Get<uint16_t>(object, "us"));
    // Turning the colour as one 32-bit word would exchange its ends and give r 0x40 and a 0x10.
    const ColorRGBA32 colour = Get<ColorRGBA32>(object, "c");
    EXPECT_EQ(0x10, colour.r);
    EXPECT_EQ(0x40, colour.a);
    EXPECT_EQ(d, Get<double>(object, "d"));
    EXPECT_EQ("world", ScriptingStringToUTF8(Get<ScriptingStringPtr>(object, "s")));
    ScriptingArrayPtr shorts = Get<ScriptingArrayPtr>(object, "shorts");
    ASSERT_EQ(3u, ScriptingArrayLength(shorts));
    // Element 2 is stored as 0, 3. Without a swap of each element it would read as 0x0300, which
    // is 768.
    EXPECT_EQ(3, static_cast<uint16_t*>(ScriptingArrayElementAddress(shorts, 2, 2))[0]);
    // The stored 0xfffffffe is -2. Reading it from here needs the two pad bytes after the three
    // shorts to have been passed over.
    EXPECT_EQ(-2, Get<int32_t>(object, "after"));
}

// Padding comes once, after the last element, and not after each one: five bytes take three pad
// bytes, three shorts (six bytes) take two, and two bools take two.
TEST_F(ScriptFieldTest, ArraysOfSmallElementsArePaddedAfterTheElements)
{
    ScriptingClassPtr klass = Script("SmallArrays", {{"bytes", ArrayType(&mrt::kByteClass)},
                                                     {"shorts", ArrayType(&mrt::kInt16Class)},
                                                     {"flags", ArrayType(&mrt::kBooleanClass)},
                                                     {"none", ArrayType(&mrt::kInt32Class)}});
    // The field "none" is left unset on purpose of the last check: its null array must add just a
    // zero count, which makes the stream 12 + 12 + 8 + 4 = 36 bytes.
    ScriptingObjectPtr object = New(klass);
    const uint8_t bytes[] = {1, 2, 3, 4, 5};
    const int16_t shorts[] = {-1, 2, 3};
    const uint8_t flags[] = {1, 0};
    Set(object, "bytes", NewArray(&mrt::kByteClass, bytes, 5));
    Set(object, "shorts", NewArray(&mrt::kInt16Class, shorts, 3));
    Set(object, "flags", NewArray(&mrt::kBooleanClass, flags, 2));

    // A null array is written as empty and stays null.
    EXPECT_EQ(Join({Le32(5), {1, 2, 3, 4, 5, 0, 0, 0}, Le32(3), {0xff, 0xff, 2, 0, 3, 0, 0, 0}, Le32(2), {1, 0, 0, 0},
                    Le32(0)}),
              Bytes(Write(object)));
    // Writing must not put an empty array in the object, even though the stream cannot tell null
    // from empty.
    EXPECT_EQ(nullptr, Get<ScriptingArrayPtr>(object, "none"));
}

// In memory the matrix is held column by column, so the writer must transpose it and each reader
// must transpose it back. The colour's four bytes keep their order both ways.
TEST_F(ScriptFieldTest, MatricesAreStoredRowByRowAndColoursByteByByte)
{
    const ScriptFieldEngineClasses& e = classes->engine;
    ScriptingClassPtr klass = Script("MatrixAndColour", {{"m", TypeOf(e.matrix4x4)}, {"c", TypeOf(e.color32)}});
    ScriptingObjectPtr object = New(klass);
    // Each element holds its own index, so a stored value tells where in memory it came from.
    float memory[16];
    for (int i = 0; i < 16; ++i)
        memory[i] = float(i);
    Set(object, "m", memory);
    const uint8_t rgba[4] = {1, 2, 3, 4};
    Set(object, "c", rgba);

    const dynamic_array<uint8_t> written = Write(object);
    // Sixteen floats take 64 bytes and the colour 4, with no padding between or after them.
    ASSERT_EQ(68u, written.size());
    float stored[16];
    std::memcpy(stored, written.data(), sizeof(stored));
    // Stored index row * 4 + column takes memory index column * 4 + row. Stored element 6 is row
    // 1, column 2, which comes from memory index 2 * 4 + 1 = 9.
    const float expected[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
    EXPECT_EQ(0, std::memcmp(expected, stored, sizeof(stored)));
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 4}), std::vector<uint8_t>(written.begin() + 64, written.end()));

    // Each reader puts them back in place; a swapped file keeps the colour's bytes.
    for (Reader kind : kAllReaders)
    {
        ScriptingObjectPtr back = New(klass);
        ASSERT_TRUE(Read(back, written, Tree(object), kind)) << ReaderName(kind);
        // Index 9 lies off the diagonal, so it shows the transpose: a reader that copied the
        // floats straight through would leave 6 here.
        EXPECT_EQ(9.0f, Get<Matrix4x4f>(back, "m").m_Data[9]) << ReaderName(kind);
        const ColorRGBA32 colour = Get<ColorRGBA32>(back, "c");
        EXPECT_EQ(0, std::memcmp(rgba, &colour, 4)) << ReaderName(kind);
    }
}

// The order of the fields matters to the checks: the gradient comes first, so its bytes start at
// offset 0, and the offset comes last, so its four ints are the final 16 bytes.
TEST_F(ScriptFieldTest, EngineClassesTakeTheirNativeLayouts)
{
    const ScriptFieldEngineClasses& e = classes->engine;
    ScriptingClassPtr klass = Script("EngineValues", {{"gradient", TypeOf(e.gradient)},
                                                      {"style", TypeOf(e.guiStyle)},
                                                      {"offset", TypeOf(e.rectOffset)}});
    ScriptingObjectPtr object = New(klass);
    // Null fields write the values of new default wrappers and stay null.
    const dynamic_array<uint8_t> written = Write(object);
    // The sizes are those of the gradient, the style and the offset in field order. All three are
    // written in full although the fields are null.
    EXPECT_EQ(68u + 348u + 16u, written.size());
    EXPECT_EQ(nullptr, Get<ScriptingObjectPtr>(object, "gradient"));
    EXPECT_EQ(nullptr, Get<ScriptingObjectPtr>(object, "style"));
    EXPECT_EQ(nullptr, Get<ScriptingObjectPtr>(object, "offset"));
    EXPECT_EQ(std::vector<uint8_t>(16, 0), std::vector<uint8_t>(written.end() - 16, written.end()));

    // A gradient stored with one colour key reads back with two of that colour.
    ScriptingObjectPtr gradientHolder = New(klass);
    ScriptingObjectPtr gradient = NewConstructed(e.gradient);
    Set(gradientHolder, "gradient", gradient);
    dynamic_array<uint8_t> oneKey = Write(gradientHolder);
    // Byte 64 of the gradient holds its number of colour keys, and bytes 0 to 3 the colour of its
    // first key, which is set to red below.
    oneKey[64] = 1;
    const ColorRGBA32 red(200, 10, 20, 255);
    std::memcpy(oneKey.data(), &red, 4);
    for (Reader kind : kAllReaders)
    {
        ScriptingObjectPtr back = New(klass);
        // The call list is shared by all readers in the loop, so it is emptied to hold only what
        // this read adds.
        ScriptFieldCalls().clear();
        ASSERT_TRUE(Read(back, oneKey, Tree(gradientHolder), kind)) << ReaderName(kind);
        const Gradient* read = NativeOf<Gradient>(Get<ScriptingObjectPtr>(back, "gradient"));
        ASSERT_NE(nullptr, read) << ReaderName(kind);
        EXPECT_EQ(2, read->m_NumColorKeys) << ReaderName(kind);
        // The second key must carry the red of the only stored key; the value left in the second
        // slot of the stream must not show through.
        EXPECT_EQ(200, read->m_Keys[1].r) << ReaderName(kind);
        // The style read into its new wrapper is told so.
        EXPECT_NE(nullptr, Get<ScriptingObjectPtr>(back, "style"));
        // Exactly one entry is expected, so the gradient and the offset add no call to the list.
        EXPECT_EQ(std::vector<std::string>{"GUIStyle.After"}, ScriptFieldCalls()) << ReaderName(kind);
    }
}

// Builds a class with a single field f for each case and compares all of that field's nodes as
// text, so a change of name, size, version or flags in any node fails its case.
TEST_F(ScriptFieldTest, TypeTreesNameEveryKindExactly)
{
    const ScriptFieldEngineClasses& e = classes->engine;
    struct Case
    {
        mrt::TypeRef type;
        // The text as FieldTreeText returns it: the field's own node without indent, its children
        // indented two spaces a level.
        const char* nodes;
    };
    // An enum takes the node of its underlying type, and a list the same nodes as an array of the
    // same element. An array of a serializable struct carries the struct's name on the outer node
    // and "Generic Mono" on its element, while a single struct field has its members directly
    // below it. The flags of a byte array and an sbyte array differ, though both elements take one
    // byte.
    const Case cases[] = {
        {TypeOf(&mrt::kBooleanClass), "UInt8 f 1 v1 0x4900\n"},
        {TypeOf(&mrt::kCharClass), "UInt16 f 2 v1 0x2004800\n"},
        {TypeOf(classes->enumInt), "int f 4 v1 0x800\n"},
        {TypeOf(classes->enumByte), "UInt8 f 1 v1 0x4800\n"},
        {ArrayType(&mrt::kByteClass), "vector f -1 v1 0xc800\n"
                                      "  Array Array -1 v1 0x4800 array\n"
                                      "    int size 4 v1 0x800\n"
                                      "    UInt8 data 1 v1 0x800\n"},
        {ArrayType(&mrt::kBooleanClass), "vector f -1 v1 0xc900\n"
                                         "  Array Array -1 v1 0x4900 array\n"
                                         "    int size 4 v1 0x900\n"
                                         "    UInt8 data 1 v1 0x900\n"},
        {ArrayType(&mrt::kSByteClass), "vector f -1 v1 0x4800\n"
                                       "  Array Array -1 v1 0x800 array\n"
                                       "    int size 4 v1 0x800\n"
                                       "    SInt8 data 1 v1 0x800\n"},
        {ArrayType(&mrt::kInt32Class), "vector f -1 v1 0x800\n"
                                       "  Array Array -1 v1 0x800 array\n"
                                       "    int size 4 v1 0x800\n"
                                       "    int data 4 v1 0x800\n"},
        {ListType(&mrt::kInt32Class), "vector f -1 v1 0x800\n"
                                      "  Array Array -1 v1 0x800 array\n"
                                      "    int size 4 v1 0x800\n"
                                      "    int data 4 v1 0x800\n"},
        {TypeOf(e.color32), "ColorRGBA f 4 v2 0x800\n"
                            "  unsigned int rgba 4 v1 0x801\n"},
        {TypeOf(e.color), "ColorRGBA f 16 v1 0x200800\n"
                          "  float r 4 v1 0x200801\n"
                          "  float g 4 v1 0x200801\n"
                          "  float b 4 v1 0x200801\n"
                          "  float a 4 v1 0x200801\n"},
        {TypeOf(e.layerMask), "BitField f 4 v2 0x800\n"
                              "  unsigned int m_Bits 4 v1 0x400801\n"},
        {TypeOf(e.rect), "Rectf f 16 v2 0x800\n"
                         "  float x 4 v1 0x800\n"
                         "  float y 4 v1 0x800\n"
                         "  float width 4 v1 0x800\n"
                         "  float height 4 v1 0x800\n"},
        {TypeOf(e.bounds), "AABB f 24 v1 0x800\n"
                           "  Vector3f m_Center 12 v1 0x200800\n"
                           "    float x 4 v1 0x200800\n"
                           "    float y 4 v1 0x200800\n"
                           "    float z 4 v1 0x200800\n"
                           "  Vector3f m_Extent 12 v1 0x200800\n"
                           "    float x 4 v1 0x200800\n"
                           "    float y 4 v1 0x200800\n"
                           "    float z 4 v1 0x200800\n"},
        {TypeOf(classes->gameObject), "PPtr<$GameObject> f 12 v1 0x800\n"
                                      "  int m_FileID 4 v1 0x801\n"
                                      "  SInt64 m_PathID 8 v1 0x801\n"},
        {TypeOf(e.rectOffset), "RectOffset f 16 v1 0x800\n"
                               "  int m_Left 4 v1 0x800\n"
                               "  int m_Right 4 v1 0x800\n"
                               "  int m_Top 4 v1 0x800\n"
                               "  int m_Bottom 4 v1 0x800\n"},
        {ArrayType(classes->nestedStruct), "NestedStruct f -1 v1 0x800\n"
                                           "  Array Array -1 v1 0x800 array\n"
                                           "    int size 4 v1 0x800\n"
                                           "    Generic Mono data 8 v1 0x800\n"
                                           "      int a 4 v1 0x800\n"
                                           "      float b 4 v1 0x800\n"},
        {TypeOf(classes->nestedStruct), "NestedStruct f 8 v1 0x800\n"
                                        "  int a 4 v1 0x800\n"
                                        "  float b 4 v1 0x800\n"},
    };
    int index = 0;
    for (const Case& c : cases)
    {
        // The running number gives each case a class name of its own and names the failing case:
        // TreeCase0 is the bool, TreeCase1 the char.
        const std::string name = "TreeCase" + std::to_string(index++);
        ScriptingClassPtr klass = Script(name.c_str(), {{"f", c.type}});
        // The object is new, so its arrays and references are null; the nodes must come from the
        // declared field types and not from the values.
        EXPECT_EQ(c.nodes, FieldTreeText(Tree(New(klass)))) << name;
    }
    // A reference type name of any length, whole.
    const std::string longName(300, 'N');
    // The long-named class gets this as its parent, and fields of it are then expected as 12-byte
    // references: a 4-byte file ID and an 8-byte path ID.
    ScriptingClassPtr engineObject = ScriptingClassFromName(&OrvexEngine::kImage, "OrvexEngine", "Object");
    ScriptingClassPtr longClass = AddTestClass(kScriptFields, "", longName.c_str(), engineObject);
    // Uses the long name twice, since a direct field and an array element each build a node name
    // of their own.
    ScriptingClassPtr referrer = Script("LongReference", {{"f", TypeOf(longClass)}, {"g", ArrayType(longClass)}});
    const std::string text = FieldTreeText(Tree(New(referrer)));
    EXPECT_EQ(0u, text.find("PPtr<$" + longName + "> f 12 v1 0x800\n")) << text;
    // The element node sits two levels below g, under its Array node, hence the four spaces.
    EXPECT_NE(std::string::npos, text.find("    PPtr<$" + longName + "> data 12 v1 0x800\n")) << text;

    // An enum over long, and a field of no supported type, have no node.
    ScriptingClassPtr none = Script("NoNodes", {{"e", TypeOf(classes->enumLong)}, {"o", TypeOf(&mrt::kObjectClass)}});
    // Neither field may leave even a placeholder line: the root has no children at all.
    EXPECT_EQ("", FieldTreeText(Tree(New(none))));
}

// The opening of the style's tree is compared exactly, and some later members are looked up one by
// one.
TEST_F(ScriptFieldTest, StyleTreeMatchesTheStylesStoredForm)
{
    ScriptingClassPtr klass = Script("StyleTree", {{"f", TypeOf(classes->engine.guiStyle)}});
    const std::string text = FieldTreeText(Tree(New(klass)));
    // A find result of 0 means the text begins with these nodes. The state's 28 bytes are the 12
    // of its texture reference and the 16 of its text colour.
    EXPECT_EQ(0u, text.find("GUIStyle f -1 v1 0x8800\n"
                            "  string m_Name -1 v1 0xc800\n"
                            "    Array Array -1 v1 0x4801 array\n"
                            "      int size 4 v1 0x801\n"
                            "      char data 1 v1 0x801\n"
                            "  GUIStyleState m_Normal 28 v1 0x800\n"
                            "    PPtr<Texture2D> m_Background 12 v1 0x800\n"
                            "      int m_FileID 4 v1 0x801\n"
                            "      SInt64 m_PathID 8 v1 0x801\n"
                            "    ColorRGBA m_TextColor 16 v1 0x200800\n"))
        << text;
    // These lookups check that a line is present with its size and flags, wherever it stands in
    // the tree.
    EXPECT_NE(std::string::npos, text.find("  bool m_RichText 1 v1 0x4800\n"));
    EXPECT_NE(std::string::npos, text.find("  PPtr<Font> m_Font 12 v1 0x800\n"));
    EXPECT_NE(std::string::npos, text.find("  Vector2f m_ContentOffset 8 v1 0x200800\n"));
    EXPECT_NE(std::string::npos, text.find("  bool m_StretchHeight 1 v1 0x4800\n"));
}
}
