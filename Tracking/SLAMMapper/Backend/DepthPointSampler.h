#pragma once
// Map points from a keyframe's depth image: for every keypoint a robust
// depth from a small window of the depth image (the extremes left out), a
// normal from a plane fitted to the 3D points of a larger window (turned to
// face the camera; none when the window's points do not lie on their plane,
// as over a crease or a shallow step), a grazing and an ellipse test when
// configured, and the point and normal in world coordinates.
//
// One sampler per command execution, on the back end's thread; it reads the
// keyframe's images in place.
#include <cstdint>

#include "Tracking/Base/KitVector.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/SLAMMap/Hooks/SlotTable.h"
#include "Tracking/SLAMMapper/Hooks/DepthPointSettings.h"

namespace VRIX
{
class Keyframe;
struct SLAMConfiguration;

// A point sampled from depth: its keypoint's pixel in the keyframe image,
// undistorted normalised coordinates in the depth camera, inverse depth,
// keyframe, world position and unit world normal (towards the camera; zero
// for none, as a new map point reads it).
struct DepthPoint
{
    float x = 0, y = 0;
    float normalizedX = 0, normalizedY = 0;
    float inverseDepth = 0;
    KeyframeHandle keyframe;
    float position[3] = {0, 0, 0};
    float normal[3] = {0, 0, 0};
};
static_assert(sizeof(DepthPoint) == 48, "pixel, normalised, inverse depth, handle, position, normal");

class DepthPointSampler
{
public:
    static constexpr float kMillimetre = 0.001f;
    // The largest depth spread of a depth window, metres, at equal image
    // sizes (divided by the size ratio otherwise).
    static constexpr float kMaxSpread = 0.03f;

    // The settings are copied (null: the defaults).
    explicit DepthPointSampler(const SLAMConfiguration* configuration);

    // The keyframe image's camera.
    void setCalibration(const CameraCalibration& calibration);
    const CameraCalibration& depthCalibration() const { return m_DepthCamera; }
    // Points for the keypoints (keyframe image pixels); false, and no
    // points, without an image or a depth image, for a depth image wider
    // than the image or narrower than an eighth of it, or of another format
    // than float metres or 16-bit millimetres.
    bool sample(const KitVector<Vec2>& keypoints, const Keyframe& keyframe);
    const KitVector<DepthPoint>& points() const { return m_Points; }

private:
    template<class Element>
    void sampleKeypoints(const KitVector<Vec2>& keypoints, const Keyframe& keyframe, const uint8_t* pixels,
                         int32_t width, int32_t height, int64_t stride, float ratio);
    template<class Element>
    bool estimatePoint(const uint8_t* pixels, int32_t width, int32_t height, int64_t stride, float fx0, float fy0,
                       bool smallWindow, float spreadLimit, float point[3], float normal[3]);
    Vec2 undistorted(float x, float y) const;

    KitVector<DepthPoint> m_Points;
    CameraCalibration m_Camera;
    CameraCalibration m_DepthCamera;
    KitVector<float> m_WindowPoints;  // x, y, z per point
    KitVector<float> m_DepthSamples;
    KitVector<float> m_Inliers;
    DepthPointSettings m_Settings;
};
}
