/*
 * Pairs native textures with managed objects and fills textures from PNG data. The managed object
 * stores the native pointer in its m_Ptr field and holds one reference on the texture, while the
 * texture knows the object only through a weak handle. GetScriptingTextureObject sets up this link
 * and ReleaseManagedTexture undoes it.
 */
#include "Runtime/Graphics/ScriptingTexture.h"

#include <png.h>

#include <cstring>
#include <new>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Image/ImageRef.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/ScriptingAPI.h"
#include "Runtime/Mono/ScriptingClasses.h"
#include "Runtime/Mono/ScriptingObjects.h"
#include "Runtime/Threads/Mutex.h"

namespace
{
constexpr int kMaxTextureSize = 16384;
// The engine class whose managed class the interim textures use.
constexpr int kTexture2DClassID = 28;
// Decoded images beyond this are refused before anything is allocated.
constexpr png_uint_32 kMaxImageSize = 4096;

// Guards every texture's managed texture; never destroyed, like the heap it
// points into.
Mutex& ManagedTextureLock()
{
    static Mutex* lock = new Mutex();
    return *lock;
}

ScriptingClassPtr ManagedTextureClass()
{
    return GetScriptingClassForClassID(kTexture2DClassID);
}

// The managed texture's field that holds its texture: "m_Ptr", a native pointer.
ScriptingTexture** TextureSlot(ScriptingObjectPtr object)
{
    // Checking the field's kind ensures that the slot really is pointer-sized before it is read or
    // written as one. A null object also ends here with a null slot.
    ScriptingFieldPtr field = object != nullptr ? ScriptingClassGetField(ScriptingObjectGetClass(object), "m_Ptr") : nullptr;
    if (field == nullptr || ScriptingTypeGetKind(ScriptingFieldGetType(field)) != mrt::kTypeI)
        return nullptr;
    // The result points into the managed object's own memory, so it must not be used beyond the
    // object's life.
    return reinterpret_cast<ScriptingTexture**>(reinterpret_cast<char*>(object) + ScriptingFieldGetOffset(field));
}
}

ScriptingObjectPtr GetScriptingTextureObject(ScriptingTexture* texture)
{
    if (texture == nullptr)
        return nullptr;
    ScriptingClassPtr klass = ManagedTextureClass();
    // Held from the lookup to the storing of the new handle, so two threads asking for the same
    // texture cannot each make a managed object.
    PlainMutexLock lock(ManagedTextureLock());
    if (ScriptingObjectPtr managed = ScriptingGCHandleGetTarget(texture->m_Managed))
        return managed;
    ScriptingObjectPtr object = ScriptingObjectNewOrNull(klass);
    ScriptingTexture** slot = TextureSlot(object);
    if (slot == nullptr)
        return nullptr;
    *slot = texture;
    // This reference belongs to the managed object, so the native texture lives at least until
    // ReleaseManagedTexture.
    texture->Retain();
    // The managed texture's finaliser gives the reference back.
    ScriptingGCHandleFree(texture->m_Managed);
    // A weak handle lets the collector take the managed object once scripts drop it; a strong one
    // would keep the object, and through its reference the texture, alive for good.
    texture->m_Managed = ScriptingGCHandleNewWeak(object);
    return object;
}

void ScriptingTexture::ReleaseManagedTexture(ScriptingObjectPtr object)
{
    // The slot is cleared once read, so a second call for the same object finds null and does not
    // release the texture twice.
    ScriptingTexture** slot = TextureSlot(object);
    ScriptingTexture* texture = slot != nullptr ? *slot : nullptr;
    if (texture == nullptr)
        return;
    *slot = nullptr;
    {
        PlainMutexLock lock(ManagedTextureLock());
        // A collected object reads null through its weak handle.
        ScriptingObjectPtr current = ScriptingGCHandleGetTarget(texture->m_Managed);
        // By the time an old object is finalised, the texture may already have a new managed
        // object. Its handle must then survive, so only a dead handle or this object's own is
        // freed.
        if (current == nullptr || current == object)
        {
            ScriptingGCHandleFree(texture->m_Managed);
            texture->m_Managed = 0;
        }
    }
    // Comes last and outside the lock, since this may be the final reference and the texture must
    // not be touched afterwards.
    texture->Release();
}

ScriptingTexture* GetTextureOfScriptingObject(ScriptingObjectPtr object)
{
    // The class must match exactly; an object of a derived class gives null.
    if (object == nullptr || ScriptingObjectGetClass(object) != ManagedTextureClass())
        return nullptr;
    ScriptingTexture** slot = TextureSlot(object);
    return slot != nullptr ? *slot : nullptr;
}

ScriptingTexture* CreateScriptingTexture(int width, int height, int format, bool mipChain)
{
    if (width <= 0 || height <= 0 || width > kMaxTextureSize || height > kMaxTextureSize)
        return nullptr;
    void* memory = AllocateWithLabel(sizeof(ScriptingTexture), 16, kMemTexture, kAllocateOptionNone, "", __LINE__);
    if (memory == nullptr)
        return nullptr;
    return new (memory) ScriptingTexture(width, height, format, mipChain);
}

bool LoadImageIntoTexture(ScriptingTexture& texture, const uint8_t* bytes, size_t size)
{
    if (bytes == nullptr || size == 0)
        return false;
    png_image image;
    std::memset(&image, 0, sizeof(image));
    // libpng's simplified API requires a zeroed structure with the version set before reading
    // begins.
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes, size))
        return false;
    // Only the header has been read at this point. The limit caps the RGBA buffer at 4096 x 4096 x
    // 4 bytes, which is 64 MiB.
    if (image.width == 0 || image.height == 0 || image.width > kMaxImageSize || image.height > kMaxImageSize)
    {
        png_image_free(&image);
        return false;
    }
    image.format = PNG_FORMAT_RGBA;
    dynamic_array<uint8_t> rgba(kMemTempAlloc);
    rgba.resize_uninitialized(PNG_IMAGE_SIZE(image));
    // A row stride of 0 tells libpng that the rows are tightly packed, matching the width * 4
    // passed to the blit below.
    if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr))
    {
        png_image_free(&image);
        return false;
    }

    const int width = static_cast<int>(image.width);
    const int height = static_cast<int>(image.height);
    int format = texture.m_Format;
    // ARGB32 and RGB24 textures keep their format; any other becomes RGBA32, so the caller may
    // find the format changed.
    if (format != kTexFormatARGB32 && format != kTexFormatRGB24)
        format = kTexFormatRGBA32;
    dynamic_array<uint8_t> pixels(kMemTexture);
    pixels.resize_uninitialized(static_cast<size_t>(GetRowBytes(width, format)) * static_cast<size_t>(height));
    ImageRef target(width, height, GetRowBytes(width, format), format, pixels.data());
    target.BlitImage(ImageRef(width, height, width * 4, kTexFormatRGBA32, rgba.data()), ImageBlitMode::Copy);

    // The texture is changed only from here on, after every failing return, so a failed load
    // leaves its old size and pixels intact. The swap hands the old pixels to the local array,
    // which frees them on return.
    texture.m_Width = width;
    texture.m_Height = height;
    texture.m_Format = format;
    texture.m_Pixels.swap(pixels);
    return true;
}
