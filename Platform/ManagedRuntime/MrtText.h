#pragma once
#include <cstddef>
#include <cstdint>
#include <new>
#include <string_view>

#include "Platform/ManagedRuntime/MrtTypes.h"

// The base library's text services: System.Text.Encoding (ASCII, UTF-8 and
// ISO-8859-1), System.IO.StringReader, the invariant case mapping and
// ordinal string searches, System.Text.RegularExpressions.Regex.Replace and
// Regex.Split, and the names of enumeration members.
// Decoding never fails: bytes a encoding cannot read become replacement
// characters, so downloaded text is always readable.
namespace mrt
{
// ---- Encodings ----

// One object per encoding, made once; its code page names it.
struct EncodingObject : Object
{
    int32_t codePage;
};
extern const ClassDef kEncodingClass;

enum : int32_t
{
    kCodePageASCII = 20127,
    kCodePageLatin1 = 28591,
    kCodePageUTF8 = 65001,
};

// Encoding.ASCII, Encoding.UTF8 (no byte-order mark is written), and
// ISO-8859-1.
EncodingObject* EncodingASCII();
EncodingObject* EncodingUTF8();
EncodingObject* EncodingLatin1();
// Encoding.GetEncoding(name): the names (any case) "us-ascii", "ascii",
// "ansi_x3.4-1968", "iso-ir-6", "cp367", "us"; "utf-8", "utf8",
// "unicode-1-1-utf-8", "unicode-2-0-utf-8", "x-unicode20utf8";
// "iso-8859-1", "iso8859-1", "iso_8859-1", "iso_8859-1:1987", "latin1",
// "l1", "ibm819", "cp819", "csisolatin1", "iso-ir-100". Null raises
// ArgumentNullException; any other name ArgumentException "'name' is not a
// supported encoding name." (the lookup never guesses).
EncodingObject* EncodingGetEncoding(String* name);
EncodingObject* EncodingGetEncoding(std::u16string_view name);
// The same look-up without raising: null for a name it does not know.
EncodingObject* EncodingFind(std::u16string_view name);
// WebName ("us-ascii", "utf-8", "iso-8859-1") and HeaderName (the same
// names here). A null encoding raises NullReferenceException.
String* EncodingGetWebName(EncodingObject* encoding);
String* EncodingGetHeaderName(EncodingObject* encoding);

// GetBytes: a unit (or surrogate pair) the encoding cannot hold becomes
// "?" in ASCII and ISO-8859-1; UTF-8 writes an unpaired surrogate as the
// replacement character EF BF BD. A null string raises ArgumentNullException.
Array* EncodingGetBytes(EncodingObject* encoding, String* text);
// The bytes of units, for callers that write them elsewhere: answers their
// count and, unless out is null (GetByteCount), writes them to out, which
// has room for that count.
size_t EncodingEncode(EncodingObject* encoding, const char16_t* units, size_t count, uint8_t* out);
// GetString: ASCII reads bytes above 0x7F as "?"; UTF-8 reads each maximal
// invalid subsequence (a stray continuation byte, an overlong form, a
// surrogate, a value above U+10FFFF, a sequence cut short) as one U+FFFD;
// ISO-8859-1 maps each byte to the same code point. A null array raises
// ArgumentNullException; offset and count outside the array raise
// ArgumentOutOfRangeException.
String* EncodingGetString(EncodingObject* encoding, Array* bytes);
String* EncodingGetString(EncodingObject* encoding, Array* bytes, int32_t offset, int32_t count);
String* EncodingDecode(EncodingObject* encoding, const uint8_t* bytes, size_t count);

// ---- Strings ----

inline std::u16string_view StringView(const String* string)
{
    return string != nullptr && string->length > 0
               ? std::u16string_view(string->chars, static_cast<size_t>(string->length))
               : std::u16string_view();
}
// The invariant culture's simple case mapping of one unit (Basic Latin,
// Latin-1, Latin Extended-A, Greek and Cyrillic; other units map to
// themselves), and of strings (null raises NullReferenceException).
char16_t UnitToUpperInvariant(char16_t unit);
char16_t UnitToLowerInvariant(char16_t unit);
String* StringToUpperInvariant(String* text);
String* StringToLowerInvariant(String* text);
// Ordinal searches: the first index of needle at or after start, -1 when
// absent; ignoreCase compares the upper-case mappings (OrdinalIgnoreCase).
// Linear in the text for the short needles callers use.
int32_t StringIndexOf(std::u16string_view text, std::u16string_view needle, size_t start = 0,
                      bool ignoreCase = false);
bool StringEqualsOrdinal(std::u16string_view a, std::u16string_view b, bool ignoreCase = false);
// Char.IsWhiteSpace.
bool UnitIsWhiteSpace(char16_t unit);
// String.Trim(): white space off both ends; Trim(chars): the given units.
std::u16string_view TrimView(std::u16string_view text);
std::u16string_view TrimView(std::u16string_view text, std::u16string_view units);
String* StringSubstring(String* text, int32_t start, int32_t length);

// ---- System.IO.StringReader ----

// Reads a string line by line; a line ends at CR, LF or CR LF, which the
// line does not include, and the text's end ends the last line (an empty
// text has no line). It holds its string by a plain pointer, so it lives
// on the stack (the collector scans stacks, not the C++ heap).
class StringReader
{
public:
    // A null string raises ArgumentNullException.
    explicit StringReader(String* text);
    StringReader(const StringReader&) = delete;
    StringReader& operator=(const StringReader&) = delete;
    static void* operator new(size_t) = delete;
    static void* operator new[](size_t) = delete;

    // The next line, or null at the end.
    String* ReadLine();
    // The rest of the text (empty at the end).
    String* ReadToEnd();
    // The next unit, or -1 at the end.
    int32_t Peek() const;
    int32_t Read();
    // Later reads raise ObjectDisposedException.
    void Dispose() { m_Text = nullptr; }

    // The next line as a view into the string (valid while the string is
    // alive), without making a string; false at the end.
    bool ReadLineView(std::u16string_view& line);

private:
    const String* Text() const;

    String* m_Text;
    int32_t m_Position = 0;
};

// ---- Regular expressions ----

// Regex.Replace(input, pattern, replacement): every match of the pattern
// (ECMAScript syntax: \d, \w and "." as .NET reads them for ASCII text)
// replaced; "$&" and "$1".. in the replacement name the match and its
// groups. Matching is done without recursion over the text, so a long
// input cannot exhaust the stack. A null input, pattern or replacement
// raises ArgumentNullException; a malformed pattern ArgumentException.
String* RegexReplace(String* input, const char* pattern, String* replacement);
// Regex.Split(input, pattern): the pieces between the matches, in order
// (with the texts of the pattern's capturing groups after the piece before
// each match, as the base library does), as a String[]; the input alone
// when nothing matches. Empty pieces stay (two matches in a row, a match at
// either end). Errors as Replace's.
Array* RegexSplit(String* input, const char* pattern);

// ---- Enumerations ----

// Enum.ToString() of a value: the name of the member with that value (the
// first listed when several share it), else the value in decimal.
struct EnumMember
{
    const char* name;
    int64_t value;
};
String* EnumToString(const EnumMember* members, size_t count, int64_t value);
template<size_t N>
inline String* EnumToString(const EnumMember (&members)[N], int64_t value)
{
    return EnumToString(members, N, value);
}
}
