#pragma once
#include <cstdint>

// The pool of temporary render textures that passes borrow for a frame. The
// pool keeps a texture alive for a number of frames after its last use, so
// that passes needing one every frame do not reallocate. Textures come with
// the texture subsystem; until then the pool only counts frames.
class TempBufferManager
{
public:
    // Advances the frame counter and destroys every texture not used within
    // the last framesDelay frames (or whose last use lies ahead of the counter).
    void GarbageCollect(int framesDelay);
    // Destroys every texture, used or not.
    void Cleanup();

    int32_t GetFrameCount() const { return m_FrameCount; }
    int GetTextureCount() const { return 0; }

private:
    int32_t m_FrameCount = 0;
};

// Created by the engine's start-up and destroyed by its clean-up; null outside.
void InitializeTempBufferManager();
void CleanupTempBufferManager();
TempBufferManager* GetTempBufferManagerPtr();
