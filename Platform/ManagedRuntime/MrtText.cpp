/*
 * Converts between UTF-16 strings and bytes, and supplies invariant case mapping, ordinal search,
 * trimming, line reading and regular expressions for the managed strings. Encoding objects are
 * made once by the class constructor and carry just a code page, on which the encode and decode
 * functions branch. Case-blind comparison and encoding name look-up share the two unit mappers.
 * Regular expressions run on wide strings with one element per code point, so input passes through
 * Widen, a cached compiled pattern and Narrow. Results are new managed objects, except for the
 * views, which point into the caller's text.
 */
#include "Platform/ManagedRuntime/MrtText.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <regex>
#include <string>
#include <unordered_map>
#include <vector>

#include "Platform/CollectorSignals.h"
#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtCorlib.h"
#include "Platform/ManagedRuntime/MrtDefine.h"

namespace mrt
{
namespace
{
constexpr char16_t kReplacement = 0xFFFD;

// Laid over the static storage of kEncodingClass, whose staticsSize is taken from this struct; the
// field table below has to name the same members.
struct EncodingStatics
{
    EncodingObject* ascii;
    EncodingObject* utf8;
    EncodingObject* latin1;
};

EncodingObject* MakeEncoding(int32_t codePage)
{
    EncodingObject* encoding = static_cast<EncodingObject*>(ObjectNew(&kEncodingClass));
    encoding->codePage = codePage;
    return encoding;
}

void ConstructEncodings()
{
    // This runs as the class constructor named in kEncodingClass. The accessors read the slots
    // filled here, so repeated calls hand out the same objects.
    EncodingStatics* statics = static_cast<EncodingStatics*>(ClassGetStatics(&kEncodingClass));
    statics->ascii = MakeEncoding(kCodePageASCII);
    statics->utf8 = MakeEncoding(kCodePageUTF8);
    statics->latin1 = MakeEncoding(kCodePageLatin1);
}

EncodingStatics& Encodings()
{
    return *static_cast<EncodingStatics*>(ClassGetStatics(&kEncodingClass));
}

const FieldDef kEncodingFields[] = {
    MRT_FIELD_FLAGS(EncodingObject, codePage, kFieldAttrPrivate),
    MRT_STATIC_FIELD(EncodingStatics, ascii),
    MRT_STATIC_FIELD(EncodingStatics, utf8),
    MRT_STATIC_FIELD(EncodingStatics, latin1),
};

EncodingObject* CheckedEncoding(EncodingObject* encoding)
{
    if (encoding == nullptr)
        RaiseByName("System", "NullReferenceException", "Object reference not set to an instance of an object");
    return encoding;
}

[[noreturn]] void RaiseTextNull(const char* parameter)
{
    RaiseByName("System", "ArgumentNullException",
                (std::string("Value cannot be null.\nParameter name: ") + parameter).c_str());
}

[[noreturn]] void RaiseTextOutOfRange(const char* parameter)
{
    RaiseByName("System", "ArgumentOutOfRangeException",
                (std::string("Argument is out of range.\nParameter name: ") + parameter).c_str());
}

bool IsHighSurrogate(char16_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool IsLowSurrogate(char16_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Bytes of a UTF-8 decode: units written to out (when not null), counted.
template<class Sink>
void DecodeUtf8(const uint8_t* bytes, size_t count, Sink&& put)
{
    // Units reach put in text order, so the same walk can count in one pass and write in the next.
    // Malformed input does not stop it: i moves on by at least one byte each turn.
    size_t i = 0;
    while (i < count)
    {
        const uint8_t lead = bytes[i];
        if (lead < 0x80)
        {
            put(static_cast<char16_t>(lead));
            ++i;
            continue;
        }
        // The length and the range of the first continuation byte that
        // keeps the sequence shortest-form and within U+10FFFF outside the
        // surrogates; everything after it is 80..BF.
        size_t length = 0;
        uint8_t low = 0x80, high = 0xBF;
        uint32_t value = 0;
        // C0 and C1 could only begin overlong forms, and F5 and up would pass U+10FFFF. They and
        // stray continuation bytes match no branch and keep length 0.
        if (lead >= 0xC2 && lead <= 0xDF)
            length = 2, value = lead & 0x1F;
        else if (lead >= 0xE0 && lead <= 0xEF)
        {
            length = 3, value = lead & 0x0F;
            // After E0 a byte below A0 would spell a value under 0x800, which has a shorter form;
            // after ED a byte above 9F would spell a surrogate.
            if (lead == 0xE0)
                low = 0xA0;
            else if (lead == 0xED)
                high = 0x9F;
        }
        else if (lead >= 0xF0 && lead <= 0xF4)
        {
            length = 4, value = lead & 0x07;
            // After F0 a byte below 90 would spell a value under 0x10000; after F4 a byte above 8F
            // would pass U+10FFFF.
            if (lead == 0xF0)
                low = 0x90;
            else if (lead == 0xF4)
                high = 0x8F;
        }
        if (length == 0)
        {
            put(kReplacement);
            ++i;
            continue;
        }
        size_t taken = 1;
        bool complete = true;
        for (; taken < length; ++taken)
        {
            if (i + taken >= count)
            {
                complete = false;
                break;
            }
            const uint8_t next = bytes[i + taken];
            const uint8_t lo = taken == 1 ? low : 0x80;
            const uint8_t hi = taken == 1 ? high : 0xBF;
            if (next < lo || next > hi)
            {
                complete = false;
                break;
            }
            value = (value << 6) | (next & 0x3F);
        }
        if (!complete)
        {
            // The maximal valid prefix is one replacement; the byte that
            // broke it starts over.
            put(kReplacement);
            // taken counts the lead and the continuation bytes accepted. E2 82 41 stops at 2,
            // giving one replacement and then the letter A. E0 80 80 stops at 1, and each 80 then
            // fails as a lead, giving three replacements in all.
            i += taken;
            continue;
        }
        if (value >= 0x10000)
        {
            // F0 9F 98 80 gives 0x1F600; less 0x10000 that is 0xF600, whose upper ten bits 0x3D
            // and lower ten bits 0x200 make the pair D83D DE00.
            value -= 0x10000;
            put(static_cast<char16_t>(0xD800 + (value >> 10)));
            put(static_cast<char16_t>(0xDC00 + (value & 0x3FF)));
        }
        else
            put(static_cast<char16_t>(value));
        i += length;
    }
}

// The code point at units[i] and the units it takes; an unpaired surrogate
// stands alone (taken 1, paired false).
uint32_t CodePointAt(const char16_t* units, size_t count, size_t i, size_t& taken, bool& unpaired)
{
    const char16_t unit = units[i];
    taken = 1;
    unpaired = false;
    // The bound is tested before the next unit is read, so a high surrogate at the very end counts
    // as unpaired. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (IsHighSurrogate(unit) && i + 1 < count && IsLowSurrogate(units[i + 1]))
    {
        taken = 2;
        return 0x10000 + ((static_cast<uint32_t>(unit) - 0xD800) << 10) + (units[i + 1] - 0xDC00);
    }
    // The flag is set to true for a lone surrogate, and the surrogate's own value is returned; the
    // caller decides whether to replace it or keep it.
    unpaired = IsHighSurrogate(unit) || IsLowSurrogate(unit);
    return unit;
}

struct EncodingName
{
    const char* name;
    int32_t codePage;
};
// Names here must be lower-case ASCII: NameMatches lowers the name it is given but compares these
// as they stand, so an entry with a capital would never match.
const EncodingName kEncodingNames[] = {
    {"us-ascii", kCodePageASCII},       {"ascii", kCodePageASCII},          {"ansi_x3.4-1968", kCodePageASCII},
    {"iso-ir-6", kCodePageASCII},       {"cp367", kCodePageASCII},          {"us", kCodePageASCII},
    {"utf-8", kCodePageUTF8},           {"utf8", kCodePageUTF8},            {"unicode-1-1-utf-8", kCodePageUTF8},
    {"unicode-2-0-utf-8", kCodePageUTF8}, {"x-unicode20utf8", kCodePageUTF8}, {"iso-8859-1", kCodePageLatin1},
    {"iso8859-1", kCodePageLatin1},     {"iso_8859-1", kCodePageLatin1},    {"iso_8859-1:1987", kCodePageLatin1},
    {"latin1", kCodePageLatin1},        {"l1", kCodePageLatin1},            {"ibm819", kCodePageLatin1},
    {"cp819", kCodePageLatin1},         {"csisolatin1", kCodePageLatin1},   {"iso-ir-100", kCodePageLatin1},
};

bool NameMatches(std::u16string_view name, const char* known)
{
    const size_t length = std::strlen(known);
    if (name.size() != length)
        return false;
    // Lowering a unit of 0x80 or above never yields ASCII in UnitToLowerInvariant, so look-alike
    // letters from other ranges cannot match a known name. Spaces around the name are not skipped.
    for (size_t i = 0; i < length; ++i)
        if (UnitToLowerInvariant(name[i]) != static_cast<unsigned char>(known[i]))
            return false;
    return true;
}
}

// The instance and statics sizes come from the structs that the code casts to, so a member added
// to either struct gets its storage without a change here.
const ClassDef kEncodingClass = {.nameSpace = "System.Text",
                                 .name = "Encoding",
                                 .parent = &kObjectClass,
                                 .flags = kTypeAttrPublic | kTypeAttrSerializable,
                                 .elementType = kTypeClass,
                                 .instanceSize = static_cast<int32_t>(sizeof(EncodingObject)),
                                 .fields = kEncodingFields,
                                 .fieldCount = MRT_COUNT(kEncodingFields),
                                 .staticsSize = static_cast<int32_t>(sizeof(EncodingStatics)),
                                 .classConstructor = &ConstructEncodings,
                                 .image = &kCorlibImage};

EncodingObject* EncodingASCII()
{
    return Encodings().ascii;
}
EncodingObject* EncodingUTF8()
{
    return Encodings().utf8;
}
EncodingObject* EncodingLatin1()
{
    return Encodings().latin1;
}

EncodingObject* EncodingGetEncoding(String* name)
{
    if (name == nullptr)
        RaiseTextNull("name");
    return EncodingGetEncoding(StringView(name));
}

EncodingObject* EncodingFind(std::u16string_view name)
{
    // The alias only selects a code page, so "utf8" and "UTF-8" return the same object. The
    // default branch stands for Latin-1, the one other code page in the table; a new code page
    // needs its own case. An unknown name gives null, which EncodingGetEncoding turns into an
    // exception.
    for (const EncodingName& known : kEncodingNames)
        if (NameMatches(name, known.name))
            switch (known.codePage)
            {
                case kCodePageASCII:
                    return EncodingASCII();
                case kCodePageUTF8:
                    return EncodingUTF8();
                default:
                    return EncodingLatin1();
            }
    return nullptr;
}

EncodingObject* EncodingGetEncoding(std::u16string_view name)
{
    if (EncodingObject* found = EncodingFind(name))
        return found;
    std::string message = "'";
    // The name goes through a runtime string because the exception message is narrow UTF-8 text
    // while the name is UTF-16.
    message += StringToUtf8(StringNewUtf16(name.data(), name.size()));
    message += "' is not a supported encoding name.\nParameter name: name";
    RaiseByName("System", "ArgumentException", message.c_str());
}

String* EncodingGetWebName(EncodingObject* encoding)
{
    switch (CheckedEncoding(encoding)->codePage)
    {
        case kCodePageASCII:
            return StringNew("us-ascii");
        case kCodePageUTF8:
            return StringNew("utf-8");
        // Latin-1 is the fallback here as well, so the name returned is the preferred one and not
        // the alias used for the look-up.
        default:
            return StringNew("iso-8859-1");
    }
}

String* EncodingGetHeaderName(EncodingObject* encoding)
{
    return EncodingGetWebName(encoding);
}

size_t EncodingEncode(EncodingObject* encoding, const char16_t* units, size_t count, uint8_t* out)
{
    const int32_t codePage = CheckedEncoding(encoding)->codePage;
    size_t written = 0;
    // With a null out the bytes are counted but not stored, which lets a caller size the buffer
    // with the very code that later fills it. A non-null out must have room for that count, as no
    // limit is tested here.
    auto put = [&](uint8_t byte) {
        if (out != nullptr)
            out[written] = byte;
        ++written;
    };
    size_t i = 0;
    while (i < count)
    {
        // Runs of ASCII are the same bytes in every encoding here.
        if (units[i] < 0x80)
        {
            put(static_cast<uint8_t>(units[i]));
            ++i;
            continue;
        }
        size_t taken = 1;
        bool unpaired = false;
        const uint32_t point = CodePointAt(units, count, i, taken, unpaired);
        // Advancing by taken consumes a surrogate pair whole, so a character beyond U+FFFF becomes
        // one question mark in ASCII or Latin-1, not two.
        i += taken;
        if (codePage == kCodePageUTF8)
        {
            // UTF-8 cannot carry a lone surrogate, so it is written as U+FFFD, the bytes EF BF BD.
            const uint32_t value = unpaired ? kReplacement : point;
            if (value < 0x800)
            {
                put(static_cast<uint8_t>(0xC0 | (value >> 6)));
                put(static_cast<uint8_t>(0x80 | (value & 0x3F)));
            }
            else if (value < 0x10000)
            {
                // U+20AC gives E2 from its top four bits, then 82 and AC from the two groups of
                // six below.
                put(static_cast<uint8_t>(0xE0 | (value >> 12)));
                put(static_cast<uint8_t>(0x80 | ((value >> 6) & 0x3F)));
                put(static_cast<uint8_t>(0x80 | (value & 0x3F)));
            }
            else
            {
                put(static_cast<uint8_t>(0xF0 | (value >> 18)));
                put(static_cast<uint8_t>(0x80 | ((value >> 12) & 0x3F)));
                put(static_cast<uint8_t>(0x80 | ((value >> 6) & 0x3F)));
                put(static_cast<uint8_t>(0x80 | (value & 0x3F)));
            }
        }
        else if (codePage == kCodePageLatin1 && point <= 0xFF)
            put(static_cast<uint8_t>(point));
        else
            put('?');
    }
    return written;
}

Array* EncodingGetBytes(EncodingObject* encoding, String* text)
{
    // Checked ahead of the text, so when both are null the null encoding is the one reported.
    CheckedEncoding(encoding);
    if (text == nullptr)
        RaiseTextNull("s");
    const std::u16string_view units = StringView(text);
    // The first pass sizes the array exactly and the second fills it; both must see the same units
    // and encoding, or the writes would not fit the array.
    const size_t count = EncodingEncode(encoding, units.data(), units.size(), nullptr);
    Array* bytes = ArrayNew(&kByteClass, static_cast<int64_t>(count));
    EncodingEncode(encoding, units.data(), units.size(), reinterpret_cast<uint8_t*>(ArrayData(bytes)));
    return bytes;
}

String* EncodingDecode(EncodingObject* encoding, const uint8_t* bytes, size_t count)
{
    const int32_t codePage = CheckedEncoding(encoding)->codePage;
    if (codePage != kCodePageUTF8)
    {
        // In these encodings one byte is one unit, so the length is known at once. Byte E9 becomes
        // U+00E9 in Latin-1 and a question mark in ASCII.
        String* text = StringAllocate(count);
        for (size_t i = 0; i < count; ++i)
            text->chars[i] = codePage == kCodePageASCII && bytes[i] >= 0x80 ? u'?' : static_cast<char16_t>(bytes[i]);
        return text;
    }
    size_t units = 0;
    // Counting and writing share DecodeUtf8, so replacements and surrogate pairs are counted just
    // as they are written, and the string has exactly the room needed.
    DecodeUtf8(bytes, count, [&units](char16_t) { ++units; });
    String* text = StringAllocate(units);
    char16_t* at = text->chars;
    DecodeUtf8(bytes, count, [&at](char16_t unit) { *at++ = unit; });
    return text;
}

String* EncodingGetString(EncodingObject* encoding, Array* bytes)
{
    CheckedEncoding(encoding);
    if (bytes == nullptr)
        RaiseTextNull("bytes");
    return EncodingDecode(encoding, reinterpret_cast<const uint8_t*>(ArrayData(bytes)), ArrayLength(bytes));
}

String* EncodingGetString(EncodingObject* encoding, Array* bytes, int32_t offset, int32_t count)
{
    CheckedEncoding(encoding);
    if (bytes == nullptr)
        RaiseTextNull("bytes");
    if (offset < 0)
        RaiseTextOutOfRange("index");
    // Both values are known to be non-negative when they are added in 64 bits, so 2147483647 + 1
    // exceeds the length instead of wrapping. A count of 0 at offset equal to the length is
    // accepted and gives an empty string.
    if (count < 0 || static_cast<uint64_t>(offset) + static_cast<uint64_t>(count) > ArrayLength(bytes))
        RaiseTextOutOfRange("count");
    return EncodingDecode(encoding, reinterpret_cast<const uint8_t*>(ArrayData(bytes)) + offset,
                          static_cast<size_t>(count));
}

// ---- Strings ----

char16_t UnitToUpperInvariant(char16_t unit)
{
    if (unit < 0x80)
        return unit >= u'a' && unit <= u'z' ? static_cast<char16_t>(unit - 0x20) : unit;
    // In this block a small letter lies 0x20 above its capital. F7 is the division sign and is
    // left out; DF, the sharp s, has no one-unit capital here and falls through unchanged.
    if (unit >= 0xE0 && unit <= 0xFE && unit != 0xF7)
        return static_cast<char16_t>(unit - 0x20);
    // This letter's capital lies outside the Latin-1 block, so the 0x20 step cannot reach it.
    if (unit == 0xFF)
        return 0x178;
    if (unit >= 0x100 && unit <= 0x17F)
    {
        // Latin Extended-A pairs capital and small letters, the capital
        // even except in 0x139..0x148 and 0x179..0x17E; 0x131 (dotless i)
        // and 0x138 (kra) have no pair here.
        const bool oddCapitals = (unit >= 0x139 && unit <= 0x148) || (unit >= 0x179 && unit <= 0x17E);
        // 0x149 and 0x17F are left alone too; by parity alone they would count as small letters
        // and turn into the unrelated units before them.
        if (unit == 0x131 || unit == 0x138 || unit == 0x149 || unit == 0x17F)
            return unit;
        // 0x101 is odd and small, giving 0x100. In the ranges with odd capitals the test flips:
        // 0x17A is small and gives 0x179.
        const bool small = oddCapitals ? (unit % 2 == 0) : (unit % 2 == 1);
        return small ? static_cast<char16_t>(unit - 1) : unit;
    }
    // 0x3C2, the final sigma, is left as it is because 0x20 below it there is no letter. It
    // therefore stays distinct from 0x3C3 in case-blind comparison.
    if (unit >= 0x3B1 && unit <= 0x3C9 && unit != 0x3C2)
        return static_cast<char16_t>(unit - 0x20);
    if (unit >= 0x430 && unit <= 0x44F)
        return static_cast<char16_t>(unit - 0x20);
    // These Cyrillic letters lie 0x50 above their capitals, unlike the 0x20 of the basic alphabet:
    // 0x451 gives 0x401.
    if (unit >= 0x450 && unit <= 0x45F)
        return static_cast<char16_t>(unit - 0x50);
    return unit;
}

char16_t UnitToLowerInvariant(char16_t unit)
{
    if (unit < 0x80)
        return unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit + 0x20) : unit;
    if (unit >= 0xC0 && unit <= 0xDE && unit != 0xD7)
        return static_cast<char16_t>(unit + 0x20);
    // This must precede the Latin Extended-A block: 0x178 is even and would there be taken for a
    // capital whose small letter is 0x179.
    if (unit == 0x178)
        return 0xFF;
    if (unit >= 0x100 && unit <= 0x17F)
    {
        // 0x130, the dotted capital I, is excluded here since its parity would turn it into 0x131,
        // a different letter.
        if (unit == 0x130 || unit == 0x131 || unit == 0x138 || unit == 0x149 || unit == 0x17F)
            return unit;
        const bool oddCapitals = (unit >= 0x139 && unit <= 0x148) || (unit >= 0x179 && unit <= 0x17E);
        const bool capital = oddCapitals ? (unit % 2 == 1) : (unit % 2 == 0);
        return capital ? static_cast<char16_t>(unit + 1) : unit;
    }
    if (unit >= 0x391 && unit <= 0x3A9 && unit != 0x3A2)
        return static_cast<char16_t>(unit + 0x20);
    if (unit >= 0x410 && unit <= 0x42F)
        return static_cast<char16_t>(unit + 0x20);
    if (unit >= 0x400 && unit <= 0x40F)
        return static_cast<char16_t>(unit + 0x50);
    return unit;
}

namespace
{
String* MapUnits(String* text, char16_t (*map)(char16_t))
{
    if (text == nullptr)
        RaiseByName("System", "NullReferenceException", "Object reference not set to an instance of an object");
    const std::u16string_view units = StringView(text);
    // Both mappers turn one unit into one unit, so the result has the input's length. Surrogates
    // pass through unchanged, which keeps pairs intact but leaves letters beyond U+FFFF in their
    // original case.
    String* result = StringAllocate(units.size());
    for (size_t i = 0; i < units.size(); ++i)
        result->chars[i] = map(units[i]);
    return result;
}
}

String* StringToUpperInvariant(String* text)
{
    return MapUnits(text, &UnitToUpperInvariant);
}

String* StringToLowerInvariant(String* text)
{
    return MapUnits(text, &UnitToLowerInvariant);
}

int32_t StringIndexOf(std::u16string_view text, std::u16string_view needle, size_t start, bool ignoreCase)
{
    // A start equal to the size is still allowed, so an empty needle is found there; anything
    // further gives -1.
    if (start > text.size())
        return -1;
    if (!ignoreCase)
    {
        const size_t at = text.find(needle, start);
        return at == std::u16string_view::npos ? -1 : static_cast<int32_t>(at);
    }
    if (needle.size() > text.size())
        return -1;
    // The bound keeps each candidate fully inside the text. Looking for "cd" in "abCd" from 1
    // rejects "bC" at 1 and returns 2. An empty needle matches at start at once.
    for (size_t i = start; i + needle.size() <= text.size(); ++i)
        if (StringEqualsOrdinal(text.substr(i, needle.size()), needle, true))
            return static_cast<int32_t>(i);
    return -1;
}

bool StringEqualsOrdinal(std::u16string_view a, std::u16string_view b, bool ignoreCase)
{
    if (a.size() != b.size())
        return false;
    if (!ignoreCase)
        return a == b;
    // Case-blind comparison uses the capital forms, and equal units skip the mapping. Comparing
    // sizes first is sound because mapping never changes a length.
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i] && UnitToUpperInvariant(a[i]) != UnitToUpperInvariant(b[i]))
            return false;
    return true;
}

bool UnitIsWhiteSpace(char16_t unit)
{
    return (unit >= 0x09 && unit <= 0x0D) || unit == 0x20 || unit == 0x85 || unit == 0xA0 || unit == 0x1680 ||
           (unit >= 0x2000 && unit <= 0x200A) || unit == 0x2028 || unit == 0x2029 || unit == 0x202F ||
           unit == 0x205F || unit == 0x3000;
}

std::u16string_view TrimView(std::u16string_view text)
{
    // Text that is all white space ends with begin equal to end and gives an empty view. The
    // result points into the same storage as text and must not outlive it.
    size_t begin = 0, end = text.size();
    while (begin < end && UnitIsWhiteSpace(text[begin]))
        ++begin;
    while (end > begin && UnitIsWhiteSpace(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

std::u16string_view TrimView(std::u16string_view text, std::u16string_view units)
{
    size_t begin = 0, end = text.size();
    // An empty set of units matches nothing, so the text comes back whole and not trimmed of white
    // space.
    while (begin < end && units.find(text[begin]) != std::u16string_view::npos)
        ++begin;
    while (end > begin && units.find(text[end - 1]) != std::u16string_view::npos)
        --end;
    return text.substr(begin, end - begin);
}

String* StringSubstring(String* text, int32_t start, int32_t length)
{
    if (text == nullptr)
        RaiseByName("System", "NullReferenceException", "Object reference not set to an instance of an object");
    if (start < 0 || start > text->length)
        RaiseTextOutOfRange("startIndex");
    // Subtracting avoids the overflow that start + length could have. For a text of 5, start 3
    // with length 3 fails as 3 > 2, while start 5 with length 0 gives an empty string.
    if (length < 0 || start > text->length - length)
        RaiseTextOutOfRange("length");
    return StringNewUtf16(text->chars + start, static_cast<size_t>(length));
}

// ---- StringReader ----

StringReader::StringReader(String* text) : m_Text(text)
{
    if (text == nullptr)
        RaiseTextNull("s");
}

const String* StringReader::Text() const
{
    // A null m_Text marks a closed reader. The reading methods fetch their text through here, so
    // each of them raises this exception once the reader is closed.
    if (m_Text == nullptr)
        RaiseByName("System", "ObjectDisposedException", "Cannot read from a closed TextReader.");
    return m_Text;
}

bool StringReader::ReadLineView(std::u16string_view& line)
{
    const std::u16string_view text = StringView(Text());
    const size_t start = static_cast<size_t>(m_Position);
    // At the end line is left untouched and false returned. A final line break therefore adds no
    // empty last line: "a\n" yields one line.
    if (start >= text.size())
        return false;
    size_t end = start;
    while (end < text.size() && text[end] != u'\r' && text[end] != u'\n')
        ++end;
    line = text.substr(start, end - start);
    size_t next = end;
    // A carriage return followed by a line feed is skipped as one break, and either alone also
    // ends a line. In "a\r\nb" the first call returns "a" and moves the position to 3.
    if (next < text.size())
        next += (text[next] == u'\r' && next + 1 < text.size() && text[next + 1] == u'\n') ? 2 : 1;
    m_Position = static_cast<int32_t>(next);
    return true;
}

String* StringReader::ReadLine()
{
    std::u16string_view line;
    // Null means the end of the text; an empty line comes back as an empty string, so callers can
    // tell the two apart.
    if (!ReadLineView(line))
        return nullptr;
    return StringNewUtf16(line.data(), line.size());
}

String* StringReader::ReadToEnd()
{
    const std::u16string_view text = StringView(Text());
    // The remainder starts at the current position, with breaks kept. At the end the result is an
    // empty string, not null as in ReadLine.
    const size_t start = std::min(static_cast<size_t>(m_Position), text.size());
    m_Position = static_cast<int32_t>(text.size());
    return StringNewUtf16(text.data() + start, text.size() - start);
}

int32_t StringReader::Peek() const
{
    const std::u16string_view text = StringView(Text());
    // The unit is returned as 0 to 65535, which leaves -1 free to mean the end. A character beyond
    // U+FFFF is seen as two units.
    return static_cast<size_t>(m_Position) < text.size() ? text[static_cast<size_t>(m_Position)] : -1;
}

int32_t StringReader::Read()
{
    const int32_t unit = Peek();
    // The position stays put at the end, so further calls keep returning -1.
    if (unit >= 0)
        ++m_Position;
    return unit;
}

// ---- Regex.Replace ----

namespace
{
// UTF-16 to code points and back; an unpaired surrogate is kept as its own
// value, so the round trip is exact.
std::wstring Widen(std::u16string_view units)
{
    std::wstring wide;
    wide.reserve(units.size());
    for (size_t i = 0; i < units.size();)
    {
        size_t taken = 1;
        bool unpaired = false;
        // Holding a whole code point relies on wchar_t having 32 bits. A dot in a pattern then
        // matches a surrogate pair as one character and cannot split it.
        wide.push_back(static_cast<wchar_t>(CodePointAt(units.data(), units.size(), i, taken, unpaired)));
        i += taken;
    }
    return wide;
}

String* Narrow(const std::wstring& wide)
{
    std::u16string units;
    // Only a first estimate: each code point from 0x10000 up adds two units, and the string grows
    // if needed.
    units.reserve(wide.size());
    for (wchar_t c : wide)
    {
        const uint32_t point = static_cast<uint32_t>(c);
        if (point >= 0x10000)
        {
            units.push_back(static_cast<char16_t>(0xD800 + ((point - 0x10000) >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + ((point - 0x10000) & 0x3FF)));
        }
        else
            units.push_back(static_cast<char16_t>(point));
    }
    return StringNewUtf16(units.data(), units.size());
}

// Compiled patterns, kept by text (callers use a few fixed ones). The
// polynomial mode makes the library match breadth-first, without
// recursing once per input character.
const std::wregex& CompiledPattern(const char* pattern)
{
    static std::mutex lock;
    static std::unordered_map<std::string, std::wregex>* patterns = new std::unordered_map<std::string, std::wregex>();
    orvex::platform::CollectorSafeLock<std::mutex> guard(lock);
    // The returned reference is used after the lock is released. That holds because entries are
    // not erased and an unordered_map keeps its elements in place when it rehashes.
    const auto found = patterns->find(pattern);
    if (found != patterns->end())
        return found->second;
    const std::string text = pattern;
    // Each char is widened by itself, which is right only for ASCII; the callers refuse other
    // bytes before they get here.
    std::wstring wide(text.begin(), text.end());
    try
    {
        // The regex is built before anything is inserted, so a pattern that fails to parse leaves
        // no entry and fails again next time. This mode of libstdc++ also refuses back-references,
        // which end in the same exception.
        return patterns
            ->emplace(text, std::wregex(wide, std::regex_constants::ECMAScript | std::regex_constants::__polynomial))
            .first->second;
    }
    catch (const std::regex_error& error)
    {
        RaiseByName("System", "ArgumentException",
                    (std::string("parsing \"") + pattern + "\" - " + error.what()).c_str());
    }
}
}

String* RegexReplace(String* input, const char* pattern, String* replacement)
{
    if (input == nullptr)
        RaiseTextNull("input");
    if (pattern == nullptr)
        RaiseTextNull("pattern");
    if (replacement == nullptr)
        RaiseTextNull("replacement");
    // Tested before the cache is consulted, since CompiledPattern would widen bytes from 0x80 up
    // one by one and not as UTF-8. Input and replacement may hold any character.
    for (const char* c = pattern; *c != '\0'; ++c)
        if (static_cast<unsigned char>(*c) >= 0x80)
            RaiseByName("System", "ArgumentException", "Only ASCII patterns are supported.");
    const std::wregex& compiled = CompiledPattern(pattern);
    // The replacement follows the library's default format rules: $1 inserts a group, $& the whole
    // match and $$ a dollar sign. Without a match the result has the same text as the input.
    return Narrow(std::regex_replace(Widen(StringView(input)), compiled, Widen(StringView(replacement))));
}

Array* RegexSplit(String* input, const char* pattern)
{
    if (input == nullptr)
        RaiseTextNull("input");
    if (pattern == nullptr)
        RaiseTextNull("pattern");
    for (const char* c = pattern; *c != '\0'; ++c)
        if (static_cast<unsigned char>(*c) >= 0x80)
            RaiseByName("System", "ArgumentException", "Only ASCII patterns are supported.");
    const std::wregex& compiled = CompiledPattern(pattern);
    // Named and kept for the whole loop because the iterator and its matches point into this
    // string.
    const std::wstring wide = Widen(StringView(input));
    std::vector<std::wstring> pieces;
    size_t from = 0;
    for (auto it = std::wsregex_iterator(wide.begin(), wide.end(), compiled); it != std::wsregex_iterator(); ++it)
    {
        const std::wsmatch& match = *it;
        const size_t at = static_cast<size_t>(match.position(0));
        // An empty match at the start or where the last one ended splits nothing.
        if (match.length(0) == 0 && (at == 0 || at == from))
            continue;
        pieces.push_back(wide.substr(from, at - from));
        // Captured groups become pieces of their own, and groups that took no part are left out.
        // Splitting "a1b" on "([0-9])" gives "a", "1", "b"; without the parentheses it gives "a",
        // "b".
        for (size_t group = 1; group < match.size(); ++group)
            if (match[group].matched)
                pieces.push_back(match[group].str());
        from = at + static_cast<size_t>(match.length(0));
    }
    // The text after the last match is added even when empty, so "a," split on a comma gives "a"
    // and "". With no match this is the whole input, and the array has one element.
    pieces.push_back(wide.substr(from));
    Array* result = ArrayNew(&kStringClass, static_cast<int64_t>(pieces.size()));
    for (size_t i = 0; i < pieces.size(); ++i)
        reinterpret_cast<String**>(ArrayData(result))[i] = Narrow(pieces[i]);
    return result;
}

String* EnumToString(const EnumMember* members, size_t count, int64_t value)
{
    // The first member with the value wins when several share it. A value without a member, such
    // as a combination of flags, is written as a decimal number.
    for (size_t i = 0; i < count; ++i)
        if (members[i].value == value)
            return StringNew(members[i].name);
    return StringNew(std::to_string(value).c_str());
}
}

