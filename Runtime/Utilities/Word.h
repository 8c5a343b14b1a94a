#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Small text helpers. Texts returned here are standard strings (default
// allocator, so the global operator new under label NewDelete).

// printf-style formatting through a 10,240-byte stack buffer: output longer
// than 10,239 characters is cut.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string FormatV(const char* format, va_list args);

std::string Concat(const char* a, const char* b);
std::string Append(const std::string& text, const char* b);

// True when text starts with every character of prefix (an empty prefix matches).
bool BeginsWith(const char* text, const char* prefix);
bool BeginsWith(const std::string& text, const char* prefix);
bool EndsWith(const std::string& text, const char* suffix);

// Byte-wise (unsigned) comparison: the difference of the first unequal bytes.
int StrCmp(const char* a, const char* b);
// The same after mapping ASCII A-Z to a-z.
int StrICmp(const char* a, const char* b);
// A copy with A-Z lowered; other bytes (UTF-8 included) unchanged.
std::string ToLowerASCII(const std::string& text);

// The C library's atol.
long StringToInt(const char* text);
// Decimal text of a 32-bit value.
std::string IntToString(int32_t value);

// Reads an optional sign, digits and, after a '.', fraction digits (no
// exponent). consumed, when given, receives the number of characters read;
// a '.' counts as read even without a digit after it.
float SimpleStringToFloat(const char* text, int* consumed = nullptr);

// The part of text from its first to its last character not in characters.
std::string Trim(const std::string& text, const char* characters = " \t\r\n");

// Appends to parts the non-empty pieces of text between separators. Once
// maxParts - 1 pieces exist, the rest after the last separator used becomes
// the last piece unsplit (when not empty); maxParts -1 means no limit.
void Split(const std::string& text, char separator, std::vector<std::string>& parts, int maxParts = -1);
// The non-empty pieces of the first length characters between separators.
std::vector<std::string> SplitString(const char* text, size_t length, char separator);
std::vector<std::string> SplitString(const std::string& text, char separator);

// count bytes from 2 x count hexadecimal characters, high nibble first
// ('0'-'9', 'A'-'Z' and 'a'-'z' with A = a = 10, unvalidated). Stops at the end
// of the text; answers the number of bytes written.
size_t HexStringToBytes(const char* text, size_t count, void* out);
// 2 x count lower-case hexadecimal characters, high nibble first. BytesToHex
// writes no terminating zero.
void BytesToHex(const void* data, size_t count, char* out);
std::string BytesToHexString(const void* data, size_t count);

// Packs a version text such as "5.1.1f1" into eight 4-bit fields (major tens,
// major units, minor, patch, type, build hundreds, tens, units from the top
// nibble down) so that later versions compare greater. An empty text gives 0.
uint32_t VersionStringToNumber(const char* text);
