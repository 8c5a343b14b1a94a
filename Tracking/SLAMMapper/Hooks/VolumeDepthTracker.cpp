/*
 * A depth image and a fused volume are bound to one VolumeDepthCost, which a pose refinement
 * evaluates through cost(). The volume comes in through prepare or bindModel, and each
 * setDepthImage overload ends in bindDepth, which makes the camera matrix and links the frame to
 * the cost. setCalibration has to come before the depth, since bindDepth refuses an invalid
 * calibration. The volume and any depth viewed in place are borrowed, so they must outlive their
 * use and are dropped by release().
 */
#include "Tracking/SLAMMapper/Hooks/VolumeDepthTracker.h"

#include <cmath>
#include <cstring>

#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Base/SharedImage.h"
#include "Tracking/SLAMReconstruction/DepthFusionVolume.h"
#include "Tracking/SLAMMap/MapSnapshot.h"
#include "Tracking/SLAMMapper/Hooks/MapperTask.h"

namespace VRIX
{
// The settings are kept by address, so they must outlive the tracker. Later changes to them are
// seen by enabled() and by the next prepare or bindModel.
VolumeDepthTracker::VolumeDepthTracker(const VolumeTrackerSettings& settings) : m_Settings(&settings) {}

bool VolumeDepthTracker::enabled() const { return m_Settings->enabled != 0; }

void VolumeDepthTracker::setCalibration(const CameraCalibration& calibration) { m_Calibration.assign(calibration); }

// The start pose and sampling settings are stored even when there is no volume and the result is
// false. A pixel step of zero or less is replaced by 4.
bool VolumeDepthTracker::prepare(const VoxelBlockGrid* volume, const float start[12])
{
    m_Cost.volume = volume;
    std::memcpy(m_Start, start, sizeof(m_Start));
    m_Cost.pixelStep = m_Settings->pixelStep > 0 ? m_Settings->pixelStep : 4;
    m_Cost.analyticGradients = m_Settings->analyticGradients;
    return volume != nullptr;
}

bool VolumeDepthTracker::bindModel(const SLAMMapSnapshot& map)
{
    // The cast gives null both for a map without a grid and for a grid of another type, and both
    // count as no model. No reference is taken here, so the snapshot must stay held while the cost
    // uses its grid.
    const auto* shared = dynamic_cast<const SharedVoxelGrid*>(map.voxelGrid.get());
    m_Cost.volume = shared != nullptr ? &shared->grid() : nullptr;
    // Clearing these keeps meanResidual and sampledPixels from reporting the previous frame if the
    // cost is not evaluated.
    m_Cost.sampledPixels = 0;
    m_Cost.samples.clear();
    m_Cost.pixelStep = m_Settings->pixelStep > 0 ? m_Settings->pixelStep : 4;
    m_Cost.analyticGradients = m_Settings->analyticGradients;
    return m_Cost.volume != nullptr;
}

bool VolumeDepthTracker::bindDepth(const float* metres, int32_t width, int32_t height, int32_t stride)
{
    // Unlinked first, so that any failure below leaves the cost without a frame instead of with
    // the previous one.
    m_Cost.depthFrame = nullptr;
    // The camera matrix for the image's size: both rows by the width ratio.
    const float ratio = m_Calibration.width > 0.0f && width > 0 ? static_cast<float>(width) / m_Calibration.width : 1.0f;
    // For a calibration 640 wide and an image 320 wide the ratio is 0.5, so a focal length of 500
    // becomes 250 and a principal point of 320 becomes 160. It is built before the checks, so
    // depthCameraMatrix() is up to date even when there is no image.
    const float matrix[16] = {m_Calibration.focalX * ratio, 0, m_Calibration.principalX * ratio, 0,
                              0, m_Calibration.focalY * ratio, m_Calibration.principalY * ratio, 0,
                              0, 0, 1, 0,
                              0, 0, 0, 1};
    std::memcpy(m_DepthCameraMatrix, matrix, sizeof(matrix));
    if (metres == nullptr || width <= 0 || height <= 0 || stride < width || !m_Calibration.valid)
        return false;
    m_DepthCamera.assign(m_Calibration);
    m_Frame.depth = metres;
    m_Frame.width = width;
    m_Frame.height = height;
    m_Frame.stride = stride;
    std::memcpy(m_Frame.projection.m, m_DepthCameraMatrix, sizeof(m_DepthCameraMatrix));
    m_Cost.depthFrame = &m_Frame;
    return true;
}

bool VolumeDepthTracker::setDepthImage(const float* metres, int32_t width, int32_t height)
{
    return bindDepth(metres, width, height, width);
}

bool VolumeDepthTracker::convertAndBind(const uint8_t* rows, int64_t stride, int32_t width, int32_t height,
                                        bool metres)
{
    // If the buffer can't be sized, binding null drops the previous frame while still renewing the
    // matrix.
    if (!m_Depth.resize(KitSize{width, height}, 16, false))
    {
        bindDepth(nullptr, width, height, width);
        return false;
    }
    for (int32_t y = 0; y < height; ++y)
    {
        const uint8_t* row = rows + static_cast<int64_t>(y) * stride;
        // The buffer's stride is in bytes, so the row is found through a byte pointer before going
        // back to floats.
        float* out = reinterpret_cast<float*>(reinterpret_cast<uint8_t*>(m_Depth.pixels()) +
                                              static_cast<int64_t>(y) * m_Depth.stride());
        for (int32_t x = 0; x < width; ++x)
        {
            float value = 0.0f;
            if (metres)
                std::memcpy(&value, row + 4 * x, sizeof(value));
            else
            {
                uint16_t mm = 0;
                std::memcpy(&mm, row + 2 * x, sizeof(mm));
                value = static_cast<float>(mm) * 0.001f;
            }
            // NaN, infinite and negative depths all become 0, the mark for no measurement. A
            // 16-bit reading of 1500 is stored as 1.5.
            out[x] = std::isfinite(value) && value > 0.0f ? value : 0.0f;
        }
    }
    // bindDepth counts its stride in floats, hence the division by 4.
    return bindDepth(m_Depth.pixels(), width, height, m_Depth.stride() / 4);
}

bool VolumeDepthTracker::setDepthImage(const uint16_t* millimetres, int32_t width, int32_t height)
{
    if (millimetres == nullptr || width <= 0 || height <= 0)
        return bindDepth(nullptr, width, height, width);
    return convertAndBind(reinterpret_cast<const uint8_t*>(millimetres), static_cast<int64_t>(width) * 2, width,
                          height, false);
}

bool VolumeDepthTracker::setDepthImage(const SharedImage& depth)
{
    const int32_t width = depth.width(), height = depth.height();
    const bool sized = width > 0 && height > 0 && depth.pixels() != nullptr;
    // Viewing in place needs a stride that is a whole number of floats. A width of 5 with a stride
    // of 22 bytes holds its rows but fails this, and goes through the copying path below.
    if (depth.format() == kPixelFormatDepthFloat && sized && depth.stride() >= static_cast<int64_t>(width) * 4 &&
        depth.stride() % 4 == 0)
    {
        // Viewed in place; a value that is not a positive depth is skipped
        // by the cost's own test.
        return bindDepth(reinterpret_cast<const float*>(depth.pixels()), width, height, depth.stride() / 4);
    }
    if ((depth.format() == kPixelFormatDepthUShort && sized && depth.stride() >= static_cast<int64_t>(width) * 2) ||
        (depth.format() == kPixelFormatDepthFloat && sized && depth.stride() >= static_cast<int64_t>(width) * 4))
        return convertAndBind(depth.pixels(), depth.stride(), width, height, depth.format() == kPixelFormatDepthFloat);
    bindDepth(nullptr, width, height, width);
    return false;
}

float VolumeDepthTracker::meanResidual() const
{
    if (m_Cost.samples.empty())
        return 0.0f;
    // Distances are signed, so their absolute values are averaged: 0.02 and -0.04 give 0.03, where
    // a plain mean would give -0.01.
    double sum = 0.0;
    for (const VolumeDepthCost::Sample& s : m_Cost.samples)
        sum += std::fabs(s.distance);
    return static_cast<float>(sum / static_cast<double>(m_Cost.samples.size()));
}

// Just the borrowed pointers are cleared. The samples stay, so the statistics can still be read
// afterwards, and the converted image keeps its storage for the next frame.
void VolumeDepthTracker::release()
{
    m_Cost.volume = nullptr;
    m_Cost.depthFrame = nullptr;
    m_Frame.depth = nullptr;
}
}
