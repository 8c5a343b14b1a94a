/*
 * Builds font data for tests in three ways: a tiny TrueType file put together byte by byte, engine
 * Font objects filled by hand or from a font file, and fonts serialized in an older stored layout.
 * For the last, WriteLegacyFont runs one Transfer twice, once for the bytes and once for the type
 * tree describing them, and ReadLegacyFont needs both to load the result into an engine Font.
 * FreeTypeTextWidth measures text with FreeType directly, giving a width that does not depend on
 * the engine's own font code.
 */
#include "tests/support/FontFixtures.h"

#include <cmath>
#include <fstream>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "Runtime/Image/TextureFormat.h"
#include "Runtime/Serialize/MemoryCacher.h"
#include "Runtime/Serialize/SerializeTraitsMath.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Serialize/TypeTree.h"
#include "Runtime/Shaders/Material.h"
#include "tests/support/TypeTreeByteSwap.h"

using TextRenderingPrivate::CharacterInfo;
using TextRenderingPrivate::Font;

namespace orvex::test
{
namespace
{
// The stored layout of the older versions, under the class's type name.
struct Font
{
    // A member rather than a constant, because Transfer hands it to SetVersion and WriteLegacyFont
    // picks it per call.
    int version = 3;
    std::string name = "Legacy";
    int32_t asciiStart = 0;
    float kerning = 1.0f;
    float lineSpacing = 0.0f;
    int32_t spacing = 1;
    int32_t padding = 0;
    int32_t convertCase = 0;
    PPtr<Orvex::Material> material;
    dynamic_array<CharacterInfo> rects;
    PPtr<Texture> texture;
    TextRenderingPrivate::Font::KerningValues kerningValues;
    float pixelScale = 0.1f;
    bool gridFont = false;
    int32_t countX = 0, countY = 0;
    std::vector<std::pair<int32_t, float>> perCharacter;

    DECLARE_SERIALIZE(Font)
};

template<class TransferFunction>
void Font::Transfer(TransferFunction& transfer)
{
    // The order of these calls is the order of the stored bytes, and the strings become the field
    // names in the type tree. Changing either changes the layout under test.
    transfer.SetVersion(version);
    transfer.Transfer(name, "m_Name");
    transfer.Transfer(asciiStart, "m_AsciiStartOffset");
    transfer.Transfer(kerning, "m_Kerning");
    transfer.Transfer(lineSpacing, "m_LineSpacing");
    transfer.Transfer(spacing, "m_CharacterSpacing");
    transfer.Transfer(padding, "m_CharacterPadding");
    transfer.Transfer(convertCase, "m_ConvertCase");
    transfer.Transfer(material, "m_DefaultMaterial");
    transfer.Transfer(rects, "m_CharacterRects");
    transfer.Transfer(texture, "m_Texture");
    transfer.Transfer(kerningValues, "m_KerningValues");
    transfer.Transfer(pixelScale, "m_PixelScale");
    transfer.Transfer(gridFont, "m_GridFont");
    transfer.Transfer(countX, "m_FontCountX");
    transfer.Transfer(countY, "m_FontCountY");
    transfer.Transfer(perCharacter, "m_PerCharacterKerning");
}
}

namespace
{
struct BigEndian
{
    std::vector<uint8_t> bytes;
    // High byte first, as TrueType stores numbers. Higher bits are dropped, so negative values are
    // cast to uint16_t by the caller: -200 is written as FF 38.
    void U16(uint32_t v)
    {
        bytes.push_back(static_cast<uint8_t>(v >> 8));
        bytes.push_back(static_cast<uint8_t>(v));
    }
    void U32(uint32_t v)
    {
        U16(v >> 16);
        U16(v & 0xFFFF);
    }
    void Zeros(size_t n) { bytes.insert(bytes.end(), n, 0); }
};

// One contour of four on-curve points: (x0, y0) to (x1, y1).
void AppendBox(BigEndian& glyf, int x0, int y0, int x1, int y1)
{
    // Contour count and bounding box open the glyph record. The whole record is 34 bytes, an even
    // size, which the halved offsets in loca rely on.
    glyf.U16(1);
    glyf.U16(static_cast<uint16_t>(x0));
    glyf.U16(static_cast<uint16_t>(y0));
    glyf.U16(static_cast<uint16_t>(x1));
    glyf.U16(static_cast<uint16_t>(y1));
    glyf.U16(3);  // last point of the contour
    glyf.U16(0);  // no instructions
    for (int i = 0; i < 4; ++i)
        glyf.bytes.push_back(0x01);  // on curve, both deltas as 16 bits
    // Coordinates are stored as steps from the previous point, the first from the origin. For the
    // box 100, 0, 500, 600 the steps give (100,0), (100,600), (500,600), (500,0).
    for (int dx : {x0, 0, x1 - x0, 0})
        glyf.U16(static_cast<uint16_t>(dx));
    for (int dy : {y0, y1 - y0, 0, y0 - y1})
        glyf.U16(static_cast<uint16_t>(dy));
}
}

std::vector<uint8_t> MakeTinyTrueType()
{
    BigEndian glyf;
    AppendBox(glyf, 100, 0, 500, 600);
    const uint32_t second = static_cast<uint32_t>(glyf.bytes.size());
    AppendBox(glyf, 50, 200, 950, 300);
    const uint32_t end = static_cast<uint32_t>(glyf.bytes.size());

    BigEndian loca;  // short offsets, halved: glyph 0 is empty
    // There is one entry more than there are glyphs, since a glyph's size is the difference
    // between neighbouring entries. With 34-byte records the stored values are 0, 0, 17, 34.
    for (uint32_t offset : {0u, 0u, second, end})
        loca.U16(offset / 2);

    BigEndian head;
    head.U32(0x00010000);
    head.U32(0x00010000);
    head.U32(0);
    head.U32(0x5F0F3CF5);
    head.U16(0x000B);
    head.U16(1000);
    head.Zeros(16);
    // The union of both boxes, so it must follow any change to the AppendBox calls.
    for (int v : {50, 0, 950, 600})
        head.U16(static_cast<uint16_t>(v));
    head.U16(0);
    head.U16(8);
    head.U16(2);
    head.U16(0);  // short loca
    head.U16(0);

    BigEndian hhea;
    hhea.U32(0x00010000);
    hhea.U16(800);
    hhea.U16(static_cast<uint16_t>(-200));
    hhea.U16(0);
    hhea.U16(1000);
    hhea.U16(50);
    hhea.U16(50);
    hhea.U16(950);
    hhea.U16(1);
    hhea.U16(0);
    hhea.U16(0);
    hhea.Zeros(8);
    hhea.U16(0);
    // The number of advance records, which must match the three written to hmtx below.
    hhea.U16(3);

    BigEndian maxp;
    maxp.U32(0x00010000);
    maxp.U16(3);
    for (int v : {4, 1, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0})
        maxp.U16(static_cast<uint16_t>(v));

    BigEndian hmtx;
    for (int glyph = 0; glyph < 3; ++glyph)
    {
        // Advance width, then left side bearing. The bearings 100 and 50 equal the left edges of
        // the two boxes.
        hmtx.U16(glyph == 0 ? 500 : glyph == 1 ? 600 : 1000);
        hmtx.U16(glyph == 0 ? 0 : glyph == 1 ? 100 : 50);
    }

    BigEndian cmap;  // format 4: 'A'..'B' to glyphs 1..2
    cmap.U16(0);
    cmap.U16(1);
    cmap.U16(3);
    cmap.U16(1);
    cmap.U32(12);
    cmap.U16(4);
    cmap.U16(32);
    cmap.U16(0);
    cmap.U16(4);  // two segments
    cmap.U16(4);
    cmap.U16(1);
    cmap.U16(0);
    cmap.U16('B');
    cmap.U16(0xFFFF);
    cmap.U16(0);
    cmap.U16('A');
    cmap.U16(0xFFFF);
    // The delta is added to the character code modulo 65536: 'A' is 65, and 65 - 64 gives glyph 1,
    // 'B' gives 2. The closing segment's delta of 1 turns 0xFFFF into glyph 0.
    cmap.U16(static_cast<uint16_t>(1 - 'A'));
    cmap.U16(1);
    cmap.U16(0);
    cmap.U16(0);

    struct Table
    {
        const char* tag;
        const std::vector<uint8_t>* bytes;
    };
    // Kept in ascending tag order, as the table directory requires for lookup by binary search.
    const Table tables[] = {{"cmap", &cmap.bytes}, {"glyf", &glyf.bytes}, {"head", &head.bytes},
                            {"hhea", &hhea.bytes}, {"hmtx", &hmtx.bytes}, {"loca", &loca.bytes},
                            {"maxp", &maxp.bytes}};
    const uint16_t count = sizeof(tables) / sizeof(tables[0]);
    BigEndian font;
    font.U32(0x00010000);
    font.U16(count);
    font.U16(64);
    font.U16(2);
    font.U16(count * 16 - 64);
    // Table data starts after the 12-byte header and 16 bytes per directory entry, so at 124 for
    // seven tables.
    uint32_t offset = 12 + 16u * count;
    for (const Table& table : tables)
    {
        font.bytes.insert(font.bytes.end(), table.tag, table.tag + 4);
        font.U32(0);
        font.U32(offset);
        font.U32(static_cast<uint32_t>(table.bytes->size()));
        // Rounded up to four bytes, and the padding written below must agree: the 54 bytes of head
        // advance the offset by 56 and get two zeros. The outer modulo there keeps a size already
        // divisible by four from gaining four more.
        offset += (static_cast<uint32_t>(table.bytes->size()) + 3) & ~3u;
    }
    for (const Table& table : tables)
    {
        font.bytes.insert(font.bytes.end(), table.bytes->begin(), table.bytes->end());
        font.Zeros((4 - table.bytes->size() % 4) % 4);
    }
    return font.bytes;
}

std::vector<uint8_t> ReadFontFile(const std::string& path)
{
    // Opening at the end makes tellg return the file size. A file that can't be opened or fully
    // read gives an empty vector, not an error.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return {};
    std::vector<uint8_t> bytes(static_cast<size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return in ? bytes : std::vector<uint8_t>();
}

FontHolder::FontHolder()
{
    // The full name is needed, since plain Font in this namespace means the stored struct above.
    font = static_cast<TextRenderingPrivate::Font*>(
        Object::Produce(TextRenderingPrivate::Font::kClassID, 0, kMemBaseObject, kCreateDefault));
    font->Reset();
    texture = static_cast<Texture2D*>(Object::Produce(Texture2D::kClassID, 0, kMemBaseObject, kCreateDefault));
    texture->Reset();
    // The font refers to the texture by instance ID, so the texture has to be produced first.
    font->SetTexture(PPtr<Texture>(texture->GetInstanceID()));
}

FontHolder::~FontHolder()
{
    // The holder owns both objects, and the font goes before the texture it refers to.
    DestroySingleObject(font);
    DestroySingleObject(texture);
}

void MakeStaticFont(FontHolder& holder)
{
    TextRenderingPrivate::Font& font = *holder.font;
    holder.texture->InitTexture(128, 64, kTexFormatAlpha8);
    font.SetAsciiStartOffset(32);
    font.SetFontSize(16);
    font.SetLineSpacing(20.0f);
    auto& rects = font.GetCharacterRects();
    CharacterInfo space;
    space.index = 0;
    space.width = 5.0f;
    rects.push_back(space);
    // Indices 33 to 37 get widths 10 to 14 and separate texture columns an eighth apart, so a
    // mixed-up character shows in the measured width.
    for (int i = 0; i < 5; ++i)
    {
        CharacterInfo info;
        info.index = 33 + i;
        info.vert = Rectf(1.0f, -2.0f, 8.0f, -12.0f);
        info.uv = Rectf(i / 8.0f, 0.75f, 1.0f / 8.0f, -0.25f);
        info.width = 10.0f + i;
        rects.push_back(info);
    }
    // Stored sorted, as text layout searches them.
    font.GetKerningValues().push_back({{'A', 'B'}, -1.0f});
    font.GetKerningValues().push_back({{'A', 'V'}, -2.0f});
    font.OnAfterLoad(0);
}

void MakeDynamicFont(FontHolder& holder, const std::string& path, int size, bool load)
{
    TextRenderingPrivate::Font& font = *holder.font;
    font.SetConvertCase(TextRenderingPrivate::Font::kDynamicFont);
    font.SetFontSize(size);
    const std::vector<uint8_t> bytes = ReadFontFile(path);
    font.GetFontData().assign(bytes.begin(), bytes.end());
    // Without load, the caller has to run OnAfterLoad itself. An unreadable path leaves the font
    // data empty and is not reported here.
    if (load)
        font.OnAfterLoad(0);
}

LegacyFontBytes::~LegacyFontBytes()
{
    delete tree;
}

void WriteLegacyFont(LegacyFontBytes& out, int version, float lineSpacing, int asciiStart, int countX, int countY,
                     const std::vector<std::pair<int32_t, float>>& perCharacterWidths)
{
    Font stored;
    stored.version = version;
    stored.lineSpacing = lineSpacing;
    stored.asciiStart = asciiStart;
    // A zero countX marks the font as not a grid font, whatever countY is.
    stored.gridFont = countX != 0;
    stored.countX = countX;
    stored.countY = countY;
    stored.perCharacter = perCharacterWidths;
    // Differs from the struct's default of 0.1.
    stored.pixelScale = 0.25f;
    out.bytes.clear();
    {
        MemoryCacheWriter cacher(out.bytes);
        StreamWriteTransfer writer;
        writer.SetupWrite(cacher);
        writer.Transfer(stored, "Base");
        writer.CompleteWriting();
    }
    // The holder owns its tree, so it can be written again; the earlier bytes and tree are both
    // replaced.
    delete out.tree;
    out.tree = new TypeTree();
    TypeTreeTransfer transfer(*out.tree, 0, nullptr, 0);
    transfer.Transfer(stored, "Base");
}

bool ReadLegacyFont(TextRenderingPrivate::Font& font, const LegacyFontBytes& stored, bool swapped)
{
    // A copy, so swapping leaves the stored bytes intact and the same holder can be read in both
    // byte orders.
    dynamic_array<uint8_t> bytes(stored.bytes);
    if (swapped && !SwapBytesAlongTypeTree(*stored.tree, bytes.data(), bytes.size()))
        return false;
    // The registrations outlive this call, so they are made only when there are none yet.
    if (GetRegisteredConversionCount() == 0)
        RegisterAllowedTypeConversions();
    MemoryCacheReader cacher(bytes);
    ConvertingReadTransfer reader(stored.tree->Root(), 0, bytes.size(), swapped ? kSwapEndianess : kNoTransferInstructionFlags,
                                  kMemBaseObject);
    reader.SetupRead(cacher);
    font.VirtualRedirectTransfer(reader);
    // False means the read ran past the stored bytes; the font may then be partly filled.
    // OnAfterLoad is not called here in either case.
    const bool inside = !reader.GetCachedReader().IsOutOfBounds();
    reader.EndRead();
    return inside;
}

int FreeTypeTextWidth(const char* text, int size)
{
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    int width = -1;
    if (FT_Init_FreeType(&library) == 0 && FT_New_Face(library, kDejaVuSansPath, 0, &face) == 0)
    {
        // At 72 dpi a point is one pixel, so size is in pixels; FreeType takes it in 64ths.
        FT_Set_Char_Size(face, 0, size * 64, 72, 72);
        width = 0;
        for (const char* c = text; *c != 0; ++c)
            if (FT_Load_Char(face, FT_ULong(static_cast<unsigned char>(*c)), FT_LOAD_NO_HINTING) == 0)
                width += int(std::floor(face->glyph->metrics.horiAdvance / 64.0 + 0.5));
        FT_Done_Face(face);
    }
    if (library != nullptr)
        FT_Done_FreeType(library);
    // Still -1 when FreeType or the font file could not be opened, while empty text gives 0.
    return width;
}
}
