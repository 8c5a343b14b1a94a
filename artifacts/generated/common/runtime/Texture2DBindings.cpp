// OrvexEngine.Texture2D: textures made by the managed constructor, their
// pixels as managed colour arrays (readable textures only), uploads,
// resizing, reading back the current target and PNG encoding.
#include <algorithm>

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Image/TextureFormat.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/ScriptingExceptions.h"
#include "Runtime/Mono/WellKnownScriptingClasses.h"
#include "Runtime/Textures/SharedTextureData.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Utilities/dynamic_array.h"
#include "artifacts/generated/common/runtime/RuntimeBindings.h"

namespace
{
// Raised before anything changes when scripts may not touch the pixels.
Texture2D& ReadableThis(ScriptingObjectPtr self)
{
    // The wrapper is resolved to its native texture first, as the readable test and the name in
    // the message both need it.
    Texture2D& texture = ScriptingThis<Texture2D>(self);
    if (!texture.IsReadable())
        ThrowEngineException("Texture '%s' is not readable, the texture memory can not be accessed from scripts. You "
                             "can make the texture readable in the Texture Import Settings.",
                             texture.GetName());
    return texture;
}

// Gives the managed element class for pixel arrays: Color32 with four bytes a pixel when bytes is
// true, else Color with four floats. The element size a caller passes beside it must agree.
// Without a class table the result is null.
ScriptingClassPtr ColorClass(bool bytes)
{
    const WellKnownScriptingClasses* classes = GetWellKnownScriptingClasses();
    if (classes == nullptr)
        return nullptr;
    return bytes ? classes->color32 : classes->color;
}

template<class Element>
const Element* ArrayData(ScriptingArrayPtr array)
{
    // An empty array has no first element to point at, so it gives null. Otherwise the pointer
    // leads into the managed array itself and is only good while that array lives. Element must
    // match the array's real element type, which is not checked here.
    return ScriptingArrayLength(array) != 0 ? ScriptingArrayElement<Element>(array, 0) : nullptr;
}

void Texture2D_Internal_Create(ScriptingObjectPtr self, int32_t width, int32_t height, int32_t format,
                               ScriptingBool mipmap, ScriptingBool linear, void* nativeTexture)
{
    // A null wrapper is refused before a native texture is made for it.
    RequireNonNull(self);
    Texture2D* texture = CreateObjectForManagedConstructor<Texture2D>(self, kMemTexture);
    if (texture == nullptr)
        return;
    if (!texture->InitTexture(width, height, format, mipmap != 0 ? Texture2D::kMipMapFlag : 0, 1,
                              reinterpret_cast<uintptr_t>(nativeTexture)))
    {
        // Destroyed before the raise, because the throw leaves the function and the half-made
        // texture would otherwise stay behind.
        DestroySingleObject(texture);
        ThrowEngineException("Failed to create texture because of invalid parameters.");
    }
    // The flag is turned round: a linear texture gets colour space 0, any other gets 1. It is
    // stored before OnAfterLoad, so the value is already in place when that step runs.
    texture->SetColorSpaceNoApply(linear != 0 ? 0 : 1);
    texture->OnAfterLoad(4);
}

int32_t Texture2D_get_format(ScriptingObjectPtr self)
{
    const Texture2D& texture = ScriptingThis<Texture2D>(self);
    // A texture without pixel data reports ARGB32 instead of being asked for its format.
    return texture.GetTextureData() != nullptr ? texture.GetTextureFormat() : kTexFormatARGB32;
}

void Texture2D_SetPixels(ScriptingObjectPtr self, int32_t x, int32_t y, int32_t blockWidth, int32_t blockHeight,
                         ScriptingArrayPtr colors, int32_t miplevel)
{
    Texture2D& texture = ReadableThis(self);
    // The array length travels with the pixels, since block size and level come straight from the
    // script and are not checked at this level.
    texture.SetPixels(x, y, blockWidth, blockHeight, ScriptingArrayLength(colors), ArrayData<ColorRGBAf>(colors),
                      miplevel, 0);
}

void Texture2D_SetAllPixels32(ScriptingObjectPtr self, ScriptingArrayPtr colors, int32_t miplevel)
{
    Texture2D& texture = ReadableThis(self);
    const int mipCount = texture.CountMipmaps();
    // A texture with three levels takes 0, 1 and 2; level 3 or -1 logs an error and leaves the
    // pixels as they were, with no exception for the script.
    if (miplevel < 0 || miplevel >= mipCount)
    {
        ORVEX_LOG_ERROR_FORMAT("SetPixels32 failed: invalid miplevel, must be between 0 and %d", mipCount);
        return;
    }
    texture.SetAllPixels32(miplevel, ArrayData<ColorRGBA32>(colors), ScriptingArrayLength(colors));
}

ScriptingArrayPtr Texture2D_GetPixels(ScriptingObjectPtr self, int32_t x, int32_t y, int32_t blockWidth,
                                      int32_t blockHeight, int32_t miplevel)
{
    const Texture2D& texture = ReadableThis(self);
    // A negative side gives a negative count, which the array refuses with
    // its overflow error before anything is read.
    const int64_t count = static_cast<int64_t>(blockWidth) * blockHeight;
    // Two negative sides would multiply to a positive count, as -2 times -3 gives 6, so a negative
    // width forces -1. A negative height alone already shows: 4 times -2 gives -8.
    ScriptingArrayPtr colors = ScriptingArrayNew(ColorClass(false), sizeof(ColorRGBAf), blockWidth < 0 ? -1 : count);
    // A block with a zero side returns the empty array without reading the texture. Casting const
    // away is sound because the array was made just above and belongs to this call.
    if (colors != nullptr && count > 0)
        texture.GetPixels(x, y, blockWidth, blockHeight, miplevel,
                          const_cast<ColorRGBAf*>(ArrayData<ColorRGBAf>(colors)), 0);
    return colors;
}

ScriptingArrayPtr Texture2D_GetPixels32(ScriptingObjectPtr self, int32_t miplevel)
{
    Texture2D& texture = ReadableThis(self);
    const int mipCount = texture.CountMipmaps();
    if (miplevel < 0 || miplevel >= mipCount)
    {
        ORVEX_LOG_ERROR_FORMAT("GetPixels32 failed: invalid miplevel, must be between 0 and %d", mipCount);
        return nullptr;
    }
    // Uses the same ARGB32 fallback as get_format, so the minimum side below is defined even
    // without pixel data.
    const int format = texture.GetTextureData() != nullptr ? texture.GetTextureFormat() : kTexFormatARGB32;
    const int minimum = GetTextureFormatMinDimension(format);
    // Each level halves the sides, but none falls below the format's minimum. A 64 by 16 texture
    // at level 3 is 8 by 2, 16 pixels; with a minimum of 4 it counts as 8 by 4, 32 pixels. The
    // cast makes the product 64-bit.
    const int64_t count = static_cast<int64_t>(std::max(minimum, texture.GetDataWidth() >> miplevel)) *
                          std::max(minimum, texture.GetDataHeight() >> miplevel);
    ScriptingArrayPtr colors = ScriptingArrayNew(ColorClass(true), sizeof(ColorRGBA32), count);
    if (colors != nullptr && count > 0)
        texture.GetPixels32(miplevel, const_cast<ColorRGBA32*>(ArrayData<ColorRGBA32>(colors)), count);
    return colors;
}

void Texture2D_Apply(ScriptingObjectPtr self, ScriptingBool updateMipmaps, ScriptingBool makeNoLongerReadable)
{
    // A texture that scripts can no longer read raises here instead of being applied.
    ReadableThis(self).Apply(updateMipmaps != 0, makeNoLongerReadable != 0);
}

ScriptingBool Texture2D_Resize(ScriptingObjectPtr self, int32_t width, int32_t height, int32_t format,
                               ScriptingBool hasMipMap)
{
    // Goes through ScriptingThis, so unlike the pixel calls it makes no readable test here;
    // success or failure reaches the script as the returned boolean.
    return ToScriptingBool(ScriptingThis<Texture2D>(self).Resize(width, height, format, hasMipMap != 0));
}

void Texture2D_INTERNAL_CALL_ReadPixels(ScriptingObjectPtr self, const Rectf* source, int32_t destX, int32_t destY,
                                        ScriptingBool recalculateMipMaps)
{
    Texture2D& texture = ReadableThis(self);
    const GfxDevice* device = GetGfxDevicePtr();
    // Rows are flipped only when a device exists and reports an inverted projection; with no
    // device they are read unflipped.
    const bool flipY = device != nullptr && device->GetInvertProjectionMatrix();
    // The casts cut the fraction off towards zero, so 10.9 becomes 10 and -0.5 becomes 0.
    texture.ReadPixels(0, static_cast<int>(source->x), static_cast<int>(source->y), static_cast<int>(source->width),
                       static_cast<int>(source->height), destX, destY, flipY, recalculateMipMaps != 0);
}

ScriptingArrayPtr Texture2D_EncodeToPNG(ScriptingObjectPtr self)
{
    Texture2D& texture = ReadableThis(self);
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    // A failed encoding gives the script null, not an exception.
    if (!texture.EncodeToPNG(bytes))
        return nullptr;
    // The managed array must have its own copy of the bytes, as the temporary buffer is freed on
    // return.
    return ScriptingArrayFromData(&mrt::kByteClass, bytes.data(), bytes.size(), 1);
}
}

void CollectTexture2DBindings(std::vector<InternalCallEntry>& entries)
{
    entries.insert(entries.end(), {
        InternalCall("OrvexEngine.Texture2D::Internal_Create", &Texture2D_Internal_Create),
        InternalCall("OrvexEngine.Texture2D::get_format", &Texture2D_get_format),
        InternalCall("OrvexEngine.Texture2D::SetPixels", &Texture2D_SetPixels),
        InternalCall("OrvexEngine.Texture2D::SetAllPixels32", &Texture2D_SetAllPixels32),
        InternalCall("OrvexEngine.Texture2D::GetPixels", &Texture2D_GetPixels),
        InternalCall("OrvexEngine.Texture2D::GetPixels32", &Texture2D_GetPixels32),
        InternalCall("OrvexEngine.Texture2D::Apply", &Texture2D_Apply),
        InternalCall("OrvexEngine.Texture2D::Resize", &Texture2D_Resize),
        InternalCall("OrvexEngine.Texture2D::INTERNAL_CALL_ReadPixels", &Texture2D_INTERNAL_CALL_ReadPixels),
        InternalCall("OrvexEngine.Texture2D::EncodeToPNG", &Texture2D_EncodeToPNG),
    });
}
