/*
 * Grows a small map from two views: start makes a feature at depth 1 from each corner clear of the
 * frame's border, and track finds the features again in each later frame, refines pose and depths,
 * tries to initialise and rescales the result. Points live in the reference camera's frame, and
 * rotation and translation take them into the current camera. Features move between
 * currentFeatures and lostFeatures through a merged work list, so both lists are rebuilt on every
 * pass. setCalibration has to come before start, which needs the focal length and principal point.
 * Without a reference frame track only empties the lists and returns false, and a lost track
 * resets everything, so start must run again.
 */
#include "Tracking/SLAMTracking/Initialisation/SLAMInitializer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Tracking/SLAMTracking/FrameTrackers/SmallImageTracker.h"

namespace VRIX
{
namespace
{
// Poses are twelve values: the rotation row by row in 0 to 8, the translation in 9 to 11. A point
// X goes to R X + t.
const float kInitializerIdentity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};

void InitializerCopyPose(const float from[12], float to[12])
{
    for (int i = 0; i < 12; ++i)
        to[i] = from[i];
}

// Takes the parameters by value, so the fields not written here keep the estimator's own defaults.
// The inlier threshold is left out because it depends on the focal length; setCalibration fills it
// in.
TwoViewEstimatorParameters InitializerEstimatorValues(TwoViewEstimatorParameters p, const InitializerSettings& s,
                                           bool homography)
{
    if (homography)
    {
        p.confidence = s.homographyConfidence;
        p.outlierRatio = s.homographyOutlierRatio;
    }
    else
        p.indexCheck = s.essentialIndexCheck;
    p.minIterations = s.estimatorMinIterations;
    p.maxIterations = s.estimatorMaxIterations;
    return p;
}

// The point is the normalised position at depth 1, so it projects exactly onto its reference pixel
// whatever its true depth. The smallest cosine starts at 1, meaning no parallax: refinement moves
// a depth only when the new cosine is below the smallest so far, so any measurable angle passes
// that test the first time.
InitializerFeature NewInitializerFeature(Vec2 pixel, Vec2 normalized, uint64_t keypoint)
{
    InitializerFeature f = {};
    f.current = f.projected = f.reference = pixel;
    f.currentNormalized = f.referenceNormalized = normalized;
    f.point[0] = normalized.x;
    f.point[1] = normalized.y;
    f.point[2] = 1.0f;
    f.smallestParallaxCosine = 1.0f;
    f.keypointIndex = keypoint;
    return f;
}
}

InitializerCellGrid::InitializerCellGrid()
{
    points.reserve(2048);
    matchedPoints.reserve(2048);
    pointCells.reserve(2048);
}

// The scales turn pixels into an 8 by 6 grid: at a width of 640 the factor is 0.0125, so x = 639
// gives 7.99 and column 7. An empty frame gets a scale of 0 instead of a division by zero. clear
// comes last so that it zeroes the images at their new size.
void InitializerCellGrid::resize(int32_t frameWidth, int32_t frameHeight)
{
    width = std::max(frameWidth, 0);
    height = std::max(frameHeight, 0);
    cellScaleX = width > 0 ? 8.0f / float(width) : 0.0f;
    cellScaleY = height > 0 ? 6.0f / float(height) : 0.0f;
    image.resize({width / 4, height / 4}, 16);
    previousImage.resize({width / 4, height / 4}, 16);
    clear();
}

void InitializerCellGrid::clear()
{
    points.truncate(0);
    matchedPoints.truncate(0);
    pointCells.truncate(0);
    cellOrder.truncate(0);
    cellCounts.truncate(0);
    std::fill(std::begin(block), std::end(block), 0.0f);
    // The byte count comes from the buffer's dimensions, not the image's, so any padding is zeroed
    // too. A buffer without pixels is passed over.
    for (ImageBuffer* buffer : {&image, &previousImage})
        if (buffer->pixels() != nullptr)
            std::memset(buffer->pixels(), 0, size_t(buffer->bufferWidth()) * size_t(buffer->bufferHeight()));
}

// Keeps pointers into the configuration rather than a copy, so the caller's object must outlive
// this one.
SLAMInitializer::SLAMInitializer(const SLAMConfiguration& configuration)
    : m_Configuration(&configuration),
      m_Settings(&configuration.initializer),
      m_PatchSearch(configuration),
      m_Detector(std::make_unique<KeyframeCornerDetector>())
{
    currentFeatures.reserve(100);
    lostFeatures.reserve(100);
    correspondences.reserve(100);
    m_Essential.parameters = InitializerEstimatorValues(m_Essential.parameters, *m_Settings, false);
    m_Homography.parameters = InitializerEstimatorValues(m_Homography.parameters, *m_Settings, true);
    // The float 0.9 widened to double is about 0.899999976, not the double 0.9; writing 0.9 here
    // would change predictions slightly.
    velocity.damping = double(0.9f);
}

SLAMInitializer::~SLAMInitializer()
{
    reset();
}

void SLAMInitializer::poseInto(float pose[12]) const
{
    for (int i = 0; i < 9; ++i)
        pose[i] = rotation[i];
    for (int i = 0; i < 3; ++i)
        pose[9 + i] = translation[i];
}

void SLAMInitializer::setPose(const float pose[12])
{
    for (int i = 0; i < 9; ++i)
        rotation[i] = pose[i];
    for (int i = 0; i < 3; ++i)
        translation[i] = pose[9 + i];
}

void SLAMInitializer::setCalibration(const CameraCalibration& camera)
{
    m_Camera.assign(camera);
    m_PatchSearch.setCalibration(m_Camera, m_Configuration->nccAcceptScore);
    // Residuals are measured in normalised coordinates, so the pixel threshold is divided by the
    // focal length: 2 pixels at a focal length of 500 give 0.004. That same figure stands in when
    // there is no focal length yet.
    const float threshold = m_Camera.focalX > 0.0f ? m_Settings->pixelThreshold / m_Camera.focalX : 0.004f;
    m_Essential.parameters.threshold = threshold;
    m_Homography.parameters.threshold = threshold;
    imageWidth = float(int32_t(m_Camera.width));
    imageHeight = float(int32_t(m_Camera.height));
    cellScaleX = imageWidth > 0.0f ? 8.0f / imageWidth : 0.0f;
    cellScaleY = imageHeight > 0.0f ? 6.0f / imageHeight : 0.0f;
    cellGrid.resize(int32_t(imageWidth), int32_t(imageHeight));
    // A tracker that does not exist yet is calibrated by start when it creates one.
    if (m_AuxTracker)
        m_AuxTracker->setCalibration(m_Camera);
}

void SLAMInitializer::restartVelocity()
{
    velocity.reset();
}

void SLAMInitializer::clearCells()
{
    for (CellStatistics& cell : cells)
    {
        cell.count = 0;
        cell.depthSum = 0.0f;
        cell.depths.truncate(0);
    }
    cellGrid.clear();
}

// Needs m_AuxTracker to exist: start creates it first, and the other callers run only when it is
// there. The tracking result is a throwaway.
void SLAMInitializer::auxiliaryReference(const ImagePyramid& pyramid)
{
    SLAMTrackingResult cleared;
    m_AuxTracker->setReference(pyramid, auxiliaryPose, cleared);
}

// Moves the pose and auxiliaryMotion on by what the auxiliary tracker saw. On any early return
// both stay as track left them, the motion being the identity, and no new reference is set here.
void SLAMInitializer::predictWithAuxiliary(const ImagePyramid& pyramid, float frameWidth, float frameHeight)
{
    m_AuxTracker->prepareFrame();
    SLAMTrackingResult result;
    if (!m_AuxTracker->track(pyramid, result))
        return;
    // The motion from the tracker's reference (the previous frame) to this
    // frame: X -> M X + d.
    const float* reference = m_AuxTracker->referencePose();
    const float* current = m_AuxTracker->currentPose();
    float M[9], d[3];
    // The inverse of a rotation is its transpose, so M = R_current R_reference^T, and d =
    // t_current - M t_reference follows from undoing the reference pose and applying the current
    // one.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            M[3 * r + c] = current[3 * r] * reference[3 * c] + current[3 * r + 1] * reference[3 * c + 1] +
                           current[3 * r + 2] * reference[3 * c + 2];
    for (int r = 0; r < 3; ++r)
        d[r] = current[9 + r] - (M[3 * r] * reference[9] + M[3 * r + 1] * reference[10] + M[3 * r + 2] * reference[11]);
    // The in-plane motion of the tiny images (the rotation mode's: the
    // initialiser gives the tracker no 3D points), scaled to the frame.
    const RigidTransform2D& e = m_AuxTracker->rigidEstimate();
    // a0 and a1 are the columns of the estimate's matrix. Gram-Schmidt makes them unit length and
    // perpendicular, so the motion built from them turns the image without stretching it.
    const float a0[2] = {e.r00, e.r10}, a1[2] = {e.r01, e.r11};
    const float tinyWidth = float(m_AuxTracker->currentImage().width());
    // The ratio is an integer division: 640 over 40 gives 16, and so does 650 over 40. An empty
    // tiny image gives 0, which drops the translation.
    const float s = tinyWidth >= 1.0f ? float(int32_t(frameWidth) / int32_t(tinyWidth)) : 0.0f;
    float u0[2] = {a0[0], a0[1]};
    const float l0 = std::sqrt(u0[0] * u0[0] + u0[1] * u0[1]);
    u0[0] /= l0;
    u0[1] /= l0;
    const float along = a1[0] * u0[0] + a1[1] * u0[1];
    float u1[2] = {a1[0] - along * u0[0], a1[1] - along * u0[1]};
    const float l1 = std::sqrt(u1[0] * u1[0] + u1[1] * u1[1]);
    u1[0] /= l1;
    u1[1] /= l1;
    const float c0[2] = {frameWidth / 2.0f, frameHeight / 2.0f};
    const float st[2] = {s * e.tx, s * e.ty};
    // With the columns used as rows this is the inverse of the estimate, turned about the frame's
    // centre c: x' = R^T (x - c - st) + c. With no rotation, s = 8 and e.tx = 1, the x offset is
    // 320 - 320 - 8 = -8, so a feature at x = 100 is sought at 92.
    const float motion[6] = {u0[0], u0[1], u1[0], u1[1],
                             c0[0] - (u0[0] * c0[0] + u0[1] * c0[1]) - (a0[0] * st[0] + a0[1] * st[1]),
                             c0[1] - (u1[0] * c0[0] + u1[1] * c0[1]) - (a1[0] * st[0] + a1[1] * st[1])};
    // The motion is applied on the left of the current pose: R' = M R and t' = M t + d.
    float pose[12];
    for (int r = 0; r < 3; ++r)
    {
        for (int c = 0; c < 3; ++c)
            pose[3 * r + c] =
                M[3 * r] * rotation[c] + M[3 * r + 1] * rotation[3 + c] + M[3 * r + 2] * rotation[6 + c];
        pose[9 + r] = M[3 * r] * translation[0] + M[3 * r + 1] * translation[1] + M[3 * r + 2] * translation[2] + d[r];
    }
    OrthonormalizeRotation(pose);
    // A degenerate alignment gives no motion rather than a NaN in the pose.
    for (float v : pose)
        if (!std::isfinite(v))
            return;
    // Pose and motion are both checked before either is stored, so they change together or not at
    // all.
    for (float v : motion)
        if (!std::isfinite(v))
            return;
    setPose(pose);
    std::memcpy(auxiliaryMotion, motion, sizeof(motion));
    // Only now does this frame become the tracker's reference; the next call then measures from
    // here.
    auxiliaryReference(pyramid);
}

// Leaves calibration, keypoints, cell statistics and the anchor's origin and normal alone; start
// clears the cells itself.
void SLAMInitializer::reset()
{
    setPose(kInitializerIdentity);
    restartVelocity();
    currentFeatures.truncate(0);
    lostFeatures.truncate(0);
    previousFeatures.truncate(0);
    initialFeatureCount = 0;
    initialised = 0;
    meanParallaxCosine = 1.0f;
    referenceFrame.reset();
    referencePyramid.reset();
    InitializerCopyPose(kInitializerIdentity, firstKeyframePose);
    // updateAnchor sums all four slots, so a zeroed slot adds nothing: after one frame the sum is
    // that frame's direction alone.
    for (auto& g : gravityRing)
        g[0] = g[1] = g[2] = 0.0f;
    gravityIndex = 0;
}

// The pyramid is built before anything is replaced, so a failure here changes no member. Both
// callers have dropped the old reference by then, which leaves none.
bool SLAMInitializer::takeReference(const SLAMFrameInput& frame)
{
    std::shared_ptr<const ImagePyramid> pyramid = BuildFramePyramid(frame);
    if (!pyramid)
        return false;
    referenceFrame = std::make_unique<SLAMFrameInput>(frame);
    referencePyramid = std::move(pyramid);
    InitializerCopyPose(kInitializerIdentity, firstKeyframePose);
    return true;
}

bool SLAMInitializer::start(const SLAMFrameInput& frame, InitializerLogger* logger)
{
    if (!m_Detector)
        return false;
    reset();
    clearCells();
    if (!takeReference(frame))
        return false;
    ExtractionTimings timings = {};
    m_Detector->detect(*referencePyramid, timings);
    keypoints.assign(m_Detector->keypoints());
    // Counts every detected corner, before the border cut below, so fewer features than
    // minKeypoints may come out of a successful start.
    if (keypoints.size() < m_Settings->minKeypoints)
    {
        if (logger != nullptr)
            logger->print("Too few keypoints for initialization: %d", int32_t(keypoints.size()));
        reset();
        return false;
    }
    currentFeatures.truncate(0);
    currentFeatures.reserve(keypoints.size());
    const float width = float(frame.image.width()), height = float(frame.image.height());
    for (uint64_t i = 0; i < keypoints.size(); ++i)
    {
        const Vec2 p = keypoints[i];
        if (p.x < kBorder || p.y < kBorder || p.x >= width - kBorder || p.y >= height - kBorder)
            continue;
        const Vec2 n = m_Camera.undistort(
            {(p.x - m_Camera.principalX) * m_Camera.invFocalX, (p.y - m_Camera.principalY) * m_Camera.invFocalY});
        // i counts in keypoints, not in currentFeatures: the two drift apart as soon as a border
        // corner is skipped.
        currentFeatures.pushBack(NewInitializerFeature(p, n, i));
    }
    initialFeatureCount = uint32_t(currentFeatures.size());
    if (m_Settings->useAuxTracker == 0)
        return true;
    if (!m_AuxTracker)
    {
        // Works on a copy, so the overrides below do not reach the shared configuration.
        m_AuxSettings = m_Configuration->smallImage;
        m_AuxTracker = std::make_unique<SmallImageTracker>(m_AuxSettings);
        m_AuxTracker->setCalibration(m_Camera);
        m_AuxSettings.enabled = 1;
        m_AuxSettings.gateReference = 0;
    }
    auxiliaryReference(*referencePyramid);
    return true;
}

// Makes the given frame the new reference. The old features go to previousFeatures with their
// points moved into this camera, and fresh ones at depth 1 are made from keypoints. Nothing is
// detected here: track has just filled keypoints from the same frame.
bool SLAMInitializer::reanchor(const SLAMFrameInput& frame)
{
    if (!m_Detector)
        return false;
    clearCells();
    lostFeatures.truncate(0);
    for (InitializerFeature& f : currentFeatures)
    {
        f.reference = f.current;
        f.referenceNormalized = f.currentNormalized;
        // Each output coordinate needs all three old ones, so the point is overwritten only once
        // the sum is complete.
        float moved[3];
        for (int r = 0; r < 3; ++r)
            moved[r] = rotation[3 * r] * f.point[0] + rotation[3 * r + 1] * f.point[1] +
                       rotation[3 * r + 2] * f.point[2] + translation[r];
        for (int r = 0; r < 3; ++r)
            f.point[r] = moved[r];
        f.smallestParallaxCosine = m_Settings->reanchorCosine;
        if (f.current.x >= 0.0f && f.current.x < imageWidth && f.current.y >= 0.0f && f.current.y < imageHeight)
        {
            // At a height of 480, y = 479 gives 5.99 and row 5; at a width of 640, x = 639 gives
            // column 7, hence cell 5 * 8 + 7 = 47, the last. The min keeps a product rounded up to
            // 6 or 8 inside the grid.
            const int32_t row = std::min(5, int32_t(f.current.y * 6.0f / imageHeight));
            const int32_t column = std::min(7, int32_t(f.current.x * 8.0f / imageWidth));
            CellStatistics& cell = cells[row * 8 + column];
            ++cell.count;
            cell.depthSum += f.point[2];
            cell.depths.pushBack(f.point[2]);
        }
    }
    previousFeatures.swap(currentFeatures);
    currentFeatures.truncate(0);
    float origin[3], normal[3];
    // The origin is a point and takes rotation and translation; the normal is a direction and
    // takes the rotation only. This has to happen before setPose below replaces the pose that
    // links the old reference to the new one.
    for (int r = 0; r < 3; ++r)
    {
        origin[r] = translation[r];
        normal[r] = 0.0f;
        for (int c = 0; c < 3; ++c)
        {
            origin[r] += rotation[3 * r + c] * anchorOrigin[c];
            normal[r] += rotation[3 * r + c] * anchorNormal[c];
        }
    }
    for (int r = 0; r < 3; ++r)
    {
        anchorOrigin[r] = origin[r];
        anchorNormal[r] = normal[r];
    }
    // Dropped before the new reference is taken, so if that fails the next track finds none and
    // returns false.
    referenceFrame.reset();
    referencePyramid.reset();
    setPose(kInitializerIdentity);
    // The motion model's last pose belongs to the old reference frame and would give a wrong
    // prediction in the new one.
    restartVelocity();
    InitializerCopyPose(kInitializerIdentity, firstKeyframePose);
    if (!takeReference(frame))
        return false;
    for (uint64_t i = 0; i < keypoints.size(); ++i)
    {
        const Vec2 p = keypoints[i];
        const Vec2 n = m_Camera.undistort(
            {(p.x - m_Camera.principalX) * m_Camera.invFocalX, (p.y - m_Camera.principalY) * m_Camera.invFocalY});
        InitializerFeature f = NewInitializerFeature(p, n, kNoKeypoint);
        f.projected = {0.0f, 0.0f};
        currentFeatures.pushBack(f);
    }
    initialFeatureCount = uint32_t(currentFeatures.size());
    if (m_Settings->useAuxTracker != 0 && m_AuxTracker)
        auxiliaryReference(*referencePyramid);
    return true;
}

// Runs one frame: detect if asked, predict the pose, search and refine in one or two passes, then
// initialise, rescale and anchor. tracked becomes 1 only at the very end, so every early return
// leaves it 0.
bool SLAMInitializer::track(const SLAMFrameInput& frame, SLAMTrackingResult& statistics)
{
    InitialiserTimings& times = statistics.initialiser;
    m_Total.start();
    m_Step.start();
    times = InitialiserTimings();
    tracked = 0;
    const std::shared_ptr<const ImagePyramid> pyramid = BuildFramePyramid(frame);
    if (m_Settings->redetect != 0 && m_Detector && pyramid)
    {
        ExtractionTimings timings = {};
        m_Detector->detect(*pyramid, timings);
        keypoints.assign(m_Detector->keypoints());
    }
    times.keypointDetectionTime = m_Step.elapsedSeconds(true);
    m_Step.start();
    if (!referenceFrame)
    {
        currentFeatures.truncate(0);
        lostFeatures.truncate(0);
        return false;
    }
    if (!pyramid)
    {
        reset();
        times.initTotalTime += m_Total.elapsedSeconds(true);
        return false;
    }
    // The work list: the current features, then the lost ones.
    InitializerFeatures work;
    // Copies the features, which lets both lists be emptied and refilled while work is walked. A
    // feature dropped from both lists is gone at the next merge.
    auto merge = [&] {
        work.truncate(0);
        work.reserve(currentFeatures.size() + lostFeatures.size());
        for (const InitializerFeatures* list : {&currentFeatures, &lostFeatures})
            for (const InitializerFeature& f : *list)
                work.pushBack(f);
    };
    merge();
    currentFeatures.truncate(0);
    lostFeatures.truncate(0);
    times.featureMergeTime = m_Step.elapsedSeconds(true);
    correspondences.reserve(work.size());
    m_Step.start();

    // The auxiliary tracker's prediction when it is in use, else the
    // constant-velocity one; the first frame after a reference keeps the
    // pose.
    const bool auxiliary = m_Settings->useAuxTracker != 0 && m_AuxTracker;
    // Laid out as x' = D0 x + D1 y + D4 and y' = D2 x + D3 y + D5. Set anew each frame, so a
    // failed prediction seeks features at their last position instead of reusing an old motion.
    const float identityMotion[6] = {1, 0, 0, 1, 0, 0};
    std::memcpy(auxiliaryMotion, identityMotion, sizeof(identityMotion));
    if (auxiliary)
        predictWithAuxiliary(*pyramid, float(frame.image.width()), float(frame.image.height()));
    else if (!velocity.first)
    {
        double predicted[12];
        ConstantVelocityPredict(velocity, predicted);
        float pose[12];
        for (int i = 0; i < 12; ++i)
            pose[i] = float(predicted[i]);
        setPose(pose);
    }
    times.posePredictionTime = m_Step.elapsedSeconds(true);

    const int32_t passes = m_Settings->twoPasses != 0 ? 2 : 1;
    const PyramidView referenceView(referencePyramid.get());
    for (int32_t pass = 0; pass < passes; ++pass)
    {
        m_Step.start();
        // The second pass searches every feature again from the refined pose.
        if (pass > 0)
            merge();
        currentFeatures.truncate(0);
        lostFeatures.truncate(0);
        correspondences.truncate(0);
        float pose[12], inverse[12];
        poseInto(pose);
        // The inverse pose is R^T and -R^T t, which holds because the rotation is orthonormal.
        for (int r = 0; r < 3; ++r)
        {
            for (int c = 0; c < 3; ++c)
                inverse[3 * r + c] = rotation[3 * c + r];
            inverse[9 + r] = -(rotation[r] * translation[0] + rotation[3 + r] * translation[1] +
                               rotation[6 + r] * translation[2]);
        }
        m_PatchSearch.setPoses(pose, inverse);
        uint32_t misses = 0;
        for (InitializerFeature& f : work)
        {
            Vec2 match{0, 0};
            bool found;
            if (auxiliary)
            {
                // A feature the first pass found in this frame is sought
                // where it was found; the others from where the image's
                // motion takes their last position.
                const float* D = auxiliaryMotion;
                Vec2 from = f.current;
                if (pass == 0 || f.lost != 0)
                    from = {D[0] * f.current.x + D[1] * f.current.y + D[4],
                            D[2] * f.current.x + D[3] * f.current.y + D[5]};
                found = m_PatchSearch.searchCoarseToFineFrom(f.point, referenceView, kInitializerIdentity, f.reference,
                                                             *pyramid, from, match);
            }
            else
                found = m_PatchSearch.searchCoarseToFine(f.point, referenceView, kInitializerIdentity, f.reference,
                                                         *pyramid, match);
            // A negative x leaves the last projected position in place.
            if (m_PatchSearch.predicted().x >= 0.0f)
                f.projected = m_PatchSearch.predicted();
            if (found)
            {
                f.current = match;
                f.currentNormalized = m_Camera.undistort({(match.x - m_Camera.principalX) * m_Camera.invFocalX,
                                                          (match.y - m_Camera.principalY) * m_Camera.invFocalY});
                f.misses = 0;
                f.lost = 0;
                currentFeatures.pushBack(f);
                correspondences.pushBack({f.referenceNormalized.x, f.referenceNormalized.y, f.currentNormalized.x,
                                          f.currentNormalized.y});
            }
            else
            {
                // Misses are counted per pass, so a feature missed in both passes of a frame gains
                // two. A count equal to kMaxMisses is still kept, one more drops the feature, and
                // a single find sets it back to 0.
                ++f.misses;
                f.lost = 1;
                ++misses;
                if (f.misses <= kMaxMisses)
                    lostFeatures.pushBack(f);
            }
        }
        const uint64_t n0 = initialFeatureCount;
        if (trackingLost(currentFeatures.size(), lostFeatures.size(), n0))
        {
            reset();
            times.initTotalTime += m_Total.elapsedSeconds(true);
            return false;
        }
        times.searchTime += m_Step.elapsedSeconds(true);
        m_Step.start();
        int32_t refined = 0;
        float next[12];
        if (m_Settings->robust != 0)
        {
            // The refinement's residuals are in normalised units, so the pixel limit is converted
            // as well.
            const float tau = m_Settings->robustPixels * m_Camera.invFocalX;
            // The pose is settled first with the depths held, then both move together, so that a
            // poor predicted pose is not absorbed into the depths. Only the second call lowers
            // smallestParallaxCosine, which tryInitialize counts on. The limits 4 and 10 count
            // linearisations here, but damped solves in the plain version below.
            RefinePoseAndDepthsRobust(pose, currentFeatures, refined, false, 4, meanParallaxCosine, tau, next);
            RefinePoseAndDepthsRobust(next, currentFeatures, refined, true, 10, meanParallaxCosine, tau, pose);
        }
        else
        {
            RefinePoseAndDepths(pose, currentFeatures, refined, false, 2, meanParallaxCosine, next);
            RefinePoseAndDepths(next, currentFeatures, refined, true, 10, meanParallaxCosine, pose);
        }
        setPose(pose);
        if (m_Settings->earlyExitFraction > 0.0f)
        {
            // The product is cut to a whole number: a fraction of 0.1 of 57 features gives 5, so
            // at most 4 may be lost and at most 4 missed. Below 10 features it gives 0 and the
            // second pass always runs. misses also covers the features dropped for good in this
            // pass, which lostFeatures no longer holds.
            const uint64_t k = uint64_t(m_Settings->earlyExitFraction * float(currentFeatures.size()));
            if (lostFeatures.size() < k && misses < k)
                break;
        }
        times.refinementTime += m_Step.elapsedSeconds(true);
    }

    m_Step.start();
    initialised = tryInitialize(statistics) ? 1 : 0;
    times.initAttemptTime = m_Step.elapsedSeconds(true);
    m_Step.start();
    // Runs whether or not initialisation succeeded, and before updateAnchor, which reads the
    // points and pose that this and tryInitialize may have changed.
    normalizeScale();
    times.scaleTime = m_Step.elapsedSeconds(true);
    m_Step.start();
    updateAnchor(*this, frame.gravity());
    times.anchorTime = m_Step.elapsedSeconds(true);
    if (m_Settings->redetect != 0)
    {
        // A cosine at or below the limit means a wide enough mean angle, after which a nearer
        // reference is taken; the other case is having too few features left.
        if (meanParallaxCosine <= m_Settings->parallaxCosine ||
            currentFeatures.size() < m_Settings->minKeypoints / 2)
            reanchor(frame);
    }
    times.initTotalTime = m_Total.elapsedSeconds(true);
    // Read from the members again because scaling, and possibly reanchor, changed the pose since
    // refinement. After a reanchor the motion model thus starts from the identity.
    double pose[12];
    for (int i = 0; i < 9; ++i)
        pose[i] = rotation[i];
    for (int i = 0; i < 3; ++i)
        pose[9 + i] = translation[i];
    ConstantVelocityUpdate(velocity, pose);
    tracked = 1;
    return true;
}

bool SLAMInitializer::tryInitialize(SLAMTrackingResult& statistics)
{
    if (currentFeatures.empty())
        return false;
    uint64_t withParallax = 0;
    for (const InitializerFeature& f : currentFeatures)
        if (f.smallestParallaxCosine < m_Settings->parallaxCosine)
            ++withParallax;
    // Needs half of the features, rounded down, and at least 30: with 100 features 50 must have
    // parallax, with 40 it is still 30.
    if (withParallax < currentFeatures.size() / 2 || withParallax <= 29)
        return false;
    candidatesA.truncate(0);
    candidatesB.truncate(0);
    KitStopwatch route;
    route.start();
    bool essential = false, homography = false;
    // The second route runs even when the first has succeeded, so that their results can be
    // compared below.
    if (m_Settings->useEssentialRoute != 0)
        essential = initializeFromEssential(*this);
    statistics.initialiser.essentialRouteTime = route.elapsedSeconds(true);
    route.start();
    if (m_Settings->useHomographyRoute != 0)
    {
        homography = initializeFromHomography(*this);
        statistics.initialiser.homographyRouteTime = route.elapsedSeconds(true);
        if (!essential && !homography)
            return false;
    }
    else
    {
        statistics.initialiser.homographyRouteTime = route.elapsedSeconds(true);
        if (!essential)
            return false;
    }
    // Bit 0 stands for the essential route and bit 1 for the homography, so 3 means both
    // succeeded.
    succeededRoutes = uint8_t((essential ? 1 : 0) | (homography ? 2 : 0));
    // The larger feature set wins and a tie goes to the essential route: 40 against 40 adopts A,
    // 40 against 41 adopts B.
    const bool useA = essential && (!homography || candidatesA.size() >= candidatesB.size());
    adoptedRoute = useA ? 1 : 2;
    currentFeatures.swap(useA ? candidatesA : candidatesB);
    setPose(useA ? candidatePoseA : candidatePoseB);
    candidatesA.truncate(0);
    candidatesB.truncate(0);
    return true;
}

// Scales the map so that the median depth of the current features becomes 1; a median of 2 halves
// every length.
void SLAMInitializer::normalizeScale()
{
    if (currentFeatures.empty())
        return;
    KitVector<float> depths;
    depths.reserve(currentFeatures.size());
    for (const InitializerFeature& f : currentFeatures)
        depths.pushBack(f.point[2]);
    // For an even count this is the upper of the two middle values: depths 1, 2, 3 and 4 give rank
    // 2 and a median of 3. nth_element puts only that rank in its place, which is all that is
    // needed.
    const uint64_t rank = depths.size() / 2;
    std::nth_element(depths.begin(), depths.begin() + rank, depths.end());
    const float depth = depths[rank];
    // A median at or behind the camera gives no scale.
    if (!(depth > 0.0f) || !std::isfinite(depth))
        return;
    scaleMap(1.0f / depth);
}

// Scaling points and translation by the same factor turns R X + t into s (R X + t), so every
// projection x / z stays where it was and the rotation needs no change. The anchor's origin is not
// scaled; updateAnchor sets it to depth 1 after its own call.
void SLAMInitializer::scaleMap(float s)
{
    for (InitializerFeatures* list : {&currentFeatures, &lostFeatures})
        for (InitializerFeature& f : *list)
            for (float& v : f.point)
                v *= s;
    for (float& v : translation)
        v *= s;
    // The motion model's last pose and speed are in the map's units too: a
    // prediction from the old ones would move the camera by the change.
    for (int i = 9; i < 12; ++i)
        velocity.previous[i] *= double(s);
    for (int i = 0; i < 3; ++i)
        velocity.velocity[i] *= double(s);
}
}
