#include "Tracking/SLAMMapper/Hooks/VolumeDepthTracker.h"

#include <cmath>
#include <cstring>

#include "Tracking/SLAMMapper/Hooks/MapperTask.h"

namespace VRIX
{
VolumeDepthTracker::VolumeDepthTracker(const VolumeTrackerSettings& settings) : m_Settings(&settings) {}

bool VolumeDepthTracker::enabled() const { return m_Settings->enabled != 0; }

void VolumeDepthTracker::setCalibration(const CameraCalibration& calibration) { m_Calibration.assign(calibration); }

bool VolumeDepthTracker::prepare(const VoxelBlockGrid* volume, const float start[12])
{
    m_Cost.volume = volume;
    std::memcpy(m_Start, start, sizeof(m_Start));
    m_Cost.pixelStep = m_Settings->pixelStep > 0 ? m_Settings->pixelStep : 4;
    m_Cost.analyticGradients = m_Settings->analyticGradients;
    return volume != nullptr;
}

bool VolumeDepthTracker::setDepthImage(const float* metres, int32_t width, int32_t height)
{
    m_Cost.depthFrame = nullptr;
    if (metres == nullptr || width <= 0 || height <= 0 || !m_Calibration.valid)
        return false;
    m_DepthCamera.assign(m_Calibration);
    if (m_DepthCamera.width != static_cast<float>(width) || m_DepthCamera.height != static_cast<float>(height))
        ScaleCalibrationTo(m_DepthCamera, width, height);
    m_Frame.depth = metres;
    m_Frame.width = width;
    m_Frame.height = height;
    m_Frame.stride = width;
    m_Frame.projection = VolumeDepthFrame::intrinsics(m_DepthCamera);
    m_Cost.depthFrame = &m_Frame;
    return true;
}

float VolumeDepthTracker::meanResidual() const
{
    if (m_Cost.samples.empty())
        return 0.0f;
    double sum = 0.0;
    for (const VolumeDepthCost::Sample& s : m_Cost.samples)
        sum += std::fabs(s.distance);
    return static_cast<float>(sum / static_cast<double>(m_Cost.samples.size()));
}

void VolumeDepthTracker::release()
{
    m_Cost.volume = nullptr;
    m_Cost.depthFrame = nullptr;
    m_Frame.depth = nullptr;
}
}
