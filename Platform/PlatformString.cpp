/*
 * Converts text between UTF-8 and UTF-16 in both directions and reads single hexadecimal digits.
 * The two converters are strict: they walk the input once, copy ASCII runs in bulk, and give up on
 * the whole text at the first malformed sequence, so no partial result gets out. The global
 * wrappers at the end build on them and turn such a failure into an empty string, which leaves
 * their callers unable to tell bad text from empty text. No state is shared between calls.
 */
#include "Platform/PlatformString.h"

#include <cstdint>

namespace orvex::platform
{
int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::optional<std::u16string> Utf8ToUtf16(const std::string& text)
{
    std::u16string out;
    // Enough for the whole result: sequences of one to three bytes become one unit, and four bytes
    // become two.
    out.reserve(text.size());
    const size_t size = text.size();
    size_t i = 0;
    while (i < size)
    {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        uint32_t code;
        size_t length;
        // Smallest code point that needs this length. C0 80 decodes to 0, below 0x80, and is
        // refused.
        uint32_t minimum;
        if (lead < 0x80)
        {
            // A run of ASCII in one step.
            size_t end = i + 1;
            while (end < size && static_cast<unsigned char>(text[end]) < 0x80)
                ++end;
            const size_t at = out.size();
            out.resize(at + (end - i));
            for (size_t k = i; k < end; ++k)
                out[at + (k - i)] = static_cast<char16_t>(static_cast<unsigned char>(text[k]));
            i = end;
            continue;
        }
        // The high bits of the lead byte give the length. A stray continuation byte (0x80 to 0xBF)
        // matches no pattern and ends in the final else.
        if ((lead & 0xE0) == 0xC0)
        {
            code = lead & 0x1F;
            length = 2;
            minimum = 0x80;
        }
        else if ((lead & 0xF0) == 0xE0)
        {
            code = lead & 0x0F;
            length = 3;
            minimum = 0x800;
        }
        else if ((lead & 0xF8) == 0xF0)
        {
            code = lead & 0x07;
            length = 4;
            minimum = 0x10000;
        }
        else
            return std::nullopt;
        // Must come before the continuation bytes are read; i is below size here, so the
        // subtraction cannot wrap.
        if (size - i < length)
            return std::nullopt;
        for (size_t k = 1; k < length; ++k)
        {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return std::nullopt;
            // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
            code = (code << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and values beyond Unicode are not UTF-8.
        if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return std::nullopt;
        if (code >= 0x10000)
        {
            // Leaves 20 bits, ten for each surrogate: 0x1F600 becomes 0xF600, giving D83D and
            // DE00.
            code -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        }
        else
            out.push_back(static_cast<char16_t>(code));
        i += length;
    }
    return out;
}

std::optional<std::string> Utf16ToUtf8(const std::u16string& text)
{
    std::string out;
    // Only a starting size, since a single unit can take three bytes; the string grows when
    // needed.
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i)
    {
        uint32_t code = text[i];
        if (code < 0x80)
        {
            // A run of ASCII in one step.
            size_t end = i + 1;
            while (end < text.size() && text[end] < 0x80)
                ++end;
            const size_t at = out.size();
            out.resize(at + (end - i));
            for (size_t k = i; k < end; ++k)
                out[at + (k - i)] = static_cast<char>(text[k]);
            // Stops on the last unit of the run because the loop's own ++i moves past it.
            i = end - 1;
            continue;
        }
        if (code >= 0xD800 && code <= 0xDBFF)
        {
            if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF)
                return std::nullopt;
            code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            // The low surrogate is already used; without this step the next pass would meet it
            // alone and fail.
            ++i;
        }
        else if (code >= 0xDC00 && code <= 0xDFFF)
            return std::nullopt;
        if (code < 0x80)
            out.push_back(static_cast<char>(code));
        else if (code < 0x800)
        {
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
        else if (code < 0x10000)
        {
            out.push_back(static_cast<char>(0xE0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
        else
        {
            out.push_back(static_cast<char>(0xF0 | (code >> 18)));
            out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }
    return out;
}
}

std::string NSStringToStdString(const orvex::platform::PlatformString& text)
{
    if (!text)
        return std::string();
    std::optional<std::string> utf8 = orvex::platform::Utf16ToUtf8(*text);
    return utf8 ? std::move(*utf8) : std::string();
}

orvex::platform::PlatformString StdStringToNSString(const std::string& text)
{
    std::optional<std::u16string> utf16 = orvex::platform::Utf8ToUtf16(text);
    return utf16 ? std::move(*utf16) : std::u16string();
}

orvex::platform::PlatformString CStringToNSString(const char* text)
{
    // The null test has to come first, because the call builds a std::string from the pointer.
    return text != nullptr ? StdStringToNSString(text) : std::u16string();
}
