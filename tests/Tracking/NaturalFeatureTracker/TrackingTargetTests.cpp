// The tracker's targets: texture pyramids, feature weights, loading an
// image target's data (sizes, keypoint files, edgels or none), size
// changes, cylinder geometry, scaling, the edgel index, virtual-button
// grids and refusals, tracking-state construction values, multi-target
// part poses, object-target sizes and bounds, and the edgel part file.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

#include "Tracking/Base/KitBuffers.h"
#include "Tracking/NaturalFeatureTracker/TrackingTarget.h"
#include "tests/support/DetectorMemoryFiles.h"
#include "tests/support/DetectorTextures.h"
#include "tests/support/TargetFileBytes.h"

namespace VRIX::NaturalFeatures
{
namespace
{
using orvex::test::KeypointFileBytes;
using orvex::test::KitBytesFile;

// Members from a map of bytes, counting the opens.
class MapMembers final : public ArchiveMembers
{
public:
    // A name missing from the map still counts as an open, so a test can tell a file that was
    // asked for and not found from one never asked for.
    KitInputFile* open(const KitString& name) override
    {
        ++opens;
        const auto it = files.find(name.c_str());
        if (it == files.end())
            return nullptr;
        // An empty entry still gets a one-byte buffer, while the file is given its true length of
        // 0; "present but empty" thus stays apart from the null returned for a missing name.
        SmartPtr<KitMemoryBuffer> buffer(new KitMemoryBuffer(it->second.empty() ? 1 : it->second.size(), 16));
        if (!it->second.empty())
            std::memcpy(buffer->data(), it->second.data(), it->second.size());
        return new KitMemoryFile(buffer.get(), it->second.size());
    }
    std::map<std::string, std::vector<uint8_t>> files;
    int opens = 0;
};

ImageBuffer Texture(int32_t width, int32_t height, uint32_t seed = 3)
{
    const std::vector<uint8_t> pixels = orvex::test::DrawTexture(width, height, seed);
    ImageBuffer image;
    image.copyFrom(pixels.data(), KitSize{width, height}, KitSize{width, height});
    return image;
}

// Interleaved x, y pairs, as the keypoint file stores them. For 150 x 100 the first three are (0,
// 0), (37, 53) and (74, 6). The pair repeats only after 300 steps, so the 250 points the loading
// test asks for are all different.
std::vector<uint16_t> GridKeypoints(int n, int width, int height)
{
    std::vector<uint16_t> points;
    for (int i = 0; i < n; ++i)
    {
        points.push_back(static_cast<uint16_t>((i * 37) % width));
        points.push_back(static_cast<uint16_t>((i * 53) % height));
    }
    return points;
}

// Features on a slanted line in the plane z = 0: number 3 lies at (0.03, -0.06, 0). Both axes are
// 0.01 long and everything not set here is zero. The expected bounds and scaled positions in the
// tests below are worked out from these steps.
KitVector<TargetFeature> PlanarFeatures(uint64_t n)
{
    KitVector<TargetFeature> features;
    for (uint64_t i = 0; i < n; ++i)
    {
        TargetFeature f{};
        f.u = static_cast<float>(i);
        f.P[0] = static_cast<float>(i) * 0.01f;
        f.P[1] = -static_cast<float>(i) * 0.02f;
        f.axisU[0] = 0.01f;
        f.axisV[1] = 0.01f;
        f.normal[2] = 1.0f;
        features.pushBack(f);
    }
    return features;
}

// An edgel in the plane z = 0 at 0.01 units per pixel, with Q a thousandth of a unit from P along
// x. EdgelAt(10, 20) has P = (0.1, 0.2, 0).
TargetEdgel EdgelAt(float u, float v)
{
    TargetEdgel e{};
    e.u = u;
    e.v = v;
    e.P[0] = u * 0.01f;
    e.P[1] = v * 0.01f;
    e.Q[0] = e.P[0] + 0.001f;
    e.Q[1] = e.P[1];
    e.normal[2] = 1.0f;
    return e;
}
}

TEST(TrackingTarget, TexturePyramidAndFeatureWeights)
{
    TrackingTarget target("t", 2.0f, 1.5f);
    EXPECT_EQ(target.featureWeight(), 0.6f);
    EXPECT_EQ(target.unpaddedWidth(), -1);
    EXPECT_TRUE(target.enabled());
    target.setTexture(Texture(64, 48));
    ASSERT_EQ(target.pyramid().size(), 4u);
    const int32_t widths[4] = {64, 32, 16, 8}, heights[4] = {48, 24, 12, 6};
    const float scales[4] = {1, 0.5f, 0.25f, 0.125f};
    for (uint64_t l = 0; l < 4; ++l)
    {
        EXPECT_EQ(target.pyramid()[l].width(), widths[l]);
        EXPECT_EQ(target.pyramid()[l].height(), heights[l]);
        EXPECT_EQ(target.levelScales()[l], scales[l]);
        // One setTexture call has to serve both the target and its feature set, whose pyramid must
        // have the same level sizes.
        EXPECT_EQ(target.featureSet().pyramid()[l].width(), widths[l]);
    }
    // Level 1 is the 2 x 2 mean of level 0.
    const ImageBuffer& l0 = target.pyramid()[0];
    // Integer division drops the fraction, so the downsampling must truncate as well: a sum of 403
    // gives 100, not 101.
    const int mean = (l0.row(0)[0] + l0.row(0)[1] + l0.row(1)[0] + l0.row(1)[1]) / 4;
    EXPECT_EQ(target.pyramid()[1].row(0)[0], mean);

    // The counts sit on both sides of each step at 50, 150 and 250. No features at all still gives
    // the full weight of 1, and from 250 on the weight is 0.
    const struct
    {
        uint64_t count;
        float weight;
    } weights[] = {{0, 1.0f}, {49, 1.0f}, {50, 0.8f}, {149, 0.8f}, {150, 0.6f}, {249, 0.6f}, {250, 0.0f}};
    for (const auto& w : weights)
    {
        // Each call replaces the earlier features, otherwise the sizes checked below would add up
        // over the rows. With none left the bounds must turn invalid too.
        target.setFeatures(PlanarFeatures(w.count));
        EXPECT_EQ(target.featureWeight(), w.weight) << w.count;
        EXPECT_EQ(target.featureSet().features().size(), w.count);
        EXPECT_EQ(target.featureSet().boundsValid(), w.count > 0);
    }
}

TEST(TrackingTarget, LoadingImageTargetData)
{
    struct Case
    {
        const char* what;
        int32_t width, height;
        int keypoints;
        float unpadded[2];
        bool withFile;
        bool loads;
        int opens;  // member opens
    };
    // The first two rows bracket the size limit: 1024 x 1000 passes, one row more is refused
    // before the member is opened, hence 0 opens. A missing keypoint file fails the load after one
    // open, while a file with zero keypoints loads.
    const Case cases[] = {
        {"1024 x 1000", 1024, 1000, 10, {0, 0}, true, true, 1},
        {"1024 x 1001 before any file", 1024, 1001, 10, {0, 0}, true, false, 0},
        {"no keypoint file", 64, 64, 0, {0, 0}, false, false, 1},
        {"no keypoints: weight 1, edgels", 160, 120, 0, {0, 0}, true, true, 1},
        {"250 keypoints: no edgels", 160, 120, 250, {0, 0}, true, true, 1},
        {"unpadded (-1, 600): the level-0 size", 160, 120, 3, {-1, 600}, true, true, 1},
        {"unpadded 150 x 100", 160, 120, 3, {150, 100}, true, true, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Members and target are new in each case, so the open count starts at 0 and no features
        // carry over.
        MapMembers members;
        if (c.withFile)
            members.files["t.kpts"] = KeypointFileBytes(GridKeypoints(c.keypoints, 150, 100));
        TrackingTarget target("t", 1.0f, 0.75f);
        const float size[2] = {1.0f, 0.75f};
        EXPECT_EQ(loadImageTargetData(target, size, c.unpadded, Texture(c.width, c.height), members, KitString("t.kpts")),
                  c.loads);
        EXPECT_EQ(members.opens, c.opens);
        if (!c.loads)
            continue;
        const KitVector<TargetFeature>& features = target.featureSet().features();
        ASSERT_EQ(features.size(), static_cast<uint64_t>(c.keypoints));
        EXPECT_EQ(target.featureWeight(), FeatureWeightFor(features.size()));
        // At 250 keypoints the feature weight is 0 and no edgels are made, although the texture is
        // the same one that yields them in the rows with 0 or 3 keypoints.
        if (c.keypoints == 250)
        {
            EXPECT_TRUE(target.edgelSet().working.empty());
        }
        else if (c.width == 160)
        {
            EXPECT_FALSE(target.edgelSet().working.empty());
        }
        // Only the rows with 3 keypoints test the pixel size. For (-1, 600) one side is not
        // positive, so the texture's own width counts and an axis is 1/160 long; for 150 x 100 it
        // is 1/150.
        if (c.keypoints > 0 && c.keypoints < 10)
        {
            // The image size of the conversion: the unpadded one when both
            // sides are positive.
            const float w = c.unpadded[0] > 0 && c.unpadded[1] > 0 ? c.unpadded[0] : static_cast<float>(c.width);
            EXPECT_FLOAT_EQ(features[0].axisU[0], 1.0f / w);
        }
    }
}

TEST(TrackingTarget, SizeChangesRescaleFeatures)
{
    TrackingTarget flat("flat", 0.0f, 0.0f);
    const float doubled[2] = {2.0f, 0.75f};
    // A size change scales by new over old, and a width of 0 gives no such ratio. The call is
    // refused and the old size stays.
    EXPECT_FALSE(flat.setSize(doubled));
    EXPECT_EQ(flat.size()[0], 0.0f);

    TrackingTarget target("t", 1.0f, 0.75f);
    target.setFeatures(PlanarFeatures(20));
    target.setEdgels(TargetEdgelList());
    // This has to be a copy, since setSize rescales the features in place and a reference would
    // show the new values.
    const KitVector<TargetFeature> before = target.featureSet().features();
    ASSERT_TRUE(target.setSize(doubled));
    const KitVector<TargetFeature>& after = target.featureSet().features();
    // Only the width changes, from 1 to 2 at a height of 0.75, so x components double and y
    // components must stay exactly as they were.
    for (uint64_t i = 0; i < after.size(); ++i)
    {
        EXPECT_FLOAT_EQ(after[i].P[0], 2 * before[i].P[0]);
        EXPECT_FLOAT_EQ(after[i].axisU[0], 2 * before[i].axisU[0]);
        EXPECT_EQ(after[i].P[1], before[i].P[1]);
        EXPECT_EQ(after[i].axisV[1], before[i].axisV[1]);
    }
    // The bounds follow the new size as well: the last of the 20 features had x = 0.19, so the
    // corner moves to 0.38.
    EXPECT_FLOAT_EQ(target.featureSet().corner(2)[0], 2 * 19 * 0.01f);

    // scaleBy: 1 changes nothing, 0 is refused, 3 triples P and the axes.
    FeatureSet& set = target.featureSet();
    EXPECT_TRUE(set.scaleBy(1.0f));
    EXPECT_FALSE(set.scaleBy(0.0f));
    EXPECT_FALSE(target.scaleBy(-1.0f));
    EXPECT_EQ(set.features()[5].P[0], after[5].P[0]);
    // Taken by value before the call, because scaleBy changes the features in place: 5 * 0.01
    // doubled is 0.1, which becomes 0.3.
    const float x5 = set.features()[5].P[0];
    ASSERT_TRUE(target.scaleBy(3.0f));
    EXPECT_FLOAT_EQ(set.features()[5].P[0], 3 * x5);
    // The feature set keeps a size of its own, which does follow the factor: 2 * 3 = 6.
    EXPECT_FLOAT_EQ(set.size()[0], 6.0f);
    EXPECT_EQ(target.size()[0], 2.0f) << "the target's own size stays";
}

TEST(TrackingTarget, CylinderGeometryFromDiametersAndSideLength)
{
    struct Case
    {
        float bottom, top, side;
        int32_t kind;
        float r0, r1, h, k;
        bool valid;
    };
    // Radii are half the diameters, h is the root of side² minus gap², and k is (r1 - r0) / h. For
    // 6, 4, 10 the gap is 1, giving h = sqrt(99) and k = -1 / sqrt(99). For 10, 50, 20 the gap of
    // 20 equals the side, so h stays 1 and k is 20. For -2 the radius r0 stays 1, while h uses the
    // given diameters: gap 3, 100 - 9 = 91.
    const Case cases[] = {
        {10, 10, 20, 0, 5, 5, 20, 0, true},
        {10, 50, 20, 3, 5, 25, 1, 20, true},  // slant not longer than the radii's gap: planar, h kept
        {6, 4, 10, 0, 3, 2, std::sqrt(99.0f), -1 / std::sqrt(99.0f), true},
        {-2, 4, 10, 0, 1, 2, std::sqrt(91.0f), 1 / std::sqrt(91.0f), true},  // negative: not stored
    };
    for (const Case& c : cases)
    {
        TrackingTarget target("side", 0.0f, 0.0f);
        target.setCylinderGeometry(0, c.bottom, c.top, c.side);
        const EdgelSurface& surface = target.edgelSurface();
        const CylinderGeometry& g = surface.cylinder;
        EXPECT_EQ(surface.surfaceKind, c.kind) << c.top;
        EXPECT_FLOAT_EQ(g.r0, c.r0);
        EXPECT_FLOAT_EQ(g.r1, c.r1);
        EXPECT_FLOAT_EQ(g.h, c.h);
        EXPECT_NEAR(g.k, c.k, 1e-6f);
        EXPECT_EQ(g.valid != 0, c.valid);
    }
    // A fresh geometry: radii and height 1, identity placement, a random
    // cached rotation that is a rotation.
    const CylinderGeometry g(1.0f, 1.0f, 1.0f);
    EXPECT_TRUE(g.valid);
    EXPECT_EQ(g.M[0], 1.0f);
    EXPECT_EQ(g.Ti[2], 0.0f);
    const float* r = g.cachedPose;
    // The rotation is random, so its values cannot be compared. The checks are that its first row
    // has unit length and is perpendicular to the second.
    EXPECT_NEAR(r[0] * r[0] + r[1] * r[1] + r[2] * r[2], 1.0f, 1e-5f);
    EXPECT_NEAR(r[0] * r[3] + r[1] * r[4] + r[2] * r[5], 0.0f, 1e-5f);
    // A height of 0 makes the geometry invalid, since the slope k divides by the height.
    const CylinderGeometry flat(1.0f, 1.0f, 0.0f);
    EXPECT_FALSE(flat.valid);
}

TEST(TrackingTarget, EdgelIndexCellsMarginsAndForceFlag)
{
    TrackingTarget target("t", 2.1f, 2.1f);
    TargetEdgelList edgels;
    // These three span 0 to 210 in u and v, which sets the index to 21 x 21 cells of 10 units. The
    // cell number is row * 21 + column, so (210, 105) goes to 10 * 21 + 20 = 230. The far edge,
    // which would fall into column 21, counts as column 20.
    edgels.pushBack(EdgelAt(0, 0));
    edgels.pushBack(EdgelAt(210, 105));
    edgels.pushBack(EdgelAt(10, 210));
    for (int i = 0; i < 30; ++i)
        edgels.pushBack(EdgelAt(200, 0));  // column 20 (of 21), row 0: full at 25
    ASSERT_TRUE(target.setEdgels(edgels));
    EdgelSearchState& model = target.trackingState().edgeModel;
    const EdgelSelector& selector = model.selector;
    ASSERT_EQ(model.cells.size(), 441u);
    EXPECT_EQ(model.cells[0].size(), 1u);
    EXPECT_EQ(model.cells[10 * 21 + 20].size(), 1u) << "u = 210 in column 20";
    EXPECT_EQ(model.cells[20 * 21 + 1].size(), 1u) << "u = 10 in column 1";
    // Five of the 30 edgels at this spot are left out of the cell, yet the selector's own list
    // below still holds all 33.
    EXPECT_EQ(model.cells[20].size(), 25u);
    // Half of a 10-unit cell.
    EXPECT_FLOAT_EQ(selector.margins[0], 5.0f);
    EXPECT_EQ(selector.edgels->size(), edgels.size());
    EXPECT_EQ((*selector.edgels)[1]->u, 210.0f);
    ASSERT_NE((*selector.edgelStates)[1], nullptr);
    EXPECT_EQ(selector.force, 1) << "a first count forces a selection";
    // The same count keeps the selection; another count forces one and
    // empties the found lists.
    model.selector.found[1].pushBack(3);
    // The flag was still 1 from the first call, so setEdgels itself clears it when the count is
    // the same. The entry put into the found list by hand shows that the lists are left alone.
    target.setEdgels(edgels);
    EXPECT_EQ(selector.force, 0);
    EXPECT_EQ(selector.found[1].size(), 1u);
    edgels.pushBack(EdgelAt(5, 5));
    target.setEdgels(edgels);
    EXPECT_EQ(selector.force, 1);
    EXPECT_TRUE(selector.found[1].empty());
    // One position for all: column and row 0, margins 0.
    TargetEdgelList same;
    same.pushBack(EdgelAt(7, 7));
    same.pushBack(EdgelAt(7, 7));
    // Two equal positions span no range, so there is no cell size to divide by; both must still
    // land in cell 0.
    target.setEdgels(same);
    EXPECT_EQ(model.cells[0].size(), 2u);
    EXPECT_EQ(selector.margins[0], 0.0f);
}

TEST(TrackingTarget, TrackingStateConstructionValues)
{
    TrackingTarget target("t", 1, 1);
    const TargetTrackingState& state = target.trackingState();
    ASSERT_EQ(state.members.size(), 1u);
    EXPECT_EQ(state.members[0].target, &target);
    EXPECT_EQ(state.members[0].weight, 1.0f);
    // The selector points at the list inside the same state, so that list has to stay at its
    // address for as long as the selector is used.
    EXPECT_EQ(state.selector.members, &state.members);
    // Poses are 12 floats: m[0] to m[8] hold the rotation and m[9] to m[11] the translation. A new
    // state starts at the identity.
    EXPECT_EQ(state.pose.m[0], 1.0f);
    EXPECT_EQ(state.pose.m[9], 0.0f);
    EXPECT_EQ(state.smoothedPose.m[4], 1.0f);
    EXPECT_EQ(state.filter.rotationGain, 0.5f);
    EXPECT_EQ(state.filter.q1[0], 1e10f);
    EXPECT_EQ(state.filter.s2[0], 1e10f);
    EXPECT_EQ(state.gainRing[9][1], 1.0f);
    EXPECT_EQ(state.multiTarget, 0);
    EXPECT_EQ(state.trackedPreviousFrame, 1);
    EXPECT_EQ(state.edgeMissFlag, 1);
    EXPECT_EQ(state.edgeMissRatio, 1.0f);
    EXPECT_EQ(state.edgeModel.trackedLastStep, 0);
    EXPECT_EQ(state.edgeModel.selector.force, 1);
    EXPECT_EQ(state.finalLevel, 3);
    EXPECT_EQ(state.error, 10000.0f);
    TrackingMultiTarget multi;
    // Unlike a single target, which is its own first member, a multi-target starts with no
    // members.
    EXPECT_EQ(multi.trackingState().multiTarget, 1);
    EXPECT_TRUE(multi.trackingState().members.empty());
}

TEST(TrackingTarget, VirtualButtonGridsAndRefusals)
{
    TrackingTarget target("t", 2.0f, 2.0f);
    target.setTexture(Texture(200, 200));
    TrackerVirtualButton button;
    // The defaults equal those of sensitivity 2 in the table at the end of this test.
    EXPECT_EQ(button.occlusionThreshold, 0.8f);
    EXPECT_EQ(button.pressedCount, 6);
    EXPECT_EQ(button.history.size(), 9u);
    EXPECT_EQ(button.centre[0], -1.0f);
    // The rectangle is turned into texture pixels and samples, which needs a target, so setTarget
    // must come first.
    EXPECT_FALSE(button.setRectangle(-0.1f, 0.1f, 0.1f, -0.1f)) << "no target";
    TrackingTarget flat("flat", 0.0f, 1.0f);
    // Without a positive width there is no scale from target units to pixels, so such a target is
    // refused, as is null.
    EXPECT_FALSE(button.setTarget(&flat));
    EXPECT_FALSE(button.setTarget(nullptr));
    ASSERT_TRUE(button.setTarget(&target));

    struct Case
    {
        float rectangle[4];
        int32_t columns, rows;
    };
    // Rectangles are left, top, right, bottom with y upwards. The grid follows the shape with 16
    // or 18 samples: 1 : 1 gives 4 x 4, 2.5 : 1 gives 6 x 3, 1 : 2 gives 3 x 6, and 5 : 1 gives 8
    // x 2. A top below the bottom is accepted and gets 8 x 2.
    const Case grids[] = {
        {{-0.2f, 0.2f, 0.2f, -0.2f}, 4, 4},   // square
        {{-0.5f, 0.1f, 0.5f, -0.1f}, 8, 2},   // five times wider
        {{-0.1f, 0.5f, 0.1f, -0.5f}, 2, 8},   // five times higher
        {{-0.2f, -0.2f, 0.2f, 0.2f}, 8, 2},   // top below bottom
        {{-0.5f, 0.2f, 0.5f, -0.2f}, 6, 3},   // 2.5 : 1
        {{-0.1f, 0.2f, 0.1f, -0.2f}, 3, 6},   // 1 : 2
    };
    for (const Case& c : grids)
    {
        ASSERT_TRUE(button.setRectangle(c.rectangle[0], c.rectangle[1], c.rectangle[2], c.rectangle[3]));
        EXPECT_EQ(button.gridColumns, c.columns);
        EXPECT_EQ(button.gridRows, c.rows);
        EXPECT_EQ(button.samples.size(), static_cast<uint64_t>(c.columns * c.rows));
        EXPECT_EQ(button.sampleValues.size(), button.samples.size());
        EXPECT_EQ(button.corners.size(), 4u);
    }
    // The square: 16 samples row by row from the top left, pixels 80..120.
    ASSERT_TRUE(button.setRectangle(-0.2f, 0.2f, 0.2f, -0.2f));
    // The texture has 200 pixels over 2 units with the origin at its centre, so -0.2 is pixel 100
    // - 20 = 80 and 0.2 is pixel 120. Four columns over 40 pixels are 10 wide, and a sample sits
    // in the middle of its cell: 85, then 95. Sample 4 starts the second row.
    EXPECT_EQ(button.samples[0].u, 85.0f);
    EXPECT_EQ(button.samples[0].v, 85.0f);
    EXPECT_EQ(button.samples[1].u, 95.0f);
    EXPECT_EQ(button.samples[4].v, 95.0f);
    EXPECT_EQ(button.corners[0].u, 80.0f);
    EXPECT_EQ(button.corners[2].v, 120.0f);
    // Pixel rows count downwards but target y points upwards, so the smallest v has the largest y.
    EXPECT_GT(button.corners[0].P[1], 0.0f) << "the top left is above the centre";

    // Refused, nothing stored: not a number, beyond the keypoint range.
    const float nan = std::nanf("");
    EXPECT_FALSE(button.setRectangle(nan, 0.2f, 0.2f, -0.2f));
    EXPECT_FALSE(button.setRectangle(-0.2f, 0.2f, 1e9f, -0.2f));
    // -3 * 100 + 100 puts the left edge at pixel -200.
    EXPECT_FALSE(button.setRectangle(-3.0f, 0.2f, 0.2f, -0.2f)) << "left of the texture";
    // The last accepted rectangle must survive all three refusals.
    EXPECT_EQ(button.rectangle[0], -0.2f);

    const struct
    {
        int32_t sensitivity;
        float threshold;
        int32_t count;
        uint64_t history;
    } table[] = {{0, 0.7f, 3, 5}, {1, 0.8f, 4, 7}, {2, 0.8f, 6, 9}, {7, 0.8f, 6, 9}};
    // The value 7 lies outside the table's range and gets the same settings as 2. The history
    // changes its length with each setting: 5, 7 or 9 entries.
    for (const auto& t : table)
    {
        button.setSensitivity(t.sensitivity);
        EXPECT_EQ(button.occlusionThreshold, t.threshold);
        EXPECT_EQ(button.pressedCount, t.count);
        EXPECT_EQ(button.history.size(), t.history);
    }
}

TEST(TrackingTarget, MultiTargetPartPoses)
{
    TrackingTarget a("a", 1.0f, 1.0f), b("b", 1.0f, 1.0f);
    a.setFeatures(PlanarFeatures(3));
    TargetEdgelList edgels;
    edgels.pushBack(EdgelAt(10, 20));
    a.setEdgels(edgels);
    // Declared after its parts, so it is destroyed first, while the targets it points to still
    // exist.
    TrackingMultiTarget multi;
    EXPECT_EQ(multi.addPart(&a), 0u);
    EXPECT_EQ(multi.addPart(&b), 1u);
    EXPECT_EQ(a.owningMultiTarget(), &multi);
    // A quarter turn about z, then (1, 2, 3).
    const float pose[12] = {0, -1, 0, 1, 0, 0, 0, 0, 1, 1, 2, 3};
    EXPECT_FALSE(multi.setPartPose(2, pose)) << "index equal to the count";
    // The pose is applied to the base features and the result stored as the working ones; the base
    // must stay unchanged so that a later pose does not pile up on this one.
    ASSERT_TRUE(multi.setPartPose(0, pose));
    const TargetFeature& base = a.featureSet().baseFeatures()[2];
    const TargetFeature& moved = a.featureSet().features()[2];
    // The quarter turn maps (x, y) to (-y, x), then the translation is added. Base feature 2 at
    // (0.02, -0.04, 0) moves to (1.04, 2.02, 3).
    EXPECT_FLOAT_EQ(moved.P[0], -base.P[1] + 1);
    EXPECT_FLOAT_EQ(moved.P[1], base.P[0] + 2);
    EXPECT_FLOAT_EQ(moved.P[2], 3);
    // Axes are directions: they turn with the part but take no translation, so x goes to y and
    // nothing is added.
    EXPECT_FLOAT_EQ(moved.axisU[1], base.axisU[0]);
    EXPECT_FLOAT_EQ(a.edgelSet().working[0].P[2], 3.0f);
    // The edgel plane moves from z = 0 to z = 3. The offset is what makes normal * point + offset
    // zero, hence -3.
    EXPECT_FLOAT_EQ(a.edgelSurface().workingOffset, -3.0f);
    // The inverse is the transposed rotation with the translation -Rᵀt. For t = (1, 2, 3) that is
    // (-2, 1, -3), of which the first two are checked.
    const float* inverse = multi.part(0).inverse;
    EXPECT_FLOAT_EQ(inverse[1], 1.0f);
    EXPECT_FLOAT_EQ(inverse[9], -2.0f);
    EXPECT_FLOAT_EQ(inverse[10], 1.0f);
    EXPECT_FALSE(multi.removePart(2));
    ASSERT_TRUE(multi.removePart(0));
    EXPECT_EQ(a.owningMultiTarget(), nullptr);
    // Removing part 0 moves the later parts down by one, so indices held from addPart are no
    // longer valid.
    EXPECT_EQ(multi.part(0).target, &b);
}

TEST(TrackingTarget, ObjectTargetSizeScalesPartsNotBounds)
{
    TrackingObjectTarget object;
    for (int i = 0; i < 2; ++i)
    {
        ObjectTargetPart part;
        part.target = new TrackingTarget(i == 0 ? "Side" : "Lid.Top", 0.0f, 0.0f);
        part.target->setFeatures(PlanarFeatures(4));
        TargetEdgelList edgels;
        edgels.pushBack(EdgelAt(10, 20));
        edgels.pushBack(EdgelAt(30, 40));
        part.target->setEdgels(edgels);
        part.hasPose = i == 1;
        part.translation[2] = i == 1 ? 4.0f : 0.0f;
        ASSERT_TRUE(object.addPart(part));
    }
    // The bounds are not kept up to date by addPart or setSize; this call computes them. They come
    // from the parts' own points: 0.03 is the x of feature 3, and 0.2 is the y distance between
    // the edgels at 0.2 and 0.4.
    object.updateBounds();
    // The direction is the translation (0, 0, 4) at unit length.
    EXPECT_FLOAT_EQ(object.part(1).direction[2], 1.0f);
    EXPECT_FLOAT_EQ(object.featureSize[0], 0.03f);
    EXPECT_FLOAT_EQ(object.edgelSize[1], 0.2f);
    const float featureX = object.part(0).target->featureSet().features()[3].P[0];
    const float edgelX = object.part(1).target->edgelSet().working[1].P[0];
    EXPECT_FALSE(object.setSize(0.0f));
    ASSERT_TRUE(object.setSize(2.0f));
    EXPECT_FLOAT_EQ(object.part(0).target->featureSet().features()[3].P[0], 2 * featureX);
    EXPECT_FLOAT_EQ(object.part(1).target->edgelSet().working[1].P[0], 2 * edgelX);
    EXPECT_FLOAT_EQ(object.part(1).translation[2], 8.0f);
    EXPECT_FLOAT_EQ(object.featureSize[0], 0.03f) << "bounds unchanged";
    EXPECT_EQ(object.sizeScale(), 2.0f);
    // The size is a factor on the original, not on the last one: 4 * 3 = 12, where a factor on the
    // current 8 would give 24.
    ASSERT_TRUE(object.setSize(3.0f));
    EXPECT_FLOAT_EQ(object.part(1).translation[2], 12.0f);

    // Without edgels on the first part the feature box is zero.
    TrackingObjectTarget bare;
    ObjectTargetPart part;
    part.target = new TrackingTarget("p", 0, 0);
    part.target->setFeatures(PlanarFeatures(4));
    bare.addPart(part);
    // Marker values that show what updateBounds writes: without edgels the feature size is set to
    // 0, while the edgel size is left untouched.
    bare.featureSize[0] = 5;
    bare.edgelSize[0] = 7;
    bare.updateBounds();
    EXPECT_EQ(bare.featureSize[0], 0.0f);
    EXPECT_EQ(bare.edgelSize[0], 7.0f);
}

TEST(TrackingTarget, EdgelPartFileWithItsFrame)
{
    // Two records of 17 values that rise by 0.5 from -4, so a shifted or swapped field shows up.
    // Value 7 of a record is Q's z and value 16 the normal's z, which for the second record is
    // entry 33, or 12.5.
    std::vector<float> records;
    for (int i = 0; i < 2 * 17; ++i)
        records.push_back(static_cast<float>(i) * 0.5f - 4.0f);
    std::vector<float> frame;
    for (int i = 0; i < 19; ++i)
        frame.push_back(static_cast<float>(i));
    for (uint8_t version : {1, 2})
    {
        orvex::test::PartFileOptions options;
        options.version = version;
        KitBytesFile file(orvex::test::PartFileBytes(17, records, frame, options));
        TargetEdgelList edgels;
        EdgelFileFrame read{};
        ASSERT_TRUE(readTargetEdgelFile(file.get(), edgels, &read)) << int(version);
        ASSERT_EQ(edgels.size(), 2u);
        // The tolerance is for version 2, which has only two bytes per value where version 1 has
        // four.
        EXPECT_NEAR(edgels[1].normal[2], records[33], 1e-3f);
        EXPECT_NEAR(edgels[0].Q[2], records[7], 1e-3f);
        EXPECT_EQ(read.offset, 3.0f);
        // The frame values equal their positions, so 18 shows that the four corners fill the last
        // 12 of the 19 entries.
        EXPECT_EQ(read.corners[3][2], 18.0f);
    }
    // 68 n for version 1, 34 n + 32 for version 2.
    orvex::test::PartFileOptions wrong;
    // Two edgels need 34 * 2 + 32 = 100 bytes in version 2. The 136 given here would fit version
    // 1, so the size contradicts the version and the file must be refused with no edgels left in
    // the list.
    wrong.version = 2;
    wrong.payloadSize = 68 * 2;
    KitBytesFile file(orvex::test::PartFileBytes(17, records, frame, wrong));
    TargetEdgelList edgels;
    EXPECT_FALSE(readTargetEdgelFile(file.get(), edgels, nullptr));
    EXPECT_TRUE(edgels.empty());
}
}
