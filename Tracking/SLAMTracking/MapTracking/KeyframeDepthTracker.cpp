/*
 * Aligns the live depth image to the depth models of a few map keyframes, either here for
 * relocalisation or through costs lent to a caller's sum. A selection step ranks the keyframes
 * near a pose, picks a set whose points cover the view and places it in the active slots. Each
 * frame's depth is then wrapped into those slots, refined against, and let go. The wrapped pixels
 * stay the frame's, so the frame must outlive the span from setDepthImage to releaseDepthImage.
 * The camera calibration must be set before selecting, since coverage is counted through it.
 */
#include "Tracking/SLAMTracking/MapTracking/KeyframeDepthTracker.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Tracking/Geometry/DenseSolvers.h"
#include "Tracking/Geometry/PoseMath.h"
#include "Tracking/SLAMMap/MapSnapshot.h"
#include "Tracking/SLAMMapper/Hooks/MapperTask.h"
#include "Tracking/SLAMPackages/Hooks/WeightedSumCost.h"
#include "Tracking/SLAMTracking/MapTracking/MapPointTracker.h"

namespace VRIX
{
namespace
{
// a b for poses as 12 floats (b applied first), the rotation's rows made
// orthonormal.
void ComposeOrthonormal(const float a[12], const float b[12], float out[12])
{
    // Poses hold the rotation row by row in the first nine floats and the translation in the last
    // three. The result is written while both inputs are still being read, so out must be a
    // different array from a and b.
    for (int32_t r = 0; r < 3; ++r)
    {
        for (int32_t c = 0; c < 3; ++c)
            out[r * 3 + c] = a[r * 3] * b[c] + a[r * 3 + 1] * b[3 + c] + a[r * 3 + 2] * b[6 + c];
        out[9 + r] = a[r * 3] * b[9] + a[r * 3 + 1] * b[10] + a[r * 3 + 2] * b[11] + a[9 + r];
    }
    OrthonormalizeRotation(out);
}

// The keyframe's depth model: its ICP features, when it has any.
ICPFeatureSet* ModelOf(const SnapshotKeyframe& keyframe)
{
    // The cast yields null for feature sets of another type, and an empty set counts as no model.
    // The pointer is borrowed: the keyframe keeps the ownership.
    auto* model = dynamic_cast<ICPFeatureSet*>(keyframe.features.get());
    return model != nullptr && !model->features.empty() ? model : nullptr;
}

// The grid cell of a camera point through the camera (distortion applied),
// or -1 when it falls outside the grid.
int32_t CellOf(const CameraCalibration& camera, const float p[3])
{
    // Refuses points on or behind the camera plane, and a NaN depth, before the division by depth.
    if (!(p[2] > 0.0f))
        return -1;
    const Vec2 d = camera.distort(Vec2{p[0] / p[2], p[1] / p[2]});
    // The pixel is taken as a fraction of the image, so the cell does not depend on the
    // resolution. The floor matters at the low border: a pixel slightly left of the image gives -1
    // and is refused, where a plain cast would round it into column 0.
    const float u = std::floor(static_cast<float>(KeyframeDepthTracker::kGridColumns) *
                               (d.x * camera.focalX + camera.principalX) / camera.width);
    const float v = std::floor(static_cast<float>(KeyframeDepthTracker::kGridRows) *
                               (d.y * camera.focalY + camera.principalY) / camera.height);
    // Written so that NaN lands outside.
    if (!(u >= 0.0f && u < KeyframeDepthTracker::kGridColumns && v >= 0.0f && v < KeyframeDepthTracker::kGridRows))
        return -1;
    // Cells run row by row: column 2 of row 1 is kGridColumns + 2.
    return KeyframeDepthTracker::kGridColumns * static_cast<int32_t>(v) + static_cast<int32_t>(u);
}

// Active slots can be empty, when fewer keyframes were chosen than there are slots or a changed
// map offered none, so loops that use a slot's points ask this first.
bool HasModel(const KeyframeDepthICPCost& cost) { return cost.modelPoints && cost.pointCount() > 0; }
}

// Only the address of the settings is kept, so the block must outlive the tracker. A negative
// keyframe count becomes zero slots.
KeyframeDepthTracker::KeyframeDepthTracker(const KeyframeDepthSettings& settings) : m_Settings(&settings)
{
    m_Refiner.minIterations = 5;
    m_Refiner.maxIterations = 10;
    m_Refiner.convergenceThreshold = 1e-4f;
    resize(static_cast<uint64_t>(std::max(settings.keyframes, 0)));
}

void KeyframeDepthTracker::resize(uint64_t n)
{
    m_MaxKeyframes = n;
    // The views of the last frame's depth are let go before any cost is
    // copied: a copy would read their pixels.
    for (KeyframeDepthICPCost& cost : m_Active)
    {
        cost.depthImage.release();
        cost.depthImageMm.release();
    }
    m_Active.resize(n);
    m_Candidates.resize(n);
    m_Grids.resize(n);
    for (Grid& grid : m_Grids)
        std::fill(std::begin(grid.cells), std::end(grid.cells), 0);
    // Slots just added know neither the distance bound nor the camera, so both are written to
    // every slot; the camera only once a valid one has been set.
    for (KeyframeDepthICPCost& cost : m_Active)
    {
        cost.maxDistance = m_Settings->maxCorrespondenceDistance;
        if (m_Calibration.valid)
            cost.calibration = m_Calibration;
    }
}

void KeyframeDepthTracker::setCalibration(const CameraCalibration& calibration)
{
    // Two kinds of copy are kept: the tracker's own serves candidate grids and slots made later,
    // while each slot's may be rescaled by setDepthImage to the size of the depth image.
    m_Calibration.assign(calibration);
    for (KeyframeDepthICPCost& cost : m_Active)
        cost.calibration.assign(calibration);
}

bool KeyframeDepthTracker::hasModel() const
{
    for (const KeyframeDepthICPCost& cost : m_Active)
        if (HasModel(cost))
            return true;
    return false;
}

// motion takes the model's points into the viewing camera. Counts are added to what the grid
// holds, so the caller clears it first.
void KeyframeDepthTracker::countInto(Grid& grid, const ICPFeatureSet& model, const float motion[12]) const
{
    const float* R = motion;
    const float* t = motion + 9;
    for (const ICPFeatureSet::Feature& feature : model.features)
    {
        const float* X = feature.values;
        if (X[0] == 0.0f && X[1] == 0.0f && X[2] == 0.0f)
            continue;  // an absent point
        float p[3];
        for (int32_t r = 0; r < 3; ++r)
            p[r] = R[3 * r] * X[0] + R[3 * r + 1] * X[1] + R[3 * r + 2] * X[2] + t[r];
        const int32_t cell = CellOf(m_Calibration, p);
        if (cell >= 0)
            ++grid.cells[cell];
    }
}

void KeyframeDepthTracker::selectKeyframes(SLAMMapSnapshot& snapshot, const float pose[12])
{
    m_Timer.start(true);
    // Packs both numbers into one comparable value: map 5 of generation 2 gives 5 + 2 * 65536 =
    // 131077.
    const int32_t identity = static_cast<int32_t>(snapshot.mapId) | static_cast<int32_t>(snapshot.generation) << 16;
    const bool mapChanged =
        identity != m_MapId || snapshot.revision != m_MapStamps[0] || snapshot.gbaRevision != m_MapStamps[1];
    // The request stays set until a selection is really replaced. The stamps compared above are
    // also stored only then, so a changed map keeps being noticed on later calls while it offers
    // no candidate.
    if (mapChanged)
        m_Reselect = true;

    // Each keyframe with a model by the rigid motion from it to the pose:
    // the squared lengths of the motion's logarithm.
    m_Ranked.truncate(0);
    snapshot.keyframes.forEach([&](const SmartPtr<SnapshotKeyframe>& keyframe) {
        if (!keyframe || !keyframe->handle.valid() || ModelOf(*keyframe) == nullptr)
            return;
        float K[12], D[12];
        keyframe->pose.inverseMatrix(K);
        // K leads from the keyframe's camera to the world and pose from there to the current
        // camera, so D is the motion between the two cameras, near identity for a keyframe taken
        // from almost the same place.
        ComposeOrthonormal(pose, K, D);
        double rotation[9], translation[3], twist[6];
        for (int32_t i = 0; i < 9; ++i)
            rotation[i] = D[i];
        for (int32_t i = 0; i < 3; ++i)
            translation[i] = D[9 + i];
        RigidMotionLogD(rotation, translation, twist);
        // Rotation and translation are summed without weights: a pure turn of 0.2 radians and a
        // pure shift of 0.2 map units both give 0.04.
        double distance = 0.0;
        for (double v : twist)
            distance += v * v;
        if (!std::isfinite(distance))
            distance = 1e30;
        m_Ranked.pushBack({distance, keyframe->handle});
    });
    std::sort(m_Ranked.begin(), m_Ranked.end(), [](const Ranked& a, const Ranked& b) { return a.distance < b.distance; });
    const uint64_t n = std::min<uint64_t>(m_Ranked.size(), kMaxCandidates);
    m_Candidates.resize(n);
    m_Grids.resize(n);
    // set trails i whenever an entry is skipped, so candidates and grids stay packed and share one
    // index. Skipped entries are not made up for from keyframes ranked beyond the first n.
    uint64_t set = 0;
    for (uint64_t i = 0; i < n; ++i)
    {
        const Ranked& r = m_Ranked[i];
        if (!(r.distance < 1e10))
            continue;
        const SmartPtr<SnapshotKeyframe>& keyframe = snapshot.keyframes.find(r.handle);
        ICPFeatureSet* model = keyframe ? ModelOf(*keyframe) : nullptr;
        if (model == nullptr)
            continue;
        // A candidate keeps its model, the keyframe's camera-to-world pose
        // and its handle; its point work is made only once it is held.
        KeyframeDepthICPCost& candidate = m_Candidates[set];
        candidate.modelPoints = SmartPtr<ICPFeatureSet>(model);
        keyframe->pose.inverseMatrix(candidate.referencePose);
        candidate.handle = r.handle;
        Grid& grid = m_Grids[set];
        std::fill(std::begin(grid.cells), std::end(grid.cells), 0);
        float D[12];
        ComposeOrthonormal(pose, candidate.referencePose, D);
        countInto(grid, *model, D);
        ++set;
    }
    m_Candidates.resize(set);
    m_Grids.resize(set);

    // Greedy cover: the nearest first, then each time the candidate whose
    // points fall most into cells not yet covered (a covered cell counts
    // 0.3); one may be chosen twice.
    m_Chosen.truncate(0);
    std::fill(std::begin(m_Coverage.cells), std::end(m_Coverage.cells), 0);
    const uint64_t wanted = std::min<uint64_t>(set, m_MaxKeyframes);
    auto add = [&](uint32_t k) {
        m_Chosen.pushBack(k);
        for (int32_t c = 0; c < kGridCells; ++c)
            m_Coverage.cells[c] += m_Grids[k].cells[c];
    };
    if (wanted > 0)
        add(0);
    while (set >= 2 && m_Chosen.size() < wanted)
    {
        // Starting below zero lets a candidate win even when all scores are 0, so every pass adds
        // one and the loop ends. Index 0 is already in and is not scored again; on a tie the
        // nearer candidate stays.
        float best = -1.0f;
        uint32_t winner = 1;
        for (uint32_t k = 1; k < set; ++k)
        {
            float score = 0.0f;
            for (int32_t c = 0; c < kGridCells; ++c)
            {
                const int32_t count = m_Grids[k].cells[c];
                // For example, 10 points in covered cells and 4 in free ones score 3 + 4 = 7,
                // ahead of 6 points that all lie in free cells.
                if (count >= 1)
                    score += static_cast<float>(count) * (m_Coverage.cells[c] == 0 ? 1.0f : 0.3f);
            }
            if (score > best)
            {
                best = score;
                winner = k;
            }
        }
        add(winner);
    }
    int32_t sum = 0;
    for (int32_t count : m_Coverage.cells)
        sum += count;
    // Compared with the sum at the last replacement, not at the last call: after 500, a sum of 502
    // keeps the selection and 503 renews it. The margin stops a point or two crossing the border
    // from swapping keyframes.
    if (sum > m_LastCoverageSum + 2)
        m_Reselect = true;
    // Every keyframe with a model is a candidate, so a changed map that
    // offers none no longer holds those of the selection either: they go.
    const bool replace = m_Reselect && !m_Chosen.empty();
    if (replace || (mapChanged && m_Chosen.empty()))
        for (KeyframeDepthICPCost& cost : m_Active)
        {
            cost.depthImage.release();
            cost.depthImageMm.release();
            cost.setPoints(nullptr, kIdentityPose, false);
            cost.handle = KeyframeHandle();
        }
    if (replace)
    {
        m_MapId = identity;
        m_MapStamps[0] = snapshot.revision;
        m_MapStamps[1] = snapshot.gbaRevision;
        m_LastCoverageSum = sum;
        for (uint64_t i = 0; i < m_Chosen.size() && i < m_Active.size(); ++i)
        {
            const KeyframeDepthICPCost& from = m_Candidates[m_Chosen[i]];
            KeyframeDepthICPCost& to = m_Active[i];
            to.setPoints(from.modelPoints.get(), from.referencePose, true);
            to.handle = from.handle;
        }
        m_Reselect = false;
    }
    m_Timer.stop();
    m_SelectionSeconds = m_Timer.elapsedSeconds();
}

bool KeyframeDepthTracker::setDepthImage(const PointTrackingFrame& frame)
{
    if (!frame.hasDepth())
        return false;
    // When a frame carries both formats, the metre image is the one used.
    const bool metres = frame.depthMetres != nullptr;
    const KitSize size{frame.depthWidth, frame.depthHeight};
    bool any = false;
    for (KeyframeDepthICPCost& cost : m_Active)
    {
        if (!HasModel(cost))
            continue;
        // The slot's camera must match the depth image for projected points to land on the right
        // pixels, so it is rescaled whenever the sizes differ.
        if (cost.calibration.width != static_cast<float>(size.width) ||
            cost.calibration.height != static_cast<float>(size.height))
            ScaleCalibrationTo(cost.calibration, size.width, size.height);
        // The cost only reads the frame's pixels.
        if (metres)
        {
            // The last argument is the row length in bytes: 640 pixels take 2560 as floats and
            // 1280 as 16-bit millimetres. The other format's view is released so that a slot never
            // keeps one from an earlier frame.
            cost.depthImage.wrap(const_cast<float*>(frame.depthMetres), size, size.width * 4);
            cost.depthImageMm.release();
        }
        else
        {
            cost.depthImageMm.wrap(const_cast<uint16_t*>(frame.depthMillimetres), size, size.width * 2);
            cost.depthImage.release();
        }
        any = true;
    }
    return any;
}

void KeyframeDepthTracker::releaseDepthImage()
{
    for (KeyframeDepthICPCost& cost : m_Active)
    {
        cost.depthImage.release();
        cost.depthImageMm.release();
    }
}

// relocalise reads the counts back from the active slots after refining, so the slots must not be
// resized while a sum that was given them is in use.
void KeyframeDepthTracker::addCosts(WeightedSumCost& sum, float weight)
{
    for (KeyframeDepthICPCost& cost : m_Active)
        if (HasModel(cost))
            sum.add(cost, weight);
}

bool KeyframeDepthTracker::relocalise(const PointTrackingFrame& frame, const float start[12],
                                      DepthRelocalisationRecord& record)
{
    record = DepthRelocalisationRecord();
    record.selectionSeconds = m_SelectionSeconds;
    // Set before any return, so the next selectKeyframes may replace the keyframes after a failed
    // attempt as well, even if the coverage has not grown.
    m_Reselect = true;
    if (!setDepthImage(frame))
        return false;
    WeightedSumCost sum;
    addCosts(sum, kRelocalisationWeight);
    m_Timer.start(true);
    const bool refined = SE3GaussNewton::refine(m_Refiner, start, sum) != 0;
    m_Timer.stop();
    record.refinementSeconds = m_Timer.elapsedSeconds();
    if (!refined)
    {
        releaseDepthImage();
        return false;
    }
    for (const KeyframeDepthICPCost& cost : m_Active)
    {
        if (!cost.handle.valid())
            continue;
        record.modelPoints += cost.pointCount();
        record.projectedPoints += static_cast<uint64_t>(std::max(cost.projectedCount, 0));
        record.usedPoints += static_cast<uint64_t>(std::max(cost.accumulatedCount, 0));
    }
    // With no point or a single one the divisor is 1, which avoids dividing by zero.
    const float used = record.usedPoints < 2 ? 1.0f : static_cast<float>(record.usedPoints);
    record.rms = std::sqrt(m_Refiner.currentError / used);
    m_Timer.start(true);
    // Must follow the refinement: it needs the refined pose and the rejection marks on the slots'
    // points.
    record.coverage = coverageScore(m_Refiner.pose);
    m_Timer.stop();
    record.coverageSeconds = m_Timer.elapsedSeconds();
    record.conditioning = conditioning();
    // 300 used of 400 projected points give 0.75; no projected point at all gives 0.
    const float inliers = record.projectedPoints > 0
                              ? static_cast<float>(record.usedPoints) / static_cast<float>(record.projectedPoints)
                              : 0.0f;
    const KeyframeDepthSettings& s = *m_Settings;
    // Written so that a NaN fails every test.
    record.accepted = record.rms <= s.maxRms && record.conditioning <= s.maxConditioning &&
                      record.coverage >= s.minCoverage && inliers >= s.minInlierRatio;
    releaseDepthImage();
    return record.accepted;
}

float KeyframeDepthTracker::coverageScore(const float pose[12])
{
    // This grid is shared with selectKeyframes as working space. Both clear it before counting, so
    // nothing carries over between them.
    std::fill(std::begin(m_Coverage.cells), std::end(m_Coverage.cells), 0);
    const float* R = pose;
    const float* t = pose + 9;
    for (const KeyframeDepthICPCost& cost : m_Active)
    {
        if (!HasModel(cost))
            continue;
        for (const AlignedPoint& point : cost.pointStates)
        {
            if (point.rejected != 0)
                continue;
            const float* X = point.position;
            float p[3];
            for (int32_t r = 0; r < 3; ++r)
                p[r] = R[3 * r] * X[0] + R[3 * r + 1] * X[1] + R[3 * r + 2] * X[2] + t[r];
            const int32_t cell = CellOf(cost.calibration, p);
            if (cell >= 0)
                ++m_Coverage.cells[cell];
        }
    }
    int32_t sparse = 0;
    for (int32_t count : m_Coverage.cells)
        if (count < kPointsPerCell)
            ++sparse;
    // The share of cells holding at least kPointsPerCell accepted points: with a quarter of the
    // cells below that, the score is 0.75.
    return 1.0f - static_cast<float>(sparse) / static_cast<float>(kGridCells);
}

float KeyframeDepthTracker::conditioning() const
{
    double a[3][3] = {};
    bool any = false;
    for (const KeyframeDepthICPCost& cost : m_Active)
    {
        if (!HasModel(cost))
            continue;
        any = true;
        const float* H = cost.normalMatrixCopy;
        // Sums the leading 3 by 3 block of each slot's 6 by 6 normal matrix. Only entries on or
        // above the diagonal are read, so element (2, 1) comes from H[8], the place of (1, 2).
        for (int32_t i = 0; i < 3; ++i)
            for (int32_t j = 0; j < 3; ++j)
                a[i][j] += H[6 * std::min(i, j) + std::max(i, j)];  // the upper triangle, mirrored
    }
    if (!any)
        return 0.0f;
    double singular[3], v[3][3];
    JacobiSvd3(a, singular, v, 0);
    // The result compares the best and the worst constrained direction of that block: singular
    // values of 200 and 4 give 50.
    const double largest = std::max({singular[0], singular[1], singular[2]});
    const double smallest = std::min({singular[0], singular[1], singular[2]});
    return smallest > 0.0 ? static_cast<float>(largest / smallest) : 0.0f;
}

DepthTrackingTotals KeyframeDepthTracker::totals(const SE3GaussNewton& refinement) const
{
    DepthTrackingTotals t;
    for (const KeyframeDepthICPCost& cost : m_Active)
    {
        if (!HasModel(cost))
            continue;
        t.rows += static_cast<uint64_t>(std::max(cost.accumulatedCount, 0));
        t.modelPoints += cost.pointCount();
    }
    // The root of the whole error, with no division by the rows, unlike the rms in relocalise. A
    // NaN error fails the comparison and is reported as 0.
    t.error = t.rows > 0 && refinement.currentError > 0.0f ? std::sqrt(refinement.currentError) : 0.0f;
    return t;
}

void KeyframeDepthTracker::exportPoints(KitVector<ColouredPoint>& out) const
{
    if (m_Settings->exportDepth == 0)
        return;
    for (uint64_t slot = 0; slot < m_Active.size(); ++slot)
    {
        const KeyframeDepthICPCost& cost = m_Active[slot];
        if (!HasModel(cost))
            continue;
        // The first slot is drawn green, the second yellow and all later ones cyan.
        const float colour[3] = {slot == 0 ? 0.0f : slot == 1 ? 1.0f : 0.0f, 1.0f, slot <= 1 ? 0.0f : 1.0f};
        for (const AlignedPoint& point : cost.pointStates)
        {
            ColouredPoint p;
            std::memcpy(p.position, point.position, sizeof(p.position));
            std::memcpy(p.normal, point.normal, sizeof(p.normal));
            std::memcpy(p.colour, colour, sizeof(colour));
            // Rejected points are exported too, marked by the flag. Points are appended, so what
            // out already holds stays.
            p.flag = point.rejected != 0 ? 1 : 0;
            out.pushBack(p);
        }
    }
}
}
