/*
 * Copies what has been rendered so far into a pooled texture and publishes it as a global shader
 * texture. GrabScreen works out a size, borrows through TakeGrabTexture, fills through GrabInto
 * and then sets the global property. The two file-level variables remember what is on loan, so
 * ReleaseGrabTextures has to run while the pool still exists if the textures are to go back;
 * ResetGrabTextures only drops the pointers.
 */
#include "Runtime/Shaders/Prismel/GrabPasses.h"

#include <vector>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Camera/CameraRenderServices.h"
#include "Runtime/Textures/RenderBufferManager.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/Prismel/RuntimeShader.h"

namespace Prismel
{
namespace
{
// The texture is on loan from the pool: destroying an entry gives nothing back.
struct NamedGrabTexture
{
    int32_t nameId;
    RenderTexture* texture;
};

// The grab textures borrowed from the pool since the last release.
RenderTexture* g_UnnamedGrabTexture = nullptr;
std::vector<NamedGrabTexture> g_NamedGrabTextures;

int32_t GrabTextureNameId()
{
    // Kept between calls, so the text is looked up only while the index is still -1.
    static FastPropertyName name;
    if (name.index == -1)
        name.index = FastPropertyName::FromText("_GrabTexture");
    return name.index;
}

RenderTexture* TakeGrabTexture(const Camera& camera, int width, int height)
{
    TempBufferManager* pool = GetTempBufferManager();
    if (pool == nullptr)
        return nullptr;
    const int format = camera.GetHDR() ? RenderTexture::kFormatDefaultHDR : RenderTexture::kFormatDefault;
    RenderTexture* texture = pool->GetTempBuffer(width, height, 2, format, 0, 0, 1);
    if (texture == nullptr)
        return nullptr;
    // The pool makes surfaces on first use: a texture the device cannot make
    // goes back at once, and nothing is grabbed or published.
    if (!texture->Create())
    {
        pool->ReleaseTempBuffer(texture);
        return nullptr;
    }
    texture->SetName("GrabPass Temp");
    return texture;
}

void GrabInto(const Camera& camera, RenderTexture& texture)
{
    const RectInt rect = camera.GetScreenViewportRect();
    texture.GrabPixels(rect.x, rect.y, rect.width, rect.height);
    texture.CorrectVerticalTexelSize(false);
}
}

void GrabScreen(const Pass& pass)
{
    const CameraRegistry* registry = GetCameraRegistry();
    const Camera* camera = registry != nullptr ? registry->GetCurrentCamera() : nullptr;
    if (camera == nullptr)
        return;
    int width;
    int height;
    if (const RenderTexture* active = RenderTexture::GetActive())
    {
        width = active->GetWidth();
        height = active->GetHeight();
    }
    else
    {
        const Rectf pixels = camera->GetPixelRect(true);
        // Adding 0.5 before the cast rounds to the nearest pixel: a width of 1279.6 becomes 1280,
        // where the cast alone would give 1279.
        width = static_cast<int>(pixels.width + 0.5f);
        height = static_cast<int>(pixels.height + 0.5f);
    }

    RenderTexture* texture = nullptr;
    if (pass.grabTextureName == -1)
    {
        if (g_UnnamedGrabTexture != nullptr)
            if (TempBufferManager* pool = GetTempBufferManager())
                pool->ReleaseTempBuffer(g_UnnamedGrabTexture);
        // Overwritten even when the take fails, so that a texture already given back above is not
        // released a second time.
        g_UnnamedGrabTexture = texture = TakeGrabTexture(*camera, width, height);
        if (texture != nullptr)
            GrabInto(*camera, *texture);
    }
    else
    {
        for (const NamedGrabTexture& named : g_NamedGrabTextures)
            if (named.nameId == pass.grabTextureName && named.texture != nullptr)
                texture = named.texture;
        // Only a successful take adds an entry, so after a failure the next application tries
        // again. A name already listed skips both the take and the grab and keeps its earlier
        // picture.
        if (texture == nullptr && (texture = TakeGrabTexture(*camera, width, height)) != nullptr)
        {
            g_NamedGrabTextures.push_back(NamedGrabTexture{pass.grabTextureName, texture});
            GrabInto(*camera, *texture);
        }
    }
    if (texture == nullptr)
        return;
    texture->SetFilterMode(kTexFilterBilinear);
    // Set again for a reused named texture too; the id -1 of an unnamed pass is replaced by that
    // of "_GrabTexture".
    SetGlobalShaderTexture(texture, pass.grabTextureName != -1 ? pass.grabTextureName : GrabTextureNameId());
}

void ReleaseGrabTextures()
{
    if (TempBufferManager* pool = GetTempBufferManager())
    {
        pool->ReleaseTempBuffer(g_UnnamedGrabTexture);
        for (const NamedGrabTexture& named : g_NamedGrabTextures)
            pool->ReleaseTempBuffer(named.texture);
    }
    ResetGrabTextures();
}

void ResetGrabTextures()
{
    g_UnnamedGrabTexture = nullptr;
    g_NamedGrabTextures.clear();
}
}
