#include "Platform/ManagedRuntime/MrtFormat.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Platform/ManagedRuntime/Mrt.h"

namespace mrt
{
namespace
{
[[noreturn]] void BadFormat()
{
    RaiseByName("System", "FormatException", "Input string was not in a correct format.");
}

std::string NonFinite(double value)
{
    if (std::isnan(value))
        return "NaN";
    return value > 0 ? "Infinity" : "-Infinity";
}

// "1.5E+10" and "1E-05" as printf writes them; the exponent keeps at
// least two digits, as the base library's does.
std::string General(double value, int digits)
{
    if (!std::isfinite(value))
        return NonFinite(value);
    char text[64];
    std::snprintf(text, sizeof(text), "%.*G", digits, value);
    return text;
}

// A result that shows only zeros has no sign ("-0.0" reads "0.0").
std::string WithoutNegativeZero(std::string text)
{
    if (!text.empty() && text[0] == '-' && text.find_first_not_of("0.", 1) == std::string::npos)
        text.erase(0, 1);
    return text;
}

// Fixed-point text as the base library makes it: the value is taken to its
// type's significant digits (7 for float, 15 for double) first, and that
// decimal text is rounded half away from zero (1.25f with one decimal is
// "1.3", where printf would round the binary value to even).
std::string Fixed(double value, int decimals, int significant)
{
    if (!std::isfinite(value))
        return NonFinite(value);
    char text[64];
    std::snprintf(text, sizeof(text), "%.*e", significant - 1, std::fabs(value));
    std::string digits;
    const char* at = text;
    for (; *at != 'e'; ++at)
        if (*at >= '0' && *at <= '9')
            digits += *at;
    const int exponent = std::atoi(at + 1);
    // digits d0 d1 ... stand for 0.d0d1... x 10^(exponent + 1).
    const int kept = exponent + 1 + decimals;
    std::string number;  // the kept digits, rounded
    if (kept >= 0)
    {
        if (kept < static_cast<int>(digits.size()))
        {
            const bool up = digits[static_cast<size_t>(kept)] >= '5';
            number = digits.substr(0, static_cast<size_t>(kept));
            if (up)
            {
                size_t i = number.size();
                while (i > 0 && number[i - 1] == '9')
                    number[--i] = '0';
                if (i == 0)
                    number.insert(0, "1");
                else
                    ++number[i - 1];
            }
        }
        else
            number = digits + std::string(static_cast<size_t>(kept) - digits.size(), '0');
    }
    // A carry out of the first digit made one digit more.
    const int integerDigits = static_cast<int>(number.size()) - decimals;
    std::string result;
    if (integerDigits <= 0)
        result = "0";
    else
        result = number.substr(0, static_cast<size_t>(integerDigits));
    if (decimals > 0)
    {
        std::string fraction = integerDigits >= 0 ? number.substr(static_cast<size_t>(integerDigits))
                                                  : std::string(static_cast<size_t>(-integerDigits), '0') + number;
        fraction.resize(static_cast<size_t>(decimals), '0');
        result += "." + fraction;
    }
    if (value < 0)
        result.insert(0, "-");
    return WithoutNegativeZero(result);
}

std::string Grouped(double value, int decimals, int significant)
{
    std::string text = Fixed(value, decimals, significant);
    if (!std::isfinite(value))
        return text;
    const size_t start = text[0] == '-' ? 1 : 0;
    size_t end = text.find('.');
    if (end == std::string::npos)
        end = text.size();
    for (size_t at = end; at > start + 3; at -= 3)
        text.insert(at - 3, ",");
    return text;
}

std::string Scientific(double value, int decimals)
{
    if (!std::isfinite(value))
        return NonFinite(value);
    // "1.000000E+003": the base library writes three exponent digits.
    char text[64];
    std::snprintf(text, sizeof(text), "%.*E", decimals, value);
    std::string result = text;
    const size_t e = result.find('E');
    if (e != std::string::npos && result.size() - e - 2 < 3)
        result.insert(e + 2, std::string(3 - (result.size() - e - 2), '0'));
    return result;
}

std::string DefaultText(const FormatArgument& argument)
{
    switch (argument.kind)
    {
    case FormatArgument::kFloat:
        return FloatToText(static_cast<float>(argument.number));
    case FormatArgument::kDouble:
        return DoubleToText(argument.number);
    case FormatArgument::kInt:
    case FormatArgument::kUInt:
        return std::to_string(argument.integer);
    case FormatArgument::kText:
        return argument.text != nullptr ? argument.text : "";
    }
    return std::string();
}
}

std::string FloatToText(float value)
{
    return General(value, 7);
}

std::string DoubleToText(double value)
{
    return General(value, 15);
}

std::string FormatValue(const FormatArgument& argument, const char* format, size_t formatLength)
{
    if (formatLength == 0 || argument.kind == FormatArgument::kText)
        return DefaultText(argument);
    const char kind = static_cast<char>(format[0] & ~0x20);
    int precision = -1;
    if (formatLength > 1)
    {
        if (formatLength > 3)
            BadFormat();
        precision = 0;
        for (size_t i = 1; i < formatLength; ++i)
        {
            if (format[i] < '0' || format[i] > '9')
                BadFormat();
            precision = precision * 10 + (format[i] - '0');
        }
    }
    const bool integral = argument.kind == FormatArgument::kInt || argument.kind == FormatArgument::kUInt;
    const double value = integral ? static_cast<double>(argument.integer) : argument.number;
    const int significant = argument.kind == FormatArgument::kFloat ? 7 : integral ? 19 : 15;
    switch (kind)
    {
    case 'F':
        return Fixed(value, precision < 0 ? 2 : precision, significant);
    case 'N':
        return Grouped(value, precision < 0 ? 2 : precision, significant);
    case 'E':
        return Scientific(value, precision < 0 ? 6 : precision);
    case 'G':
        if (precision <= 0)
            return DefaultText(argument);
        return General(value, precision);
    default:
        BadFormat();
    }
}

std::string FormatComposite(const char* format, const FormatArgument* arguments, size_t count)
{
    if (format == nullptr)
        RaiseByName("System", "ArgumentNullException", "Argument cannot be null.\nParameter name: format");
    std::string result;
    const size_t length = std::strlen(format);
    for (size_t i = 0; i < length; ++i)
    {
        const char c = format[i];
        if (c == '}')
        {
            if (i + 1 < length && format[i + 1] == '}')
            {
                result += '}';
                ++i;
                continue;
            }
            BadFormat();
        }
        if (c != '{')
        {
            result += c;
            continue;
        }
        if (i + 1 < length && format[i + 1] == '{')
        {
            result += '{';
            ++i;
            continue;
        }
        // "{index[,alignment][:format]}"
        size_t at = i + 1;
        if (at >= length || format[at] < '0' || format[at] > '9')
            BadFormat();
        size_t index = 0;
        while (at < length && format[at] >= '0' && format[at] <= '9')
        {
            index = index * 10 + static_cast<size_t>(format[at] - '0');
            if (index > 1000000)
                BadFormat();
            ++at;
        }
        while (at < length && format[at] == ' ')
            ++at;
        long alignment = 0;
        if (at < length && format[at] == ',')
        {
            ++at;
            const bool left = at < length && format[at] == '-';
            if (left)
                ++at;
            if (at >= length || format[at] < '0' || format[at] > '9')
                BadFormat();
            while (at < length && format[at] >= '0' && format[at] <= '9')
            {
                alignment = alignment * 10 + (format[at] - '0');
                if (alignment > 1000000)
                    BadFormat();
                ++at;
            }
            if (left)
                alignment = -alignment;
        }
        const char* item = nullptr;
        size_t itemLength = 0;
        if (at < length && format[at] == ':')
        {
            item = format + at + 1;
            while (at < length && format[at] != '}')
                ++at;
            itemLength = static_cast<size_t>(format + at - item);
        }
        if (at >= length || format[at] != '}')
            BadFormat();
        if (index >= count)
            RaiseByName("System", "FormatException",
                        "Index (zero based) must be greater than or equal to zero and less than the size of the "
                        "argument list.");
        std::string text = FormatValue(arguments[index], item, itemLength);
        const size_t width = static_cast<size_t>(alignment < 0 ? -alignment : alignment);
        if (text.size() < width)
        {
            if (alignment < 0)
                text.append(width - text.size(), ' ');
            else
                text.insert(0, width - text.size(), ' ');
        }
        result += text;
        i = at;
    }
    return result;
}
}
