#pragma once
#include <cstdint>

// What a device did in a frame, and the screen's memory footprint. The
// device keeps a live record, which its draws update, and a saved copy that
// SaveStats and RestoreStats exchange with it (around rendering that must
// not be counted). Updated from the device's thread only.
class GfxDeviceStats
{
public:
    GfxDeviceStats() = default;
    GfxDeviceStats(const GfxDeviceStats&) = default;
    GfxDeviceStats& operator=(const GfxDeviceStats&) = default;
    virtual ~GfxDeviceStats() {}

    // A negative value keeps the stored one (width and height are always
    // stored); then the screen's bytes: height x width x (front + samples x
    // (back + depth)), samples 1 when anti-aliasing is 0 or less.
    virtual void SetScreenParams(int width, int height, int backBytesPerPixel, int frontBytesPerPixel,
                                 int depthBytesPerPixel, int antiAliasing);

    // Zeroes the frame's counters; the screen fields, render-texture bytes
    // and the timer stay.
    void ResetCounters();
    // The counters and the accumulated time, from one record to another.
    void CopyCountersFrom(const GfxDeviceStats& other);

    void BeginTimer();
    void EndTimer();

    // ---- counters of the frame
    int32_t renderTargetChanges = 0;
    int32_t vertexBufferUploads = 0;
    int32_t vertexBufferUploadBytes = 0;
    int32_t bufferWrites = 0;  // index-buffer fills and buffer mappings
    int32_t bufferWriteBytes = 0;
    int32_t batches = 0;    // DrawBuffers calls
    int32_t drawCalls = 0;  // ranges drawn
    int32_t primitives = 0;
    int32_t primitives2 = 0;  // counted with the same value as primitives
    int32_t vertices = 0;
    int32_t dynamicBatches = 0;
    int32_t dynamicBatchedObjects = 0;
    int32_t dynamicBatchPrimitives = 0;
    int32_t dynamicBatchVertices = 0;
    int32_t staticBatches = 0;
    int32_t staticBatchedObjects = 0;
    int32_t staticBatchPrimitives = 0;
    int32_t staticBatchVertices = 0;
    int32_t setPassCalls = 0;
    uint64_t shellCounter0 = 0;  // handed to the shell; nothing adds to it
    uint64_t dynamicBatchTicks = 0;
    int32_t shadowCasters = 0;
    uint64_t shellCounter1 = 0;  // handed to the shell; nothing adds to it
    uint64_t clearTicks = 0;     // the cameras' scissored clears
    int32_t skinnedMeshes = 0;   // skinned on the device
    int32_t skinnedMeshVertices = 0;

    // ---- kept across frames
    int32_t screenWidth = 64;
    int32_t screenHeight = 64;
    int32_t frontBytesPerPixel = 4;
    int32_t backBytesPerPixel = 4;
    int32_t depthBytesPerPixel = 4;
    int32_t antiAliasing = 0;
    uint64_t screenBytes = 49152;
    uint64_t renderTextureBytes = 0;  // the shadow code's memory budget reads it
    uint64_t textureBytes = 0;        // of uploaded textures; read with the one above

    double timerStart = 0.0;  // seconds since start-up at BeginTimer
    float timerTotal = 0.0f;
    bool timerRunning = false;
};

struct PlayerLoopTimings;

// The frame statistics handed to the shell's present callback: the player
// loop's seven timing totals, two device counters, the fixed-step count,
// then the device's counters of the frame. The shell does not read them.
struct OrvexFrameStats
{
    uint64_t timings[9];
    int32_t counts1[2];
    uint64_t value1;
    int32_t counts2[3];
    uint64_t value2;
    int32_t device[8];
};
// Fills the record in that order from the timings (null: zeros) and the
// device's counters: timings, shellCounter1, clearTicks; the fixed-step
// count, batches; shellCounter0; draw calls, primitives, vertices; the
// dynamic-batching ticks; the eight batching counters after vertices.
void FillOrvexFrameStats(const PlayerLoopTimings* timings, const GfxDeviceStats& stats, OrvexFrameStats& frame);
