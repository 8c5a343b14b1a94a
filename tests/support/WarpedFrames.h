#pragma once
// Camera frames of drawn targets seen from known poses, for the detection
// engine: planar targets warped by the homography of a pose and
// calibration (bilinear, over a cluttered background, with noise, optional
// blur and occlusion), as grey pyramids and as NV12; the targets' detector
// features from the extractor; and a textured box seen from any pose, with
// 3D features carrying normals and view indices.
//
// Target coordinates are the extractor's: the larger side of a texture spans
// 1 unit, y points up. A pose maps target to camera coordinates (rotation
// rows, then translation); the camera looks along +z with y down.
#include <cstdint>
#include <vector>

#include "Tracking/Image/Core/ImageBuffer.h"
#include "Tracking/ImageTargets/DetectorFeature.h"

namespace VRIX
{
class DetectionKeypointExtractor;
struct CameraCalibration;
}

namespace orvex::test
{
struct WarpCamera
{
    int32_t width = 640, height = 480;
    float fx = 500.0f, fy = 500.0f, cx = 320.0f, cy = 240.0f;
    // A calibration of this camera without distortion.
    void fill(VRIX::CameraCalibration& calibration) const;
};

struct WarpPose
{
    float m[12];
};
// The camera in front of the target (its +z side), the target turned in its
// plane by inPlane degrees, tilted by tilt degrees about its x axis, at
// distance along the optical axis with the target centre offset (units).
WarpPose TargetPose(float inPlaneDegrees, float tiltDegrees, float distance, float offsetX = 0.0f,
                    float offsetY = 0.0f);
// Rotation in degrees and translation distance relative to |t| between poses.
void ComparePoses(const float a[12], const float b[12], float& degrees, float& relativeDistance);

struct WarpOptions
{
    int32_t noise = 3;           // +- grey levels
    bool blur = false;           // 3 x 3 box blur
    float occlusion = 0.0f;      // fraction of the frame's width covered by a grey band from the left
    bool clutter = true;         // a drawn background, else flat grey
    uint32_t seed = 1;
};

struct PlacedTarget
{
    const std::vector<uint8_t>* texture;
    int32_t width, height;
    WarpPose pose;
};

struct GreyFrame
{
    int32_t width = 0, height = 0;
    std::vector<uint8_t> pixels;
};
GreyFrame RenderTargets(const std::vector<PlacedTarget>& targets, const WarpCamera& camera, const WarpOptions& options);

// A pyramid: level 0 the frame, each further level half the one before.
struct WarpPyramid
{
    VRIX::ImageBuffer levels[4];
    const VRIX::ImageBuffer* pointers[4] = {};
    int32_t count = 0;
};
void MakePyramid(const GreyFrame& frame, int32_t levelCount, WarpPyramid& out);
// NV12: the grey plane as Y, then interleaved neutral chroma.
std::vector<uint8_t> ToNV12(const GreyFrame& frame);

// The detector features of a drawn texture (planar: z = 0, view 0).
std::vector<VRIX::DetectorFeature> PlanarTargetFeatures(VRIX::DetectionKeypointExtractor& extractor,
                                                        const std::vector<uint8_t>& texture, int32_t width,
                                                        int32_t height, int32_t maxCount = 500);

// A box centred on the origin, each face its own drawn texture; view f is
// what the camera sees of face f, and features carry the face's outward
// normal.
struct TexturedBox
{
    float half[3] = {0.5f, 0.375f, 0.3f};
    struct Face
    {
        float centre[3], u[3], v[3], normal[3];
        float halfU, halfV;
        int32_t width, height;
        std::vector<uint8_t> texture;
    };
    Face faces[6];
    std::vector<VRIX::DetectorFeature> features;

    // Textures of 320 pixels a unit (drawn size at distance 1.56), seeded;
    // features from the extractor.
    void build(VRIX::DetectionKeypointExtractor& extractor, uint32_t seed, int32_t perFace = 300);
    GreyFrame render(const WarpPose& pose, const WarpCamera& camera, const WarpOptions& options) const;
};
// A pose looking at the box's centre from the direction (azimuth about y,
// elevation), at the distance, turned about the optical axis by roll.
WarpPose LookAtOrigin(float azimuthDegrees, float elevationDegrees, float distance, float rollDegrees = 0.0f);
}
