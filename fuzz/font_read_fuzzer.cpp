// A font from untrusted bytes: byte 0 picks the reader, byte 1 a glyph size
// (some of them negative or past any texture); the rest is the font's data.
// It is then loaded as the engine loads it (its embedded face opened by
// FreeType, its texture made) and used as text layout uses it: a short
// string ensured at the stored size and at the picked size and styles, then
// its advances, quads and an index under an offset read.
#include <cstddef>
#include <cstdint>

#include "Runtime/Image/TextureFormat.h"
#include "Runtime/TextRendering/Font.h"
#include "Runtime/Textures/Texture2D.h"
#include "fuzz/DeviceFuzzing.h"
#include "fuzz/FuzzEngine.h"
#include "tests/support/TransferRoundTrip.h"

namespace
{
const bool g_Registered = (RegisterTextureClasses(), TextRenderingPrivate::Font::RegisterClassCallbacks(), true);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using TextRenderingPrivate::Font;
    if (size < 2)
        return 0;
    EnsureFuzzObjectModel(Font::kClassID);
    EnsureFuzzNullDevice();
    Texture2D* texture = static_cast<Texture2D*>(Object::Produce(Texture2D::kClassID, 0, kMemBaseObject, kCreateDefault));
    Font* font = static_cast<Font*>(Object::Produce(Font::kClassID, 0, kMemBaseObject, kCreateDefault));
    if (font == nullptr || texture == nullptr)
        __builtin_trap();
    font->Reset();
    orvex::test::ReadObjectBytesAsGiven(*font, data + 2, size - 2, orvex::test::kAllReaders[data[0] % 3]);
    // References in the bytes name whatever lives; the glyph texture is the harness's.
    font->SetTexture(PPtr<Texture>(texture->GetInstanceID()));
    font->GetFallbackFonts().clear();
    font->OnAfterLoad(data[0] & 4 ? 1 : 0);
    const uint16_t text[] = {'A', 'B', ' ', 'g', 0x00E9, 0x2014, 0x0001, 0xFFFF};
    const int count = static_cast<int>(sizeof(text) / sizeof(text[0]));
    const int pickedSize = static_cast<int>(data[1]) * 17 - 100;
    font->EnsureCharacters(text, count, 0, 0);
    const TextRenderingPrivate::FontFormatChange changes[] = {{2, 0, 0x9u, pickedSize, false}, {5, 0, 0, 0, true}};
    font->EnsureCharacters(text, count, pickedSize, data[1] & 3, changes, 2);
    for (uint16_t code : text)
    {
        Rectf vert, uv;
        bool flipped = false;
        font->GetGlyphQuad(code, pickedSize, data[1] & 3, vert, uv, flipped);
        font->GetCharacterAdvance(code, 0, 0);
    }
    font->CharacterIndexAtOffset(text, count, 0, 0, 20.0f);
    orvex::test::WriteObjectBytes(*font);
    DestroySingleObject(font);
    DestroySingleObject(texture);
    return 0;
}
