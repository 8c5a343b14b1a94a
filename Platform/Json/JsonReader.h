#pragma once
#include <cstddef>
#include <cstdint>

#include "Platform/ManagedRuntime/MrtTypes.h"

// The JSON reader scripts use for service replies, over json-parser. Replies
// are outside data: the text is checked in one pass against the size and
// nesting limits before anything is built, and the managed values are built
// by an explicit walk, never by recursing on the data's depth.
//
// Values: an object is a Dictionary<string,object> (entries in text order; a
// repeated key keeps its first place and its last value), an array a
// List<object>, a string a System.String, true/false a boxed Boolean, null a
// null reference, an integer without fraction or exponent a boxed Int64 and
// any other number a boxed Double.
namespace orvex::json
{
struct ReadLimits
{
    size_t maxBytes = 4u << 20;  // replies of matchmaking and the like are small
    uint32_t maxDepth = 64;      // nested objects and arrays
};

enum class ReadError
{
    kNone,
    kTooLarge,
    kTooDeep,
    kMalformed,           // includes a trailing comma and text that is not UTF-8
    kIntegerOutOfRange,   // an integer outside the signed 64-bit range
};

// English text of the error for log lines.
const char* ReadErrorText(ReadError error);

// The value of the text in *result (null for JSON null); false and *result
// null on any error, which lands in *error when given.
bool TryRead(const char* text, size_t length, mrt::Object** result, ReadError* error = nullptr,
             const ReadLimits& limits = ReadLimits());
// The text's UTF-8 form read as above; a null string is malformed.
bool TryRead(mrt::String* text, mrt::Object** result, ReadError* error = nullptr,
             const ReadLimits& limits = ReadLimits());
}
