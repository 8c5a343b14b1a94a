// OrvexEngine.Texture: the size of the pixel data, the sampling settings
// (applied to the device when they change) and the device's native handle.
#include "Runtime/Textures/Texture.h"
#include "artifacts/generated/common/runtime/RuntimeBindings.h"

namespace
{
int32_t Texture_Internal_GetWidth(ScriptingObjectPtr texture)
{
    // Texture2D's GetPixels32 shifts this same data width to size its arrays, so scripts can
    // predict a level's length from it.
    return ScriptingThis<Texture>(texture).GetDataWidth();
}

int32_t Texture_Internal_GetHeight(ScriptingObjectPtr texture)
{
    return ScriptingThis<Texture>(texture).GetDataHeight();
}

void Texture_set_filterMode(ScriptingObjectPtr self, int32_t mode)
{
    // The managed enum value is passed as a plain integer; no range check happens here.
    ScriptingThis<Texture>(self).SetFilterMode(mode);
}

void Texture_set_wrapMode(ScriptingObjectPtr self, int32_t mode)
{
    // Handled like the filter mode, with the value unchecked at this level.
    ScriptingThis<Texture>(self).SetWrapMode(mode);
}

int32_t Texture_GetNativeTextureID(ScriptingObjectPtr self)
{
    // The managed method returns a 32-bit integer, so a wider handle would keep only its low 32
    // bits.
    return static_cast<int32_t>(ScriptingThis<Texture>(self).GetNativeTextureID());
}
}

void CollectTextureBindings(std::vector<InternalCallEntry>& entries)
{
    entries.insert(entries.end(), {
        InternalCall("OrvexEngine.Texture::Internal_GetWidth", &Texture_Internal_GetWidth),
        InternalCall("OrvexEngine.Texture::Internal_GetHeight", &Texture_Internal_GetHeight),
        InternalCall("OrvexEngine.Texture::set_filterMode", &Texture_set_filterMode),
        InternalCall("OrvexEngine.Texture::set_wrapMode", &Texture_set_wrapMode),
        InternalCall("OrvexEngine.Texture::GetNativeTextureID", &Texture_GetNativeTextureID),
    });
}
