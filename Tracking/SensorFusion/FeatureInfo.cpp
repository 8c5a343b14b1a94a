// What the filter publishes of its 3D features at the end of a frame: one
// list for the state's features, one for the tracks not yet in it, both in
// the output frame (the external reference's while one is set), and the
// "FEATINFO" trace line.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "Tracking/SensorFusion/SensorFusionCore.h"

namespace VRIX::SensorFusion
{
namespace
{
// The output frame: rotation R_g and origin p_ref of the reference, or the
// identity at the spatial origin.
struct OutputFrame
{
    double rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    double origin[3] = {0, 0, 0};

    // Computes the transposed rotation times (p - origin): each output component uses one column
    // of the row-major matrix. With the default identity and zero origin the point only changes to
    // float.
    void position(const double p[3], float out[3]) const
    {
        const double d[3] = {p[0] - origin[0], p[1] - origin[1], p[2] - origin[2]};
        for (int r = 0; r < 3; ++r)
            out[r] = static_cast<float>(rotation[r] * d[0] + rotation[3 + r] * d[1] + rotation[6 + r] * d[2]);
    }
    // The same transposed rotation, but no origin is subtracted, since a normal has no position.
    void direction(const float n[3], float out[3]) const
    {
        for (int r = 0; r < 3; ++r)
            out[r] = static_cast<float>(rotation[r] * n[0] + rotation[3 + r] * n[1] + rotation[6 + r] * n[2]);
    }
};

OutputFrame OutputFrameOf(const SensorFusionCore& core)
{
    // Without an external reference the defaults stand, so positions and normals pass through
    // unrotated.
    OutputFrame frame;
    if (core.externalReference)
    {
        float alignment[12];
        core.computeReferenceAlignment(core.externalPose, frame.origin, frame.rotation, alignment);
    }
    return frame;
}

FeatureInfoEntry EmptyEntry()
{
    // The template for a feature with nothing to show: zeros, with -1 as identifier and deviation,
    // so a reader can tell an unknown deviation from a perfect one.
    FeatureInfoEntry entry;
    std::memset(&entry, 0, sizeof entry);
    entry.identifier = -1;
    entry.depthDeviation = -1.0;
    entry.inside = false;
    return entry;
}

// Whether a normalised point's pixel lies in the image, its borders
// included.
bool InImage(const CameraCalibration& camera, double u, double v)
{
    // Applies focal length and principal point without lens distortion, so the test is on the
    // undistorted pixel.
    const float x = static_cast<float>(u) * camera.focalX + camera.principalX;
    const float y = static_cast<float>(v) * camera.focalY + camera.principalY;
    return x >= 0.0f && x <= camera.width && y >= 0.0f && y <= camera.height;
}

float DepthOf(const CameraPose& pose, const double p[3])
{
    // Third row of the pose times the point plus the third translation component, which is the
    // point's z in the camera.
    const float* R = pose.rotation;
    return static_cast<float>(static_cast<double>(R[6]) * p[0] + static_cast<double>(R[7]) * p[1] +
                              static_cast<double>(R[8]) * p[2] + pose.translation[2]);
}
}

void SensorFusionCore::publishStateFeatureInfo()
{
    const int32_t T = std::max(0, std::min(predictedFeatureCount, kMaxFeatureSlots));
    stateFeatureInfo.truncate(0);
    stateFeatureInfo.reserve(static_cast<uint64_t>(T));
    const OutputFrame frame = OutputFrameOf(*this);
    TraceLine line(trace, 1, traceLevel(), TraceLine::kWholeCapacity);
    line.piece("SFLOG: %lld, FEATINFO", static_cast<long long>(filterTime));
    // Each measured feature's depth variance from this frame's camera
    // update; without one the deviation stays unknown.
    const bool variances = stateInitialised && visionPresent && T >= 1 && depthVarianceFrame == cameraFrameCounter;
    // Looks the feature up by identifier, not by slot, because the variance lists hold measured
    // features in their own order. The absolute value keeps a slightly negative variance from
    // turning into NaN.
    auto deviationOf = [&](int32_t identifier) {
        if (variances)
            for (uint64_t i = 0; i < depthVarianceIdentifiers.size() && i < measuredDepthVariances.size(); ++i)
                if (depthVarianceIdentifiers[i] == identifier)
                    return std::sqrt(std::fabs(measuredDepthVariances[i]));
        return -1.0;
    };
    for (int32_t j = 0; j < T; ++j)
    {
        FeatureInfoEntry entry = EmptyEntry();
        // Both arrays must hold the slot's full pair and triple: slot 4 needs more than 9 point
        // values and more than 14 position values.
        const bool predicted = 2 * j + 1 < predictedPoints.count && 3 * j + 2 < predictedPositions.count;
        if (predicted && InImage(camera, predictedPoints[2 * j], predictedPoints[2 * j + 1]))
        {
            const FeatureSlot& slot = featureSlots[j];
            const double* p = predictedPositions.items + 3 * j;
            entry.pixel[0] = slot.measuredPixel.x;
            entry.pixel[1] = slot.measuredPixel.y;
            // Here values takes the predicted normalised image point; publishTrackInfo stores the
            // three point coordinates in the same field.
            entry.values[0] = predictedPoints[2 * j];
            entry.values[1] = predictedPoints[2 * j + 1];
            entry.depth = DepthOf(worldToCamera, p);
            frame.direction(slot.normal, entry.normal);
            frame.position(p, entry.position);
            entry.detectorValue = slot.detectorScore;
            entry.depthDeviation = deviationOf(slot.identifier);
            entry.identifier = slot.identifier;
            entry.inside = true;
            // The trace prints p as the state holds it, before frame.position is applied, so it
            // can differ from the published position.
            line.piece("%d, %.6f, %.6f, %.6f, %.6f, ", slot.identifier, p[0], p[1], p[2],
                       static_cast<double>(entry.depth));
        }
        // Pushed even when the feature is not visible, so entry j belongs to slot j.
        stateFeatureInfo.pushBack(entry);
    }
}

void SensorFusionCore::publishTrackInfo()
{
    trackInfo.truncate(0);
    trackInfo.reserve(activeTracks.size());
    const OutputFrame frame = OutputFrameOf(*this);
    for (const FeatureTrack* track : activeTracks)
    {
        FeatureInfoEntry entry = EmptyEntry();
        // A negative pixel coordinate counts as not measured. Such a track still gets an empty
        // entry, which keeps the list parallel to activeTracks.
        const bool measured = track->measuredPixel.x >= 0.0f && track->measuredPixel.y >= 0.0f;
        if (measured && InImage(camera, track->measuredPoint.x, track->measuredPoint.y))
        {
            const double p[3] = {track->point[0], track->point[1], track->point[2]};
            entry.pixel[0] = track->measuredPixel.x;
            entry.pixel[1] = track->measuredPixel.y;
            // Copies three doubles, so values must have room for them.
            std::memcpy(entry.values, p, sizeof p);
            entry.depth = DepthOf(worldToCamera, p);
            frame.direction(track->normal, entry.normal);
            frame.position(p, entry.position);
            entry.depthDeviation = std::sqrt(std::fabs(static_cast<double>(track->depthVariance)));
            entry.identifier = track->identifier;
            entry.inside = true;
        }
        trackInfo.pushBack(entry);
    }
}
}
