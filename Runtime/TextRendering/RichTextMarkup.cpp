/*
 * Turns UTF-16 text into format records that a text layout can apply, one for each tag found.
 * ParseRichTextMarkup walks the text once: RecognizeTag identifies a tag at the current '<', the
 * value readers move a shared position forward to the closing '>', and the record's length is
 * taken from where that position stops. Every reader must therefore leave the position on the unit
 * that stopped it. CheckMarkupNesting then accepts or rejects the records as a whole. No state is
 * kept between calls.
 */
#include "Runtime/TextRendering/RichTextMarkup.h"

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "Runtime/Utilities/Word.h"

namespace TextRenderingPrivate
{
namespace
{
// Indexed by TextTagKind, so the order must match the enum. The names must stay lower case, since
// matching folds the text and not the name.
const char* const kTagNames[kTagKindCount] = {"b", "i", "color", "size", "material",
                                              "quad", "x", "y", "width", "height"};

// Units compare by their low byte, as a signed byte, capitals lowered.
inline int LowByte(uint16_t unit)
{
    // Bytes from 0x80 up come out negative and so match no ASCII name or delimiter.
    return static_cast<int8_t>(static_cast<uint8_t>(unit & 0xFF));
}

inline int Folded(uint16_t unit)
{
    const int c = LowByte(unit);
    return c >= 'A' && c <= 'Z' ? c + 32 : c;
}

// A space is the one blank recognised; tabs and line breaks are ordinary units here.
inline bool IsBlank(uint16_t unit)
{
    return LowByte(unit) == ' ';
}

// Whether the name is at position (whole, inside the text).
bool NameAt(const uint16_t* text, int length, int position, const char* name)
{
    // This is a prefix test: "b" also matches at the start of "blue". Callers check the unit after
    // the name to tell them apart.
    for (int i = 0; name[i] != '\0'; ++i)
        if (position + i >= length || Folded(text[position + i]) != name[i])
            return false;
    return true;
}

int NameLength(int kind)
{
    int n = 0;
    while (kTagNames[kind][n] != '\0')
        ++n;
    return n;
}

struct NamedColor
{
    const char* name;
    ColorRGBA32 color;
};
// Full-strength green is "lime"; "green" is the 0x80 shade. A spelling outside the table, such as
// "gray", ends up white in ParseColorValue.
const NamedColor kNamedColors[] = {
    {"red", {0xff, 0x00, 0x00, 0xff}},       {"cyan", {0x00, 0xff, 0xff, 0xff}},
    {"blue", {0x00, 0x00, 0xff, 0xff}},      {"darkblue", {0x00, 0x00, 0xa0, 0xff}},
    {"lightblue", {0xad, 0xd8, 0xe6, 0xff}}, {"purple", {0x80, 0x00, 0x80, 0xff}},
    {"yellow", {0xff, 0xff, 0x00, 0xff}},    {"lime", {0x00, 0xff, 0x00, 0xff}},
    {"fuchsia", {0xff, 0x00, 0xff, 0xff}},   {"white", {0xff, 0xff, 0xff, 0xff}},
    {"silver", {0xc0, 0xc0, 0xc0, 0xff}},    {"grey", {0x80, 0x80, 0x80, 0xff}},
    {"black", {0x00, 0x00, 0x00, 0xff}},     {"orange", {0xff, 0xa5, 0x00, 0xff}},
    {"brown", {0xa5, 0x2a, 0x2a, 0xff}},     {"maroon", {0x80, 0x00, 0x00, 0xff}},
    {"green", {0x00, 0x80, 0x00, 0xff}},     {"olive", {0x80, 0x80, 0x00, 0xff}},
    {"navy", {0x00, 0x00, 0x80, 0xff}},      {"teal", {0x00, 0x80, 0x80, 0xff}},
    {"aqua", {0x00, 0xff, 0xff, 0xff}},      {"magenta", {0xff, 0x00, 0xff, 0xff}},
};

// Bold to quad map onto the TextFormatFlags bits, for example kTagSize (3) to 0x8. The quad
// attribute kinds have no bit and give 0.
constexpr int32_t KindFlag(int kind)
{
    return kind <= kTagQuad ? (1 << kind) : 0;
}
}

int32_t ParseTagInteger(const std::string& value)
{
    // Sizes and indices from text: past the 32-bit range they saturate.
    errno = 0;
    // Text without leading digits gives 0, and "12px" gives 12. strtoll itself saturates at the
    // 64-bit range, so even longer numbers reach the checks below with the right sign.
    const long long parsed = std::strtoll(value.c_str(), nullptr, 10);
    if (parsed > INT32_MAX)
        return INT32_MAX;
    if (parsed < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(parsed);
}

int RecognizeTag(const uint16_t* text, int length, int position, bool& closing, int& after)
{
    closing = false;
    // At least one unit must follow the '<', because the next line reads it.
    if (position < 0 || position + 1 >= length || LowByte(text[position]) != '<')
        return -1;
    closing = LowByte(text[position + 1]) == '/';
    const int q = position + 1 + (closing ? 1 : 0);
    for (int kind = 0; kind < kTagKindCount; ++kind)
    {
        if (!NameAt(text, length, q, kTagNames[kind]))
            continue;
        const int end = q + NameLength(kind);
        // A name running up to the end of the text is no tag, as the unit that must follow it does
        // not exist.
        if (end >= length)
            continue;
        const int c = LowByte(text[end]);
        // An opening name may be followed by '=', either form by '>', and a quad also by a blank,
        // since its attributes are separated by blanks. For "<b>" at 0, after becomes 2, the
        // position of the '>'.
        if ((!closing && c == '=') || (IsBlank(text[end]) && kind == kTagQuad) || c == '>')
        {
            after = end;
            return kind;
        }
    }
    return -1;
}

std::string ReadTagValue(const uint16_t* text, int length, int& position, bool stopAtBlank)
{
    std::string value;
    if (position >= length || LowByte(text[position]) != '=')
        return value;
    ++position;
    // With stopAtBlank a blank ends the value even between quotes. The stopping unit is not
    // consumed, so the caller can measure the tag from it.
    while (position < length && LowByte(text[position]) != '>' && !(stopAtBlank && IsBlank(text[position])))
        value.push_back(static_cast<char>(text[position++] & 0xFF));
    // The size must exceed 2, so a bare pair of quotes stays as it is, while 'red' in quotes
    // becomes red.
    if (value.size() > 2 && value.front() == value.back() && (value.front() == '\'' || value.front() == '"'))
        value = value.substr(1, value.size() - 2);
    return value;
}

ColorRGBA32 ParseColorValue(const std::string& value)
{
    const ColorRGBA32 white(255, 255, 255, 255);
    if (value.empty() || value[0] != '#')
    {
        for (const NamedColor& named : kNamedColors)
            if (StrICmp(value.c_str(), named.name) == 0)
                return named.color;
        return white;
    }
    std::string digits = value.substr(1);
    // Short forms are expanded by doubling each digit: #f80 becomes ff8800 and #f808 becomes
    // ff880088.
    if (value.size() == 4 || value.size() == 5)
    {
        std::string doubled;
        for (char d : digits)
            doubled += std::string(2, d);
        digits = doubled;
    }
    if (digits.size() != 6 && digits.size() != 8)
        return white;
    // Alpha starts at 255, so six digits, which fill three bytes, give an opaque colour.
    uint8_t bytes[4] = {255, 255, 255, 255};
    HexStringToBytes(digits.c_str(), digits.size() / 2, bytes);
    return ColorRGBA32(bytes[0], bytes[1], bytes[2], bytes[3]);
}

// Scans unit by unit for a known name directly followed by '=' and skips whatever else it meets.
// Each turn moves the position forward, so the loop ends at the '>' or at the end of the text. A
// repeated attribute overwrites the earlier value.
void ParseQuadAttributes(const uint16_t* text, int length, int& position, TextFormatChange& record)
{
    while (position < length && LowByte(text[position]) != '>')
    {
        int kind = -1;
        for (int k = 0; k < kTagKindCount; ++k)
        {
            const int end = position + NameLength(k);
            if (NameAt(text, length, position, kTagNames[k]) && end < length && LowByte(text[end]) == '=')
            {
                kind = k;
                // Left on the '=', where ReadTagValue expects to start.
                position = end;
                break;
            }
        }
        if (kind < 0)
        {
            ++position;
            continue;
        }
        switch (kind)
        {
            case kTagColor:
                // Colour, size and material also set their flag in the quad's own record. Position
                // and extent set none; they are told by their fields alone.
                record.flags |= kFormatColor;
                record.color = ParseColorValue(ReadTagValue(text, length, position, true));
                break;
            case kTagSize:
                record.flags |= kFormatSize;
                record.size = ParseTagInteger(ReadTagValue(text, length, position, true));
                break;
            case kTagMaterial:
                record.flags |= kFormatMaterial;
                record.material = ParseTagInteger(ReadTagValue(text, length, position, true));
                break;
            case kTagX:
                record.quadX = SimpleStringToFloat(ReadTagValue(text, length, position, true).c_str(), nullptr);
                break;
            case kTagY:
                record.quadY = SimpleStringToFloat(ReadTagValue(text, length, position, true).c_str(), nullptr);
                break;
            case kTagWidth:
                record.quadWidth = SimpleStringToFloat(ReadTagValue(text, length, position, true).c_str(), nullptr);
                break;
            case kTagHeight:
                record.quadHeight = SimpleStringToFloat(ReadTagValue(text, length, position, true).c_str(), nullptr);
                break;
            default:
                break;  // recognised, ignored: the scan goes on at its '='
        }
    }
}

// Uses a stack of opening flags, and each closing record must match the latest one still open.
// "<b><i></b></i>" fails: the stack holds 1 and 2 when the closing 1 arrives. No records at all
// counts as nested.
bool CheckMarkupNesting(const dynamic_array<TextFormatChange>& records)
{
    std::vector<int32_t> open;
    for (const TextFormatChange& record : records)
    {
        if ((record.flags & kFormatClosing) == 0)
        {
            open.push_back(record.flags);
            continue;
        }
        if (open.empty() || open.back() != (record.flags & ~kFormatClosing))
            return false;
        open.pop_back();
    }
    return open.empty();
}

void ParseRichTextMarkup(const uint16_t* text, int length, dynamic_array<TextFormatChange>& records)
{
    records.clear();
    for (int i = 0; i < length;)
    {
        bool closing = false;
        int position = i;
        const int kind = RecognizeTag(text, length, i, closing, position);
        if (kind < 0)
        {
            ++i;
            continue;
        }
        TextFormatChange record;
        record.start = i;
        // An attribute name used as a tag of its own, such as "<x=3>", becomes a closing record
        // with no kind bit. No opening record has empty flags, so the nesting check rejects the
        // whole markup.
        record.flags = closing || kind > kTagQuad ? kFormatClosing | KindFlag(kind) : KindFlag(kind);
        if (!closing)
            switch (kind)
            {
                case kTagColor:
                    record.color = ParseColorValue(ReadTagValue(text, length, position, false));
                    break;
                case kTagSize:
                    record.size = ParseTagInteger(ReadTagValue(text, length, position, false));
                    break;
                case kTagMaterial:
                    record.material = ParseTagInteger(ReadTagValue(text, length, position, false));
                    break;
                case kTagQuad:
                    ParseQuadAttributes(text, length, position, record);
                    break;
                default:
                    break;
            }
        // The position is on the '>' here. For "<size=20>" at 0 the name ends at 5, the value
        // stops at 8 and the length is 9.
        record.length = position - record.start + 1;
        records.push_back(record);
        if (kind == kTagQuad && !closing)
        {
            // A quad closes itself at once. The end is copied from the finished record so that its
            // flags, including any set by attributes, match in the nesting check. A written
            // "</quad>" finds no open quad and fails that check.
            TextFormatChange end = record;
            end.flags |= kFormatClosing;
            end.length = 0;
            records.push_back(end);
        }
        i = position + 1;
    }
    // One mismatch drops every record, including those of tags that were well formed.
    if (!CheckMarkupNesting(records))
        records.clear();
}
}
