/*
 * Turns JSON text into managed objects in three steps: Scan checks limits and collects the
 * numbers, json-parser checks the grammar and builds its tree, and Build walks that tree to create
 * dictionaries, lists, strings and boxed scalars. The scan's number list ties the first step to
 * the last: Build consumes it in text order, one entry per number node, and fails if the two fall
 * out of step. The overload for managed strings converts to UTF-8 and hands over to the byte
 * version. The result is set only when all steps succeed.
 */
#include "Platform/Json/JsonReader.h"

#include <json-parser/json.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtCollections.h"
#include "Platform/ManagedRuntime/MrtCorlib.h"

namespace orvex::json
{
namespace
{
// One number of the text in order: json-parser turns integers outside the
// 64-bit range (and the smallest one itself) into doubles, so integers take
// their value from this scan, matched to json-parser's numbers by order.
struct ScannedNumber
{
    // Set when the number is written with digits and an optional leading minus only, so 1e3 and
    // 1.0 count as doubles; value then stays 0 and is not used.
    bool integer;
    int64_t value;
};

// Accepts every character a number may contain, in any order; the grammar of the number is left to
// json-parser.
bool IsNumberChar(char c)
{
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// The integer of digits (after an optional '-'), or false when it falls
// outside the signed 64-bit range.
bool IntegerValue(const char* begin, const char* end, int64_t* value)
{
    bool negative = *begin == '-';
    if (negative)
        ++begin;
    // The negative side reaches one further, to 2^63. The test below asks whether magnitude * 10 +
    // digit would pass the limit without computing it: at 922337203685477580 a digit 7 still fits
    // the positive limit, while 8 compares against 922337203685477579 and is refused.
    const uint64_t limit = negative ? (uint64_t(1) << 63) : (uint64_t(1) << 63) - 1;
    uint64_t magnitude = 0;
    for (const char* p = begin; p != end; ++p)
    {
        uint64_t digit = uint64_t(*p - '0');
        if (magnitude > (limit - digit) / 10)
            return false;
        magnitude = magnitude * 10 + digit;
    }
    *value = negative ? int64_t(0 - magnitude) : int64_t(magnitude);
    return true;
}

// One pass outside strings: nesting depth, a comma right before a closing
// bracket (which json-parser lets through) and the numbers.
ReadError Scan(const char* text, size_t length, uint32_t maxDepth, std::vector<ScannedNumber>* numbers)
{
    uint32_t depth = 0;
    char lastSignificant = 0;
    const char* end = text + length;
    for (const char* p = text; p < end;)
    {
        char c = *p;
        if (c == '"')
        {
            // Digits, commas and brackets inside a string must not be counted. The character after
            // a backslash is skipped, so an escaped quote does not end the string.
            for (++p; p < end && *p != '"'; ++p)
            {
                if (*p == '\\' && p + 1 < end)
                    ++p;
            }
            ++p;
            lastSignificant = '"';
            continue;
        }
        if (c == '-' || (c >= '0' && c <= '9'))
        {
            const char* start = p;
            bool integer = true;
            while (p < end && IsNumberChar(*p))
            {
                // A minus counts as part of an integer only in first place; a point, an exponent
                // or a plus sign makes the number a double.
                if (!((*p >= '0' && *p <= '9') || (*p == '-' && p == start)))
                    integer = false;
                ++p;
            }
            // json-parser reads a lone minus sign as 0.
            if (p - start == 1 && *start == '-')
                return ReadError::kMalformed;
            ScannedNumber number{integer, 0};
            // An integer too large for 64 bits fails the whole read instead of losing digits as a
            // double: 12345678901234567890 is refused, while 12345678901234567890.0 is kept as a
            // double.
            if (integer && !IntegerValue(start, p, &number.value))
                return ReadError::kIntegerOutOfRange;
            numbers->push_back(number);
            lastSignificant = '0';
            continue;
        }
        if (c == '{' || c == '[')
        {
            // Checked before json-parser runs, so it also bounds the stack of open containers in
            // Build. With maxDepth 2, [[1]] passes and [[[1]]] does not.
            if (++depth > maxDepth)
                return ReadError::kTooDeep;
        }
        else if (c == '}' || c == ']')
        {
            if (lastSignificant == ',')
                return ReadError::kMalformed;
            // A surplus closing bracket must not wrap the unsigned depth; bracket matching itself
            // is left to json-parser.
            if (depth > 0)
                --depth;
        }
        // White space is not recorded, so the comma in [1, ] is still seen at the bracket.
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            lastSignificant = c;
        ++p;
    }
    // Means only that the scan found nothing to refuse; the text may still be malformed.
    return ReadError::kNone;
}

// Frees the whole tree from its root, so it must be given the root alone, not a child.
struct ParsedDeleter
{
    void operator()(json_value* value) const { json_value_free(value); }
};

// Makes one managed value per node and keeps the position in the scanned numbers. Make must be
// called once for each node, in text order, or numbers get their neighbours' values. The number
// list is held by reference and must outlive the builder.
class Builder
{
public:
    explicit Builder(const std::vector<ScannedNumber>& numbers) : m_Numbers(numbers) {}

    // The managed value of a scalar, or a new empty container; false when
    // the data cannot be represented (text that is not UTF-8, numbers out of
    // step with the scan).
    bool Make(const json_value* value, mrt::Object** out)
    {
        switch (value->type)
        {
            case json_object:
                *out = mrt::DictionaryNew();
                return true;
            case json_array:
                *out = mrt::ListNew(&mrt::kObjectClass);
                return true;
            case json_integer:
            case json_double:
            {
                if (m_NextNumber >= m_Numbers.size())
                    return false;
                const ScannedNumber& number = m_Numbers[m_NextNumber++];
                // The scan decides the type, not json-parser: -9223372036854775808 arrives as a
                // double node but is boxed as an exact Int64.
                if (number.integer)
                {
                    *out = mrt::Box(&mrt::kInt64Class, &number.value);
                }
                else
                {
                    double d = value->type == json_double ? value->u.dbl : double(value->u.integer);
                    *out = mrt::Box(&mrt::kDoubleClass, &d);
                }
                return true;
            }
            case json_string:
                *out = MakeString(value->u.string.ptr, value->u.string.length);
                return *out != nullptr;
            case json_boolean:
            {
                bool b = value->u.boolean != 0;
                *out = mrt::Box(&mrt::kBooleanClass, &b);
                return true;
            }
            // JSON null is a null pointer with a true return, so callers must test the return
            // value, not the pointer, for failure.
            case json_null:
                *out = nullptr;
                return true;
            default:
                return false;
        }
    }

    // Null unless the bytes are well-formed UTF-8: json-parser passes raw
    // bytes through, and the runtime would drop a cut-off sequence silently.
    static mrt::String* MakeString(const char* utf8, size_t length)
    {
        if (!IsUtf8(reinterpret_cast<const unsigned char*>(utf8), length))
            return nullptr;
        return mrt::StringNewLength(length == 0 ? "" : utf8, length);
    }

    // Decodes each sequence to its code point so that the range checks can be made on it. E2 82 AC
    // gives 2, then 0x82, then 0x20AC and passes; ED A0 80 gives 0xD800, a surrogate, and is
    // refused.
    static bool IsUtf8(const unsigned char* p, size_t length)
    {
        const unsigned char* end = p + length;
        while (p < end)
        {
            unsigned char c = *p++;
            if (c < 0x80)
                continue;
            size_t extra;
            uint32_t code;
            // Lead bytes 0xc0 and 0xc1 could only start overlong forms and those above 0xf4 only
            // values past U+10FFFF, so both fall to the last branch, as does a stray continuation
            // byte.
            if (c >= 0xc2 && c <= 0xdf)
                extra = 1, code = c & 0x1f;
            else if (c >= 0xe0 && c <= 0xef)
                extra = 2, code = c & 0x0f;
            else if (c >= 0xf0 && c <= 0xf4)
                extra = 3, code = c & 0x07;
            else
                return false;
            // Must precede the loop, which reads extra bytes without looking at end.
            if (size_t(end - p) < extra)
                return false;
            for (size_t i = 0; i < extra; ++i, ++p)
            {
                if ((*p & 0xc0) != 0x80)
                    return false;
                code = (code << 6) | (*p & 0x3f);
            }
            // Overlong forms, surrogates and values past U+10FFFF.
            if ((extra == 2 && code < 0x800) || (extra == 3 && (code < 0x10000 || code > 0x10ffff)) ||
                (code >= 0xd800 && code <= 0xdfff))
                return false;
        }
        return true;
    }

    // Leftover numbers mean that the scan and json-parser read the text differently, so the values
    // already assigned cannot be relied on.
    bool AllNumbersUsed() const { return m_NextNumber == m_Numbers.size(); }

private:
    const std::vector<ScannedNumber>& m_Numbers;
    size_t m_NextNumber = 0;
};

// Builds the managed value of the parsed tree in text order with an
// explicit stack of open containers.
bool Build(const json_value* top, const std::vector<ScannedNumber>& numbers, mrt::Object** result)
{
    Builder builder(numbers);
    mrt::Object* root = nullptr;
    if (!builder.Make(top, &root))
        return false;

    // One container whose children are still being added.
    struct Open
    {
        const json_value* value;
        mrt::Object* container;  // also reachable from root, so the collector keeps it
        // Index of the child to make next; equal to the child count once the container is
        // complete.
        unsigned next;
    };
    std::vector<Open> open;
    // A scalar at the top has no children, so the loop below does not run.
    if (top->type == json_object || top->type == json_array)
        open.push_back(Open{top, root, 0});
    // Depth first: a child container is finished before its parent goes on, which keeps the calls
    // to Make in text order. For [1,[2],3] the outer frame makes 1 and the inner list, the inner
    // frame makes 2, then the outer frame makes 3.
    while (!open.empty())
    {
        Open& frame = open.back();
        const json_value* value = frame.value;
        unsigned count = value->type == json_object ? value->u.object.length : value->u.array.length;
        if (frame.next == count)
        {
            open.pop_back();
            continue;
        }
        // Advanced before the child is handled, because the frame must not be touched after a
        // push.
        unsigned index = frame.next++;
        mrt::Object* container = frame.container;
        const json_value* child;
        mrt::Object* made = nullptr;
        if (value->type == json_object)
        {
            const json_object_entry& entry = value->u.object.values[index];
            mrt::String* key = Builder::MakeString(entry.name, entry.name_length);
            if (key == nullptr)
                return false;
            child = entry.value;
            if (!builder.Make(child, &made))
                return false;
            mrt::DictionarySet(static_cast<mrt::DictionaryObject*>(container), key, made);
        }
        else
        {
            child = value->u.array.values[index];
            if (!builder.Make(child, &made))
                return false;
            // The child is attached while still empty and filled in later rounds; this is what
            // makes it reachable from root before anything else is created.
            mrt::ListAdd(static_cast<mrt::ListObject*>(container), made);
        }
        // The frame reference may dangle after this push.
        if (child->type == json_object || child->type == json_array)
            open.push_back(Open{child, made, 0});
    }
    if (!builder.AllNumbersUsed())
        return false;
    *result = root;
    return true;
}
}

// Returns string literals, which the caller must not free. The text after the switch covers values
// outside the enumeration.
const char* ReadErrorText(ReadError error)
{
    switch (error)
    {
        case ReadError::kNone:
            return "no error";
        case ReadError::kTooLarge:
            return "text too large";
        case ReadError::kTooDeep:
            return "nested too deeply";
        case ReadError::kMalformed:
            return "malformed JSON";
        case ReadError::kIntegerOutOfRange:
            return "integer out of the 64-bit range";
    }
    return "unknown error";
}

// A true return with a null result is the JSON value null. On failure the result is null; error
// may be null, result may not.
bool TryRead(const char* text, size_t length, mrt::Object** result, ReadError* error, const ReadLimits& limits)
{
    *result = nullptr;
    ReadError failure = ReadError::kNone;
    std::vector<ScannedNumber> numbers;
    if (text == nullptr || length > limits.maxBytes)
        failure = text == nullptr ? ReadError::kMalformed : ReadError::kTooLarge;
    else
        failure = Scan(text, length, limits.maxDepth, &numbers);
    if (failure == ReadError::kNone)
    {
        // Zeroed settings select json-parser's defaults: no optional syntax and no memory limit of
        // its own, the size being already bounded by maxBytes.
        json_settings settings;
        std::memset(&settings, 0, sizeof(settings));
        char parseError[json_error_max];
        std::unique_ptr<json_value, ParsedDeleter> parsed(json_parse_ex(&settings, text, length, parseError));
        // A syntax error, text that is not UTF-8 and a number mismatch all end as kMalformed;
        // json-parser's own message is dropped.
        if (parsed == nullptr || !Build(parsed.get(), numbers, result))
        {
            *result = nullptr;
            failure = ReadError::kMalformed;
        }
    }
    if (error != nullptr)
        *error = failure;
    return failure == ReadError::kNone;
}

bool TryRead(mrt::String* text, mrt::Object** result, ReadError* error, const ReadLimits& limits)
{
    if (text == nullptr)
    {
        *result = nullptr;
        if (error != nullptr)
            *error = ReadError::kMalformed;
        return false;
    }
    // A UTF-16 unit becomes at most 3 UTF-8 bytes: refuse what is surely too
    // large before converting.
    if (uint64_t(text->length) > limits.maxBytes)
    {
        *result = nullptr;
        if (error != nullptr)
            *error = ReadError::kTooLarge;
        return false;
    }
    // The byte count is checked again in the other overload: with maxBytes 200, 100 units of 3
    // bytes each pass above, become 300 bytes and are refused there.
    std::string utf8 = mrt::StringToUtf8(text);
    return TryRead(utf8.data(), utf8.size(), result, error, limits);
}
}
