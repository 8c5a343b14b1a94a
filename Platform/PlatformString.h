#pragma once
#include <optional>
#include <string>

// The system's string type as the platform wrappers see it: UTF-16 code
// units, or nil. A string holding an unpaired surrogate has no UTF-8 form.
namespace orvex::platform
{
typedef std::optional<std::u16string> PlatformString;

// UTF-8 to UTF-16; nullopt for text that is not valid UTF-8 (overlong forms,
// surrogates and values above U+10FFFF included).
std::optional<std::u16string> Utf8ToUtf16(const std::string& text);
// UTF-16 to UTF-8; nullopt when a surrogate is unpaired.
std::optional<std::string> Utf16ToUtf8(const std::u16string& text);
// The value of a hexadecimal digit (either case); -1 for any other character.
int HexDigitValue(char c);
}

// The engine's conversions between its strings and the platform's.
// The UTF-8 text; empty for nil or for a string without a UTF-8 form.
std::string NSStringToStdString(const orvex::platform::PlatformString& text);
// A platform string from UTF-8 text; text that is not valid UTF-8, and a null
// pointer, give an empty string (never nil).
orvex::platform::PlatformString StdStringToNSString(const std::string& text);
orvex::platform::PlatformString CStringToNSString(const char* text);
