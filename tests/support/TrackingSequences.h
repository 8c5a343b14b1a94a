#pragma once
// Camera sequences of a drawn planar target for the natural-feature
// tracker: the target as the tracker holds it (texture, about 500 keypoints
// from scored FAST-9 turned into features), ground-truth pose paths
// (translation, in-plane rotation, scale 0.5-2, tilt to 45 degrees, at most
// 8 pixels of corner motion a frame), occlusion of a third of the target,
// motion blur and noise, rendered as 640 x 480 grey pyramids; the first
// pose as the detector would hand it (off by up to 5 pixels) and the error
// of a pose as the four target corners' reprojection against the truth.
//
// Poses are the tracker's: target coordinates with the origin at the
// texture's centre pixel (the renderer's own frame is half a texel away,
// which the sequence corrects for).
#include <cstdint>
#include <memory>
#include <vector>

#include "tests/support/WarpedFrames.h"

namespace VRIX::NaturalFeatures
{
class TrackingTarget;
}

namespace orvex::test
{
struct DatasetTarget;

// A drawn texture with its target (1 unit wide, y up) and features.
struct SequenceTarget
{
    SequenceTarget();
    ~SequenceTarget();
    SequenceTarget(const SequenceTarget&) = delete;
    SequenceTarget& operator=(const SequenceTarget&) = delete;

    // width x height texels (multiples of 8), seeded; about `keypoints`
    // features.
    void build(uint32_t seed, int32_t width = 480, int32_t height = 360, int32_t keypoints = 500);
    // A weakly textured target (DrawWeakTexture): its few corners as
    // features and the edgels extracted from its texture.
    void buildWeak(uint32_t seed, int32_t width = 480, int32_t height = 360);
    // (x, y, 0) of corner i in target units: top-left, top-right,
    // bottom-right, bottom-left.
    void corner(int32_t i, float out[3]) const;

    std::vector<uint8_t> texture;
    int32_t width = 0, height = 0;
    float size[2] = {0, 0};
    std::unique_ptr<VRIX::NaturalFeatures::TrackingTarget> target;
};

// A data set's image target "t" with `drawn`'s texture (built from `seed`)
// and up to 1000 keypoints, for runs that load the target from a file.
DatasetTarget SequenceDatasetTarget(const SequenceTarget& drawn, uint32_t seed);

// A finger held over a rectangle of the target (left, top, right, bottom
// in target units, y up) from a frame for a number of frames: a shaded bar
// up from the bottom of the image with a round tip over the rectangle,
// covering its projection and `margin` pixels around it.
struct FingerOccluder
{
    float rectangle[4] = {0, 0, 0, 0};
    int32_t firstFrame = 0;
    int32_t frames = 0;  // 0: no finger
    float margin = 12.0f;
    bool covers(int32_t frame) const { return frame >= firstFrame && frame < firstFrame + frames; }
};

// One frame of the target under a tracker pose, as a 4-level pyramid; with
// a finger, the finger over it.
void RenderTarget(const SequenceTarget& target, const WarpPose& pose, const WarpCamera& camera,
                  const WarpOptions& options, WarpPyramid& out, int32_t blur = 0,
                  const FingerOccluder* finger = nullptr);

enum class SequenceKind
{
    Easy,      // smooth motion through scale, rotation and tilt
    Occluded,  // the same path with a third of the target covered
    Jump,      // the easy path, then one frame far past the search range
    Covered,   // the easy path, held still while the target is covered
};

struct SequenceOptions
{
    SequenceKind kind = SequenceKind::Easy;
    int32_t frames = 60;
    float span = 1.0f;       // the share of the path followed (from its start)
    int32_t blur = 0;        // horizontal motion blur length in pixels (at most 5)
    int32_t noise = 3;       // +- grey levels
    bool clutter = true;     // a drawn background, else flat grey
    int32_t jumpFrame = 20;  // Jump: the first frame after the jump
    float jumpPixels = 60;   // Jump: how far the target moves at once
    uint32_t seed = 1;
    int32_t coveredFrame = 20;   // Covered: the first covered frame
    int32_t coveredFrames = 15;  // Covered: how many frames the target is covered
    int32_t uniformFrame = -1;   // a lens-covered frame: one grey, no noise
    FingerOccluder finger;       // drawn in the frames it covers
    WarpCamera camera;           // the lens the frames are drawn with
};

class TrackingSequence
{
public:
    TrackingSequence(const SequenceTarget& target, const SequenceOptions& options);

    int32_t frameCount() const { return static_cast<int32_t>(m_Truth.size()); }
    const WarpCamera& camera() const { return m_Camera; }
    const WarpPose& truth(int32_t frame) const { return m_Truth[static_cast<size_t>(frame)]; }
    // Frame i as a 4-level grey pyramid.
    void render(int32_t frame, WarpPyramid& out) const;
    // The first true pose moved by about 5 pixels, as the detector hands it.
    WarpPose detectorPose() const;
    // Mean distance (pixels) of the four corners under the pose from their
    // true image positions in the frame.
    float cornerError(const float pose[12], int32_t frame) const;
    // The image position (pixels) of a target point under a pose.
    void project(const float pose[12], const float point[3], float out[2]) const;

private:
    const SequenceTarget& m_Target;
    SequenceOptions m_Options;
    WarpCamera m_Camera;
    std::vector<WarpPose> m_Truth;
};
}
