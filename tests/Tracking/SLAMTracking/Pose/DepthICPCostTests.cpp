// The depth-map ICP cost on a 16 x 12 pinhole camera looking at depth
// images filled by hand: which model points it pairs with a measured point,
// the residuals and Tukey weights, and the aligner containers around it.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Tracking/SLAMTracking/Pose/DepthICPCost.h"

namespace
{
using namespace VRIX;

// Poses are twelve floats: the rotation row by row, then the translation at indices 9 to 11.
constexpr float kIdentity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};

// PointAt inverts this projection with the same numbers written out by hand (focal length 10,
// principal point (8, 6)), so the two must change together.
CameraCalibration SmallCamera()
{
    CameraCalibration camera;
    const float none[8] = {};
    camera.setParameters({16, 12}, {10, 10}, {8, 6}, none);
    return camera;
}

// A model point at depth z seen at pixel (x, y), facing the camera.
ICPFeatureSet::Feature PointAt(int32_t x, int32_t y, float z)
{
    // Pixel (3, 4) at z = 1 becomes (-0.5, -0.2, 1), which projects back to -0.5 x 10 + 8 = 3 and
    // -0.2 x 10 + 6 = 4. The normal (0, 0, -1) makes the residual a plain difference in z: point
    // minus measured depth, negative in front of the surface.
    return ICPFeatureSet::Feature{{(x - 8) / 10.0f * z, (y - 6) / 10.0f * z, z, 0, 0, -1}};
}

SmartPtr<ICPFeatureSet> Features(const std::vector<ICPFeatureSet::Feature>& points)
{
    SmartPtr<ICPFeatureSet> set(new ICPFeatureSet());
    for (const ICPFeatureSet::Feature& f : points)
        set->features.pushBack(f);
    return set;
}

// Depth 1 m everywhere, in metres or (metres empty) in millimetres.
ICPFrameAligner Aligner(ICPFeatureSet* points, bool millimetres = false)
{
    ICPFrameAligner aligner;
    aligner.calibration = SmallCamera();
    // Just one of the two depth images gets pixels, so a test knows which format the cost has
    // read.
    if (millimetres)
        aligner.depthImageMm.createFilled({16, 12}, 1000);
    else
        aligner.depthImage.createFilled({16, 12}, 1.0f);
    // With false as the last argument the aligned points would stay untransformed until
    // transformPoints is called; with true a test can go straight on to error.
    aligner.setPoints(points, kIdentity, true);
    return aligner;
}

TEST(DepthICPCost, PairsOnlyPointsWithADepthNearThemInsideTheImage)
{
    // The depth is given in metres even for the millimetre cases. The residual is compared only
    // when the pair is accepted, so the rejected rows leave it at 0.
    struct Case
    {
        const char* name;
        ICPFeatureSet::Feature point;
        float depth;          // at the point's pixel (metres)
        bool millimetres;
        bool projected, accepted;
        float residual;
    };
    // The rows cover each way to lose a pair. Row 12 is the first one below a 12-row image. The
    // point behind the camera would divide to the principal point (8, 6), well inside the image,
    // so only a test on the sign of z can drop it. The point at the camera centre has z = 0 and
    // must be dropped as well.
    const Case cases[] = {
        {"on the surface", PointAt(3, 4, 1.0f), 1.0f, false, true, true, 0.0f},
        {"5 cm before it", PointAt(3, 4, 0.95f), 1.0f, false, true, true, -0.05f},
        {"beyond the 10 cm limit", PointAt(3, 4, 0.85f), 1.0f, false, true, false, 0},
        {"no depth", PointAt(3, 4, 1.0f), 0.0f, false, true, false, 0},
        {"NaN depth", PointAt(3, 4, 1.0f), NAN, false, true, false, 0},
        {"1000 mm is 1 m", PointAt(3, 4, 0.98f), 1.0f, true, true, true, -0.02f},
        {"0 mm", PointAt(3, 4, 1.0f), 0.0f, true, true, false, 0},
        {"left of the image", PointAt(-2, 4, 1.0f), 1.0f, false, false, false, 0},
        {"below the image", PointAt(3, 12, 1.0f), 1.0f, false, false, false, 0},
        {"behind the camera", {{0, 0, -1, 0, 0, -1}}, 1.0f, false, false, false, 0},
        {"at the camera centre", {{0.1f, 0, 0, 0, 0, -1}}, 1.0f, false, false, false, 0},
        {"NaN position", {{NAN, 0, 1, 0, 0, -1}}, 1.0f, false, false, false, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SmartPtr<ICPFeatureSet> set = Features({c.point});
        ICPFrameAligner aligner = Aligner(set.get(), c.millimetres);
        // Only pixel (3, 4) is overwritten, the one most of the points project to; the rest of the
        // image stays at 1 m. The metre value is scaled here, so 1.0 is stored as 1000.
        if (c.millimetres)
            aligner.depthImageMm.row(4)[3] = static_cast<uint16_t>(c.depth * 1000.0f);
        else
            aligner.depthImage.row(4)[3] = c.depth;
        // The counts, flags and residuals below are results of this call, so it has to run first.
        // With a single pair the sum is its squared residual, for example 0.0025 for the point 5
        // cm before the surface.
        const float sum = aligner.error(kIdentity, false);
        EXPECT_EQ(aligner.projectedCount, c.projected ? 1 : 0);
        EXPECT_EQ(aligner.acceptedCount, c.accepted ? 1 : 0);
        // A point that never reaches the image is flagged as rejected too, not just one whose
        // depth fails.
        EXPECT_EQ(aligner.pointStates[0].rejected, c.accepted ? 0u : 1u);
        if (c.accepted)
        {
            EXPECT_NEAR(aligner.residualValues[0], c.residual, 1e-5f);
            EXPECT_NEAR(sum, c.residual * c.residual, 1e-7f);
        }
        else
            EXPECT_EQ(sum, 0.0f);
    }
}

// The pose moves the points after the reference pose: a point put 5 cm
// before the surface by the reference is paired again once the pose takes
// it back.
TEST(DepthICPCost, ThePoseActsAfterTheReferencePose)
{
    SmartPtr<ICPFeatureSet> set = Features({PointAt(3, 4, 1.0f), PointAt(12, 8, 1.0f)});
    ICPFrameAligner aligner = Aligner(set.get());
    const float forward[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, -0.05f};
    const float back[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0.05f};
    // This replaces the identity reference pose set inside Aligner. Moving the points to z = 0.95
    // also shifts their pixels slightly, which doesn't matter because the depth is the same
    // everywhere.
    aligner.setPoints(set.get(), forward, true);
    aligner.error(kIdentity, false);
    EXPECT_EQ(aligner.acceptedCount, 2);
    EXPECT_NEAR(aligner.residualValues[0], -0.05f, 1e-5f);
    EXPECT_NEAR(aligner.error(back, false), 0.0f, 1e-10f);
    // The aligned points are the reference pose's.
    EXPECT_NEAR(aligner.pointStates[1].position[2], 0.95f, 1e-6f);
}

// Three pairs make the scale infinite: each keeps weight 1. With more, a
// pair beyond the scale is rejected by the normal equations and stays so
// until the next evaluation.
TEST(DepthICPCost, TukeyWeightsFromTheMedianResidual)
{
    SmartPtr<ICPFeatureSet> three = Features({PointAt(2, 2, 0.99f), PointAt(5, 2, 0.98f), PointAt(9, 2, 0.95f)});
    ICPFrameAligner aligner = Aligner(three.get());
    aligner.error(kIdentity, false);
    EXPECT_TRUE(std::isinf(aligner.thresholdSquared));
    float H[36] = {}, g[6] = {};
    aligner.accumulate(kIdentity, H, g);
    EXPECT_EQ(aligner.accumulatedCount, 3);
    // Index 6 * 2 + 2 is the diagonal entry for the z translation in the 6 x 6 matrix.
    EXPECT_FLOAT_EQ(H[6 * 2 + 2], 3.0f);  // d residual / d tz = -1 for each, unweighted
    // The residuals are -0.01, -0.02 and -0.05; each times its derivative of -1 adds up to +0.08.
    EXPECT_NEAR(g[2], 0.01f + 0.02f + 0.05f, 1e-6f);
    for (int32_t k = 0; k < 36; ++k)
        EXPECT_EQ(aligner.normalMatrixCopy[k], H[k]);

    // The last point is 9 cm off: inside the 10 cm pairing limit, so error accepts it, but far
    // beyond the robust scale. The median squared residual is 1e-6, which puts the threshold near
    // 0.0156 m.
    SmartPtr<ICPFeatureSet> five = Features({PointAt(2, 2, 0.999f), PointAt(5, 2, 0.999f), PointAt(9, 2, 0.999f),
                                             PointAt(2, 7, 0.999f), PointAt(9, 7, 0.91f)});
    ICPFrameAligner wide = Aligner(five.get());
    wide.error(kIdentity, false);
    // sqrt(1e-6) x (1 + 5 / 4) x 1.4826 x 4.6851, squared.
    EXPECT_NEAR(wide.thresholdSquared, std::pow(0.001 * 2.25 * 1.4826 * 4.6851, 2), 1e-7);
    // error already leaves the outlier out of this count, though its rejected flag is set only by
    // accumulate.
    EXPECT_EQ(wide.inlierCount, 4);
    float H2[36] = {}, g2[6] = {};
    wide.accumulate(kIdentity, H2, g2);
    EXPECT_EQ(wide.accumulatedCount, 4);
    EXPECT_EQ(wide.pointStates[4].rejected, 1u);
    wide.accumulate(kIdentity, H2, g2);
    EXPECT_EQ(wide.pointStates[4].rejected, 1u);
    // A new evaluation decides the flag afresh from the pairing alone, and 9 cm passes that test.
    wide.error(kIdentity, false);
    EXPECT_EQ(wide.pointStates[4].rejected, 0u);
}

// Exact data gives a scale of 0: the exactly-zero residuals keep weight 1
// (the biweight's limit) instead of 0 / 0.
TEST(DepthICPCost, AZeroScaleKeepsTheExactPairs)
{
    // Four residuals are exactly 0 and one is -0.05, so the median, and with it the threshold, is
    // 0. The fifth pair lies beyond it and adds nothing to H.
    SmartPtr<ICPFeatureSet> set =
        Features({PointAt(2, 2, 1), PointAt(5, 2, 1), PointAt(9, 2, 1), PointAt(2, 7, 1), PointAt(9, 7, 0.95f)});
    ICPFrameAligner aligner = Aligner(set.get());
    aligner.error(kIdentity, false);
    EXPECT_EQ(aligner.thresholdSquared, 0.0f);
    float H[36] = {}, g[6] = {};
    aligner.accumulate(kIdentity, H, g);
    EXPECT_EQ(aligner.accumulatedCount, 4);
    EXPECT_FLOAT_EQ(H[6 * 2 + 2], 4.0f);
    EXPECT_EQ(aligner.pointStates[4].rejected, 1u);
}

TEST(ICPFrameAligner, ContainersStartEmptyAndGrowAsTheKitsVectorsDo)
{
    KitVector<ICPFrameAligner> aligners;
    ASSERT_TRUE(aligners.resize(2));
    // The handle is written, then the vector is emptied and regrown, so an element left over from
    // before the shrink would show up as a valid handle in the loop below.
    aligners[0].handle = KeyframeHandle{1, 2};
    ASSERT_TRUE(aligners.resize(0));
    ASSERT_TRUE(aligners.resize(3));
    for (const ICPFrameAligner& a : aligners)
    {
        EXPECT_FALSE(a.handle.slotValid());
        EXPECT_FALSE(a.handle.idValid());
        for (int32_t k = 0; k < 12; ++k)
            EXPECT_EQ(a.referencePose[k], kIdentity[k]);
        // The pairing cases above rely on this default as their 10 cm limit.
        EXPECT_FLOAT_EQ(a.maxDistance, 0.1f);
        EXPECT_EQ(a.flag, 0);
        EXPECT_TRUE(a.pointStates.empty());
        EXPECT_EQ(a.modelPoints.get(), nullptr);
        EXPECT_EQ(a.depthImage.pixels(), nullptr);
        EXPECT_EQ(a.depthImageMm.pixels(), nullptr);
    }

    KitVector<AlignmentCandidate> candidates;
    std::vector<uint64_t> capacities;
    for (int32_t i = 0; i < 40; ++i)
    {
        candidates.pushBack(AlignmentCandidate{float(i), KeyframeHandle{0, uint16_t(i)}});
        // A capacity is recorded only when it changes: 16 at the first push, 32 at the 17th and 64
        // at the 33rd.
        if (capacities.empty() || capacities.back() != candidates.capacity())
            capacities.push_back(candidates.capacity());
    }
    EXPECT_EQ(capacities, (std::vector<uint64_t>{16, 32, 64}));
    // Growing by resize allocates exactly the count.
    KitVector<AlignmentCandidate> sized;
    ASSERT_TRUE(sized.resize(5));
    EXPECT_EQ(sized.capacity(), 5u);
    sized[0] = AlignmentCandidate{AlignmentCandidate::kNoCandidate, KeyframeHandle{3, 4}};
    // Going past the capacity of 5 moves the elements: the first must keep its values, while the
    // new ones start with score 0, not kNoCandidate.
    ASSERT_TRUE(sized.resize(21));
    EXPECT_EQ(sized.capacity(), 21u);
    EXPECT_EQ(sized[0].score, AlignmentCandidate::kNoCandidate);
    EXPECT_EQ(sized[0].handle, (KeyframeHandle{3, 4}));
    EXPECT_EQ(sized[20].score, 0.0f);
    EXPECT_FALSE(sized[20].handle.slotValid());
    EXPECT_FALSE(sized[20].handle.idValid());

    KitVector<ColouredPoint> coloured;
    coloured.pushBack(ColouredPoint{{1, 2, 3}, {0, 0, 1}, {0.5f, 0.25f, 1}, 1});
    EXPECT_EQ(coloured.capacity(), 16u);
    EXPECT_EQ(coloured[0].colour[1], 0.25f);
}

// setPoints sizes the work to the points; the transform rotates normals
// and moves positions.
TEST(ICPFrameAligner, SetPointsSizesTheWorkAndTransformsThePoints)
{
    ICPFrameAligner aligner;
    SmartPtr<ICPFeatureSet> none(new ICPFeatureSet());
    const float quarter[12] = {0, -1, 0, 1, 0, 0, 0, 0, 1, 0.5f, -1, 2};  // a turn about z, then a shift
    // An empty set still stores the reference pose, and error then returns 0 although this aligner
    // has no depth image.
    aligner.setPoints(none.get(), quarter, true);
    EXPECT_TRUE(aligner.pointStates.empty());
    EXPECT_TRUE(aligner.jacobians.empty());
    EXPECT_TRUE(aligner.residualValues.empty());
    EXPECT_TRUE(aligner.squaredResiduals.empty());
    EXPECT_EQ(aligner.referencePose[9], 0.5f);
    EXPECT_EQ(aligner.error(kIdentity, false), 0.0f);
    EXPECT_EQ(aligner.thresholdSquared, 1.0f);

    // The turn takes (1, 0, 0) to (0, 1, 0) and the shift makes it (0.5, 0, 2); (0, 2, 3) turns to
    // (-2, 0, 3) and ends at (-1.5, -1, 5).
    SmartPtr<ICPFeatureSet> two = Features({{{1, 0, 0, 1, 0, 0}}, {{0, 2, 3, 0, 0, 1}}});
    aligner.setPoints(two.get(), quarter, false);
    ASSERT_EQ(aligner.pointStates.size(), 2u);
    EXPECT_EQ(aligner.jacobians.size(), 2u);
    EXPECT_EQ(aligner.residualValues.size(), 2u);
    // Without the transform this vector is only given room for the points, while the others are
    // already sized.
    EXPECT_EQ(aligner.squaredResiduals.size(), 0u);
    EXPECT_GE(aligner.squaredResiduals.capacity(), 2u);
    EXPECT_EQ(aligner.pointStates[0].position[0], 0.0f);  // not transformed yet
    aligner.pointStates[1].rejected = 1;
    aligner.transformPoints();
    const AlignedPoint& a = aligner.pointStates[0];
    const AlignedPoint& b = aligner.pointStates[1];
    EXPECT_FLOAT_EQ(a.position[0], 0.5f);
    EXPECT_FLOAT_EQ(a.position[1], 0.0f);
    EXPECT_FLOAT_EQ(a.position[2], 2.0f);
    EXPECT_FLOAT_EQ(a.normal[0], 0.0f);
    EXPECT_FLOAT_EQ(a.normal[1], 1.0f);
    EXPECT_FLOAT_EQ(a.normal[2], 0.0f);
    EXPECT_FLOAT_EQ(b.position[0], -1.5f);
    EXPECT_FLOAT_EQ(b.position[2], 5.0f);
    EXPECT_FLOAT_EQ(b.normal[2], 1.0f);  // only rotated
    EXPECT_EQ(b.rejected, 1u);           // the flag is the evaluation's
}

TEST(ICPFrameAligner, CopiesOwnTheirPixels)
{
    SmartPtr<ICPFeatureSet> set = Features({PointAt(3, 4, 1.0f)});
    ICPFrameAligner aligner = Aligner(set.get());
    aligner.handle = KeyframeHandle{2, 9};
    ICPFrameAligner copy = aligner;
    EXPECT_NE(copy.depthImage.pixels(), aligner.depthImage.pixels());
    EXPECT_EQ(copy.depthImage.row(4)[3], 1.0f);
    EXPECT_EQ(copy.handle, aligner.handle);
    // Self-assignment must not release the pixels before they are copied. The evaluation
    // afterwards also needs the calibration and the points to have survived.
    copy = *&copy;
    EXPECT_EQ(copy.depthImage.row(4)[3], 1.0f);
    EXPECT_EQ(copy.error(kIdentity, false), 0.0f);
    EXPECT_EQ(copy.acceptedCount, 1);
}
}
