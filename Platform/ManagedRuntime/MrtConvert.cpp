/*
 * Converts boxed managed values and strings to integers and booleans, encodes byte arrays as
 * base64 and builds Uri objects. The integer conversions pass their limits to InRange, which has
 * NumberOf unpack the object into a Number (ParseInteger when it is a string) and then rounds and
 * checks it. ConvertToBoolean reads strings itself and shares only NumberOf. Failures are raised
 * as managed exceptions by name. A Uri is only its text: the constructors check its scheme, and
 * resolving against a base is string splicing.
 */
#include "Platform/ManagedRuntime/MrtConvert.h"

#include <cmath>
#include <cctype>
#include <cstring>
#include <string>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtCorlib.h"
#include "Platform/ManagedRuntime/MrtDefine.h"

namespace mrt
{
namespace
{
// The article completes the sentence, as in "an Int32", so each caller supplies its own wording.
[[noreturn]] void RaiseOverflow(const char* article)
{
    RaiseByName("System", "OverflowException",
                (std::string("Value was either too large or too small for ") + article + ".").c_str());
}

// The value as a double when it is one, else false (integers come apart so
// that 64-bit values keep every digit).
struct Number
{
    bool isDouble;
    bool negative;
    // Sign and magnitude together span INT64_MIN to UINT64_MAX, which no single 64-bit integer
    // type does. Meaningful only while isDouble is false; otherwise d carries the value and its
    // sign.
    uint64_t magnitude;
    double d;
};

// Accepts surrounding blanks, one optional sign and decimal digits, nothing else: "1.5", "1,000",
// a lone sign and an empty string return false. Too many digits is still a success, so the caller
// reports overflow and not a bad format.
bool ParseInteger(String* text, Number* out)
{
    const char16_t* p = text->chars;
    const char16_t* end = p + text->length;
    auto blank = [](char16_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (p < end && blank(*p))
        ++p;
    while (end > p && blank(end[-1]))
        --end;
    out->isDouble = false;
    out->negative = false;
    if (p < end && (*p == '-' || *p == '+'))
        out->negative = *p++ == '-';
    if (p == end)
        return false;
    uint64_t magnitude = 0;
    bool overflow = false;
    for (; p < end; ++p)
    {
        if (*p < '0' || *p > '9')
            return false;
        uint64_t digit = uint64_t(*p - '0');
        // Tests before multiplying, so the product cannot wrap. At 1844674407370955161 a next
        // digit of 5 gives exactly UINT64_MAX and passes, while 6 overflows. The loop goes on
        // afterwards because a later non-digit must still make the text malformed.
        if (magnitude > (UINT64_MAX - digit) / 10)
            overflow = true;
        else
            magnitude = magnitude * 10 + digit;
    }
    out->magnitude = overflow ? UINT64_MAX : magnitude;
    // A double beyond every integer range, so InRange's double branch raises OverflowException for
    // whichever target was asked for.
    if (overflow)
        out->d = out->negative ? -1e300 : 1e300;
    out->isDouble = overflow;
    return true;
}

// The value of a convertible object, or raises for one that is not.
Number NumberOf(Object* value)
{
    Number n{false, false, 0, 0};
    const ClassDef* k = value->klass;
    void* v = Unbox(value);
    auto fromSigned = [&](int64_t s) {
        n.negative = s < 0;
        // Negating as unsigned keeps INT64_MIN defined: its magnitude becomes 2^63, which int64_t
        // cannot hold.
        n.magnitude = n.negative ? 0 - uint64_t(s) : uint64_t(s);
    };
    if (k == &kInt64Class)
        fromSigned(*static_cast<int64_t*>(v));
    else if (k == &kInt32Class)
        fromSigned(*static_cast<int32_t*>(v));
    else if (k == &kInt16Class)
        fromSigned(*static_cast<int16_t*>(v));
    else if (k == &kSByteClass)
        fromSigned(*static_cast<int8_t*>(v));
    else if (k == &kUInt64Class)
        n.magnitude = *static_cast<uint64_t*>(v);
    else if (k == &kUInt32Class)
        n.magnitude = *static_cast<uint32_t*>(v);
    else if (k == &kUInt16Class || k == &kCharClass)
        n.magnitude = *static_cast<uint16_t*>(v);
    else if (k == &kByteClass)
        n.magnitude = *static_cast<uint8_t*>(v);
    else if (k == &kBooleanClass)
        n.magnitude = *static_cast<bool*>(v) ? 1 : 0;
    else if (k == &kDoubleClass || k == &kSingleClass)
    {
        n.isDouble = true;
        n.d = k == &kDoubleClass ? *static_cast<double*>(v) : *static_cast<float*>(v);
    }
    else if (k == &kStringClass)
    {
        if (!ParseInteger(static_cast<String*>(value), &n))
            RaiseByName("System", "FormatException", "Input string was not in a correct format.");
    }
    else
        RaiseByName("System", "InvalidCastException", "Specified cast is not valid.");
    return n;
}

// The integer in [minimum, maximum] of the value, else OverflowException.
int64_t InRange(Object* value, int64_t minimum, uint64_t maximum, const char* article, uint64_t* unsignedOut)
{
    if (value == nullptr)
        return 0;
    Number n = NumberOf(value);
    if (n.isDouble)
    {
        // 2.5 becomes 2 and 3.5 becomes 4. Rounding comes before the range check, so 2147483647.5
        // rounds to 2147483648 and overflows an Int32.
        double r = std::nearbyint(n.d);  // the default rounding: halves to even
        // Written as a negated test so that NaN, which fails every comparison, raises too. The
        // 64-bit maxima round up to 2^64 and 2^63 as doubles, so the plain comparison would admit
        // those two values; the extra tests exclude them.
        if (!(r >= double(minimum) && r <= double(maximum)) || (maximum == UINT64_MAX && r >= 18446744073709551616.0) ||
            (maximum == uint64_t(INT64_MAX) && r >= 9223372036854775808.0))
            RaiseOverflow(article);
        if (r < 0)
            return int64_t(r);
        if (unsignedOut != nullptr)
            *unsignedOut = uint64_t(r);
        return int64_t(uint64_t(r));
    }
    if (n.negative)
    {
        // The unsigned negation gives the largest allowed magnitude: for INT32_MIN it is
        // 2147483648, so -2147483648 passes and -2147483649 raises. With a minimum of 0 only "-0"
        // gets through, as 0.
        if (n.magnitude > 0 - uint64_t(minimum) || minimum == 0)
        {
            if (n.magnitude != 0)
                RaiseOverflow(article);
        }
        return int64_t(0 - n.magnitude);
    }
    if (n.magnitude > maximum)
        RaiseOverflow(article);
    if (unsignedOut != nullptr)
        *unsignedOut = n.magnitude;
    return int64_t(n.magnitude);
}
}

int32_t ConvertToInt32(Object* value)
{
    return int32_t(InRange(value, INT32_MIN, INT32_MAX, "an Int32", nullptr));
}
uint16_t ConvertToUInt16(Object* value)
{
    return uint16_t(InRange(value, 0, UINT16_MAX, "a UInt16", nullptr));
}
int64_t ConvertToInt64(Object* value)
{
    return InRange(value, INT64_MIN, uint64_t(INT64_MAX), "an Int64", nullptr);
}
uint64_t ConvertToUInt64(Object* value)
{
    // Stays 0 for null and for "-0", where InRange returns without writing it.
    uint64_t result = 0;
    InRange(value, 0, UINT64_MAX, "a UInt64", &result);
    return result;
}

// Null is false. A string must be "true" or "false" in any ASCII case, blanks around it ignored;
// "1" raises. Numbers are true when nonzero, NaN included.
bool ConvertToBoolean(Object* value)
{
    if (value == nullptr)
        return false;
    if (value->klass == &kStringClass)
    {
        std::string text = StringToUtf8(static_cast<String*>(value));
        size_t first = text.find_first_not_of(" \t\r\n\v\f");
        size_t last = text.find_last_not_of(" \t\r\n\v\f");
        std::string word = first == std::string::npos ? "" : text.substr(first, last - first + 1);
        for (char& c : word)
            c = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
        if (word == "true")
            return true;
        if (word == "false")
            return false;
        RaiseByName("System", "FormatException", "String was not recognized as a valid Boolean.");
    }
    Number n = NumberOf(value);
    return n.isDouble ? n.d != 0 : n.magnitude != 0;
}

String* ConvertToBase64String(Array* bytes)
{
    if (bytes == nullptr)
        RaiseByName("System", "ArgumentNullException", "Value cannot be null.\nParameter name: inArray");
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const uint8_t* in = reinterpret_cast<const uint8_t*>(ArrayData(bytes));
    size_t length = ArrayLength(bytes);
    std::string out;
    out.reserve((length + 2) / 3 * 4);
    for (size_t i = 0; i < length; i += 3)
    {
        // Three bytes fill 24 bits, read out as four 6-bit indexes. Missing bytes count as zero
        // bits and their characters become '=': the single byte 0x4D gives "TQ==".
        uint32_t chunk = uint32_t(in[i]) << 16;
        if (i + 1 < length)
            chunk |= uint32_t(in[i + 1]) << 8;
        if (i + 2 < length)
            chunk |= in[i + 2];
        out += kAlphabet[(chunk >> 18) & 63];
        out += kAlphabet[(chunk >> 12) & 63];
        out += i + 1 < length ? kAlphabet[(chunk >> 6) & 63] : '=';
        out += i + 2 < length ? kAlphabet[chunk & 63] : '=';
    }
    return StringNewAscii(out.data(), out.size());
}

namespace
{
const FieldDef kUriFields[] = {MRT_FIELD_FLAGS(UriObject, m_String, kFieldAttrPrivate)};

// The length of "scheme://" at the start, or 0.
size_t SchemeLength(const std::string& text)
{
    size_t i = 0;
    // The cast matters because UTF-8 bytes above 0x7F may be negative as char, which the ctype
    // functions do not accept.
    while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '+' ||
                               text[i] == '-' || text[i] == '.'))
        ++i;
    if (i == 0 || !std::isalpha(static_cast<unsigned char>(text[0])) || text.compare(i, 3, "://") != 0)
        return 0;
    return i + 3;
}
}

const ClassDef kUriClass = {.nameSpace = "System",
                            .name = "Uri",
                            .parent = &kObjectClass,
                            .flags = kTypeAttrPublic | kTypeAttrSerializable,
                            .elementType = kTypeClass,
                            .instanceSize = sizeof(UriObject),
                            .fields = kUriFields,
                            .fieldCount = MRT_COUNT(kUriFields),
                            .image = &kCorlibImage};

UriObject* UriNew(String* text)
{
    if (text == nullptr)
        RaiseByName("System", "ArgumentNullException", "Value cannot be null.\nParameter name: uriString");
    std::string utf8 = StringToUtf8(text);
    // Text that ends right after the scheme's "://" is refused as well.
    if (SchemeLength(utf8) == 0 || utf8.size() == SchemeLength(utf8))
        RaiseByName("System", "UriFormatException", "Invalid URI: The format of the URI could not be determined.");
    UriObject* uri = static_cast<UriObject*>(ObjectNew(&kUriClass));
    // The Uri keeps the caller's string object itself, neither copied nor normalized, and
    // UriGetAbsoluteUri hands the same one back.
    uri->m_String = text;
    return uri;
}

UriObject* UriNew(UriObject* baseUri, String* relative)
{
    if (baseUri == nullptr || relative == nullptr)
        RaiseByName("System", "ArgumentNullException", "Value cannot be null.");
    std::string path = StringToUtf8(relative);
    // A second slash is refused because "//" would start a new authority instead of a path.
    if (path.empty() || path[0] != '/' || (path.size() > 1 && path[1] == '/'))
        RaiseByName("System", "NotSupportedException", "Only absolute paths resolve against a base address.");
    std::string base = StringToUtf8(baseUri->m_String);
    // The search starts past the scheme so its own slashes do not match. The base's path, query
    // and fragment are dropped; when it has none, npos makes substr keep the whole base.
    size_t authorityEnd = base.find_first_of("/?#", SchemeLength(base));
    std::string resolved = base.substr(0, authorityEnd) + path;
    return UriNew(StringNew(resolved.c_str()));
}

String* UriGetAbsoluteUri(UriObject* uri)
{
    if (uri == nullptr)
        RaiseByName("System", "NullReferenceException", "Object reference not set to an instance of an object");
    return uri->m_String;
}
}
