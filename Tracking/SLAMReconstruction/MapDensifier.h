#pragma once
// New map points between a map's keyframes: for a reference keyframe the
// other keyframes are ranked as partners, corners of the reference image
// are searched along their epipolar lines in the best partner (one depth
// hypothesis per distinct patch match), every hypothesis is checked by
// patch matching in the further partners, and a corner whose one clear best
// hypothesis is seen well and from a wide enough angle becomes a point,
// refined by a weighted intersection of its rays.
//
// Runs on the mapper back end's thread, on a map it holds under its map
// access lock. The cancel flag is the one state another thread touches: an
// atomic raised by `cancel` and read (and cleared) between candidates.
#include <atomic>
#include <cstdint>
#include <memory>

#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/Image/PatchNcc.h"
#include "Tracking/SLAMMap/Hooks/MapHandles.h"
#include "Tracking/SLAMMap/Hooks/SlotTable.h"
#include "Tracking/SLAMReconstruction/MapDensifierRecords.h"
#include "Tracking/SLAMMapper/Hooks/MapperTask.h"

namespace VRIX
{
class Keyframe;
class KeyframeCornerDetector;
class SLAMMap;
class SLAMMapStore;

// One sighting of a hypothesis or a new point: the keyframe, the matched
// pixel (level 0), its patch score (NCC x 128), the keyframe's weight and
// the angle value (radians) the parallax test reads.
struct DensifierObservation
{
    Keyframe* keyframe = nullptr;  // held by the ranked list while densifying
    KeyframeHandle handle;
    float pixel[2] = {0, 0};
    float score = 0;
    float weight = 0;
    float angle = 0;
};

// A depth hypothesis of a candidate; its first observation is always the
// reference keyframe at the candidate's pixel with score 0 and weight 1.
struct DensifierHypothesis
{
    float point[3] = {0, 0, 0};
    float quality = 0;
    KitVector<DensifierObservation> observations;
};

// What densify makes: a refined world point, its triangulation quality
// and its observations (the reference first).
struct DensifiedPoint
{
    float point[3] = {0, 0, 0};
    float quality = 0;
    KitVector<DensifierObservation> observations;
};

class MapDensifier
{
public:
    // Patch-score refusals: no warp, a degenerate warp, a patch leaving the
    // reference level's image.
    static constexpr int32_t kNoWarp = -1;
    static constexpr int32_t kDegenerateWarp = -2;
    static constexpr int32_t kPatchOutside = -3;
    static constexpr int32_t kSearchRadius = 3;

    // store: not owned (may be null); settings: the configuration's, read
    // for every run (it outlives the densifier).
    MapDensifier(SLAMMapStore* store, const SLAMConfiguration& configuration);
    ~MapDensifier();
    MapDensifier(const MapDensifier&) = delete;
    MapDensifier& operator=(const MapDensifier&) = delete;

    // A whole copy of the map's camera model, used by the next runs.
    void setCalibration(const CameraCalibration& calibration) { m_Calibration.assign(calibration); }
    const CameraCalibration& calibration() const { return m_Calibration; }
    SLAMMapStore* store() const { return m_Store; }

    // The reference, then the wanted - 1 best other keyframes of the map by
    // the weighted distance, overlap and depth scores (decreasing); false
    // (out emptied) when the map's keyframes are fewer than wanted or the
    // reference is not one of them.
    bool selectKeyframes(SLAMMap& map, KeyframeHandle reference, int32_t wanted, KitVector<SmartPtr<Keyframe>>& out);
    // The candidate count, ~k (negative) when cancelled after k candidates
    // (points found before it stay in out), 0 for fewer than two keyframes.
    // cap > 0 limits the candidates tried.
    int32_t densify(const KitVector<SmartPtr<Keyframe>>& ranked, SLAMMap& map, KitVector<DensifiedPoint>& out,
                    int32_t cap);

    // From any thread: the next candidate boundary ends the run.
    void cancel() { m_Cancel.store(1, std::memory_order_release); }
    bool cancelRaised() const { return m_Cancel.load(std::memory_order_acquire) != 0; }

    // The patch of the reference keyframe a at its pixel, warped into b's
    // view of X and searched about pixel in b's level-0 image within 3
    // pixels: the NCC score x 128 (the matcher's -127 / -129 pass through)
    // with the matched position, or kNoWarp, kDegenerateWarp, kPatchOutside.
    int32_t patchScore(const float X[3], const Keyframe& a, const float referencePixel[2], const Keyframe& b,
                       const float pixel[2], float matched[2]);
    // Patch scores computed since construction (any thread may read it).
    uint64_t patchScoreCount() const { return m_PatchScores.load(std::memory_order_relaxed); }

private:
    // The candidates of the reference image into m_Candidates.
    void detectCandidates(const Keyframe& reference);
    void searchEpipolar(const Keyframe& k0, const Keyframe& k1, const float candidate[2], const float F[9],
                        float weight1);
    void verifyIn(const Keyframe& k0, Keyframe& ki, const float candidate[2], float weight);
    // The chosen hypothesis's index, or -1 (none kept, or ambiguous).
    int32_t chooseHypothesis();
    bool refine(DensifiedPoint& point) const;
    void undistortPixel(const float pixel[2], float out[2]) const;

    CameraCalibration m_Calibration;
    SLAMMapStore* m_Store;
    const SLAMConfiguration* m_Configuration;
    const DensifierSettings* m_Settings;
    std::unique_ptr<KeyframeCornerDetector> m_Detector;
    std::atomic<uint8_t> m_Cancel{0};
    // Kept across runs.
    KitVector<Vec2> m_Candidates;
    KitVector<DensifierHypothesis> m_Hypotheses;
    KitVector<ProfilePeak> m_Summaries;  // one per supported hypothesis, value = support
    KitVector<ProfilePeak> m_Peaks;
    NccSearchBuffer m_Buffer;
    NccPatch m_Patch;
    std::atomic<uint64_t> m_PatchScores{0};
};
}
