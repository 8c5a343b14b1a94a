#pragma once
// A sprite over the whole of a square texture of opaque white pixels (its
// outline is the square), both destroyed with the holder. The texture and
// sprite classes must be registered.
#include <vector>

#include "Runtime/Image/TextureFormat.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Sprites/Sprite.h"
#include "Runtime/Textures/Texture2D.h"
#include "tests/support/TransferRoundTrip.h"

namespace orvex::test
{
struct OpaqueSprite
{
    ScopedObject<Texture2D> texture;
    ScopedObject<Sprite> sprite;
    bool made = false;

    explicit OpaqueSprite(int size)
    {
        if (!texture->InitTexture(size, size, kTexFormatRGBA32))
            return;
        std::vector<ColorRGBA32> opaque(size_t(size) * size, ColorRGBA32(255, 255, 255, 255));
        if (!texture->SetAllPixels32(0, opaque.data(), size * size))
            return;
        sprite->SetRect(Rectf(0, 0, float(size), float(size)));
        sprite->GetRenderData().texture = texture.object;
        made = true;
    }
};
}  // namespace orvex::test
