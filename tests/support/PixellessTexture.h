#pragma once
// A texture without pixels of its own, as a web-cam texture is: it draws the
// native texture the device has registered for its id (a camera frame's, by
// WebCamTextureOnCapturedFrame). Made outside the object model's lists: no
// load or collection ever meets it. Header-only: the tests and the demo use it.
#include <new>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Player/LowerResBlitTexture.h"

namespace orvex::test
{
class PixellessTexture
{
public:
    PixellessTexture()
        : m_Memory(AllocateWithLabel(sizeof(LowerResBlitTexture), alignof(LowerResBlitTexture), kMemTexture,
                                     kAllocateOptionNone, __FILE__, __LINE__))
        , m_Texture(new (m_Memory) LowerResBlitTexture(kMemTexture, kCreateDefault))
    {
    }
    // The device forgets the id first.
    ~PixellessTexture()
    {
        m_Texture->~LowerResBlitTexture();
        FreeWithLabel(m_Memory, kMemTexture);
    }
    PixellessTexture(const PixellessTexture&) = delete;
    PixellessTexture& operator=(const PixellessTexture&) = delete;

    Texture& Get() { return *m_Texture; }
    TextureID GetTextureID() const { return m_Texture->GetTextureID(); }
    // The drawn frame's size (texel size).
    void SetSize(int width, int height) { m_Texture->SetSize(width, height); }

private:
    void* m_Memory;
    LowerResBlitTexture* m_Texture;
};
}
