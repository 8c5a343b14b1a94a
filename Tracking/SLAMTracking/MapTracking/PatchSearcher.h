#pragma once
// Finds one snapshot map point in the current image at one pyramid level:
// the point projected with the predicted pose, an 8 x 8 template warped out
// of the chosen observation's keyframe pyramid, searched by NCC within a
// radius about the prediction. The level-table form picks the keyframe
// level from the warp's area ratio; the plain form (mode 0) warps through
// the lens, picks the level nearest the warp's scale and keeps running
// statistics of that scale. Without a usable suggested sighting, the
// source is the sighting within 30 degrees of the current view whose depth
// ratio is nearest 1 (else the most frontal one). One searcher belongs to
// one tracker and thread.
#include <cstdint>

#include "Tracking/Base/KitVector.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/Image/PatchNcc.h"
#include "Tracking/SLAMMap/MapPointSnapshot.h"
#include "Tracking/SLAMMapper/Hooks/MapperTask.h"

namespace VRIX
{
class KeyframePyramid;
class MapPoint;
struct KeyframePose;
struct Observation;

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
        kNoViewPassed = 8,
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
    // search). Mode 0 is the plain form; in the level-table form mode 3
    // warps through the lens, any other the pinhole plane (by one-pixel
    // differences, in mode 2 by central half-pixel ones). Without a usable
    // sighting of that keyframe the source is chosen. cameraPoint, when
    // given, receives the point in the current camera.
    int32_t search(const float pose[12], const ImageBuffer& image, int32_t level, const MapPointSnapshot& point,
                   KeyframeHandle observation, int32_t radius, Vec2& position, float offset[3], int32_t& score,
                   int32_t mode, float cameraPoint[3] = nullptr);

    // A map point (not a snapshot's) searched from the sighting chosen for
    // the pose: mode 0 the plain form, else the level-table form with that
    // warp mode; score receives the match score (-1 without a search). The
    // level-table and window templates are warped through the point's
    // tangent plane: its normal from status 5 on, its view directions'
    // estimate at status 1 and 2 (mode 3 through the lens); a point of
    // another status, or without a unit normal, through the plane facing
    // the source keyframe.
    int32_t searchMapPoint(const float pose[12], const ImageBuffer& image, int32_t level, MapPoint& point,
                           int32_t radius, Vec2& position, int32_t& score, int32_t mode,
                           float cameraPoint[3] = nullptr);
    // The window form (the keyframe linker's): as the level-table form with
    // the pinhole warp and the plain form's border and texture. The
    // predicted offset o (level-0 pixels, taken to the level) and the
    // uncertainty m (2 x 2, row by row) describe a window about the
    // prediction, half-width max(least, |o.x m00|, |o.y m10|) and
    // half-height max(|o.y m11|, |o.x m01|, least), clamped to the image;
    // each pixel whose offset d gives e = (m00 d.x + m10 d.y, m01 d.x +
    // m11 d.y) with (e.x / o.x)^2 + (e.y / o.y)^2 at most 1 is scored
    // against the template, and the final search of one pixel starts at the
    // best of them (at the prediction when none scored: a zero offset
    // scans nothing).
    int32_t searchMapPointInWindow(const float pose[12], const ImageBuffer& image, int32_t level, MapPoint& point,
                                   const float predictedOffset[2], const float uncertainty[4],
                                   int32_t minimumHalfSize, Vec2& position, int32_t& score,
                                   float cameraPoint[3] = nullptr);

    // The sighting to take the template from for the pose (world to camera)
    // at level L: 0 with it, or 7 (behind the camera), 8 (no sighting passed
    // the filters) or 2 (no usable view).
    int32_t chooseSource(const float pose[12], int32_t level, const MapPointSnapshot& point,
                         const SnapshotObservation*& source);
    // The level-table form's keyframe level for an area ratio: the first
    // below min(levels - 1, 7) under 2 x 4^i, else that top one.
    static int32_t sourceLevelForArea(float area, int32_t levels);
    // The plain form's warp scales: least, largest, mean and variance (the
    // squared deviations over the count; all 0 without a sample).
    void scaleStatistics(float& minimum, float& maximum, float& mean, float& variance) const;

    void resetStatistics();
    // Mean, smallest and largest template scale, and the share of searches
    // that found their point (each 0 without a search).
    void statistics(float out[4]) const;

private:
    enum class Form
    {
        kLevelTable,
        kPlain,
        kWindow
    };
    struct Projection
    {
        float camera[3];
        Vec2 undistorted, distorted;
    };

    // The form's tests of the projection, in order: a refusal code, or -1
    // with the pixels (position gets the form's first value).
    int32_t project(const float pose[12], const float X[3], int32_t level, int32_t radius, Form form,
                    bool hasObservations, Projection& out, Vec2& position, float cameraPoint[3]) const;
    // The window form's scan: the predicted offset, its uncertainty and the
    // least half-size.
    struct Window
    {
        float offset[2];
        float uncertainty[4];
        int32_t minimumHalfSize;
    };

    // The template warped out of the source keyframe and searched. normal
    // (unit, world), when given, is the point's tangent plane the
    // level-table form warps through; without one that form takes the plane
    // facing the source keyframe.
    int32_t searchFrom(const float pose[12], const ImageBuffer& image, int32_t level, const float X[3],
                       const Projection& projected, const KeyframePose& keyframePose,
                       const CameraCalibration& keyframeCamera, const KeyframePyramid& pyramid,
                       const float observed[2], int32_t radius, Form form, int32_t mode, Vec2& position,
                       float offset[3], int32_t& score, const float* normal = nullptr,
                       const Window* window = nullptr);
    int32_t searchMap(const float pose[12], const ImageBuffer& image, int32_t level, MapPoint& point, int32_t radius,
                      Form form, int32_t mode, Vec2& position, float offset[3], int32_t& score, float cameraPoint[3],
                      const Window* window = nullptr);
    // The pixel of the window that matches the template best, or the
    // prediction when none scored.
    Point2I scanWindow(const ImageBuffer& image, Point2I predicted, int32_t level, const Window& window);

    CameraCalibration m_Calibration;
    KitVector<const SnapshotObservation*> m_Views;
    KitVector<const Observation*> m_MapViews;
    KitVector<float> m_Ratios;
    float m_PlainCount = 0, m_PlainMean = 0, m_PlainSquares = 0, m_PlainMin = 0, m_PlainMax = 0;
    uint64_t m_PlainSamples = 0;
    NccSearchBuffer m_Buffer;
    NccPatch m_Template;
    NccPatch m_Box;
    const SLAMConfiguration* m_Configuration;
    uint64_t m_Searches = 0, m_Found = 0, m_Scales = 0;
    double m_ScaleSum = 0;
    float m_ScaleMin = 0, m_ScaleMax = 0;
};
}
