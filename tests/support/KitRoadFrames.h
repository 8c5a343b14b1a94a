#pragma once
// Camera frames in and frame states out, for tests that drive the kit
// through its C interface: grey pictures as the camera's bi-planar buffers,
// the wait for updateVRIX's next frame state, a trackable's record in it and
// the kit's pose of a record. Header only.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>

#include "Platform/Media/Capture.h"
#include "Tracking/Api/Entry/CInterface.h"
#include "Tracking/Api/Entry/CRecords.h"
#include "tests/support/TrackingSequences.h"

namespace orvex::test
{
// A grey picture (height rows of width bytes, rowBytes apart) as the camera
// delivers it: a bi-planar 4:2:0 buffer with neutral chroma.
inline orvex::media::PixelBufferRef GreyCameraFrame(const uint8_t* rows, size_t rowBytes, int32_t width, int32_t height)
{
    orvex::media::PixelBufferRef buffer = orvex::media::MakeBiPlanarPixelBuffer(width, height);
    for (int32_t y = 0; y < height; ++y)
        std::memcpy(buffer->GetBaseAddressOfPlane(0) + static_cast<size_t>(y) * buffer->GetBytesPerRowOfPlane(0),
                    rows + static_cast<size_t>(y) * rowBytes, static_cast<size_t>(width));
    for (int32_t y = 0; y < height / 2; ++y)
        std::memset(buffer->GetBaseAddressOfPlane(1) + static_cast<size_t>(y) * buffer->GetBytesPerRowOfPlane(1), 128,
                    static_cast<size_t>(width));
    return buffer;
}

// An "NV12" picture (width x height luma bytes, then the rows of chroma
// pairs) as a colour camera delivers it: a bi-planar 4:2:0 buffer.
inline orvex::media::PixelBufferRef NV12CameraFrame(const uint8_t* nv12, int32_t width, int32_t height)
{
    orvex::media::PixelBufferRef buffer = orvex::media::MakeBiPlanarPixelBuffer(width, height);
    const size_t w = static_cast<size_t>(width);
    for (int32_t y = 0; y < height; ++y)
        std::memcpy(buffer->GetBaseAddressOfPlane(0) + static_cast<size_t>(y) * buffer->GetBytesPerRowOfPlane(0),
                    nv12 + static_cast<size_t>(y) * w, w);
    for (int32_t y = 0; y < height / 2; ++y)
        std::memcpy(buffer->GetBaseAddressOfPlane(1) + static_cast<size_t>(y) * buffer->GetBytesPerRowOfPlane(1),
                    nv12 + static_cast<size_t>(height + y) * w, w);
    return buffer;
}

// Frame i of the sequence as the camera's buffer.
inline orvex::media::PixelBufferRef SequenceCameraFrame(const TrackingSequence& sequence, int32_t i)
{
    WarpPyramid pyramid;
    sequence.render(i, pyramid);
    const VRIX::ImageBuffer& grey = pyramid.levels[0];
    return GreyCameraFrame(grey.pixels(), static_cast<size_t>(grey.bufferWidth()), grey.width(), grey.height());
}

// Waits (a minute at most) for updateVRIX to hand out a new frame state.
inline bool NextFrameState(VRIX::capi::FrameState& records)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline)
    {
        if (updateVRIX(nullptr, 0, &records, 3) == 1)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// The record of the trackable in the frame state, or null.
inline const VRIX::capi::TrackableResultData* RecordOf(const VRIX::capi::FrameState& records, int32_t id)
{
    for (int32_t k = 0; k < records.numTrackableResults; ++k)
        if (records.trackableDataArray[k].id == id)
            return &records.trackableDataArray[k];
    return nullptr;
}

// The tracker's pose (the rotation row by row, then the translation) of a
// record: the record's handedness undone (y mirrored) and its quaternion
// expanded.
inline void PoseOfRecord(const VRIX::capi::PoseData& record, float pose[12])
{
    const float x = -record.orientation[0], y = record.orientation[1], z = -record.orientation[2],
                w = record.orientation[3];
    const float r[9] = {1 - 2 * (y * y + z * z), 2 * (x * y - z * w),     2 * (x * z + y * w),
                        2 * (x * y + z * w),     1 - 2 * (x * x + z * z), 2 * (y * z - x * w),
                        2 * (x * z - y * w),     2 * (y * z + x * w),     1 - 2 * (x * x + y * y)};
    const float t[3] = {record.position[0], -record.position[1], record.position[2]};
    std::copy(r, r + 9, pose);
    std::copy(t, t + 3, pose + 9);
}
}
