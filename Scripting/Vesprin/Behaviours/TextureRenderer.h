#pragma once
#include <cstdint>

#include "Platform/ManagedRuntime/MrtTypes.h"
#include "Scripting/Vesprin/Bridge/VRIXRecords.h"

namespace OrvexEngine
{
struct Camera;
struct RenderTexture;
struct Texture;
}

// An off-screen orthographic camera that sees one textured quad on a layer
// of its own, so a texture can be rendered into a render texture of a
// chosen size on request (the play-mode web camera's frames).
namespace Vesprin
{
struct TextureRenderer : mrt::Object
{
    OrvexEngine::Camera* mTextureBufferCamera;
    int32_t mTextureWidth;
    int32_t mTextureHeight;

    static const mrt::ClassDef kClassDef;
    // A layer outside 0..31 is refused with an error and leaves the
    // renderer without a camera.
    static TextureRenderer* New(OrvexEngine::Texture* textureToRender, int32_t renderTextureLayer,
                                Vec2I requestedTextureSize);
    static void Ctor(TextureRenderer* self, OrvexEngine::Texture* textureToRender, int32_t renderTextureLayer,
                     Vec2I requestedTextureSize);
    static int32_t get_Width(TextureRenderer* self) { return self->mTextureWidth; }
    static int32_t get_Height(TextureRenderer* self) { return self->mTextureHeight; }
    // A temporary render texture of the size with the texture drawn into
    // it; the caller releases it. Null without a camera.
    static OrvexEngine::RenderTexture* Render(TextureRenderer* self);
    static void Destroy(TextureRenderer* self);
};
}
