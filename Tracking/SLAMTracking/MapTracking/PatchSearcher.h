#pragma once
// Finds one snapshot map point in the current image at one pyramid level:
// the point projected with the predicted pose, an 8 x 8 template warped out
// of the chosen observation's keyframe pyramid (the level whose area ratio
// fits the warp), searched by NCC within a radius about the prediction. One
// searcher belongs to one tracker and thread.
#include <cstdint>

#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/Image/PatchNcc.h"
#include "Tracking/SLAMMap/MapPointSnapshot.h"
#include "Tracking/SLAMMapper/Hooks/MapperTask.h"

namespace VRIX
{
class PatchSearcher
{
public:
    // Outcome codes of a search.
    enum Outcome : int32_t
    {
        kOutsideImage = 0,
        kTemplateOutside = 1,
        kNoSourceView = 2,
        kNoWarp = 3,
        kNotFound = 4,
        kFound = 6,
        kBehindCamera = 7,
        kNoObservation = 11
    };

    explicit PatchSearcher(const SLAMConfiguration& configuration);

    void setCalibration(const CameraCalibration& calibration);
    const CameraCalibration& calibration() const { return m_Calibration; }

    // The point searched at level L (image: that level of the current
    // frame) from the observation of that keyframe; radius in level pixels
    // (1 to 5). position receives the level-0 pixel the search ended at
    // (the prediction unless found), offset the found minus the predicted
    // position and their distance, score the match score (-1 without a
    // search). Mode 3 warps through the lens, any other the pinhole plane.
    int32_t search(const float pose[12], const ImageBuffer& image, int32_t level, const MapPointSnapshot& point,
                   KeyframeHandle observation, int32_t radius, Vec2& position, float offset[3], int32_t& score,
                   int32_t mode);

    void resetStatistics();
    // Mean, smallest and largest template scale, and the share of searches
    // that found their point (each 0 without a search).
    void statistics(float out[4]) const;

private:
    CameraCalibration m_Calibration;
    NccSearchBuffer m_Buffer;
    NccPatch m_Template;
    const SLAMConfiguration* m_Configuration;
    uint64_t m_Searches = 0, m_Found = 0, m_Scales = 0;
    double m_ScaleSum = 0;
    float m_ScaleMin = 0, m_ScaleMax = 0;
};
}
