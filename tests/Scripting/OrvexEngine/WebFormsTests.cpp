// Forms, transcoding, header parsing and the charset of WWW.text, byte for
// byte, over test natives registered under the exact signatures the
// wrappers ask with (each test is its own process, before any wrapper
// caches); the downloads themselves are WebEndToEndTests'.
#include <cstdlib>
#include <string>
#include <vector>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtCollections.h"
#include "Platform/ManagedRuntime/MrtText.h"
#include "Scripting/OrvexEngine/WWW.h"
#include "tests/artifacts/generated/common/runtime/BindingsFixture.h"
#include "tests/support/HashFlooding.h"
#include "tests/support/LogCapture.h"

namespace web_forms_tests
{
namespace oe = OrvexEngine;
using binding_tests::Raised;

mrt::String* S(const char* utf8)
{
    return mrt::StringNew(utf8);
}

// Null prints as "<null>", so an expectation can tell a missing array from an empty one. The copy
// goes by array length, so zero bytes inside the data are kept.
std::string Bytes(mrt::Array* array)
{
    return array != nullptr ? std::string(mrt::ArrayData(array), mrt::ArrayLength(array)) : "<null>";
}

// The length comes from the std::string, so an empty input gives an array of length 0, not null. A
// caller that passes a C literal loses what follows its first zero byte.
mrt::Array* ByteArray(const std::string& bytes)
{
    mrt::Array* array = mrt::ArrayNew(&mrt::kByteClass, static_cast<int64_t>(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), mrt::ArrayData(array));
    return array;
}

// The cast is unchecked: pass only managed strings or null, never another kind of object.
std::string Utf8(mrt::Object* text)
{
    return text != nullptr ? mrt::StringToUtf8(static_cast<mrt::String*>(text)) : "<null>";
}

// Entries come out in the enumerator's order as "key=value", so tests comparing whole vectors pin
// the dictionary's order as well as its contents.
std::vector<std::string> Entries(mrt::DictionaryObject* dictionary)
{
    std::vector<std::string> entries;
    mrt::DictionaryEnumerator it(dictionary);
    while (it.MoveNext())
        entries.push_back(Utf8(it.Key()) + "=" + Utf8(it.Value()));
    return entries;
}

// Random.Range as the form asks it: the values queued, and what it was
// asked for.
std::vector<int32_t> g_RandomValues;
// One log shared by the scripted random and the recording WWW natives, so a test can check the
// order of calls across them. Clear it before the step under test, or earlier calls show up in the
// comparison.
std::vector<std::string> g_Heard;
// Hands out g_RandomValues front to back. Once the queue is empty it returns min, so a test
// scripts only the draws it cares about and the rest stay predictable.
int32_t ScriptedRange(int32_t min, int32_t max)
{
    g_Heard.push_back("range " + std::to_string(min) + "," + std::to_string(max));
    if (g_RandomValues.empty())
        return min;
    const int32_t value = g_RandomValues.front();
    g_RandomValues.erase(g_RandomValues.begin());
    return value;
}

class WebFormsTest : public binding_tests::BindingsTest
{
protected:
    void SetUp() override
    {
        BindingsTest::SetUp();
        g_Heard.clear();
        g_RandomValues.clear();
    }
    // Call this before the first WWWForm::New, since the form's constructor already draws its
    // boundary.
    static void UseScriptedRandom()
    {
        AddInternalCall("OrvexEngine.Random::RandomRangeInt(System.Int32,System.Int32)",
                        reinterpret_cast<const void*>(&ScriptedRange));
    }
};

TEST_F(WebFormsTest, UrlEncodedFormsEscapeByteByByteInLowerCaseHex)
{
    const struct
    {
        // Fields are written in the order added. In "x y/z" the space becomes "+" and "/" (0x2F)
        // becomes "%2f"; "~" passes unescaped, while tab and 0x7F do not. Empty names and values
        // still keep their "=".
        std::vector<std::pair<const char*, const char*>> fields;
        const char* body;
    } cases[] = {
        {{{"a", "1"}, {"b", "x y/z"}}, "a=1&b=x+y%2fz"},
        {{{"\xc3\xa9t\xc3\xa9", "caf\xc3\xa9"}}, "%c3%a9t%c3%a9=caf%c3%a9"},
        {{{"k&=?", "@;:<>\"'\\!#%+$,{}|^[]`~\t\x7f"}}, "k%26%3d%3f=%40%3b%3a%3c%3e%22%27%5c%21%23%25%2b%24%2c%7b%7d%7c%5e%5b%5d%60~%09%7f"},
        {{{"empty", ""}, {"", "v"}}, "empty=&=v"},
        {{}, ""},
    };
    for (const auto& row : cases)
    {
        // Fields accumulate in a form, so each row needs a fresh one.
        oe::WWWForm* form = oe::WWWForm::New();
        for (const auto& [name, value] : row.fields)
            oe::WWWForm::AddField(form, S(name), S(value));
        EXPECT_EQ(row.body, Bytes(oe::WWWForm::get_data(form)));
        EXPECT_EQ((std::vector<std::string>{"Content-Type=application/x-www-form-urlencoded"}),
                  Entries(oe::WWWForm::get_headers(form)));
    }
    // The integer overload writes decimal text, and its minus sign needs no escape. With Latin-1
    // the accented letter is the single byte 0xE9, hence "%e9" where UTF-8 would give "%c3%a9".
    oe::WWWForm* form = oe::WWWForm::New();
    oe::WWWForm::AddField(form, S("n"), -42);
    oe::WWWForm::AddField(form, S("latin"), S("\xc3\xa9"), mrt::EncodingLatin1());
    EXPECT_EQ("n=-42&latin=%e9", Bytes(oe::WWWForm::get_data(form)));
    EXPECT_EQ("text/plain; charset=\"utf-8\"", Utf8(mrt::ListGet(form->types, 0)));
    EXPECT_EQ("text/plain; charset=\"iso-8859-1\"", Utf8(mrt::ListGet(form->types, 1)));
    // A plain field still takes a slot in fileNames, holding null, so that one index addresses the
    // same field in each of the form's lists.
    EXPECT_EQ(nullptr, mrt::ListGet(form->fileNames, 1));
}

TEST_F(WebFormsTest, MultipartBodiesFollowTheirLayoutWithHeaderWords)
{
    UseScriptedRandom();
    // 0-9, then A-Z past 57, then a-z past 90: the edges of each run, then
    // the lowest value for the rest.
    g_RandomValues = {48, 57, 58, 83, 84, 109};
    oe::WWWForm* form = oe::WWWForm::New();
    // One draw per boundary character, made while the form is constructed. The assertion must stop
    // the test here, because g_Heard[0] is read next.
    ASSERT_EQ(40u, g_Heard.size());
    // The upper bound is exclusive: 48 to 109 is 62 values, one for each of 10 digits, 26 capitals
    // and 26 small letters.
    EXPECT_EQ("range 48,110", g_Heard[0]);
    // 48 and 57 stay as '0' and '9'; 58 and 83 move up by 7 to 'A' (65) and 'Z' (90); 84 and 109
    // move up by 13 to 'a' (97) and 'z' (122). The other 34 draws get the minimum, 48, which is
    // '0'.
    const std::string boundary = "09AZaz" + std::string(34, '0');
    EXPECT_EQ(boundary, Bytes(form->boundary));

    oe::WWWForm::AddField(form, S("na\xc3\xafve"), S("v1"));
    oe::WWWForm::AddField(form, S("a=?b"), S("v 2"));
    oe::WWWForm::AddField(form, S("plain"), S("\xc3\xa9"));
    // A file entry, as the lists hold one (no operation of the API adds it).
    mrt::ListObject* files = form->fileNames;
    // Overwrites the null that the third AddField left at index 2, so "plain" becomes the file
    // entry. The slot exists only because three fields were added first.
    reinterpret_cast<mrt::Object**>(mrt::ArrayData(files->_items))[2] =
        reinterpret_cast<mrt::Object*>(S("r\xc3\xa9sum\xc3\xa9 1.txt"));
    // This flag, not the file name itself, moves get_data and get_headers from the URL-encoded
    // form to multipart.
    form->containsFiles = true;
    // Every part opens with its own line break and delimiter, so even the body's first bytes are
    // "\r\n--".
    const std::string part = "\r\n--" + boundary + "\r\nContent-Type: text/plain; charset=\"utf-8\"\r\n" +
                             "Content-disposition: form-data; name=\"";
    // Names are written as header words when they hold non-ASCII bytes or the marker "=?": "a=?b"
    // is plain ASCII but would otherwise read as the start of such a word. A space inside a word
    // becomes "_". Values go out as raw bytes, so "v 2" keeps its space. The last delimiter ends
    // in an extra "--".
    EXPECT_EQ(part + "=?utf-8?Q?na=C3=AFve?=\"\r\n\r\nv1" + part + "=?utf-8?Q?a=3D=3Fb?=\"\r\n\r\nv 2" + part +
                  "plain\"; filename=\"=?utf-8?Q?r=C3=A9sum=C3=A9_1.txt?=\"\r\n\r\n\xc3\xa9" + "\r\n--" + boundary +
                  "--\r\n",
              Bytes(oe::WWWForm::get_data(form)));
    EXPECT_EQ((std::vector<std::string>{"Content-Type=multipart/form-data; boundary=\"" + boundary + "\""}),
              Entries(oe::WWWForm::get_headers(form)));
    // The boundary is fixed: a second read agrees.
    EXPECT_EQ(Bytes(oe::WWWForm::get_data(form)), Bytes(oe::WWWForm::get_data(form)));
}

// With real random numbers only the length and the character set can be checked; the exact mapping
// is pinned by the scripted test above.
TEST_F(WebFormsTest, EveryBoundaryIsFortyCharactersOfDigitsAndLetters)
{
    // The engine's own random numbers.
    for (int i = 0; i < 50; ++i)
    {
        const std::string boundary = Bytes(oe::WWWForm::New()->boundary);
        ASSERT_EQ(40u, boundary.size());
        for (char c : boundary)
            ASSERT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) << boundary;
    }
}

TEST_F(WebFormsTest, TheTranscoderEncodesAndDecodesWithoutReadingPastTheData)
{
    using T = oe::WWWTranscoder;
    // A space is written as "_", so a literal "_" has to be escaped as "=5F" and "=" as "=3D", or
    // decoding could not tell them apart.
    EXPECT_EQ("a_b=3Dc=C3=A9=5F", mrt::StringToUtf8(T::QPEncode(S("a b=c\xc3\xa9_"), mrt::EncodingUTF8())));
    EXPECT_EQ("=E9", mrt::StringToUtf8(T::QPEncode(S("\xc3\xa9"), mrt::EncodingLatin1())));
    // 0xFF is escaped although the forbidden list is empty: bytes outside printable ASCII are
    // escaped regardless. The last argument picks the case of the hex digits, here lower.
    EXPECT_EQ("#ff", Bytes(T::Encode(ByteArray("\xff"), '#', '-', ByteArray(""), false)));
    EXPECT_EQ("-#41", Bytes(T::Encode(ByteArray(" A"), '#', '-', ByteArray("A"), true)));
    EXPECT_EQ("9C", Bytes(T::Byte2Hex(0x9C, T::GetStatics().ucHexChars)));
    EXPECT_TRUE(T::ByteArrayContains(T::GetStatics().urlForbidden, '`'));
    EXPECT_FALSE(T::ByteArrayContains(T::GetStatics().urlForbidden, '~'));
    const struct
    {
        // Clean means 0x20 to 0x7E: space and "~" are the two edges that pass, tab and 0x7F fail,
        // and empty input passes. The string overload judges the encoded bytes.
        const char* text;
        bool clean;
    } clean[] = {{"", true}, {" ~", true}, {"\t", false}, {"\x7f", false}, {"\xc3\xa9", false}};
    for (const auto& row : clean)
    {
        EXPECT_EQ(row.clean, T::SevenBitClean(ByteArray(row.text))) << row.text;
        EXPECT_EQ(row.clean, T::SevenBitClean(S(row.text), mrt::EncodingUTF8())) << row.text;
    }
    // Skips the 7 characters of "System." and takes the 22 of the exception's name, leaving the
    // message out of the comparison.
    EXPECT_EQ("NullReferenceException", Raised([] { T::Encode(nullptr, '%', '+', ByteArray(""), false); }).substr(7, 22));

    // A truncated or malformed escape stays as written.
    const struct
    {
        // Each input goes through both decoders: URL decoding handles "%" and "+",
        // quoted-printable handles "=" and "_", and each leaves the other's marks alone.
        const char* encoded;
        const char* url;
        const char* qp;
    } decoded[] = {
        {"a%2fb+c", "a/b c", "a%2fb+c"},
        {"%C3%a9", "\xc3\xa9", "%C3%a9"},
        {"%", "%", "%"},
        {"x%4", "x%4", "x%4"},
        {"%4g%%41", "%4g%A", "%4g%%41"},
        {"=3D_=", "=3D_=", "= ="},
        {"=E", "=E", "=E"},
    };
    for (const auto& row : decoded)
    {
        // After a failed escape only the escape character is copied and scanning resumes at the
        // next byte. So in "%4g%%41" the "%4g" and the next "%" stay, and "%41" still becomes "A".
        EXPECT_EQ(row.url, Bytes(T::URLDecode(ByteArray(row.encoded)))) << row.encoded;
        EXPECT_EQ(row.qp, Bytes(T::QPDecode(ByteArray(row.encoded)))) << row.encoded;
    }
    const struct
    {
        // Only well-formed Q words in a known charset are decoded; charset and "q" match in either
        // case. Text around words is kept, and a word that cannot be decoded comes back exactly as
        // written, including base64 "B" words.
        const char* header;
        const char* text;
    } headers[] = {
        {"=?utf-8?Q?na=C3=AFve?=", "na\xc3\xafve"},
        {"a =?ISO-8859-1?q?caf=E9?= b =?utf-8?Q?x_y?=", "a caf\xc3\xa9 b x y"},
        {"=?utf-8?Q?bad=C3?=", "bad\xef\xbf\xbd"},       // invalid UTF-8 decodes to a replacement
        {"=?utf-8?Q?unclosed", "=?utf-8?Q?unclosed"},   // cut off before "?="
        {"=?utf-8?Q?abc=C", "=?utf-8?Q?abc=C"},
        {"=?utf-8?Q?abc=C?=", "abc=C"},                 // the escape lacks a digit
        {"=?nonsense?Q?x?=", "=?nonsense?Q?x?="},       // an unknown charset is not guessed
        {"=?utf-8?B?eA==?=", "=?utf-8?B?eA==?="},
        {"=?", "=?"},
        {"=?utf-8?", "=?utf-8?"},
        {"=?utf-8?Q", "=?utf-8?Q"},
    };
    for (const auto& row : headers)
        EXPECT_EQ(row.text, mrt::StringToUtf8(T::DecodeHeader(S(row.header)))) << row.header;
    // Many words that never close, and many of unknown charsets, decode in
    // one pass (a search to the end for each would not finish here).
    std::string open, unknown;
    for (int i = 0; i < 100000; ++i)
    {
        open += "=?utf-8?Q?x";
        // Ten unknown names rotate, so neighbouring words never name the same charset.
        unknown += "=?x-" + std::to_string(i % 10) + "?Q?y?=";
    }
    EXPECT_EQ(open, mrt::StringToUtf8(T::DecodeHeader(S(open.c_str()))));
    EXPECT_EQ(unknown, mrt::StringToUtf8(T::DecodeHeader(S(unknown.c_str()))));
}

// One name more than a response may carry.
std::string TooManyHeaders()
{
    std::string text;
    // The "<=" gives the one name over the limit. The names must differ, because repeated ones
    // would merge into one entry and not count.
    for (int i = 0; i <= oe::WWW::kMaxResponseHeaders; ++i)
        text += "X" + std::to_string(i) + ": v\n";
    return text;
}

TEST_F(WebFormsTest, HeaderParsingKeepsTheStatusLineAndUpperCasesNames)
{
    const struct
    {
        // A line splits at its first colon followed by a blank, so "X: a: b" gives "a: b" and
        // "key:no blank" is dropped. A first line starting with "HTTP" is taken whole as STATUS,
        // even "HTTPish: yes". Names differing only in case share an entry and the last value
        // wins; a trailing "\r" is removed.
        const char* text;
        std::vector<std::string> entries;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nX: a: b",
         {"STATUS=HTTP/1.1 200 OK", "CONTENT-TYPE=text/html", "X=a: b"}},
        {"Content-Type: a\nno colon here\nkey:no blank\n\nCONTENT-type: b\r", {"CONTENT-TYPE=b"}},
        {"X-First: 1\nHTTP/1.0 404 Not Found", {"X-FIRST=1"}},  // only the first line is a status
        {"HTTPish: yes", {"STATUS=HTTPish: yes"}},
        {": empty name\nk: ", {"=empty name", "K="}},
        {"", {}},
    };
    for (const auto& row : cases)
        EXPECT_EQ(row.entries, Entries(oe::WWW::ParseHTTPHeaderString(S(row.text)))) << row.text;
    EXPECT_EQ("System.ArgumentException: input was null to ParseHTTPHeaderString",
              Raised([] { oe::WWW::ParseHTTPHeaderString(nullptr); }));

    // A hostile header block: 100k lines, many of one name, parse in one
    // linear pass (a quadratic parse would not finish here). Under collection
    // stress 10k lines show the same (every allocation there is slow).
    const int lines = std::getenv("ORVEX_GC_STRESS") != nullptr ? 10000 : 100000;
    std::string many = "HTTP/1.1 200 OK\r\n";
    // Even numbers repeat Set-Cookie and odd ones make a new name, so the block exercises both
    // overwriting and growth.
    for (int i = 0; i < lines; ++i)
        many += (i % 2 == 0 ? "Set-Cookie: " : "X-" + std::to_string(i) + ": ") + std::to_string(i) + "\r\n";
    mrt::DictionaryObject* parsed = oe::WWW::ParseHTTPHeaderString(S(many.c_str()));
    // STATUS, SET-COOKIE and one entry per odd number: for 100000 lines that is 1 + 1 + 50000 =
    // 50002.
    EXPECT_EQ(1 + 1 + lines / 2, mrt::DictionaryCount(parsed));
    // The last even number wins, 99998 for 100000 lines.
    EXPECT_EQ(std::to_string(lines - 2),
              Utf8(mrt::DictionaryGet(parsed, reinterpret_cast<mrt::Object*>(S("SET-COOKIE")))));

    // As many names, all sharing the plain string hash once upper-cased: the
    // dictionary's keyed hash keeps every chain short.
    const std::vector<std::string> names = orvex::test::CollidingNames(size_t(lines));
    std::string colliding;
    for (int i = 0; i < lines; ++i)
        colliding += names[size_t(i)] + ": " + std::to_string(i) + "\r\n";
    parsed = oe::WWW::ParseHTTPHeaderString(S(colliding.c_str()));
    // No status line this time, and no two names merge after upper-casing, so the count equals the
    // number of lines.
    EXPECT_EQ(lines, mrt::DictionaryCount(parsed));
    // With an unkeyed hash every name would land in one chain as long as the whole input; 32
    // leaves room for ordinary uneven spread.
    EXPECT_LE(orvex::test::LongestDictionaryChain(parsed), 32u);

    // More than 100,000 names is refused as a whole.
    if (std::getenv("ORVEX_GC_STRESS") == nullptr)
    {
        EXPECT_EQ("System.ArgumentException: too many headers to ParseHTTPHeaderString (more than 100000)",
                  Raised([] { oe::WWW::ParseHTTPHeaderString(S(TooManyHeaders().c_str())); }));
    }
}

TEST_F(WebFormsTest, FlattenedHeadersFollowTheDictionaryOrder)
{
    mrt::DictionaryObject* headers = mrt::DictionaryNew();
    auto O = [](const char* text) { return reinterpret_cast<mrt::Object*>(S(text)); };
    mrt::DictionarySet(headers, O("B"), O("2"));
    mrt::DictionarySet(headers, O("A"), O("1"));
    mrt::DictionarySet(headers, O("B"), O("3"));
    // The result alternates key and value, so two entries give four items. Setting "B" again
    // replaces its value but keeps its place, hence "B,3" before "A,1".
    mrt::Array* flat = oe::WWW::FlattenedHeadersFrom(headers);
    ASSERT_EQ(4u, mrt::ArrayLength(flat));
    mrt::Object** items = reinterpret_cast<mrt::Object**>(mrt::ArrayData(flat));
    EXPECT_EQ("B,3,A,1", Utf8(items[0]) + "," + Utf8(items[1]) + "," + Utf8(items[2]) + "," + Utf8(items[3]));
    EXPECT_EQ(nullptr, oe::WWW::FlattenedHeadersFrom(nullptr));
    // A null dictionary flattens to null, but a null value inside one raises.
    mrt::DictionarySet(headers, O("C"), nullptr);
    EXPECT_EQ(binding_tests::kNullReference, Raised([&] { oe::WWW::FlattenedHeadersFrom(headers); }));
}

// ---- WWW over recording natives ----

std::string g_HeaderText;
std::string g_Body;
// SetUp does not reset these switches, so a test that changes one must set it back before its
// later steps.
bool g_Done = true;
bool g_NullBytes = false;
// A managed Boolean crosses the native boundary as a 32-bit integer here, as it does for the
// cancel flag of DestroyNative.
int32_t DoneNative(mrt::Object*)
{
    return g_Done ? 1 : 0;
}
// Counts fetches of the raw header text, which shows whether a parsed result was reused.
int g_HeadersAsked = 0;
mrt::String* HeadersNative(mrt::Object*)
{
    ++g_HeadersAsked;
    return S(g_HeaderText.c_str());
}
// Logs before returning, so even a null result leaves a trace of when the bytes were asked for.
mrt::Array* BytesNative(mrt::Object*)
{
    g_Heard.push_back("bytes");
    return g_NullBytes ? nullptr : ByteArray(g_Body);
}
// Folds the whole request into one line. A null body or header array prints as "<null>", apart
// from an empty one, which prints nothing.
void InitNative(mrt::Object*, mrt::String* url, mrt::Array* body, mrt::Array* headers)
{
    std::string heard = "init " + mrt::StringToUtf8(url) + " body=" + Bytes(body) + " headers=";
    for (uint32_t i = 0; headers != nullptr && i < mrt::ArrayLength(headers); ++i)
        heard += (i != 0 ? "," : "") + Utf8(reinterpret_cast<mrt::Object**>(mrt::ArrayData(headers))[i]);
    g_Heard.push_back(heard + (headers == nullptr ? "<null>" : ""));
}
void DestroyNative(mrt::Object*, int32_t cancel)
{
    g_Heard.push_back("destroy " + std::to_string(cancel));
}

class WWWTest : public WebFormsTest
{
protected:
    // The natives must be in place before a test creates its first WWW, since construction calls
    // InitWWW at once.
    void SetUp() override
    {
        WebFormsTest::SetUp();
        const struct
        {
            const char* signature;
            const void* native;
        } natives[] = {
            {"OrvexEngine.WWW::get_isDone()", reinterpret_cast<const void*>(&DoneNative)},
            {"OrvexEngine.WWW::get_responseHeadersString()", reinterpret_cast<const void*>(&HeadersNative)},
            {"OrvexEngine.WWW::get_bytes()", reinterpret_cast<const void*>(&BytesNative)},
            {"OrvexEngine.WWW::InitWWW(System.String,System.Byte[],System.String[])",
             reinterpret_cast<const void*>(&InitNative)},
            {"OrvexEngine.WWW::DestroyWWW(System.Boolean)", reinterpret_cast<const void*>(&DestroyNative)},
        };
        for (const auto& native : natives)
            AddInternalCall(native.signature, native.native);
        g_Heard.clear();
    }
};

TEST_F(WWWTest, TextIsDecodedInTheCharsetTheServerNamesWhenKnown)
{
    // The lone byte 0xE9 reveals which decoder ran: Latin-1 gives the accented letter, ASCII gives
    // "?", and UTF-8, the fallback, gives the replacement character U+FFFD.
    g_Body = "caf\xe9";
    const struct
    {
        // The charset key matches in either case, and blanks and quotes around its value are
        // trimmed. "charset=" names an empty, unknown encoding and is logged; "charset" without
        // "=" counts as no charset and logs nothing.
        const char* headers;
        const char* text;
        const char* logged;
    } cases[] = {
        {"HTTP/1.1 200 OK\nContent-Type: text/html; charset=ISO-8859-1; x=y", "caf\xc3\xa9", nullptr},
        {"Content-Type: text/html; charset=\"ISO-8859-1\"; x=y", "caf\xc3\xa9", nullptr},
        {"Content-Type: text/html; CHARSET = ' latin1 '", "caf\xc3\xa9", nullptr},
        {"Content-Type: text/plain;charset=us-ascii", "caf?", nullptr},
        {"Content-Type: text/html; charset=nonsense", "caf\xef\xbf\xbd", "Unsupported encoding: 'nonsense'"},
        // Only names the runtime knows select: no other encoding is guessed.
        {"Content-Type: text/html; charset=utf-7", "caf\xef\xbf\xbd", "Unsupported encoding: 'utf-7'"},
        {"Content-Type: text/html; charset=", "caf\xef\xbf\xbd", "Unsupported encoding: ''"},
        {"Content-Type: text/html; charset", "caf\xef\xbf\xbd", nullptr},
        {"Content-Type: text/html", "caf\xef\xbf\xbd", nullptr},
        {"", "caf\xef\xbf\xbd", nullptr},
    };
    for (const auto& row : cases)
    {
        orvex::test::LogCapture log;
        g_HeaderText = row.headers;
        // A new request per row, because a request keeps its parsed headers and would go on using
        // the previous row's charset.
        oe::WWW* www = oe::WWW::New(S("http://example.invalid/"));
        EXPECT_EQ(row.text, mrt::StringToUtf8(oe::WWW::get_text(www))) << row.headers;
        EXPECT_EQ(row.logged != nullptr ? 1u : 0u, log.LogEntries().size()) << row.headers;
        // EXPECT_EQ does not stop the test, so the list is checked again before its first entry is
        // read.
        if (row.logged != nullptr && !log.LogEntries().empty())
        {
            EXPECT_EQ(row.logged, log.LogEntries()[0].message);
        }
    }
    g_HeaderText = "Content-Type: text/plain";
    g_NullBytes = true;
    oe::WWW* www = oe::WWW::New(S("http://example.invalid/"));
    // Construction has just logged its "init" line; it is dropped so only the calls made by
    // get_text remain.
    g_Heard.clear();
    EXPECT_EQ(binding_tests::kNullReference, Raised([&] { oe::WWW::get_text(www); }));
    EXPECT_EQ((std::vector<std::string>{"bytes"}), g_Heard);  // read before the encoder
    g_NullBytes = false;
    // The same request now reports itself unfinished. The two getters raise different messages,
    // "not ready" and "not finished", and both are pinned.
    g_Done = false;
    EXPECT_EQ("OrvexEngine.OrvexException: WWW is not ready downloading yet", Raised([&] { oe::WWW::get_text(www); }));
    EXPECT_EQ("OrvexEngine.OrvexException: WWW is not finished downloading yet",
              Raised([&] { oe::WWW::get_responseHeaders(www); }));
    // The earlier refusals are not remembered: once done, the same request yields its headers.
    g_Done = true;
    EXPECT_EQ((std::vector<std::string>{"CONTENT-TYPE=text/plain"}), Entries(oe::WWW::get_responseHeaders(www)));
}

// A done response's headers are parsed once: text, the charset and every
// read of responseHeaders share one dictionary; a refused header block is
// refused again without another parse.
TEST_F(WWWTest, AResponsesHeadersAreParsedOnce)
{
    g_Body = "body";
    g_HeaderText = "Content-Type: text/plain; charset=us-ascii\r\nX-Note: kept";
    g_HeadersAsked = 0;
    oe::WWW* www = oe::WWW::New(S("http://example.invalid/"));
    EXPECT_EQ("body", mrt::StringToUtf8(oe::WWW::get_text(www)));
    EXPECT_EQ("body", mrt::StringToUtf8(oe::WWW::get_text(www)));
    mrt::DictionaryObject* headers = oe::WWW::get_responseHeaders(www);
    // Compares pointers, not contents: both reads return the very same dictionary, so a change
    // made through one is seen through the other.
    EXPECT_EQ(headers, oe::WWW::get_responseHeaders(www));
    EXPECT_EQ((std::vector<std::string>{"CONTENT-TYPE=text/plain; charset=us-ascii", "X-NOTE=kept"}), Entries(headers));
    EXPECT_EQ(1, g_HeadersAsked);

    // Building over 100000 headers is too slow when the collector is stressed, so the refusal half
    // is skipped there.
    if (std::getenv("ORVEX_GC_STRESS") != nullptr)
        return;
    g_HeaderText = TooManyHeaders();
    g_HeadersAsked = 0;
    oe::WWW* flooded = oe::WWW::New(S("http://example.invalid/"));
    const std::string refused = "System.ArgumentException: too many headers to ParseHTTPHeaderString (more than 100000)";
    EXPECT_EQ(refused, Raised([&] { oe::WWW::get_responseHeaders(flooded); }));
    EXPECT_EQ(refused, Raised([&] { oe::WWW::get_text(flooded); }));
    // Both getters raised the same exception from a single fetch, so the refusal itself is kept
    // with the request.
    EXPECT_EQ(1, g_HeadersAsked);
}

TEST_F(WWWTest, AFormRequestSendsItsHeadersAndBodyAndDisposalCancels)
{
    oe::WWWForm* form = oe::WWWForm::New();
    oe::WWWForm::AddField(form, S("q"), S("a b"));
    oe::WWW* www = oe::WWW::New(S("http://example.invalid/post"), form);
    // The form's header dictionary arrives flattened, name then value, beside its URL-encoded
    // body.
    EXPECT_EQ((std::vector<std::string>{"init http://example.invalid/post body=q=a+b "
                                        "headers=Content-Type,application/x-www-form-urlencoded"}),
              g_Heard);
    g_Heard.clear();
    // The form is read before InitWWW is called, so a null one raises with nothing started.
    EXPECT_EQ(binding_tests::kNullReference, Raised([] { oe::WWW::New(S("http://x/"), nullptr); }));
    EXPECT_TRUE(g_Heard.empty()) << "no request for a null form";
    oe::WWW::New(S("http://x/get"));
    oe::WWW::Dispose(www);
    // A request without a form passes null for both body and headers. Dispose acts on the earlier
    // form request and passes 1, meaning cancel.
    EXPECT_EQ((std::vector<std::string>{"init http://x/get body=<null> headers=<null>", "destroy 1"}), g_Heard);
}

// Requests no script holds any more are released by their finaliser,
// without cancelling (the collector is conservative: of many unreachable
// requests, some are found).
void MakeUnreachableRequests()
{
    // The requests are created in a function of their own, so its frame is gone by the time the
    // test collects and fewer stale pointers can keep them alive.
    for (int i = 0; i < 64; ++i)
        oe::WWW::New(S("http://x/"));
}

TEST_F(WWWTest, TheFinaliserReleasesTheRequestWithoutCancelling)
{
    MakeUnreachableRequests();
    // Drops the 64 "init" lines, so whatever is logged from here on comes from finalisers.
    g_Heard.clear();
    for (int i = 0; i < 3; ++i)
    {
        // Collecting only finds the dead requests; their finalisers run in the call after it, so
        // the two must stay in this order.
        mrt::Collect();
        mrt::RunPendingFinalizers();
    }
    // Without this check the loop below would pass on an empty log.
    ASSERT_FALSE(g_Heard.empty());
    for (const std::string& heard : g_Heard)
        EXPECT_EQ("destroy 0", heard);
}
}
