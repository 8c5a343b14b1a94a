#pragma once
#include <cstddef>
#include <cstdint>

// Conversion of counted text between UTF-8 bytes and UTF-16 units. The two
// converters work on ranges with explicit ends and move both cursors to just
// after the last character converted; when they stop early, the cursors point
// at the first unit of the character that stopped them, and what was written
// before stays written. Neither ever reads past its source end or writes past
// its target end.

enum TextConversionResult : int
{
    kTextConversionOk = 0,
    kTextConversionSourceTruncated = 1,  // the source ends inside a multi-byte sequence
    kTextConversionTargetFull = 2,       // the next character does not fit
    kTextConversionSourceMalformed = 3,
};

enum TextConversionMode : int
{
    kTextConversionStrict = 0,
    // A code point that cannot be represented becomes U+FFFD.
    kTextConversionReplace = 1,
};

TextConversionResult DecodeUtf8ToUtf16(const uint8_t*& source, const uint8_t* sourceEnd, uint16_t*& target,
                                       uint16_t* targetEnd, TextConversionMode mode);
// Never answers kTextConversionSourceTruncated: a high surrogate that ends the
// source is taken as a code point of its own.
TextConversionResult EncodeUtf16ToUtf8(const uint16_t*& source, const uint16_t* sourceEnd, uint8_t*& target,
                                       uint8_t* targetEnd, TextConversionMode mode);

// count bytes into target, which must hold count units. Malformed input gives
// false and 0 units; a sequence cut off by the end of the input is dropped.
bool Utf8ToUtf16Buffer(const char* bytes, size_t count, uint16_t* target, size_t& unitsWritten);
// count units into target, which must hold 4 x count bytes. Unpaired
// surrogates come out as 3-byte sequences.
bool Utf16ToUtf8Buffer(const uint16_t* units, size_t count, char* target, size_t& bytesWritten);
