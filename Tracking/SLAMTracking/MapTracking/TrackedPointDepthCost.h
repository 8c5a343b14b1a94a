#pragma once
// The depth of a level's tracked map points as a pose cost: each point's
// depth read from a metric depth image at the pixel where it was found,
// against its depth in the camera. Its residuals are Tukey-weighted on a
// scale from their median, so a depth edge or a moved point weighs little.
#include <cstdint>

#include "Tracking/Base/KitVector.h"
#include "Tracking/SLAMTracking/FrontEnd/SLAMTrackingResult.h"
#include "Tracking/SLAMPackages/Hooks/SE3GaussNewton.h"

namespace VRIX
{
struct PointTrackingFrame;

class TrackedPointDepthCost : public PoseCost
{
public:
    // The farthest depth (metres) a sample takes: the trackers' far plane.
    static constexpr float kFarthestDepth = 1.0e6f;

    struct Sample
    {
        float world[3];
        float depth;      // metres, measured
        float camera[3];  // written by error
    };

    // The samples of the measurements found at level-0 pixels of an image of
    // imageWidth x imageHeight: the depth pixel nearest each (scaled to the
    // depth image) when inside it and positive and not beyond
    // kFarthestDepth, for points with a finite position. False without a
    // metric (float) depth image; true otherwise, also with no sample.
    bool fill(const PointTrackingFrame& frame, const KitVector<PointMeasurement>& measurements, float imageWidth,
              float imageHeight);

    // The summed squared depth residuals, Tukey-weighted when robust.
    float error(const float pose[12], bool robust) override;
    void accumulate(const float pose[12], float normalMatrix[36], float gradient[6]) override;

    const KitVector<Sample>& samples() const { return m_Samples; }

private:
    KitVector<Sample> m_Samples;
    KitVector<float> m_Residuals;
    KitVector<float> m_Weights;
    KitVector<float> m_Scratch;
};
}
