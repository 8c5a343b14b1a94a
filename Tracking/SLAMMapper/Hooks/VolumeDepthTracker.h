#pragma once
// The map tracker's alignment of a depth image to the fused volume, in its
// least form: switched on by its settings, it holds the volume the map's
// depth fusion published, the start pose and the frame's depth image (in
// metres) with the depth camera's intrinsics as its projection, and gives
// the refinement its volume depth cost; afterwards it reports the pixels it
// visited, the samples it used and their mean distance. Runs on the
// tracking engine's thread; the volume must not change while it is held.
//
// Compiled into the SLAM map's library (it stands on the volume and the
// depth costs there).
#include <cstdint>

#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/Image/Core/ImageBuffer.h"
#include "Tracking/SLAMTracking/Pose/VolumeDepthCost.h"

namespace VRIX
{
class SLAMMapSnapshot;
class SharedImage;
class VoxelBlockGrid;
struct VolumeTrackerSettings;

class VolumeDepthTracker
{
public:
    explicit VolumeDepthTracker(const VolumeTrackerSettings& settings);

    bool enabled() const;
    // The depth camera (the tracked camera, its depth registered to it).
    void setCalibration(const CameraCalibration& calibration);
    // The volume (null: none) and the pose to start from; false without a
    // volume.
    bool prepare(const VoxelBlockGrid* volume, const float start[12]);
    // The map's depth model (its fused volume) bound to the cost, the
    // statistics cleared; false when the map has none.
    bool bindModel(const SLAMMapSnapshot& map);
    // The frame's depth in metres, rows of width values; the camera is
    // scaled to the image when their sizes differ. False for no image.
    bool setDepthImage(const float* metres, int32_t width, int32_t height);
    // A camera's depth image: "DEPTH-FLOAT" (metres) viewed in place,
    // "DEPTH-USHORT" (millimetres) converted into the tracker's own float
    // image (its storage kept from frame to frame); a value that is not a
    // finite positive depth is none (0). The camera matrix is made first,
    // for any format; false for another format, an image of no area or
    // without pixels.
    bool setDepthImage(const SharedImage& depth);
    // Rows of width millimetres (16-bit), converted so.
    bool setDepthImage(const uint16_t* millimetres, int32_t width, int32_t height);
    // fx 0 cx 0 / 0 fy cy 0 / 0 0 1 0 / 0 0 0 1 for the depth image's size
    // (row by row): the calibration's first two rows scaled by depth width
    // over calibration width.
    const float* depthCameraMatrix() const { return m_DepthCameraMatrix; }
    const ImageBuffer32& depthImage() const { return m_Depth; }
    // The refinement's cost; its samples after the last evaluation.
    VolumeDepthCost& cost() { return m_Cost; }
    const float* start() const { return m_Start; }
    // The pixels the last evaluation visited, the samples it kept and their
    // mean absolute distance (0 without samples).
    int32_t sampledPixels() const { return m_Cost.sampledPixels; }
    uint64_t sampleCount() const { return m_Cost.samples.size(); }
    float meanResidual() const;
    // The volume and depth image let go (once the frame is done).
    void release();

private:
    // The cost's frame from rows of floats stride elements apart.
    bool bindDepth(const float* metres, int32_t width, int32_t height, int32_t stride);
    // Rows of 16-bit millimetres or float metres (stride bytes apart) into
    // the tracker's float image, then bound; a value that is not a finite
    // positive depth becomes 0.
    bool convertAndBind(const uint8_t* rows, int64_t stride, int32_t width, int32_t height, bool metres);

    const VolumeTrackerSettings* m_Settings;
    float m_DepthCameraMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    ImageBuffer32 m_Depth;
    CameraCalibration m_Calibration;
    CameraCalibration m_DepthCamera;
    VolumeDepthFrame m_Frame;
    VolumeDepthCost m_Cost;
    float m_Start[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
};
}
