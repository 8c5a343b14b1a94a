#pragma once
// A texture without pixels of its own, as a web-cam texture is: it draws the
// native texture the device has registered for its id (a camera frame's, by
// WebCamFrameArrived). A loaded object with an instance ID, as the
// screen manager's blit texture is (so materials' saved references find it),
// hidden, never saved and never unloaded. Header-only: the tests and the
// demo use it.
#include <new>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Player/LowerResBlitTexture.h"

namespace orvex::tools
{
class PixellessTexture
{
public:
    // Hidden in the hierarchy and the inspector, not saved, not unloaded.
    static constexpr uint32_t kHideFlags = 61;

    PixellessTexture()
    {
        void* memory = AllocateWithLabel(sizeof(LowerResBlitTexture), 16, kMemTexture, kAllocateOptionNone,
                                         __FILE__, __LINE__);
        m_Texture = new (memory) LowerResBlitTexture(kMemTexture, kCreateDefault);
        AllocateAndAssignInstanceID(m_Texture);
        m_Texture->Reset();
        m_Texture->OnAfterLoad(0);
        m_Texture->SetHideFlags(kHideFlags);
    }
    // The device forgets the id as the texture goes.
    ~PixellessTexture() { DestroySingleObject(m_Texture); }
    PixellessTexture(const PixellessTexture&) = delete;
    PixellessTexture& operator=(const PixellessTexture&) = delete;

    Texture& Get() { return *m_Texture; }
    TextureID GetTextureID() const { return m_Texture->GetTextureID(); }
    // The drawn frame's size (texel size).
    void SetSize(int width, int height) { m_Texture->SetSize(width, height); }

private:
    LowerResBlitTexture* m_Texture = nullptr;
};
}
