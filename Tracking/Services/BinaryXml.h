#pragma once
#include <cstdint>
#include <string>

#include "Tracking/Services/DocumentSchemas.h"

// The configuration documents' compact binary form of an XML tree: a head
// marker, one encoded element, a tail marker (32-bit little-endian each).
// An element is its name code (an index in the schema's element table), the
// attribute count, the attributes (name code, value type, value), 0xFD, the
// child count, the children and 0xFE. Texts are stored scrambled: each byte
// combined by exclusive-or with a key of the scramble start plus its
// position in the text, its top bit set, so that no plain-ASCII character
// becomes the zero byte that ends a text (a text byte equal to its key
// cannot be written: the writer refuses it). The tool that writes documents
// uses the same constants.
namespace VRIX
{
constexpr uint32_t kBinaryXmlHead = 0x3473AF23;
constexpr uint32_t kBinaryXmlTail = 0x904DA931;
constexpr uint8_t kBinaryXmlChildrenMark = 0xFD;
constexpr uint8_t kBinaryXmlEndMark = 0xFE;
constexpr uint8_t kBinaryXmlNoElementName = 254;
constexpr uint8_t kBinaryXmlNoAttributeName = 253;
// A format constant shared with the writer, not a secret.
constexpr uint8_t kBinaryXmlScrambleStart = 0x5A;
// The smallest container: the markers and an element of one byte less than
// an empty one, which no decoder accepts.
constexpr uint64_t kBinaryXmlMinimumSize = 10;
// What a decoder builds at most from one container.
constexpr uint32_t kBinaryXmlMaxDepth = 32;
constexpr uint32_t kBinaryXmlMaxElements = 65535;
// The longest formatted pair and quadruple of numbers.
constexpr uint64_t kBinaryXmlMaxPairText = 63;
constexpr uint64_t kBinaryXmlMaxQuadText = 127;

constexpr uint8_t BinaryXmlScrambleKey(uint64_t position)
{
    return static_cast<uint8_t>(0x80u | ((kBinaryXmlScrambleStart + position) & 0x7Fu));
}

// Turns a container into XML text in the layout of TinyXML's printer (four
// blanks of indentation, a line feed after each line). The container is
// outside data: it is walked without recursion, at most kBinaryXmlMaxDepth
// levels and kBinaryXmlMaxElements elements; every count is checked against
// the bytes left before anything is made of it; a name code outside the
// schema, the no-name codes, an unknown value type, a missing mark, a text
// without its terminator, a number whose text would be longer than the
// format allows, or any byte after the root refuses it.
class BinaryXmlDecoder
{
public:
    explicit BinaryXmlDecoder(const DocumentSchema& schema) : m_Schema(schema) {}
    // False (xml emptied) when the container is refused.
    bool decode(const uint8_t* bytes, uint64_t length, std::string& xml) const;

private:
    const DocumentSchema& m_Schema;
};
}
