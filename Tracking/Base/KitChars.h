#pragma once
#include <cstddef>
#include <cstdint>

// Helpers on plain character arrays. Null texts never crash: they compare as
// unequal to everything (equal to each other) and find nothing.
namespace VRIX
{
class KitString;

inline char AsciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool CStringEquals(const char* a, const char* b);
bool StringEqualsIgnoreCase(const char* a, const char* b);  // ASCII case
bool MemoryEquals(const void* a, const void* b, size_t length);
// The first strlen(prefix) characters agree.
bool CStringStartsWith(const char* text, const char* prefix);
bool CStringStartsWithIgnoreCase(const char* text, const char* prefix);
int CStringCompareN(const char* a, const char* b, size_t n);
const char* FindChar(const char* text, char ch);

// Skips leading separators and takes the characters up to the next separator
// or the end; a token of at least one character is assigned to token. end (when
// given) receives where scanning stopped: the separator or the terminating zero.
bool NextToken(const char* text, char separator, KitString* token, const char** end);

uint64_t WideStringLength(const char16_t* units);
// Compares at most n units, stopping after a common zero: 1, -1 or 0.
int WideCompareN(const char16_t* a, const char16_t* b, uint64_t n);
// Copies from CountedMalloc, freed by the caller with CountedFree: each byte
// zero-extended / the low byte of each unit (count -1: up to the zero).
char16_t* WidenToWideChars(const char* text);
char* NarrowToChars(const char16_t* units, int64_t count);
}
