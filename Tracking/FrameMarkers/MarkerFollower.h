#pragma once
#include <cstdint>

#include "Tracking/FrameMarkers/Feature.h"
#include "Tracking/FrameMarkers/PatternImage.h"

// Marker following: last frame's markers re-found without decoding, by
// matching this frame's fiducials corner to corner, or, for a marker partly
// covered, by searching the binary image along its old sides for the
// border's edge and crossing the lines fitted to each side. Where the new
// quadrilateral's code can be read (an id marker whose id stage is
// registered), it is read with that stage's settings: another id there
// drops the follow, so that the marker that took the place is found as
// itself; an unreadable code (a covered marker) does not.
//
// And what the follower shares with the id stages: a quadrilateral's four
// integer corners refined with one threshold, or each with the threshold
// image's value at it. A corner that cannot be refined keeps its position;
// the result is the last corner's.
namespace VRIX
{
class SharedImage;
}

namespace VRIX::FrameMarkers
{
class ConversionHelper;

bool refineCornersConstant(const int32_t corners[4][2], float refined[4][2], const SharedImage& image,
                           ConversionHelper* helper, int32_t threshold);
bool refineCornersLocal(const int32_t corners[4][2], float refined[4][2], const SharedImage& image,
                        ConversionHelper* helper, const SharedImage& thresholds);

class Marker;

class MarkerFollowerRect final : public MarkerFollower
{
public:
    const char* typeName() const override { return "MarkerFollowerRect"; }
    bool isOfType(const char* name) const override;
    bool init() override
    {
        m_Initialised = true;
        return true;
    }
    void setBorderRatio(float ratio) { m_BorderRatio = ratio; }
    int32_t getMarkerKind() const { return m_MarkerKind; }
    void setMeanThreshold(int32_t threshold) override { m_MeanThreshold = threshold; }
    void setSearchRadius(int32_t radius) { m_SearchRadius = radius; }
    void follow(FiducialDetector* fiducials, const SharedImage* image, Camera* camera,
                TargetManager* targets) override;
    void followOcclusionResistant(FiducialDetector* fiducials, const SharedImage* image, Camera* camera,
                                  TargetManager* targets, const SharedImage* binaryImage) override;
    // Whether the fiducial lies on the marker's corners, and the fiducial
    // corner that is the marker's first.
    bool matchFiducial(const Fiducial& fiducial, const Marker& marker, int32_t& rotation) const;

    int32_t searchRadius() const { return m_SearchRadius; }
    int32_t meanThreshold() const { return m_MeanThreshold; }
    float borderRatio() const { return m_BorderRatio; }

    // Whether the quadrilateral at the image corners (clockwise, the
    // marker's first corner first) reads as an id marker of another id.
    bool showsAnotherId(const Marker& marker, const float corners[4][2], const SharedImage& image);

private:
    // The fiducial's corners refined on the image (not yet undistorted).
    void refineFiducialCorners(const Fiducial& fiducial, int32_t rotation, const SharedImage& image,
                               float refined[4][2]);
    void updateMarkerFromRefined(const Fiducial& fiducial, Marker& marker, const float refined[4][2],
                                 Camera& camera);

    int32_t m_SearchRadius = 10;
    int32_t m_MeanThreshold = 100;
    float m_BorderRatio = 0.06521739f;
    int32_t m_MarkerKind = 2;
    // The code's samples, kept: following allocates nothing per frame.
    PatternImage m_Pattern{6, 6};
};
}
