/*
 * Keeps a device's frame counters, the screen's memory size and an accumulating timer, and packs
 * some of them with the player loop's timings into one record. ResetCounters and CopyCountersFrom
 * name each field they touch, so a new counter has to be added to both by hand. BeginTimer and
 * EndTimer work as a pair, and their intervals add up in timerTotal until a copy overwrites it.
 */
#include "Runtime/GfxDevice/GfxDeviceStats.h"

#include <cstring>

#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Utilities/PlatformUtilities.h"

void GfxDeviceStats::SetScreenParams(int width, int height, int backBytes, int frontBytes, int depthBytes,
                                     int samples)
{
    screenWidth = width;
    screenHeight = height;
    // Zero replaces the stored value; the total below reads the fields, so a kept value still
    // counts.
    if (backBytes >= 0)
        backBytesPerPixel = backBytes;
    if (frontBytes >= 0)
        frontBytesPerPixel = frontBytes;
    if (depthBytes >= 0)
        depthBytesPerPixel = depthBytes;
    if (samples >= 0)
        antiAliasing = samples;
    const uint64_t sampleCount = antiAliasing > 0 ? static_cast<uint64_t>(antiAliasing) : 1;
    // 64-bit arithmetic: negative sizes count as none rather than wrapping.
    const uint64_t w = screenWidth > 0 ? static_cast<uint64_t>(screenWidth) : 0;
    const uint64_t h = screenHeight > 0 ? static_cast<uint64_t>(screenHeight) : 0;
    // Back buffer and depth count once per sample, the front buffer once. The default fields give
    // 64 x 64 x (4 + 1 x (4 + 4)) = 49152 bytes; with 4 samples it is 64 x 64 x (4 + 4 x 8) =
    // 147456.
    screenBytes = h * w *
                  (static_cast<uint64_t>(frontBytesPerPixel) +
                   sampleCount * (static_cast<uint64_t>(backBytesPerPixel) + static_cast<uint64_t>(depthBytesPerPixel)));
}

void GfxDeviceStats::ResetCounters()
{
    renderTargetChanges = vertexBufferUploads = vertexBufferUploadBytes = 0;
    bufferWrites = bufferWriteBytes = 0;
    batches = drawCalls = primitives = primitives2 = vertices = 0;
    dynamicBatches = dynamicBatchedObjects = dynamicBatchPrimitives = dynamicBatchVertices = 0;
    staticBatches = staticBatchedObjects = staticBatchPrimitives = staticBatchVertices = 0;
    setPassCalls = 0;
    shellCounter0 = dynamicBatchTicks = 0;
    shadowCasters = 0;
    shellCounter1 = clearTicks = 0;
    skinnedMeshes = skinnedMeshVertices = 0;
}

// Leaves timerStart and timerRunning alone, so an interval under way in this record still ends
// against its own start.
void GfxDeviceStats::CopyCountersFrom(const GfxDeviceStats& other)
{
    renderTargetChanges = other.renderTargetChanges;
    vertexBufferUploads = other.vertexBufferUploads;
    vertexBufferUploadBytes = other.vertexBufferUploadBytes;
    bufferWrites = other.bufferWrites;
    bufferWriteBytes = other.bufferWriteBytes;
    batches = other.batches;
    drawCalls = other.drawCalls;
    primitives = other.primitives;
    primitives2 = other.primitives2;
    vertices = other.vertices;
    dynamicBatches = other.dynamicBatches;
    dynamicBatchedObjects = other.dynamicBatchedObjects;
    dynamicBatchPrimitives = other.dynamicBatchPrimitives;
    dynamicBatchVertices = other.dynamicBatchVertices;
    staticBatches = other.staticBatches;
    staticBatchedObjects = other.staticBatchedObjects;
    staticBatchPrimitives = other.staticBatchPrimitives;
    staticBatchVertices = other.staticBatchVertices;
    setPassCalls = other.setPassCalls;
    shellCounter0 = other.shellCounter0;
    dynamicBatchTicks = other.dynamicBatchTicks;
    shadowCasters = other.shadowCasters;
    shellCounter1 = other.shellCounter1;
    clearTicks = other.clearTicks;
    skinnedMeshes = other.skinnedMeshes;
    skinnedMeshVertices = other.skinnedMeshVertices;
    timerTotal = other.timerTotal;
}

void GfxDeviceStats::BeginTimer()
{
    timerRunning = true;
    timerStart = GetTimeSinceStartup();
}

void GfxDeviceStats::EndTimer()
{
    timerRunning = false;
    // Needs a BeginTimer before it, as timerStart keeps its last value. The subtraction is done in
    // double and only the short interval is narrowed to float.
    timerTotal += static_cast<float>(GetTimeSinceStartup() - timerStart);
}

void FillOrvexFrameStats(const PlayerLoopTimings* timings, const GfxDeviceStats& stats, OrvexFrameStats& frame)
{
    // Also clears any padding between the members, so the record holds no leftover bytes.
    std::memset(&frame, 0, sizeof(frame));
    if (timings != nullptr)
    {
        const uint64_t loop[] = {timings->fixedBehaviourTime, timings->fixedPhysicsTime, timings->behaviourTime,
                                 timings->coroutineTime,      timings->skinningTime,     timings->animationTime,
                                 timings->renderTime};
        // Fills slots 0 to 6 of the nine; 7 and 8 come from the device below. The size follows
        // loop, so its elements must stay 64-bit and fit the destination.
        std::memcpy(frame.timings, loop, sizeof(loop));
        frame.counts1[0] = timings->fixedStepCount;
    }
    frame.timings[7] = stats.shellCounter1;
    frame.timings[8] = stats.clearTicks;
    frame.counts1[1] = stats.batches;
    frame.value1 = stats.shellCounter0;
    frame.counts2[0] = stats.drawCalls;
    frame.counts2[1] = stats.primitives;
    frame.counts2[2] = stats.vertices;
    frame.value2 = stats.dynamicBatchTicks;
    const int32_t batching[] = {stats.dynamicBatches,        stats.dynamicBatchedObjects, stats.dynamicBatchPrimitives,
                                stats.dynamicBatchVertices,  stats.staticBatches,         stats.staticBatchedObjects,
                                stats.staticBatchPrimitives, stats.staticBatchVertices};
    std::memcpy(frame.device, batching, sizeof(batching));
}
