// OrvexEngine.RenderTexture: render textures made by the managed
// constructor, their description while not yet created, the temporary pool
// and the active target.
#include "Runtime/Mono/ScriptingExceptions.h"
#include "Runtime/Mono/ScriptingObjects.h"
#include "Runtime/Textures/RenderBufferManager.h"
#include "Runtime/Textures/RenderTexture.h"
#include "artifacts/generated/common/runtime/RuntimeBindings.h"

namespace
{
// A depth buffer's bit count to its depth format: none, 16-bit, or 24-bit
// with stencil.
int DepthFormatFromBits(int32_t bits)
{
    // Negative counts are treated like 0 and give no depth buffer.
    if (bits <= 0)
        return 0;
    // Counts between the usual ones are rounded up to a format: 1 to 16 give 1, while 17, 24 and
    // 32 all give 2.
    return bits <= 16 ? 1 : 2;
}

void RenderTexture_Internal_CreateRenderTexture(ScriptingObjectPtr self)
{
    // Tested before anything is created, so a null self leaves no native texture behind.
    RequireNonNull(self);
    // The managed object exists already; this makes the native texture that belongs to it. When
    // none is made the call simply returns, leaving nothing to set up.
    RenderTexture* texture = CreateObjectForManagedConstructor<RenderTexture>(self, kMemTexture);
    if (texture == nullptr)
        return;
    // Made by a script: its surfaces are flagged so when they are created.
    texture->SetScriptOwned(true);
    // Runs last, so the script-owned flag is already set by the time the texture handles its load
    // step.
    texture->OnAfterLoad(4);
}

ScriptingObjectPtr RenderTexture_GetTemporary(int32_t width, int32_t height, int32_t depthBuffer, int32_t format,
                                              int32_t readWrite, int32_t antiAliasing)
{
    // Without a pool the script receives null, not an exception.
    TempBufferManager* pool = GetTempBufferManager();
    if (pool == nullptr)
        return nullptr;
    // Only the depth argument is translated, from bits to a depth format: a script's 24 reaches
    // the pool as 2. The size, colour format, read-write mode and antialiasing go on as given.
    // Ownership is passed as a flag of the request, since the pool, not this function, supplies
    // the texture.
    RenderTexture* texture =
        pool->GetTempBuffer(width, height, DepthFormatFromBits(depthBuffer), format,
                            TempBufferManager::kTempBufferScriptOwned, readWrite, antiAliasing);
    return GetScriptingWrapper(texture);
}

void RenderTexture_ReleaseTemporary(ScriptingObjectPtr temp)
{
    // A null here means there is nothing to give back, so the call ends without an error. A
    // missing pool is passed over in the same way below.
    RenderTexture* texture = ScriptingObjectArgument<RenderTexture>(temp);
    if (texture == nullptr)
        return;
    if (TempBufferManager* pool = GetTempBufferManager())
        pool->ReleaseTempBuffer(texture);
}

int32_t RenderTexture_Internal_GetWidth(ScriptingObjectPtr self)
{
    return ScriptingThis<RenderTexture>(self).GetWidth();
}

void RenderTexture_Internal_SetWidth(ScriptingObjectPtr self, int32_t width)
{
    // The value is not range-checked here; zero or negative sizes are left to SetWidth, and the
    // height setter works the same way.
    ScriptingThis<RenderTexture>(self).SetWidth(width);
}

int32_t RenderTexture_Internal_GetHeight(ScriptingObjectPtr self)
{
    return ScriptingThis<RenderTexture>(self).GetHeight();
}

void RenderTexture_Internal_SetHeight(ScriptingObjectPtr self, int32_t height)
{
    ScriptingThis<RenderTexture>(self).SetHeight(height);
}

void RenderTexture_Internal_SetSRGBReadWrite(ScriptingObjectPtr self, ScriptingBool sRGB)
{
    // Any non-zero ScriptingBool counts as true.
    ScriptingThis<RenderTexture>(self).SetSRGBReadWrite(sRGB != 0);
}

void RenderTexture_set_depth(ScriptingObjectPtr self, int32_t bits)
{
    // Uses the same mapping as GetTemporary, so a given bit count means the same depth format on
    // both paths. A change to DepthFormatFromBits affects both.
    ScriptingThis<RenderTexture>(self).SetDepthFormat(DepthFormatFromBits(bits));
}

void RenderTexture_set_format(ScriptingObjectPtr self, int32_t format)
{
    // Unlike the depth, the colour format is stored under the script's own number, so the managed
    // and native numberings have to agree.
    ScriptingThis<RenderTexture>(self).SetColorFormat(format);
}

void RenderTexture_set_active(ScriptingObjectPtr value)
{
    // Static in the scripting API, so there is no self. A null value is let through as a null
    // pointer, and SetActive decides what that selects.
    RenderTexture::SetActive(ScriptingObjectArgument<RenderTexture>(value));
}
}

void CollectRenderTextureBindings(std::vector<InternalCallEntry>& entries)
{
    // Each key has to match the managed class and method name exactly, and each function's
    // parameters have to match the managed declaration in order and type.
    entries.insert(entries.end(), {
        InternalCall("OrvexEngine.RenderTexture::Internal_CreateRenderTexture",
                     &RenderTexture_Internal_CreateRenderTexture),
        InternalCall("OrvexEngine.RenderTexture::GetTemporary", &RenderTexture_GetTemporary),
        InternalCall("OrvexEngine.RenderTexture::ReleaseTemporary", &RenderTexture_ReleaseTemporary),
        InternalCall("OrvexEngine.RenderTexture::Internal_GetWidth", &RenderTexture_Internal_GetWidth),
        InternalCall("OrvexEngine.RenderTexture::Internal_SetWidth", &RenderTexture_Internal_SetWidth),
        InternalCall("OrvexEngine.RenderTexture::Internal_GetHeight", &RenderTexture_Internal_GetHeight),
        InternalCall("OrvexEngine.RenderTexture::Internal_SetHeight", &RenderTexture_Internal_SetHeight),
        InternalCall("OrvexEngine.RenderTexture::Internal_SetSRGBReadWrite",
                     &RenderTexture_Internal_SetSRGBReadWrite),
        InternalCall("OrvexEngine.RenderTexture::set_depth", &RenderTexture_set_depth),
        InternalCall("OrvexEngine.RenderTexture::set_format", &RenderTexture_set_format),
        InternalCall("OrvexEngine.RenderTexture::set_active", &RenderTexture_set_active),
    });
}
