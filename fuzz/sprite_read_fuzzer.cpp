// A sprite from untrusted bytes: byte 0 picks the reader; the rest is the
// sprite's data. Its mesh must be drawable (every index within the vertices)
// or empty; then it is used as the renderer and the 2D collider would: its
// coordinates computed on a small texture, its bounds taken and its outline
// generated from its stored rectangle.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Runtime/Image/TextureFormat.h"
#include "Runtime/Sprites/Sprite.h"
#include "Runtime/Sprites/SpriteOutline.h"
#include "Runtime/Textures/SharedTextureData.h"
#include "Runtime/Textures/Texture2D.h"
#include "fuzz/FuzzEngine.h"
#include "tests/support/TransferRoundTrip.h"

namespace
{
const bool g_Registered = (RegisterTextureClasses(), RegisterSpriteClasses(), true);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    EnsureFuzzObjectModel(Sprite::kClassID);
    static Texture2D* texture = [] {
        Texture2D* made = static_cast<Texture2D*>(Object::Produce(Texture2D::kClassID, 0, kMemBaseObject, kCreateDefault));
        made->InitTexture(16, 16, kTexFormatRGBA32);
        uint8_t* pixels = made->GetTextureData()->GetData();
        for (int i = 0; i < 16 * 16; ++i)
            pixels[i * 4 + 3] = (i % 5) < 3 ? 255 : 0;
        return made;
    }();
    Sprite* sprite = static_cast<Sprite*>(Object::Produce(Sprite::kClassID, 0, kMemBaseObject, kCreateDefault));
    if (sprite == nullptr)
        __builtin_trap();
    orvex::test::ReadObjectBytesAsGiven(*sprite, data + 1, size - 1, orvex::test::kAllReaders[data[0] % 3]);
    const SpriteRenderData& rd = sprite->GetRenderData();
    for (uint16_t index : rd.indices)
        if (index >= rd.vertices.size())
            __builtin_trap();
    sprite->OnAfterLoad(0);
    sprite->GetRenderData().texture = texture;
    sprite->GetRenderData().UpdateUVs(true);
    sprite->GetBounds();
    SpriteOutlinePaths paths;
    GetSpriteOutlineForCollider(paths, *sprite, Vector2f(0.5f, -1.0f), 200, 1, 0.25f);
    sprite->GenerateOutline(0, 1, paths, -1, -1.0f);
    orvex::test::WriteObjectBytes(*sprite);
    DestroySingleObject(sprite);
    return 0;
}
