#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// The base library's composite formatting and number texts, in the
// invariant culture: "{n}" is argument n in its default text, "{n:fmt}" in
// the format fmt, "{{" and "}}" are single braces. Every index is checked
// against the arguments; a bad index or a malformed format raises
// System.FormatException. Formats are data, never handed to printf.
namespace mrt
{
struct String;

struct FormatArgument
{
    enum Kind : uint8_t
    {
        kFloat,
        kDouble,
        kInt,
        kUInt,
        kText,
    };
    Kind kind;
    double number;
    int64_t integer;
    const char* text;

    FormatArgument(float value) : kind(kFloat), number(value), integer(0), text(nullptr) {}
    FormatArgument(double value) : kind(kDouble), number(value), integer(0), text(nullptr) {}
    FormatArgument(int32_t value) : kind(kInt), number(0), integer(value), text(nullptr) {}
    FormatArgument(uint8_t value) : kind(kUInt), number(0), integer(value), text(nullptr) {}
    FormatArgument(const char* value) : kind(kText), number(0), integer(0), text(value) {}
    FormatArgument(const std::string& value) : FormatArgument(value.c_str()) {}
};

// A float's default text ("G": 7 significant digits, "1E-05", "NaN",
// "Infinity", "-Infinity"); a double's (15 digits).
std::string FloatToText(float value);
std::string DoubleToText(double value);
// One argument in a standard numeric format: "F"/"Fk" (fixed, k decimals,
// 2 by default), "E"/"Ek", "G"/"Gk", "N"/"Nk" (fixed with groups of three);
// empty: the default text. Another format raises FormatException.
std::string FormatValue(const FormatArgument& argument, const char* format, size_t formatLength);
std::string FormatComposite(const char* format, const FormatArgument* arguments, size_t count);
template<class... A>
std::string Format(const char* format, const A&... arguments)
{
    const FormatArgument list[] = {FormatArgument(arguments)..., FormatArgument(0)};
    return FormatComposite(format, list, sizeof...(A));
}
}
