/*
 * Exercises the managed runtime's text, collection and reflection calls directly from C++ and
 * compares what they return, or the class and message of what they raise. One fixture initialises
 * the runtime before each test, and small converters carry text and bytes between C++ containers
 * and managed objects. The collection tests watch order, equality and what happens when a
 * container changes under an enumerator. The later part builds an image of small classes from
 * constant tables that refer to one another by address, and the last tests query those tables for
 * attributes, methods and type names.
 */
#include <gtest/gtest.h>
#include <cstdlib>

#include <string>
#include <vector>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtCollections.h"
#include "Platform/ManagedRuntime/MrtCorlib.h"
#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Platform/ManagedRuntime/MrtStringBuilder.h"
#include "Platform/ManagedRuntime/MrtText.h"
#include "tests/support/HashFlooding.h"

// The class definitions below take this image's address, while the image needs the finished list
// of those classes, so it is declared first and defined last. The extern also gives the const
// object external linkage, which a namespace-scope const would not have by itself.
extern const mrt::ImageDef kAttributeImage;

// The base library's encodings, string reader, case mapping, regular
// expressions, memory stream, dictionary and stack, and the runtime's
// custom attributes and assembly-qualified names.
namespace
{
class ManagedText : public ::testing::Test
{
protected:
    // Runs before each test, so tests sharing a process call Initialize repeatedly with the same
    // name.
    void SetUp() override { mrt::Initialize("Test Root Domain"); }
};

// "Class: message" of what the call raised, or "" when it raised nothing.
template<class F>
std::string Raised(F&& call)
{
    // Only managed exceptions are turned into text. Any other C++ exception passes through and
    // fails the test that made the call.
    try
    {
        call();
    }
    catch (const mrt::ManagedException& thrown)
    {
        // The separator lets callers test the class alone by cutting at its length: 17 for
        // ArgumentException, 21 for ArgumentNullException, 23 for ObjectDisposedException, 25 for
        // InvalidOperationException.
        return std::string(thrown.Get()->klass->name) + ": " + mrt::ExceptionGetMessage(thrown.Get());
    }
    // An exception with an empty message still gives "Class: ", so comparing with "" tells exactly
    // whether something was raised.
    return "";
}

mrt::String* Str(const std::u16string& units)
{
    // The length goes with the pointer, so the text does not end at a zero unit, and unpaired
    // surrogates can be passed as plain units.
    return mrt::StringNewUtf16(units.data(), units.size());
}

std::u16string Units(mrt::String* text)
{
    // Copies the units out of the view, so the result stays valid whatever happens to the managed
    // string afterwards.
    return std::u16string(mrt::StringView(text));
}

mrt::Array* Bytes(const std::string& bytes)
{
    // The array gets its full length before the copy, which writes straight into its storage. An
    // empty input makes an array of length zero and copies nothing.
    mrt::Array* array = mrt::ArrayNew(&mrt::kByteClass, static_cast<int64_t>(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), mrt::ArrayData(array));
    return array;
}

std::string BytesOf(mrt::Array* array)
{
    // Built from pointer and length, so zero bytes inside the array are kept.
    return std::string(mrt::ArrayData(array), mrt::ArrayLength(array));
}

TEST_F(ManagedText, EncodingLookupAcceptsOnlyKnownNamesInAnyCase)
{
    const struct
    {
        const char16_t* name;
        // The canonical name, which several spellings share: both "utf-8" and "UTF8" report
        // "utf-8".
        const char* webName;
    } known[] = {{u"utf-8", "utf-8"},          {u"UTF8", "utf-8"},   {u"US-ASCII", "us-ascii"},
                 {u"ascii", "us-ascii"},       {u"ISO-8859-1", "iso-8859-1"}, {u"latin1", "iso-8859-1"},
                 {u"iso_8859-1", "iso-8859-1"}};
    for (const auto& row : known)
        EXPECT_EQ(row.webName, mrt::StringToUtf8(mrt::EncodingGetWebName(mrt::EncodingGetEncoding(Str(row.name)))))
            << mrt::StringToUtf8(Str(row.name));
    // Compares pointers: a lookup by name returns the very object that EncodingUTF8 returns, not
    // an equal copy.
    EXPECT_EQ(mrt::EncodingUTF8(), mrt::EncodingGetEncoding(Str(u"Utf-8")));
    // The whole text is compared, including the second line that names the parameter.
    EXPECT_EQ("ArgumentException: 'nonsense' is not a supported encoding name.\nParameter name: name",
              Raised([] { mrt::EncodingGetEncoding(Str(u"nonsense")); }));
    // A known name inside other text is not that name.
    EXPECT_NE("", Raised([] { mrt::EncodingGetEncoding(Str(u" utf-8")); }));
    // An empty name is refused; it does not select a default encoding.
    EXPECT_NE("", Raised([] { mrt::EncodingGetEncoding(Str(u"")); }));
    EXPECT_EQ("ArgumentNullException", Raised([] { mrt::EncodingGetEncoding(static_cast<mrt::String*>(nullptr)); })
                                           .substr(0, 21));
}

TEST_F(ManagedText, DecodingReplacesWhatTheEncodingCannotRead)
{
    const struct
    {
        const char* bytes;
        size_t length;
        // A function rather than an object, so the encoding is fetched when its row runs, after
        // SetUp has initialised the runtime.
        mrt::EncodingObject* (*encoding)();
        // The number of replacements follows how much of a sequence was valid. E2 82 is a proper
        // start of a three-byte form, so it gives one U+FFFD before the z. In ED A0 80 the second
        // byte may not follow ED, so each of the three bytes is replaced by itself.
        std::u16string expected;
    } cases[] = {
        {"na\xC3\xAFve", 6, &mrt::EncodingUTF8, u"na\u00EFve"},
        {"\xF0\x9F\x98\x80", 4, &mrt::EncodingUTF8, u"\U0001F600"},
        {"a\xC3", 2, &mrt::EncodingUTF8, u"a\uFFFD"},                    // cut short at the end
        {"\xE2\x82z", 3, &mrt::EncodingUTF8, u"\uFFFDz"},                // one replacement per broken prefix
        {"\xC0\xAF", 2, &mrt::EncodingUTF8, u"\uFFFD\uFFFD"},            // overlong
        {"\xED\xA0\x80", 3, &mrt::EncodingUTF8, u"\uFFFD\uFFFD\uFFFD"},  // a surrogate
        {"\xF4\x90\x80\x80", 4, &mrt::EncodingUTF8, u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
        {"\x80\xFF", 2, &mrt::EncodingUTF8, u"\uFFFD\uFFFD"},
        {"caf\xE9", 4, &mrt::EncodingASCII, u"caf?"},
        {"caf\xE9", 4, &mrt::EncodingLatin1, u"caf\u00E9"},
    };
    // The byte E9 separates the single-byte encodings: ASCII stops at 7F and gives a question
    // mark, while Latin-1 maps each byte to the unit of the same number.
    for (const auto& row : cases)
        EXPECT_EQ(row.expected, Units(mrt::EncodingGetString(row.encoding(), Bytes(std::string(row.bytes, row.length)))))
            << row.bytes;
    // Start and count are in bytes: two bytes from index 1 are C3 A9, which decode to one unit,
    // and the x and y around them are left out.
    EXPECT_EQ(u"\u00E9", Units(mrt::EncodingGetString(mrt::EncodingUTF8(), Bytes("x\xC3\xA9y"), 1, 2)));
    // Index 2 plus count 2 is 4, past the 3 bytes there are, so the call raises instead of
    // shortening the range.
    EXPECT_NE("", Raised([] { mrt::EncodingGetString(mrt::EncodingUTF8(), Bytes("abc"), 2, 2); }));
    EXPECT_NE("", Raised([] { mrt::EncodingGetString(mrt::EncodingUTF8(), nullptr); }));
}

TEST_F(ManagedText, EncodingWritesQuestionMarksOrTheReplacementCharacter)
{
    const struct
    {
        std::u16string text;
        mrt::EncodingObject* (*encoding)();
        // In the last row the "a" has its own literal. Joined to the one before, it would be read
        // as another hex digit of the \xBD escape.
        std::string expected;
    } cases[] = {
        {u"\u00E9", &mrt::EncodingUTF8, "\xC3\xA9"},
        {u"\u00E9", &mrt::EncodingLatin1, "\xE9"},
        {u"\u00E9", &mrt::EncodingASCII, "?"},
        {u"\u20AC", &mrt::EncodingLatin1, "?"},
        {u"\U0001F600", &mrt::EncodingASCII, "?"},  // a pair is one character
        {u"\U0001F600", &mrt::EncodingUTF8, "\xF0\x9F\x98\x80"},
        {std::u16string(1, char16_t(0xD800)) + u"a", &mrt::EncodingUTF8, "\xEF\xBF\xBD" "a"},
    };
    // In the last row the unpaired surrogate alone becomes EF BF BD and the "a" after it is still
    // written, so a bad unit does not swallow its neighbour.
    for (const auto& row : cases)
        EXPECT_EQ(row.expected, BytesOf(mrt::EncodingGetBytes(row.encoding(), Str(row.text))));
}

TEST_F(ManagedText, TheStringReaderSplitsAtCrLfAndCrLf)
{
    const struct
    {
        std::u16string text;
        // A line end closes a line and does not open another, so "a\n" is one line and "" is none.
        // Only CR followed by LF counts as one end: "b\n\rc" has two, with an empty line between b
        // and c.
        std::vector<std::u16string> lines;
    } cases[] = {
        {u"a\rb\nc\r\nd", {u"a", u"b", u"c", u"d"}},
        {u"a\n", {u"a"}},
        {u"\n", {u""}},
        {u"", {}},
        {u"a\r\n\r\nb\n\rc", {u"a", u"", u"b", u"", u"c"}},
        {u"\r\r", {u"", u""}},
    };
    for (const auto& row : cases)
    {
        mrt::StringReader reader(Str(row.text));
        std::vector<std::u16string> lines;
        // The end is a null pointer, while a blank line is a string of length zero, so the loop
        // runs on over blank lines.
        while (mrt::String* line = reader.ReadLine())
            lines.push_back(Units(line));
        EXPECT_EQ(row.lines, lines);
    }
    mrt::StringReader reader(Str(u"ab\ncd"));
    // Read, ReadLine and ReadToEnd share one position: Read takes the a, ReadLine returns the
    // remaining b and steps over the line end, and ReadToEnd starts at c.
    EXPECT_EQ(u'a', reader.Read());
    EXPECT_EQ(u"b", Units(reader.ReadLine()));
    EXPECT_EQ(u"cd", Units(reader.ReadToEnd()));
    // The end is reported as -1, a value no UTF-16 unit can have.
    EXPECT_EQ(-1, reader.Peek());
    reader.Dispose();
    EXPECT_EQ("ObjectDisposedException", Raised([&] { reader.ReadLine(); }).substr(0, 23));
}

TEST_F(ManagedText, CaseMappingAndOrdinalSearchesAreInvariant)
{
    EXPECT_EQ(u"CONTENT-TYPE \u00C9\u0178\u0100\u0139\u0391\u0416\u0401 1",
              Units(mrt::StringToUpperInvariant(Str(u"Content-type \u00E9\u00FF\u0101\u013A\u03B1\u0436\u0451 1"))));
    EXPECT_EQ(u"\u00E9\u00FF\u0101\u013A\u03B1\u0436\u0451", Units(mrt::StringToLowerInvariant(Str(u"\u00C9\u0178\u0100\u0139\u0391\u0416\u0401"))));
    // "text/html; " is 11 units long, so the match starts at 11. The last argument turns case
    // folding on; the same search without it finds nothing.
    EXPECT_EQ(11, mrt::StringIndexOf(u"text/html; CharSet=x", u"charset", 0, true));
    EXPECT_EQ(-1, mrt::StringIndexOf(u"text/html; CharSet=x", u"charset", 0, false));
    // A start beyond the end, 3 in a text of 2 units, gives -1 and does not raise.
    EXPECT_EQ(-1, mrt::StringIndexOf(u"ab", u"b", 3));
    // Without a set of its own, trimming removes white space including the no-break space, and the
    // quotes stay.
    EXPECT_EQ(u"'x'", std::u16string(mrt::TrimView(u" \t'x'\u00A0\r\n")));
    // The second argument is a set of units, not a prefix: the double and the single quotes come
    // off both ends in whatever order they stand.
    EXPECT_EQ(u"x", std::u16string(mrt::TrimView(u"\"'x'\"", u"'\"")));
    EXPECT_EQ(u"ell", Units(mrt::StringSubstring(Str(u"hello"), 1, 3)));
    // Start 3 plus length 3 is 6, past the 5 units of the text.
    EXPECT_NE("", Raised([] { mrt::StringSubstring(Str(u"hello"), 3, 3); }));
}

TEST_F(ManagedText, RegexReplaceRemovesEveryMatchWithoutDeepRecursion)
{
    // Each replacement works on the result of the one before. \w+ stops at a comma, so removing
    // the culture leaves the key token for the next step.
    mrt::String* name = Str(u"Game.Item, Game, Version=1.0.0.0, Culture=neutral, PublicKeyToken=null");
    name = mrt::RegexReplace(name, ", Version=\\d+.\\d+.\\d+.\\d+", Str(u""));
    name = mrt::RegexReplace(name, ", Culture=\\w+", Str(u""));
    name = mrt::RegexReplace(name, ", PublicKeyToken=\\w+", Str(u""));
    EXPECT_EQ(u"Game.Item, Game", Units(name));
    EXPECT_EQ(u"<a1>b<a22>\u00E9", Units(mrt::RegexReplace(Str(u"a1ba22\u00E9"), "a\\d+", Str(u"<$&>"))));
    // A match as long as a hostile file can make it: a recursive matcher
    // would exhaust the stack here.
    std::u16string longName = u", Version=" + std::u16string(200000, u'7') + u".1.1.1";
    // The entire text is a single match, so nothing is left of it.
    EXPECT_EQ(u"", Units(mrt::RegexReplace(Str(longName), ", Version=\\d+.\\d+.\\d+.\\d+", Str(u""))));
    // A pattern that cannot be parsed surfaces as a managed ArgumentException, not as an exception
    // of the matcher.
    EXPECT_EQ("ArgumentException", Raised([] { mrt::RegexReplace(Str(u"x"), "(", Str(u"")); }).substr(0, 17));
    EXPECT_EQ("ArgumentNullException", Raised([] { mrt::RegexReplace(nullptr, "x", Str(u"")); }).substr(0, 21));
}

TEST_F(ManagedText, TheMemoryStreamGrowsAndChecksItsArguments)
{
    // Starts with room for 2 bytes, so the five-byte write, which brings the length to 6, has to
    // grow the buffer and keep the byte already there.
    mrt::MemoryStream stream(2);
    stream.WriteByte('a');
    stream.Write("bcdef", 5);
    // Takes 2 bytes from index 1, so yz is appended and x is not.
    stream.Write(Bytes("xyz"), 1, 2);
    EXPECT_EQ("abcdefyz", BytesOf(stream.ToArray()));
    EXPECT_GE(stream.Capacity(), stream.Length());
    // Index 2 plus count 2 runs past the 3 bytes of the source array.
    EXPECT_EQ("ArgumentException", Raised([&] { stream.Write(Bytes("xyz"), 2, 2); }).substr(0, 17));
    EXPECT_NE("", Raised([&] { stream.Write(Bytes("xyz"), -1, 1); }));
    EXPECT_NE("", Raised([&] { stream.Write(nullptr); }));
    // The refused writes above added nothing, not even the part of a range that was valid.
    EXPECT_EQ("abcdefyz", BytesOf(stream.ToArray()));
    stream.Dispose();
    EXPECT_EQ("ObjectDisposedException", Raised([&] { stream.WriteByte(1); }).substr(0, 23));
    // Disposing stops further writes but keeps the contents readable.
    EXPECT_EQ("abcdefyz", BytesOf(stream.ToArray()));
    EXPECT_NE("", Raised([] { mrt::MemoryStream negative(-1); }));
}

std::vector<std::string> Entries(mrt::DictionaryObject* dictionary)
{
    // The casts below are unchecked, so this helper is for dictionaries whose keys and values are
    // all strings.
    std::vector<std::string> entries;
    mrt::DictionaryEnumerator it(dictionary);
    while (it.MoveNext())
        entries.push_back(mrt::StringToUtf8(static_cast<mrt::String*>(it.Key())) + "=" +
                          mrt::StringToUtf8(static_cast<mrt::String*>(it.Value())));
    return entries;
}

TEST_F(ManagedText, DictionariesEnumerateInInsertionOrderThroughChanges)
{
    mrt::DictionaryObject* d = mrt::DictionaryNew();
    // Each call makes a new string object, so the lookups below succeed by equal text and not by
    // being the same object.
    auto S = [](const char* text) { return reinterpret_cast<mrt::Object*>(mrt::StringNew(text)); };
    for (const char* key : {"b", "a", "c", "d"})
        mrt::DictionarySet(d, S(key), S(key));
    mrt::DictionarySet(d, S("a"), S("A"));  // replaced in place
    EXPECT_TRUE(mrt::DictionaryRemove(d, S("c")));
    EXPECT_FALSE(mrt::DictionaryRemove(d, S("c")));
    mrt::DictionarySet(d, S("c"), S("C"));  // added again: at the end
    EXPECT_EQ((std::vector<std::string>{"b=b", "a=A", "d=d", "c=C"}), Entries(d));
    EXPECT_EQ(4, mrt::DictionaryCount(d));
    // The default comparer tells case apart: b is present, B is not.
    EXPECT_FALSE(mrt::DictionaryContainsKey(d, S("B")));
    // Skips 19 characters, "ArgumentException: ", and compares the message alone.
    EXPECT_EQ("An item with the same key has already been added.",
              Raised([&] { mrt::DictionaryAdd(d, S("b"), nullptr); }).substr(19));
    EXPECT_EQ("KeyNotFoundException: The given key was not present in the dictionary.",
              Raised([&] { mrt::DictionaryGet(d, S("zz")); }));
    // A null key is refused here, whereas the hash set below takes null as a member.
    EXPECT_EQ("ArgumentNullException", Raised([&] { mrt::DictionarySet(d, nullptr, nullptr); }).substr(0, 21));
    EXPECT_EQ("InvalidOperationException", Raised([&] {
                  mrt::DictionaryEnumerator it(d);
                  it.MoveNext();
                  // Adding a key after the first MoveNext makes the second one raise. The first
                  // has to succeed, or the check would not be about the change.
                  mrt::DictionarySet(d, S("e"), S("e"));
                  it.MoveNext();
              }).substr(0, 25));

    // Under the case-insensitive comparer the second set finds the first entry. The value becomes
    // 2 while the key keeps its first spelling.
    mrt::DictionaryObject* folded = mrt::DictionaryNew(mrt::kComparerOrdinalIgnoreCase);
    mrt::DictionarySet(folded, S("Content-Type"), S("1"));
    mrt::DictionarySet(folded, S("CONTENT-TYPE"), S("2"));
    EXPECT_EQ((std::vector<std::string>{"Content-Type=2"}), Entries(folded));

    // Many keys and removals: growth and compaction keep the order.
    mrt::DictionaryObject* many = mrt::DictionaryNew();
    // Each odd i removes the even number added just before it, so of 20000 keys the 10000 odd ones
    // remain, in ascending order.
    for (int32_t i = 0; i < 20000; ++i)
    {
        mrt::Object* key = mrt::Box(&mrt::kInt32Class, &i);
        mrt::DictionarySet(many, key, key);
        if (i % 2 == 1)
        {
            // The key to remove is boxed afresh, so it is found by its value and not by the
            // identity of the box.
            const int32_t previous = i - 1;
            mrt::DictionaryRemove(many, mrt::Box(&mrt::kInt32Class, &previous));
        }
    }
    mrt::DictionaryEnumerator it(many);
    int32_t expected = 1, seen = 0;
    while (it.MoveNext())
    {
        // Stops at the first value out of place, since each later one would be wrong as well.
        ASSERT_EQ(expected, *static_cast<int32_t*>(mrt::Unbox(it.Value())));
        expected += 2, ++seen;
    }
    // The loop checks only the entries it meets; this count catches entries lost at the end.
    EXPECT_EQ(10000, seen);
    mrt::DictionaryClear(many);
    EXPECT_EQ(0, mrt::DictionaryCount(many));
}

// A set keeps each member once by the dictionary's equality (equal strings,
// null too), in first-added order, and refuses enumeration across a change.
TEST_F(ManagedText, HashSetsHoldEachMemberOnce)
{
    auto S = [](const char* text) { return reinterpret_cast<mrt::Object*>(mrt::StringNew(text)); };
    mrt::HashSetObject* set = mrt::HashSetNew(&mrt::kObjectClass);
    EXPECT_TRUE(mrt::HashSetAdd(set, S("b")));
    EXPECT_TRUE(mrt::HashSetAdd(set, S("a")));
    EXPECT_FALSE(mrt::HashSetAdd(set, S("b")));  // another string of the same units
    EXPECT_TRUE(mrt::HashSetAdd(set, nullptr));
    EXPECT_FALSE(mrt::HashSetAdd(set, nullptr));
    EXPECT_EQ(3, mrt::HashSetCount(set));
    EXPECT_TRUE(mrt::HashSetContains(set, S("a")));
    EXPECT_FALSE(mrt::HashSetContains(set, S("c")));
    std::vector<std::string> members;
    for (mrt::HashSetEnumerator it(set); it.MoveNext();)
        members.push_back(it.Current() == nullptr ? "null" : mrt::StringToUtf8(static_cast<mrt::String*>(it.Current())));
    // Null is listed first although it was added third. The strings after it keep the order in
    // which they were added.
    EXPECT_EQ((std::vector<std::string>{"null", "b", "a"}), members);
    EXPECT_TRUE(mrt::HashSetRemove(set, S("b")));
    EXPECT_FALSE(mrt::HashSetRemove(set, S("b")));
    EXPECT_TRUE(mrt::HashSetRemove(set, nullptr));
    EXPECT_EQ(1, mrt::HashSetCount(set));
    EXPECT_EQ("InvalidOperationException", Raised([&] {
                  mrt::HashSetEnumerator it(set);
                  it.MoveNext();
                  // As with the dictionary, a successful add between two steps makes the second
                  // MoveNext raise.
                  mrt::HashSetAdd(set, S("c"));
                  it.MoveNext();
              }).substr(0, 25));
    mrt::HashSetClear(set);
    EXPECT_EQ(0, mrt::HashSetCount(set));
    // A null set raises; it is not counted as empty.
    EXPECT_NE("", Raised([] { mrt::HashSetCount(nullptr); }));
    // A value class such as Int32 is refused as the member class.
    EXPECT_NE("", Raised([] { mrt::HashSetNew(&mrt::kInt32Class); }));
}

// Keys chosen to share the plain string hash (h * 31 + unit), and boxed
// values, spread over the buckets: the dictionary's hash is keyed per
// process. The strings' own GetHashCode stays the stable one.
TEST_F(ManagedText, KeysSharingTheStringHashStillSpreadOverTheBuckets)
{
    auto S = [](const char* text) { return reinterpret_cast<mrt::Object*>(mrt::StringNew(text)); };
    // Under the stress mode (a full collection per 101 allocations) a tenth
    // of the keys still puts every one in one chain were the hash unseeded,
    // and spares some 2,500 collections of a growing heap.
    const size_t keys = std::getenv("ORVEX_GC_STRESS") != nullptr ? 5000 : 50000;
    const std::vector<std::string> names = orvex::test::CollidingNames(keys);
    // Without colliding names the chain checks below would prove nothing, so the test ends here if
    // the first and last hashes differ.
    ASSERT_EQ(mrt::StringGetHashCode(mrt::StringNew(names[0].c_str())),
              mrt::StringGetHashCode(mrt::StringNew(names.back().c_str())))
        << "the names share String.GetHashCode";
    for (mrt::DictionaryComparer comparer : {mrt::kComparerDefault, mrt::kComparerOrdinalIgnoreCase})
    {
        mrt::DictionaryObject* d = mrt::DictionaryNew(comparer);
        for (const std::string& name : names)
            mrt::DictionarySet(d, S(name.c_str()), S(name.c_str()));
        // The names share a hash but differ in text, so every one must have its own entry; a lower
        // count would mean unequal keys were merged.
        EXPECT_EQ(int32_t(names.size()), mrt::DictionaryCount(d));
        // If all keys fell into one bucket, the longest chain would be as long as the number of
        // keys, 50000 or 5000. The limit of 32 leaves room for chance clustering.
        EXPECT_LE(orvex::test::LongestDictionaryChain(d), 32u) << "comparer " << comparer;
        // Steps by 997 to sample the keys, 51 lookups for 50000 names, because every lookup makes
        // a new string.
        for (size_t i = 0; i < names.size(); i += 997)
            EXPECT_TRUE(mrt::DictionaryContainsKey(d, S(names[i].c_str()))) << names[i];
    }
    // Boxed values whose bytes differ in the high bits only.
    mrt::DictionaryObject* values = mrt::DictionaryNew();
    for (int64_t i = 0; i < int64_t(keys); ++i)
    {
        // The low 40 bits are zero in every key, so a bucket chosen from the low bits of the raw
        // value would be the same for all. The largest key stays below 2^56 and fits the type.
        const int64_t key = i << 40;
        mrt::DictionarySet(values, mrt::Box(&mrt::kInt64Class, &key), nullptr);
    }
    EXPECT_LE(orvex::test::LongestDictionaryChain(values), 32u);
}

TEST_F(ManagedText, TheStackPopsInReverseAndRefusesWhenEmpty)
{
    mrt::StackObject* stack = mrt::StackNew();
    for (int i = 0; i < 25; ++i)
        mrt::StackPush(stack, reinterpret_cast<mrt::Object*>(mrt::StringNew(std::to_string(i).c_str())));
    EXPECT_EQ(25, mrt::StackCount(stack));
    // Peek leaves the element in place, so the first Pop below returns 24 again.
    EXPECT_EQ("24", mrt::StringToUtf8(static_cast<mrt::String*>(mrt::StackPeek(stack))));
    for (int i = 24; i >= 0; --i)
        EXPECT_EQ(std::to_string(i), mrt::StringToUtf8(static_cast<mrt::String*>(mrt::StackPop(stack))));
    EXPECT_EQ("InvalidOperationException: Stack empty.", Raised([&] { mrt::StackPop(stack); }));
}

TEST_F(ManagedText, ListsOfReferencesGrowAndCheckTheirIndex)
{
    mrt::ListObject* list = mrt::ListNew(&mrt::kStringClass);
    // The list's class is made from the generic list class and points back to it.
    EXPECT_EQ(&mrt::kListClass, list->klass->genericDefinition);
    // Index 4 holds null, which counts as an element and is read back as null.
    for (int i = 0; i < 9; ++i)
        mrt::ListAdd(list, i == 4 ? nullptr : reinterpret_cast<mrt::Object*>(mrt::StringNew(std::to_string(i).c_str())));
    EXPECT_EQ(9, mrt::ListCount(list));
    EXPECT_EQ(nullptr, mrt::ListGet(list, 4));
    EXPECT_EQ("8", mrt::StringToUtf8(static_cast<mrt::String*>(mrt::ListGet(list, 8))));
    // With 9 elements the last valid index is 8, so 9 is the first one refused.
    EXPECT_EQ("ArgumentOutOfRangeException", Raised([&] { mrt::ListGet(list, 9); }).substr(0, 27));
    EXPECT_NE("", Raised([&] { mrt::ListGet(list, -1); }));
    mrt::ListClear(list);
    EXPECT_EQ(0, mrt::ListCount(list));
}

// ---- Custom attributes and type names ----

struct Tag : mrt::Object
{
    mrt::String* label;
    static const mrt::ClassDef kClassDef;
};
// Adds nothing but its own class, so a filter on Tag can be seen to accept a subclass. The label
// is inherited.
struct SubTag : Tag
{
    static const mrt::ClassDef kClassDef;
};
struct Plain : mrt::Object
{
    // Set by Plain_ctor alone, so reading 1 shows that the runtime ran the constructor and did not
    // merely allocate the object.
    int32_t constructed;
    static const mrt::ClassDef kClassDef;
};
void Plain_ctor(Plain* self)
{
    self->constructed = 1;
}
// Label and class are template arguments, so each instance is a function without parameters whose
// address fits in an attribute table. Klass must be Tag or a class derived from it, because the
// label is written through a Tag pointer.
template<const char* Label, const mrt::ClassDef* Klass>
mrt::Object* MakeTag()
{
    Tag* tag = static_cast<Tag*>(mrt::ObjectNew(Klass));
    tag->label = mrt::StringNew(Label);
    return tag;
}
// Named arrays, because a string literal cannot be a template argument for a pointer.
constexpr char kFirst[] = "first";
constexpr char kSecond[] = "second";
const mrt::FieldDef kTagFields[] = {MRT_FIELD(Tag, label)};
const mrt::FieldDef kPlainFields[] = {MRT_FIELD(Plain, constructed)};
const mrt::MethodDef kPlainMethods[] = {mrt::InstanceMethod<&Plain_ctor>(".ctor")};
struct Decorated : mrt::Object
{
    static const mrt::ClassDef kClassDef;
    // Holds only a class definition; no object of it is created here.
    struct Inner
    {
        static const mrt::ClassDef kClassDef;
    };
};
struct DerivedDecorated : Decorated
{
    static const mrt::ClassDef kClassDef;
};
// Ends with a null pointer because no count goes with it. An attribute listed this way is only
// named by class, and the runtime constructs it.
const mrt::ClassDef* const kPlainList[] = {&Plain::kClassDef, nullptr};
// The other way to attach attributes: each entry pairs a class with the function that makes the
// object, so the object can carry data such as a label.
const mrt::CustomAttributeDef kDecorations[] = {{&Tag::kClassDef, &MakeTag<kFirst, &Tag::kClassDef>},
                                                {&SubTag::kClassDef, &MakeTag<kSecond, &SubTag::kClassDef>}};
}

// The initialisers must follow the order of ClassDef's members, and members left out take their
// defaults. This stands outside the unnamed namespace, as C++ allows for a qualified static
// member.
const mrt::ClassDef Tag::kClassDef = {.nameSpace = "Game", .name = "Tag", .parent = &mrt::kAttributeClass,
                                      .flags = mrt::kTypeAttrPublic, .elementType = mrt::kTypeClass,
                                      .instanceSize = sizeof(Tag), .fields = kTagFields,
                                      .fieldCount = MRT_COUNT(kTagFields), .image = &kAttributeImage};
const mrt::ClassDef SubTag::kClassDef = {.nameSpace = "Game", .name = "SubTag", .parent = &Tag::kClassDef,
                                         .flags = mrt::kTypeAttrPublic, .elementType = mrt::kTypeClass,
                                         .instanceSize = sizeof(SubTag), .image = &kAttributeImage};
const mrt::ClassDef Plain::kClassDef = {.nameSpace = "Game", .name = "Plain", .parent = &mrt::kAttributeClass,
                                        .flags = mrt::kTypeAttrPublic, .elementType = mrt::kTypeClass,
                                        .instanceSize = sizeof(Plain), .fields = kPlainFields,
                                        .fieldCount = MRT_COUNT(kPlainFields), .methods = kPlainMethods,
                                        .methodCount = MRT_COUNT(kPlainMethods), .image = &kAttributeImage};
// Uses both forms of attribute at once: Plain through the null-terminated list, Tag and SubTag
// through the counted table. The count must be kept equal to the number of entries in
// kDecorations.
const mrt::ClassDef Decorated::kClassDef = {.nameSpace = "Game", .name = "Decorated", .parent = &mrt::kObjectClass,
                                            .flags = mrt::kTypeAttrPublic, .elementType = mrt::kTypeClass,
                                            .instanceSize = sizeof(Decorated), .attributes = kPlainList,
                                            .image = &kAttributeImage, .customAttributes = kDecorations,
                                            .customAttributeCount = 2};
// Its own namespace is empty; the link to the enclosing class supplies it, so the full name reads
// Game.Decorated+Inner.
const mrt::ClassDef Decorated::Inner::kClassDef = {.nameSpace = "", .name = "Inner", .parent = &mrt::kObjectClass,
                                                   .flags = mrt::kTypeAttrNestedPublic, .elementType = mrt::kTypeClass,
                                                   .instanceSize = 16, .nestedIn = &Decorated::kClassDef,
                                                   .image = &kAttributeImage};
// Carries no attributes itself, which lets a test show that those of its parent class are not
// reported for it.
const mrt::ClassDef DerivedDecorated::kClassDef = {.nameSpace = "Game", .name = "DerivedDecorated",
                                                   .parent = &Decorated::kClassDef, .flags = mrt::kTypeAttrPublic,
                                                   .elementType = mrt::kTypeClass,
                                                   .instanceSize = sizeof(DerivedDecorated),
                                                   .image = &kAttributeImage};
// Methods of every access and kind, some with attributes: a base with a
// virtual method marked Plain, a derived class overriding it marked Tag.
struct MethodBase : mrt::Object
{
    static const mrt::ClassDef kClassDef;
};
struct MethodDerived : MethodBase
{
    static const mrt::ClassDef kClassDef;
};
// One empty body serves all the instance methods below, since the tests read their definitions and
// never call them.
void MethodNothing(mrt::Object*) {}
void StaticNothing() {}
const mrt::ClassDef* const kTagList[] = {&Tag::kClassDef, nullptr};
// Hook is virtual and appears again in kDerivedMethods, which makes the override that the listing
// and the inherited attributes are tested on. BasePrivate must stay out of a derived class's list
// even when non-public methods are asked for.
const mrt::MethodDef kBaseMethods[] = {
    mrt::InstanceMethod<&MethodNothing>("Hook", mrt::kMethodAttrPublic | mrt::kMethodAttrVirtual, kPlainList),
    mrt::InstanceMethod<&MethodNothing>("BasePrivate", mrt::kMethodAttrPrivate),
    mrt::InstanceMethod<&MethodNothing>("BasePublic"),
};
// The order matters: the listing test expects Hook before Hidden. Shared is given no access flag
// and is listed as public.
const mrt::MethodDef kDerivedMethods[] = {
    mrt::InstanceMethod<&MethodNothing>(".ctor"),
    mrt::InstanceMethod<&MethodNothing>("Hook", mrt::kMethodAttrPublic | mrt::kMethodAttrVirtual, kTagList),
    mrt::InstanceMethod<&MethodNothing>("Hidden", mrt::kMethodAttrPrivate, kPlainList),
    mrt::StaticMethod<&StaticNothing>("Shared"),
};
const mrt::ClassDef MethodBase::kClassDef = {.nameSpace = "Game", .name = "MethodBase", .parent = &mrt::kObjectClass,
                                             .flags = mrt::kTypeAttrPublic, .elementType = mrt::kTypeClass,
                                             .instanceSize = sizeof(MethodBase), .methods = kBaseMethods,
                                             .methodCount = MRT_COUNT(kBaseMethods), .image = &kAttributeImage};
const mrt::ClassDef MethodDerived::kClassDef = {.nameSpace = "Game", .name = "MethodDerived",
                                                .parent = &MethodBase::kClassDef, .flags = mrt::kTypeAttrPublic,
                                                .elementType = mrt::kTypeClass, .instanceSize = sizeof(MethodDerived),
                                                .methods = kDerivedMethods, .methodCount = MRT_COUNT(kDerivedMethods),
                                                .image = &kAttributeImage};
// A class added to this image belongs in this list too; the count below follows the array by
// itself.
const mrt::ClassDef* const kAttributeClasses[] = {&Tag::kClassDef, &SubTag::kClassDef, &Plain::kClassDef,
                                                  &Decorated::kClassDef, &Decorated::Inner::kClassDef,
                                                  &DerivedDecorated::kClassDef, &MethodBase::kClassDef,
                                                  &MethodDerived::kClassDef};
// The file name supplies the assembly name: Game.dll appears as Game in assembly-qualified names.
const mrt::ImageDef kAttributeImage = {"Game.dll", kAttributeClasses, MRT_COUNT(kAttributeClasses)};

namespace
{
TEST_F(ManagedText, CustomAttributesAreTheClassOwnInDeclarationOrder)
{
    // A null filter asks for all attributes. The listed Plain comes first, then the two from the
    // table, which makes three.
    mrt::Array* all = mrt::ClassGetCustomAttributes(&Decorated::kClassDef, nullptr);
    ASSERT_EQ(3u, mrt::ArrayLength(all));
    // An array of references stores object pointers side by side, so its data can be read as an
    // array of Object pointers.
    mrt::Object** items = reinterpret_cast<mrt::Object**>(mrt::ArrayData(all));
    EXPECT_EQ(&Plain::kClassDef, items[0]->klass);
    EXPECT_EQ(1, static_cast<Plain*>(items[0])->constructed);
    EXPECT_EQ("first", mrt::StringToUtf8(static_cast<Tag*>(items[1])->label));
    EXPECT_EQ("second", mrt::StringToUtf8(static_cast<Tag*>(items[2])->label));
    // A filter takes the attribute's subclasses too; each call makes new objects.
    mrt::Array* tags = mrt::ClassGetCustomAttributes(&Decorated::kClassDef, &Tag::kClassDef);
    ASSERT_EQ(2u, mrt::ArrayLength(tags));
    // Both pointers are to the Tag labelled "first", yet they differ, because the second call
    // built its own objects.
    EXPECT_NE(items[1], reinterpret_cast<mrt::Object**>(mrt::ArrayData(tags))[0]);
    // Having no attributes gives an empty array, not null.
    EXPECT_EQ(0u, mrt::ArrayLength(mrt::ClassGetCustomAttributes(&DerivedDecorated::kClassDef, nullptr)));
    EXPECT_TRUE(mrt::ClassHasAttribute(&Decorated::kClassDef, &SubTag::kClassDef));
    EXPECT_FALSE(mrt::ClassHasAttribute(&DerivedDecorated::kClassDef, &SubTag::kClassDef));
}

std::vector<std::string> MethodNames(const std::vector<const mrt::MethodDef*>& methods)
{
    // Comparing names instead of definitions makes a failure readable, and the vector comparison
    // covers order and number too.
    std::vector<std::string> names;
    for (const mrt::MethodDef* method : methods)
        names.push_back(method->name);
    return names;
}

// The binding flags select by kind and access, the class's own first; a
// base's private and overridden methods and the constructors never come back.
TEST_F(ManagedText, MethodsAreListedByBindingFlagsWithTheirAttributes)
{
    using mrt::kBindingDeclaredOnly, mrt::kBindingInstance, mrt::kBindingNonPublic, mrt::kBindingPublic,
        mrt::kBindingStatic;
    const mrt::ClassDef* derived = &MethodDerived::kClassDef;
    const struct
    {
        uint32_t flags;
        // The last row is empty because it names an access but neither instance nor static, and
        // without a kind nothing is selected.
        std::vector<std::string> names;
    } table[] = {
        {kBindingDeclaredOnly | kBindingInstance | kBindingNonPublic, {"Hidden"}},
        {kBindingDeclaredOnly | kBindingInstance | kBindingPublic, {"Hook"}},
        {kBindingDeclaredOnly | kBindingStatic | kBindingPublic, {"Shared"}},
        // The base's Hook is overridden; System.Object's own public ones come last.
        {kBindingInstance | kBindingPublic | kBindingNonPublic, {"Hook", "Hidden", "BasePublic", "GetType", "ToString"}},
        {kBindingDeclaredOnly | kBindingPublic, {}},
    };
    for (const auto& c : table)
    {
        // Adds the flags to a failure message, so the failing row can be told apart.
        SCOPED_TRACE(c.flags);
        EXPECT_EQ(MethodNames(mrt::ClassGetMethods(derived, c.flags)), c.names);
    }
    // Index 0 is the derived class's Hook, the single match for these flags, as the second row of
    // the table shows.
    const mrt::MethodDef* hook = mrt::ClassGetMethods(derived, kBindingDeclaredOnly | kBindingInstance | kBindingPublic)[0];
    // With the last argument false only the override's own attributes count, so the Plain on the
    // base method stays out.
    mrt::Array* own = mrt::MethodGetCustomAttributes(hook, nullptr, false);
    ASSERT_EQ(mrt::ArrayLength(own), 1u);
    EXPECT_EQ(reinterpret_cast<mrt::Object**>(mrt::ArrayData(own))[0]->klass, &Tag::kClassDef);
    // Inherited: the overridden base method's Plain too, constructed.
    mrt::Array* inherited = mrt::MethodGetCustomAttributes(hook, nullptr, true);
    ASSERT_EQ(mrt::ArrayLength(inherited), 2u);
    mrt::Object** items = reinterpret_cast<mrt::Object**>(mrt::ArrayData(inherited));
    // The method's own attributes come first and those of the overridden method after them, so
    // Plain is at index 1.
    EXPECT_EQ(items[1]->klass, &Plain::kClassDef);
    EXPECT_EQ(static_cast<Plain*>(items[1])->constructed, 1);
    // The filter accepts the class asked for and its subclasses, not its parents: the method has a
    // Tag, and asking for SubTag finds nothing.
    EXPECT_EQ(mrt::ArrayLength(mrt::MethodGetCustomAttributes(hook, &SubTag::kClassDef, true)), 0u);
    EXPECT_EQ("ArgumentNullException", Raised([] { mrt::MethodGetCustomAttributes(nullptr, nullptr, true); }).substr(0, 21));
}

TEST_F(ManagedText, AssemblyQualifiedNamesNameTheImage)
{
    EXPECT_EQ("Game.Decorated, Game, Version=0.0.0.0, Culture=neutral, PublicKeyToken=null",
              mrt::TypeGetAssemblyQualifiedName(mrt::TypeRef{&Decorated::kClassDef, 0}));
    // The full name leaves out the assembly and joins a nested class to its outer one with a plus
    // sign.
    EXPECT_EQ("Game.Decorated+Inner", mrt::TypeGetFullName(mrt::TypeRef{&Decorated::Inner::kClassDef, 0}));
    // The array mark is a modifier on the type reference, so the brackets follow the element's
    // name and the assembly is still the element's own.
    EXPECT_EQ("System.String[], mscorlib, Version=0.0.0.0, Culture=neutral, PublicKeyToken=null",
              mrt::TypeGetAssemblyQualifiedName(mrt::TypeRef{&mrt::kStringClass, mrt::kTypeModSzArray}));
}
}
