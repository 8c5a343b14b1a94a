#pragma once
// The camera of a SLAM node as its IVisionTracker adapter sets it from the
// driving tracker's thread (source name, calibration given or read from the
// graph, requested size), kept under the setup's own lock, a leaf, and
// taken by the node's worker between frames, so a frame in progress keeps
// the camera it started with.
#include <atomic>
#include <cstdint>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/Graph/KitType.h"
#include "Tracking/Graph/VisionInput.h"

namespace VRIX
{
class CameraFrameData;
class NodeGraph;

class CameraSetup
{
public:
    // The calibration given (null: the camera's, read from the graph's
    // store outside the lock), the requested size cleared; false, nothing
    // changed, when none can be had or it does not fit.
    bool updateCalibration(const CameraCalibration* calibration, NodeGraph* graph);
    // A size whose ratio to the calibration's is not 1 or 2 per side is
    // refused and the one before stays.
    bool setImageSize(int32_t width, int32_t height);
    void setCameraName(const KitString& name);
    KitString cameraName() const;
    // The one grey format of the working size; false before a calibration.
    bool getImageFormats(KitVector<ImageFormatRecord>& out) const;

    // What the worker works from, copied when the setup changed since the
    // last take (false, nothing written, when it did not).
    struct Taken
    {
        KitString sourceName;
        CameraCalibration calibration;  // as received
        int32_t size[2] = {0, 0};
        bool calibrated = false;
    };
    bool take(Taken& out);

private:
    mutable KitMutex m_Lock;  // a leaf
    KitString m_SourceName;
    CalibrationInput m_Calibration;
    // Raised under the lock; read without it first, so a frame whose setup
    // did not change takes no lock.
    std::atomic<uint64_t> m_Revision{0};
    uint64_t m_Taken = 0;  // the taker's
};

// The camera a SLAM node's worker works with: what it took of the setup,
// the calibration fitted to the requested size, and the frame data
// configured for it (a pyramid of 4 levels, 5 above 800 pixels, and the
// small image near 1200 pixels).
struct CameraInUse
{
    KitString sourceName;
    CameraCalibration input;
    CameraCalibration working;
    int32_t requestedSize[2] = {0, 0};
    int32_t pyramidLevels = 4;
    bool applied = false;

    // The setup's changes since the last take, applied; false when there
    // were none, there is no calibration yet or it was refused.
    template<class Give>
    bool adopt(CameraSetup& setup, CameraFrameData& frame, Give give)
    {
        CameraSetup::Taken taken;
        if (!setup.take(taken))
            return false;
        sourceName = taken.sourceName;
        if (!taken.calibrated)
            return false;
        input = taken.calibration;
        requestedSize[0] = taken.size[0];
        requestedSize[1] = taken.size[1];
        return apply(frame, give);
    }
    // give hands the working calibration to the node's core and answers
    // whether it took it.
    template<class Give>
    bool apply(CameraFrameData& frame, Give give)
    {
        if (!fit(frame))
            return false;
        applied = give(working);
        return applied;
    }

private:
    bool fit(CameraFrameData& frame);
};
}
