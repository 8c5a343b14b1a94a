#pragma once
#include <cstddef>
#include <cstdint>

#include "Runtime/GfxDevice/ThreadSharedObject.h"
#include "Runtime/Mono/ScriptingTypes.h"
#include "Runtime/Utilities/dynamic_array.h"

// A texture made for the scripting layer (game-centre photos and
// placeholders) until textures are built: its size, format and mip flag, and
// the pixels an image load put into it. Reference counted; the creator holds
// the first reference. Any thread.
class ScriptingTexture : public ThreadSharedObject
{
public:
    int GetWidth() const { return m_Width; }
    int GetHeight() const { return m_Height; }
    int GetFormat() const { return m_Format; }
    bool HasMipChain() const { return m_MipChain; }
    // Pixels in the texture's format, row 0 first; empty until an image loads.
    const dynamic_array<uint8_t>& GetPixels() const { return m_Pixels; }

    void Retain() { AddRef(); }
    void Release() { ThreadSharedObject::Release(this, kMemTexture); }

    // The managed texture's finaliser: the texture forgets it and loses the
    // reference it held.
    static void ReleaseManagedTexture(ScriptingObjectPtr object);

private:
    friend ScriptingTexture* CreateScriptingTexture(int, int, int, bool);
    friend bool LoadImageIntoTexture(ScriptingTexture&, const uint8_t*, size_t);
    friend ScriptingObjectPtr GetScriptingTextureObject(ScriptingTexture*);
    ScriptingTexture(int width, int height, int format, bool mipChain)
        : m_Width(width), m_Height(height), m_Format(format), m_MipChain(mipChain), m_Pixels(kMemTexture)
    {
    }
    ~ScriptingTexture() override = default;

    int m_Width;
    int m_Height;
    int m_Format;
    bool m_MipChain;
    dynamic_array<uint8_t> m_Pixels;
    // Its managed texture, once made: weak, so that the managed texture's
    // finaliser, which gives this texture's reference back, can run.
    ScriptingGCHandle m_Managed = 0;
};

// A new texture of that size and format (no pixels yet); null for a size
// outside 1-16384.
ScriptingTexture* CreateScriptingTexture(int width, int height, int format, bool mipChain);
// Decodes PNG bytes into the texture, which takes the image's size; its
// format becomes RGBA32 unless it is ARGB32 or RGB24. False, leaving the
// texture as it was, for data that is not a PNG image of at most 4096 x 4096.
bool LoadImageIntoTexture(ScriptingTexture& texture, const uint8_t* bytes, size_t size);

// The managed texture (an OrvexEngine.Texture2D) that stands for the texture
// in scripts: made on first use, one per texture, holding a reference to the
// texture until the runtime frees it. Null for null and while the managed
// layer has no Texture2D class. Any thread attached to the runtime.
ScriptingObjectPtr GetScriptingTextureObject(ScriptingTexture* texture);
// The texture behind a managed texture made that way; null for anything else.
ScriptingTexture* GetTextureOfScriptingObject(ScriptingObjectPtr object);

// Holds one reference to a texture.
class ScriptingTextureRef
{
public:
    ScriptingTextureRef() : m_Texture(nullptr) {}
    // Adopts the caller's reference.
    explicit ScriptingTextureRef(ScriptingTexture* adopted) : m_Texture(adopted) {}
    ScriptingTextureRef(const ScriptingTextureRef& other) : m_Texture(other.m_Texture)
    {
        if (m_Texture != nullptr)
            m_Texture->Retain();
    }
    ScriptingTextureRef(ScriptingTextureRef&& other) noexcept : m_Texture(other.m_Texture) { other.m_Texture = nullptr; }
    ScriptingTextureRef& operator=(ScriptingTextureRef other) noexcept
    {
        ScriptingTexture* previous = m_Texture;
        m_Texture = other.m_Texture;
        other.m_Texture = previous;
        return *this;
    }
    ~ScriptingTextureRef()
    {
        if (m_Texture != nullptr)
            m_Texture->Release();
    }
    ScriptingTexture* get() const { return m_Texture; }
    ScriptingTexture* operator->() const { return m_Texture; }
    explicit operator bool() const { return m_Texture != nullptr; }

private:
    ScriptingTexture* m_Texture;
};
