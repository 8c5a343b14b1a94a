#pragma once
#include <cstdint>

#include "Runtime/Image/TextureFormat.h"
#include "Runtime/Textures/Texture.h"

// A texture whose pixels come from a moving picture rather than an asset:
// the video's size, the device texture's (padded to powers of two where the
// device needs it), an optional CPU-side copy of the pixels and the play
// state. Every video texture is in one process-wide list (in construction
// order) that the audio module steps each frame. Main thread only.
class BaseVideoTexture : public Texture
{
    REGISTER_DERIVED_ABSTRACT_CLASS(BaseVideoTexture, Texture, 237)
public:
    BaseVideoTexture(MemLabelId label, ObjectCreationMode mode);
    // Frees the image buffer.
    ~BaseVideoTexture() override;

    // The device texture goes, the texture leaves the list, then the
    // texture's own clean-up.
    void CleanupBeforeDelete() override;

    // Sizes the device texture and the image buffer for a video of that size
    // and uploads a black picture. Overflowing sizes are reported ("integer
    // overflow in addition" / "... in multiplication") and make no buffer.
    virtual void InitVideoMemory(int width, int height);
    virtual void ReleaseVideoMemory();
    virtual uint32_t* GetImageBuffer() { return m_ImageBuffer; }
    // The work of a playing texture in each frame.
    virtual void Update() = 0;
    virtual void Play() { m_IsPlaying = true; }
    virtual void Pause() { m_IsPlaying = false; }
    virtual void Stop() { m_IsPlaying = false; }
    virtual bool IsPlaying() const { return m_IsPlaying; }
    // Two hooks the audio module runs over every video texture; empty here.
    virtual void UnloadFromGfxDeviceHook() {}
    virtual void UploadToGfxDeviceHook() {}
    virtual int GetVideoRotationAngle() const { return 0; }
    virtual bool IsVideoVerticallyMirrored() const { return false; }
    virtual TextureFormat GetBufferTextureFormat() const { return kTexFormatARGB32; }

    // Texture's operations: the video's size is the data size.
    size_t GetPixelDataSize() const override
    {
        return static_cast<size_t>(m_TextureWidth) * static_cast<size_t>(m_TextureHeight) * 4;
    }
    TextureDimension GetDimension() const override { return kTexDim2D; }
    // The buffer's video-sized area, converted into the destination.
    bool ExtractImage(ImageRef& destination, int imageIndex = 0) const override;
    int GetDataWidth() const override { return m_VideoWidth; }
    int GetDataHeight() const override { return m_VideoHeight; }
    bool HasMipMap() const override { return false; }
    int CountMipmaps() const override { return 1; }

    bool DidUpdateThisFrame() const { return m_DidUpdateThisFrame; }
    void SetDidUpdateThisFrame(bool updated) { m_DidUpdateThisFrame = updated; }
    int GetVideoWidth() const { return m_VideoWidth; }
    int GetVideoHeight() const { return m_VideoHeight; }
    int GetTextureWidth() const { return m_TextureWidth; }
    int GetTextureHeight() const { return m_TextureHeight; }
    int GetBufferWidth() const { return m_BufferWidth; }
    int GetBufferHeight() const { return m_BufferHeight; }
    bool UsesImageBuffer() const { return m_UsesImageBuffer; }

protected:
    // The allocation behind m_ImageBuffer, which may start a row into it.
    uint32_t* m_ImageAllocation = nullptr;
    uint32_t* m_ImageBuffer = nullptr;
    int m_VideoWidth = 16;
    int m_VideoHeight = 16;
    int m_TextureWidth = 16;
    int m_TextureHeight = 16;
    int m_BufferWidth = 0;
    int m_BufferHeight = 0;
    bool m_IsPlaying = false;
    bool m_DidUpdateThisFrame = false;
    bool m_UsesImageBuffer = true;
    bool m_Listed = false;
};

// Over every video texture, in list order: the per-frame step (each loses
// its updated-this-frame flag, and a playing one updates), pause all (at a
// scene load), stop all (on quit) and the two hooks.
void UpdateAllVideoTextures();
void PauseAllVideoTextures();
void StopAllVideoTextures();
void RunVideoTextureUnloadHooks();
void RunVideoTextureUploadHooks();
size_t GetVideoTextureCount();
BaseVideoTexture* GetVideoTexture(size_t index);
