#include "tests/support/FontFixtures.h"

#include <fstream>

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

std::vector<uint8_t> ReadFontFile(const std::string& path)
{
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
    font = static_cast<TextRenderingPrivate::Font*>(
        Object::Produce(TextRenderingPrivate::Font::kClassID, 0, kMemBaseObject, kCreateDefault));
    font->Reset();
    texture = static_cast<Texture2D*>(Object::Produce(Texture2D::kClassID, 0, kMemBaseObject, kCreateDefault));
    texture->Reset();
    font->SetTexture(PPtr<Texture>(texture->GetInstanceID()));
}

FontHolder::~FontHolder()
{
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
    for (int i = 0; i < 5; ++i)
    {
        CharacterInfo info;
        info.index = 33 + i;
        info.vert = Rectf(1.0f, -2.0f, 8.0f, -12.0f);
        info.uv = Rectf(i / 8.0f, 0.75f, 1.0f / 8.0f, -0.25f);
        info.width = 10.0f + i;
        rects.push_back(info);
    }
    font.GetKerningValues().push_back({{'A', 'V'}, -2.0f});
    font.GetKerningValues().push_back({{'A', 'B'}, -1.0f});
    font.OnAfterLoad(0);
}

void MakeDynamicFont(FontHolder& holder, const std::string& path, int size, bool load)
{
    TextRenderingPrivate::Font& font = *holder.font;
    font.SetConvertCase(TextRenderingPrivate::Font::kDynamicFont);
    font.SetFontSize(size);
    const std::vector<uint8_t> bytes = ReadFontFile(path);
    font.GetFontData().assign(bytes.begin(), bytes.end());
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
    stored.gridFont = countX != 0;
    stored.countX = countX;
    stored.countY = countY;
    stored.perCharacter = perCharacterWidths;
    stored.pixelScale = 0.25f;
    out.bytes.clear();
    {
        MemoryCacheWriter cacher(out.bytes);
        StreamWriteTransfer writer;
        writer.SetupWrite(cacher);
        writer.Transfer(stored, "Base");
        writer.CompleteWriting();
    }
    delete out.tree;
    out.tree = new TypeTree();
    TypeTreeTransfer transfer(*out.tree, 0, nullptr, 0);
    transfer.Transfer(stored, "Base");
}

bool ReadLegacyFont(TextRenderingPrivate::Font& font, const LegacyFontBytes& stored, bool swapped)
{
    dynamic_array<uint8_t> bytes(stored.bytes);
    if (swapped && !SwapBytesAlongTypeTree(*stored.tree, bytes.data(), bytes.size()))
        return false;
    if (GetRegisteredConversionCount() == 0)
        RegisterAllowedTypeConversions();
    MemoryCacheReader cacher(bytes);
    ConvertingReadTransfer reader(stored.tree->Root(), 0, bytes.size(), swapped ? kSwapEndianess : kNoTransferInstructionFlags,
                                  kMemBaseObject);
    reader.SetupRead(cacher);
    font.VirtualRedirectTransfer(reader);
    const bool inside = !reader.GetCachedReader().IsOutOfBounds();
    reader.EndRead();
    return inside;
}
}
