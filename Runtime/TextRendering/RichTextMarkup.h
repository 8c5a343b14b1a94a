#pragma once
// Rich-text markup: tags that switch bold, italic, colour, size and material
// and a quad tag placing an image rectangle inline, scanned into format
// records in text order. Markup that does not nest leaves no records (the
// text is then laid out literally, tags included). Linear in the text.
#include <cstdint>
#include <string>

#include "Runtime/Math/Color.h"
#include "Runtime/Utilities/dynamic_array.h"

namespace TextRenderingPrivate
{
// The kinds, in the order their names are tried.
enum TextTagKind
{
    kTagBold = 0,
    kTagItalic,
    kTagColor,
    kTagSize,
    kTagMaterial,
    kTagQuad,
    kTagX,
    kTagY,
    kTagWidth,
    kTagHeight,
    kTagKindCount
};

enum TextFormatFlags : int32_t
{
    kFormatBold = 0x1,
    kFormatItalic = 0x2,
    kFormatColor = 0x4,
    kFormatSize = 0x8,
    kFormatMaterial = 0x10,
    kFormatQuad = 0x20,
    kFormatClosing = 0x8000,
};

// One tag: where it starts, the units it covers (0 for a quad's implicit
// end) and what it sets.
struct TextFormatChange
{
    int32_t start = 0;
    int32_t length = 0;
    int32_t reserved = 0;
    ColorRGBA32 color{255, 255, 255, 255};
    int32_t size = 0;
    int32_t material = 0;
    float quadX = 0.0f, quadY = 0.0f, quadWidth = 1.0f, quadHeight = 1.0f;
    int32_t flags = 0;
};
static_assert(sizeof(TextFormatChange) == 44, "the format record is 44 bytes");

// The tag kind at position (its '<'), or -1; closing tells a "</"; after is
// the position just past the tag's name.
int RecognizeTag(const uint16_t* text, int length, int position, bool& closing, int& after);
// The value after the '=' at position (empty when the unit there is not
// '='), each unit's low byte, up to '>' (or a blank) or the end; position is
// left on the stopping unit. Quotes around a longer value come off.
std::string ReadTagValue(const uint16_t* text, int length, int& position, bool stopAtBlank);
// A colour name (22, any case) or #rgb, #rgba, #rrggbb, #rrggbbaa; white
// for anything else.
ColorRGBA32 ParseColorValue(const std::string& value);
// The quad's attributes from position (just past "quad") to its '>'.
void ParseQuadAttributes(const uint16_t* text, int length, int& position, TextFormatChange& record);
bool CheckMarkupNesting(const dynamic_array<TextFormatChange>& records);
// Fills records (emptied when the markup does not nest).
void ParseRichTextMarkup(const uint16_t* text, int length, dynamic_array<TextFormatChange>& records);
// A decimal integer as the C library reads one, saturated at the 32-bit range.
int32_t ParseTagInteger(const std::string& value);
}
