#pragma once
// The UTF-8 lines of word lists as the text engine's UTF-16 words.
#include <cstdint>

#include "Tracking/Base/KitWideString.h"

namespace VRIX
{
// One line of UTF-8 as UTF-16 units, up to its first zero byte: false for
// an empty line, a malformed sequence, a surrogate code point, U+FFFF
// ("Encountered unrecognised code point %u"), a code point above U+10FFFF
// or a five- or six-byte form.
bool DecodeUtf8Line(const uint8_t* bytes, uint64_t length, KitWideString& out);
}
