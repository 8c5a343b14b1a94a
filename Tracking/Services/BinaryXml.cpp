#include "Tracking/Services/BinaryXml.h"

#include <charconv>
#include <cstdio>
#include <cstring>

namespace VRIX
{
namespace
{
// The bytes between the markers, read forward.
class ByteReader
{
public:
    ByteReader(const uint8_t* bytes, uint64_t length) : m_Bytes(bytes), m_Length(length) {}
    uint64_t left() const { return m_Length - m_At; }
    bool byte(uint8_t& out)
    {
        if (m_At >= m_Length)
            return false;
        out = m_Bytes[m_At++];
        return true;
    }
    bool word(uint32_t& out)
    {
        if (left() < 4)
            return false;
        out = static_cast<uint32_t>(m_Bytes[m_At]) | static_cast<uint32_t>(m_Bytes[m_At + 1]) << 8 |
              static_cast<uint32_t>(m_Bytes[m_At + 2]) << 16 | static_cast<uint32_t>(m_Bytes[m_At + 3]) << 24;
        m_At += 4;
        return true;
    }
    bool peek(uint64_t offset, uint8_t& out) const
    {
        if (offset >= left())
            return false;
        out = m_Bytes[m_At + offset];
        return true;
    }
    void skip(uint64_t count) { m_At += count; }

private:
    const uint8_t* m_Bytes;
    uint64_t m_Length;
    uint64_t m_At = 0;
};

void AppendEscaped(std::string& out, const char* text, uint64_t length)
{
    uint64_t plain = 0;  // the start of the run of characters kept as they are
    for (uint64_t i = 0; i < length; ++i)
    {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const char* entity = nullptr;
        char code[8];
        switch (c)
        {
            case '&': entity = "&amp;"; break;
            case '<': entity = "&lt;"; break;
            case '>': entity = "&gt;"; break;
            case '"': entity = "&quot;"; break;
            case '\'': entity = "&apos;"; break;
            default:
                if (c < 32)
                {
                    std::snprintf(code, sizeof code, "&#x%02X;", c);
                    entity = code;
                }
        }
        if (entity == nullptr)
            continue;
        out.append(text + plain, static_cast<size_t>(i - plain));
        out += entity;
        plain = i + 1;
    }
    out.append(text + plain, static_cast<size_t>(length - plain));
}

float FloatOf(uint32_t bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// What "%f" prints of a float's double, without the formatter's cost; -1
// when it does not fit.
int FormatFixed(char* at, char* end, float value)
{
    const std::to_chars_result written = std::to_chars(at, end, static_cast<double>(value), std::chars_format::fixed, 6);
    return written.ec == std::errc() ? static_cast<int>(written.ptr - at) : -1;
}

// The value of one attribute as its XML text; false when it does not read.
bool ReadValue(ByteReader& in, uint8_t type, bool last, const DocumentSchema& schema, std::string& text)
{
    text.clear();
    char buffer[160];
    uint32_t words[4];
    switch (type)
    {
        case kValueBoolean:
        {
            uint8_t value;
            if (!in.byte(value))
                return false;
            text = value != 0 ? "true" : "false";
            return true;
        }
        case kValueInteger:
            if (!in.word(words[0]))
                return false;
            std::snprintf(buffer, sizeof buffer, "%d", static_cast<int32_t>(words[0]));
            text = buffer;
            return true;
        case kValueFloat:
        {
            if (!in.word(words[0]))
                return false;
            const int written = FormatFixed(buffer, buffer + sizeof buffer, FloatOf(words[0]));
            if (written < 0)
                return false;
            text.assign(buffer, static_cast<size_t>(written));
            return true;
        }
        case kValueSize:
        case kValueFloatPair:
        case kValueFloatList:
        {
            const int count = type == kValueFloatList ? 4 : 2;
            for (int i = 0; i < count; ++i)
                if (!in.word(words[i]))
                    return false;
            int written = 0;
            if (type == kValueSize)
                written = std::snprintf(buffer, sizeof buffer, "%d %d", static_cast<int32_t>(words[0]),
                                        static_cast<int32_t>(words[1]));
            else
                for (int i = 0; i < count && written >= 0; ++i)
                {
                    if (i > 0)
                        buffer[written++] = ' ';
                    const int one = FormatFixed(buffer + written, buffer + sizeof buffer - 1, FloatOf(words[i]));
                    written = one < 0 ? -1 : written + one;
                }
            // A number too long for the format is refused, never cut short.
            const uint64_t limit = type == kValueFloatList ? kBinaryXmlMaxQuadText : kBinaryXmlMaxPairText;
            if (written < 0 || static_cast<uint64_t>(written) > limit)
                return false;
            text.assign(buffer, static_cast<size_t>(written));
            return true;
        }
        case kValueText:
        {
            // Ends at the first zero, or for the element's last attribute at
            // the first zero followed by the children mark.
            uint64_t length = 0;
            for (;;)
            {
                uint8_t b = 0;
                if (!in.peek(length, b))
                    return false;
                if (b == 0)
                {
                    if (!last)
                        break;
                    uint8_t after;
                    if (!in.peek(length + 1, after))
                        return false;
                    if (after == kBinaryXmlChildrenMark)
                        break;
                }
                ++length;
            }
            text.resize(length);
            for (uint64_t i = 0; i < length; ++i)
            {
                uint8_t b = 0;
                in.byte(b);
                const char c = static_cast<char>(b ^ BinaryXmlScrambleKey(i));
                if (c == '\0')
                    return false;  // no attribute text holds one
                text[i] = c;
            }
            in.skip(1);
            return true;
        }
        case kValueKeywords:
        {
            uint8_t count;
            if (!in.byte(count) || count > in.left())
                return false;
            for (uint8_t i = 0; i < count; ++i)
            {
                uint8_t code = 0;
                in.byte(code);
                if (code >= schema.keywordCount || schema.keywords[code] == nullptr)
                    return false;
                if (i > 0)
                    text += ' ';
                text += schema.keywords[code];
            }
            return true;
        }
        default:
            return false;
    }
}

struct OpenElement
{
    const char* name;
    uint32_t childrenLeft;
};
}

bool BinaryXmlDecoder::decode(const uint8_t* bytes, uint64_t length, std::string& xml) const
{
    xml.clear();
    if (bytes == nullptr || length < kBinaryXmlMinimumSize)
        return false;
    ByteReader markers(bytes, length);
    uint32_t head = 0;
    markers.word(head);
    ByteReader tail(bytes + length - 4, 4);
    uint32_t end = 0;
    tail.word(end);
    if (head != kBinaryXmlHead || end != kBinaryXmlTail)
        return false;

    ByteReader in(bytes + 4, length - 8);
    // The text is a few times the container (names and numbers in full).
    xml.reserve(static_cast<size_t>(length < (uint64_t(1) << 24) ? length * 4 : length));
    OpenElement open[kBinaryXmlMaxDepth];
    uint32_t depth = 0;
    uint32_t elements = 0;
    std::string value;
    bool ok = false;
    for (;;)
    {
        // One element's head, attributes and child count.
        uint8_t code, attributeCount;
        if (!in.byte(code) || code >= m_Schema.elementCount || m_Schema.elements[code] == nullptr ||
            !in.byte(attributeCount) || ++elements > kBinaryXmlMaxElements)
            break;
        // Each attribute takes at least three bytes, the marks two.
        if (static_cast<uint64_t>(attributeCount) * 3 + 2 > in.left())
            break;
        const char* name = m_Schema.elements[code];
        xml.append(static_cast<size_t>(depth) * 4, ' ');
        xml += '<';
        xml += name;
        bool attributesRead = true;
        for (uint8_t i = 0; i < attributeCount && attributesRead; ++i)
        {
            uint8_t attribute, type;
            attributesRead = in.byte(attribute) && attribute < m_Schema.attributeCount &&
                             m_Schema.attributes[attribute].name != nullptr && in.byte(type) &&
                             ReadValue(in, type, i + 1 == attributeCount, m_Schema, value);
            if (!attributesRead)
                break;
            xml += ' ';
            xml += m_Schema.attributes[attribute].name;
            xml += "=\"";
            AppendEscaped(xml, value.data(), value.size());
            xml += '"';
        }
        uint8_t mark, childCount;
        if (!attributesRead || !in.byte(mark) || mark != kBinaryXmlChildrenMark || !in.byte(childCount))
            break;
        // Each child takes at least five bytes, the end mark one.
        if (static_cast<uint64_t>(childCount) * 5 + 1 > in.left())
            break;
        if (childCount > 0)
        {
            if (depth + 1 >= kBinaryXmlMaxDepth)
                break;
            xml += ">\n";
            open[depth++] = OpenElement{name, childCount};
            continue;
        }
        if (!in.byte(mark) || mark != kBinaryXmlEndMark)
            break;
        xml += " />\n";
        // Close every parent whose last child this was.
        bool closing = true;
        while (closing && depth > 0)
        {
            OpenElement& parent = open[depth - 1];
            if (--parent.childrenLeft > 0)
            {
                closing = false;
                break;
            }
            if (!in.byte(mark) || mark != kBinaryXmlEndMark)
                break;
            --depth;
            xml.append(static_cast<size_t>(depth) * 4, ' ');
            xml += "</";
            xml += parent.name;
            xml += ">\n";
        }
        if (closing && depth > 0)
            break;  // a missing end mark
        if (depth == 0)
        {
            ok = in.left() == 0;
            break;
        }
    }
    if (!ok)
        xml.clear();
    return ok;
}
}
