#pragma once
#include <cstdint>
#include <vector>

class RenderTexture;

// The pool of temporary render textures that passes borrow for a frame. A
// texture given back stays in the pool for a number of frames, so that passes
// needing one every frame do not make surfaces again. Main thread.
class TempBufferManager
{
public:
    enum
    {
        // Flag bit 1: a size below 1 is refused instead of taking the
        // current camera's.
        kTempBufferExplicitSize = 1 << 1,
    };

    TempBufferManager() = default;
    ~TempBufferManager() { Cleanup(); }
    TempBufferManager(const TempBufferManager&) = delete;
    TempBufferManager& operator=(const TempBufferManager&) = delete;

    // A free pooled texture that matches every argument, else a new one
    // ("TempBuffer %d %ix%i") with its surfaces made; null when none can be
    // made. antiAliasing must be 1, 2, 4 or 8. depthFormat 0 none, 1 16-bit,
    // 2 24-bit with stencil.
    RenderTexture* GetTempBuffer(int width, int height, int depthFormat, int colorFormat, uint32_t flags,
                                 int readWrite, int antiAliasing);
    // Back to the pool; null is ignored, a texture the pool did not give is
    // refused with an error.
    void ReleaseTempBuffer(RenderTexture* texture);
    // Advances the frame counter and destroys every texture given back and
    // not used within the last framesDelay frames (or whose last use lies
    // ahead of the counter).
    void GarbageCollect(int framesDelay);
    // Destroys every texture, used or not.
    void Cleanup();

    int32_t GetFrameCount() const { return m_FrameCount; }
    int GetTextureCount() const { return static_cast<int>(m_Entries.size()); }

private:
    struct Entry
    {
        RenderTexture* texture;
        int width, height, depthFormat, colorFormat, readWrite, antiAliasing;
        uint32_t flags;
        int32_t lastFrame;
        bool used;
    };
    std::vector<Entry> m_Entries;
    int32_t m_FrameCount = 0;
    int m_Created = 0;
};

// Created by the engine's start-up and destroyed by its clean-up; null outside.
void InitializeTempBufferManager();
void CleanupTempBufferManager();
TempBufferManager* GetTempBufferManagerPtr();
