// Map lines fitted from their sightings: a box's twelve edges seen from six
// keyframes (each sighting the projected edge with pixel noise, its planes
// through the camera centre), every line initialised from two sightings and
// grown by the other four, against the true edges; a duplicate merged; the
// fit's refusals and its singular vectors against Eigen's.
#include <gtest/gtest.h>

#include <Eigen/SVD>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/SLAMMap/MapLineFitting.h"
#include "Tracking/SLAMMap/MapSnapshot.h"
#include "Tracking/SLAMMap/MapTables.h"
#include "Tracking/SLAMTracking/MapTracking/ProjectedLineSet.h"
#include "tests/support/LineSightings.h"

namespace
{
using namespace VRIX;
using Vec3 = orvex::test::LineVec3;

Vec3 Cross(const Vec3& a, const Vec3& b)
{
    return orvex::test::LineCross(a, b);
}
double Dot(const Vec3& a, const Vec3& b)
{
    return orvex::test::LineDot(a, b);
}
Vec3 Unit(const Vec3& a)
{
    return orvex::test::LineUnit(a);
}

// Focal length of the cameras: pixel equivalents of normalised errors.
constexpr double kFocal = 500;
constexpr double kBoxSize = 1.0;  // its longest side

SmartPtr<Keyframe> LookingAtOrigin(const Vec3& centre, uint16_t slot)
{
    return orvex::test::KeyframeLookingAt(centre, {0, 0, 0}, slot);
}

LineSegment Sighting(const Keyframe& k, const Vec3& a, const Vec3& b, double noisePixels, std::mt19937& random)
{
    return orvex::test::SightingOf(k, a, b, noisePixels, kFocal, random);
}

// The box (1 x 0.8 x 0.6 about the origin), its twelve edges seen from six
// keyframes around it.
struct BoxScene
{
    BoxScene(double noisePixels = 0.15, uint32_t seed = 7)
    {
        const double h[3] = {0.5, 0.4, 0.3};
        for (int axis = 0; axis < 3; ++axis)
            for (int s1 = -1; s1 <= 1; s1 += 2)
                for (int s2 = -1; s2 <= 1; s2 += 2)
                {
                    Vec3 a{}, b{};
                    const int u = (axis + 1) % 3, v = (axis + 2) % 3;
                    a[axis] = -h[axis];
                    b[axis] = h[axis];
                    a[u] = b[u] = s1 * h[u];
                    a[v] = b[v] = s2 * h[v];
                    edges.push_back({a, b});
                }
        const double azimuths[6] = {20, 75, 140, 200, 255, 320}, elevations[6] = {25, -20, 30, -25, 20, -30};
        for (int k = 0; k < 6; ++k)
        {
            const double az = azimuths[k] * M_PI / 180, el = elevations[k] * M_PI / 180;
            keyframes.push_back(LookingAtOrigin(
                {2.5 * std::cos(el) * std::sin(az), -2.5 * std::sin(el), 2.5 * std::cos(el) * std::cos(az)},
                static_cast<uint16_t>(k)));
        }
        std::mt19937 random(seed);
        sightings.resize(edges.size());
        for (size_t e = 0; e < edges.size(); ++e)
            for (const SmartPtr<Keyframe>& k : keyframes)
                sightings[e].push_back(Sighting(*k, edges[e][0], edges[e][1], noisePixels, random));
    }
    // A line of the edge's first two sightings, initialised, then grown by
    // the others.
    SmartPtr<MapLine> Line(size_t edge, size_t first = 0, size_t count = 6)
    {
        SmartPtr<MapLine> line(new MapLine(0, 0));
        Grow(*line, edge, first, count);
        return line;
    }
    void Grow(MapLine& line, size_t edge, size_t first, size_t count)
    {
        for (size_t k = first; k < first + 2; ++k)
            line.addObservation(keyframes[k].get(), &sightings[edge][k], kErrorLimit);
        if (!line.initialiseFromTwoViews(kTwoPlaneCosineLimit))
            return;
        line.state = MapLine::kStateInitialised;
        // The line mapper's hold on the first two sightings.
        line.markSegmentsUsed();
        for (size_t k = first + 2; k < first + count; ++k)
            line.addObservation(keyframes[k].get(), &sightings[edge][k], kErrorLimit);
    }

    static constexpr float kErrorLimit = static_cast<float>(3 / kFocal);
    std::vector<std::array<Vec3, 2>> edges;
    std::vector<SmartPtr<Keyframe>> keyframes;
    std::vector<std::vector<LineSegment>> sightings;
};

// The larger distance of the line's endpoints from the edge's (either way
// round) and the angle between their directions in degrees.
void CompareWithEdge(const Line3D& line, const std::array<Vec3, 2>& edge, double& offset, double& degrees)
{
    const auto distance = [](const float* p, const Vec3& q) {
        return std::sqrt(std::pow(p[0] - q[0], 2) + std::pow(p[1] - q[1], 2) + std::pow(p[2] - q[2], 2));
    };
    offset = std::min(std::max(distance(line.start, edge[0]), distance(line.end, edge[1])),
                      std::max(distance(line.start, edge[1]), distance(line.end, edge[0])));
    const Vec3 truth = Unit({edge[1][0] - edge[0][0], edge[1][1] - edge[0][1], edge[1][2] - edge[0][2]});
    const Vec3 fitted = Unit({line.direction[0], line.direction[1], line.direction[2]});
    degrees = std::acos(std::min(1.0, std::fabs(Dot(truth, fitted)))) * 180 / M_PI;
}

TEST(MapLines, TheBoxsEdgesAreFittedFromTheirSightings)
{
    BoxScene box;
    for (size_t e = 0; e < box.edges.size(); ++e)
    {
        SCOPED_TRACE(e);
        SmartPtr<MapLine> line = box.Line(e);
        ASSERT_EQ(line->state, MapLine::kStateGrown);
        EXPECT_EQ(line->observationCount, 6u);
        double offset = 0, degrees = 0;
        CompareWithEdge(line->geometry, box.edges[e], offset, degrees);
        EXPECT_LT(offset, 0.005 * kBoxSize);
        EXPECT_LT(degrees, 0.2);
        EXPECT_LT(line->meanError * kFocal, 0.5);
        for (const LineSegment& sighting : box.sightings[e])
            EXPECT_EQ(sighting.status, LineSegment::kStatusInUse);
    }

    // A duplicate of edge 0 from the middle sightings is merged into the
    // line of the first three: its sightings are taken over and it is merged.
    SmartPtr<MapLine> kept = box.Line(0, 0, 3);
    SmartPtr<MapLine> duplicate = box.Line(0, 3, 3);
    ASSERT_EQ(kept->observationCount, 3u);
    ASSERT_EQ(duplicate->observationCount, 3u);
    ASSERT_TRUE(kept->absorbObservations(*duplicate, BoxScene::kErrorLimit));
    EXPECT_EQ(kept->observationCount, 6u);
    EXPECT_EQ(duplicate->state, MapLine::kStateMerged);
    uint64_t uses = 0;
    duplicate->observations.forEach([&](const MapLineObservation* o) { uses += o->uses; });
    EXPECT_EQ(uses, 3u);
    double offset = 0, degrees = 0;
    CompareWithEdge(kept->geometry, box.edges[0], offset, degrees);
    EXPECT_LT(offset, 0.005 * kBoxSize);
    // A line that keeps none of them (too few of its own for a refit) takes
    // nothing, and the other line stays as it was.
    SmartPtr<MapLine> lone(new MapLine(0, 0));
    lone->addObservation(box.keyframes[0].get(), &box.sightings[2][0], BoxScene::kErrorLimit);
    SmartPtr<MapLine> other = box.Line(2, 1, 3);
    const int32_t otherState = other->state;
    EXPECT_FALSE(lone->absorbObservations(*other, BoxScene::kErrorLimit));
    EXPECT_EQ(other->state, otherState);
    EXPECT_EQ(lone->observations.liveCount(), 1u);
    EXPECT_EQ(lone->planes.size(), 1u);
    // Sighted only in state 0 (a line read from a file): gathered, not fitted.
    MapLine gathered(0, 1);
    for (size_t k = 0; k < 3; ++k)
        gathered.addObservation(box.keyframes[k].get(), &box.sightings[1][k], BoxScene::kErrorLimit);
    EXPECT_EQ(gathered.state, MapLine::kStateBuilt);
    EXPECT_EQ(gathered.planes.size(), 3u);
    EXPECT_EQ(gathered.meanError, 1.0e9f);
}

TEST(MapLines, TheFitRefusesDegenerateSightings)
{
    BoxScene box(0.0);
    // Three planes through one line: that line, no error.
    {
        SmartPtr<MapLine> line = box.Line(4, 0, 2);
        ASSERT_EQ(line->state, MapLine::kStateInitialised);
        line->addObservation(box.keyframes[2].get(), &box.sightings[4][2], 0);
        EXPECT_EQ(line->state, MapLine::kStateGrown);
        EXPECT_LT(line->meanError * kFocal, 1e-3);
    }
    // A total error of exactly n x the limit is accepted; only more is refused.
    {
        SmartPtr<MapLine> line = box.Line(5, 0, 4);
        ASSERT_EQ(line->observationCount, 4u);
        ASSERT_EQ(line->refit(1), kFitCommitted);
        const float limit = line->meanError;  // the total over 4, exactly
        EXPECT_EQ(line->refit(std::nextafter(limit, 0.0f)), kFitErrorTooLarge);
        EXPECT_EQ(line->refit(limit), kFitCommitted);
    }
    // Two planes under 5 degrees apart: no line from them, and no first
    // geometry under that limit.
    {
        LineSegment near[2] = {box.sightings[0][0], box.sightings[0][0]};
        const float tilt = 0.05f;  // about 2.9 degrees
        near[1].plane.normal[0] += tilt;
        const float length = std::sqrt(near[1].plane.normal[0] * near[1].plane.normal[0] +
                                       near[1].plane.normal[1] * near[1].plane.normal[1] +
                                       near[1].plane.normal[2] * near[1].plane.normal[2]);
        for (float& n : near[1].plane.normal)
            n /= length;
        KitVector<const LinePlane*> planes;
        KitVector<LineSegment*> segments;
        for (LineSegment& s : near)
        {
            planes.pushBack(&s.plane);
            segments.pushBack(&s);
        }
        Line3D line;
        EXPECT_EQ(fitLineToPlanes(planes, segments, line), kFitPlanesParallel);
        MapLine twoViews(0, 0);
        twoViews.addObservation(box.keyframes[0].get(), &near[0], 1);
        twoViews.addObservation(box.keyframes[0].get(), &near[1], 1);
        EXPECT_FALSE(twoViews.initialiseFromTwoViews(kTwoPlaneCosineLimit));
    }
    // An endpoint plane within a degree of the line: no extent.
    {
        SmartPtr<MapLine> line = box.Line(2, 0, 2);
        LineSegment along = box.sightings[2][2];
        const float* d = line->geometry.direction;
        along.endPlane.normal[0] = -d[1];
        along.endPlane.normal[1] = d[0];
        along.endPlane.normal[2] = 0;
        const float l = std::hypot(d[0], d[1]);
        along.endPlane.normal[0] /= l;
        along.endPlane.normal[1] /= l;
        const Line3D before = line->geometry;
        line->addObservation(box.keyframes[2].get(), &along, 1);
        EXPECT_EQ(line->refit(1), kFitBadExtent);
        EXPECT_FLOAT_EQ(line->geometry.start[0], before.start[0]);
    }
    // Four or more sightings whose extent jumps past 15 times, or under 0.3
    // times, the line's: refused, the line unchanged.
    for (float factor : {20.0f, 0.2f})
    {
        SmartPtr<MapLine> line = box.Line(6, 0, 4);
        ASSERT_EQ(line->observationCount, 4u);
        const Line3D before = line->geometry;
        const float middle = (before.startParameter + before.endParameter) / 2;
        line->geometry.setRange(middle - (middle - before.startParameter) / factor,
                                middle + (before.endParameter - middle) / factor);
        const Line3D scaled = line->geometry;
        EXPECT_EQ(line->refit(1), kFitBadExtent) << factor;
        EXPECT_FLOAT_EQ(line->geometry.start[1], scaled.start[1]);
    }
    // Sightings whose stretches of the line do not overlap.
    {
        const std::array<Vec3, 2>& edge = box.edges[0];
        const Vec3 quarter{edge[0][0] + 0.25 * (edge[1][0] - edge[0][0]), edge[0][1], edge[0][2]};
        const Vec3 threeQuarters{edge[0][0] + 0.75 * (edge[1][0] - edge[0][0]), edge[0][1], edge[0][2]};
        std::mt19937 random(1);
        LineSegment left = Sighting(*box.keyframes[0], edge[0], quarter, 0, random);
        LineSegment right = Sighting(*box.keyframes[1], threeQuarters, edge[1], 0, random);
        MapLine apart(0, 0);
        apart.addObservation(box.keyframes[0].get(), &left, 1);
        apart.addObservation(box.keyframes[1].get(), &right, 1);
        EXPECT_FALSE(apart.initialiseFromTwoViews(kTwoPlaneCosineLimit));
    }
}

// A sighting whose keyframe sees the candidate's ends at one image point, or
// one of them behind it, has no error to give: the fit is refused (code 1)
// rather than committed with a NaN mean error.
TEST(MapLines, EndpointsThatCannotBeMeasuredRefuseTheFit)
{
    BoxScene box(0.0);
    for (int kind = 0; kind < 2; ++kind)
    {
        SCOPED_TRACE(kind);
        SmartPtr<MapLine> line = box.Line(3, 0, 3);
        ASSERT_EQ(line->state, MapLine::kStateGrown);
        // A keyframe on the line itself (both ends at one image point), or
        // past its middle looking along it (one end behind).
        const Line3D& g = line->geometry;
        const Vec3 start{g.start[0], g.start[1], g.start[2]}, end{g.end[0], g.end[1], g.end[2]};
        const Vec3 d{end[0] - start[0], end[1] - start[1], end[2] - start[2]};
        const double t = kind == 0 ? -1.0 : 0.5;
        const Vec3 centre{start[0] + t * d[0], start[1] + t * d[1], start[2] + t * d[2]};
        const Vec3 forward = Unit(d);
        const Vec3 right = Unit(Cross(forward, {0, 1, 0}));
        const Vec3 down = Cross(forward, right);
        float r[9], tr[3];
        const Vec3 rows[3] = {right, down, forward};
        for (int i = 0; i < 3; ++i)
        {
            for (int j = 0; j < 3; ++j)
                r[i * 3 + j] = static_cast<float>(rows[i][j]);
            tr[i] = static_cast<float>(-Dot(rows[i], centre));
        }
        SmartPtr<Keyframe> onLine(new Keyframe());
        onLine->pose.set(r, tr);
        LineSegment odd = box.sightings[3][3];
        const Line3D before = line->geometry;
        auto* sighting = MapLineObservation::create(static_cast<uint16_t>(line->nextObservationId++), onLine.get(), &odd, 1);
        ASSERT_TRUE(line->observations.insert(sighting));
        EXPECT_FALSE(std::isfinite(line->reprojectionError(line->geometry)));
        EXPECT_FALSE(std::isfinite(sighting->error));
        EXPECT_EQ(line->refit(1e30f), kFitErrorTooLarge);
        EXPECT_FLOAT_EQ(line->geometry.start[0], before.start[0]);
        EXPECT_TRUE(std::isfinite(line->meanError));
    }
}

TEST(MapLines, TheSingularVectorsAreEigensUpToSign)
{
    std::mt19937 random(3);
    std::normal_distribution<float> value(0, 1);
    for (int rows : {2, 3, 5, 12})
    {
        std::vector<float> a(static_cast<size_t>(rows) * 3);
        for (float& x : a)
            x = value(random);
        float vt[9];
        rightSingularVectors(a.data(), rows, 3, vt);
        Eigen::MatrixXd m(rows, 3);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < 3; ++c)
                m(r, c) = a[static_cast<size_t>(r) * 3 + c];
        const Eigen::JacobiSVD<Eigen::MatrixXd> svd(m, Eigen::ComputeFullV);
        for (int k = 0; k < 3; ++k)
        {
            if (rows < 3 && k == 2)
                continue;  // the null space of a 2 x 3 matrix: any unit vector orthogonal to the rows
            double dot = 0;
            for (int c = 0; c < 3; ++c)
                dot += vt[k * 3 + c] * svd.matrixV()(c, k);
            EXPECT_NEAR(std::fabs(dot), 1.0, 1e-5) << rows << " rows, vector " << k;
        }
    }
}

// The box's lines confirmed in a map's table (edge e with 3 + e % 4
// sightings, edges 10 and 11 left unconfirmed), copied into a snapshot; a
// seventh camera, turned so that only part of the box is in view, projects
// the confirmed lines it sees.
struct BoxMap
{
    BoxMap()
    {
        for (const SmartPtr<Keyframe>& keyframe : box.keyframes)
            map.keyframes.insert(keyframe, keyframe->handle.slot);
        for (size_t e = 0; e < box.edges.size(); ++e)
        {
            SmartPtr<MapLine> line = table.createLine(0, 1);
            box.Grow(*line, e, 0, 3 + e % 4);
            line->state = e >= 10 ? MapLine::kStateGrown : MapLine::kStateConfirmed;
            table.addLine(line);
            lines.push_back(line);
        }
        calibration.setParameters(Vec2{640, 480}, Vec2{static_cast<float>(kFocal), static_cast<float>(kFocal)},
                                  Vec2{320, 240}, kNoDistortion);
    }
    static constexpr float kNoDistortion[8] = {};
    BoxScene box;
    SLAMMap map{9, 1};
    MapPointTable points{&map};
    MapLineTable table{&map};
    std::vector<SmartPtr<MapLine>> lines;
    CameraCalibration calibration;
};

// Whether the camera sees some of the segment (sampled densely): 1 seen, 0
// not seen, -1 too close to the image's border to say.
int SeenBy(const float pose[12], const std::array<Vec3, 2>& edge)
{
    bool inside = false, near = false;
    for (int k = 0; k <= 400; ++k)
    {
        Vec3 x;
        for (int i = 0; i < 3; ++i)
            x[i] = edge[0][i] + (edge[1][i] - edge[0][i]) * k / 400.0;
        double c[3];
        for (int r = 0; r < 3; ++r)
            c[r] = pose[3 * r] * x[0] + pose[3 * r + 1] * x[1] + pose[3 * r + 2] * x[2] + pose[9 + r];
        if (c[2] <= 0)
            continue;
        const double u = kFocal * c[0] / c[2] + 320, v = kFocal * c[1] / c[2] + 240;
        inside = inside || (u > 8 && u < 632 && v > 8 && v < 472);
        near = near || (u > -8 && u < 648 && v > -8 && v < 488);
    }
    return inside ? 1 : near ? -1 : 0;
}

TEST(MapLines, ASnapshotCopiesTheLinesAndTheSeventhCameraProjectsTheConfirmedOnesItSees)
{
    BoxMap scene;
    SmartPtr<SLAMMapSnapshot> snapshot(new SLAMMapSnapshot());
    snapshot->copyFrom(scene.map, scene.points, scene.table);
    ASSERT_EQ(snapshot->lines.liveCount(), 12u);
    EXPECT_EQ(scene.lines[5]->observationCount, 4u);
    ASSERT_EQ(snapshot->keyframes.liveCount(), 6u);
    // The sightings point at the snapshot's own keyframe copies, at the live
    // keyframes' handles; copying again changes nothing and holds each line once.
    const int32_t references = scene.lines[0]->getRefCount();
    snapshot->copyFrom(scene.map, scene.points, scene.table);
    EXPECT_EQ(scene.lines[0]->getRefCount(), references);
    for (size_t e = 0; e < scene.lines.size(); ++e)
    {
        MapLineSnapshot* copy = snapshot->lines.find(scene.lines[e]->handle);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->observationCount, scene.lines[e]->observationCount);
        EXPECT_EQ(copy->observations.liveCount(), scene.lines[e]->observations.liveCount());
        copy->observations.forEach([&](const SnapshotLineObservation* o) {
            ASSERT_NE(o->keyframe, nullptr);
            EXPECT_EQ(o->keyframe, snapshot->keyframes.find(o->keyframe->handle).get());
            EXPECT_NE(scene.map.findKeyframe(o->keyframe->handle), nullptr);  // the live one's handle
        });
        // The fitting segments: copy i at slot i, linked to the snapshot's
        // copy of the segment's keyframe.
        const MapLine& live = *scene.lines[e];
        ASSERT_EQ(copy->segments.liveCount(), live.segments.size());
        for (uint64_t i = 0; i < live.segments.size(); ++i)
        {
            SegmentCopy* segment = copy->segments.find(SegmentCopyHandle{static_cast<uint16_t>(i), static_cast<uint16_t>(i)});
            ASSERT_NE(segment, nullptr);
            EXPECT_FLOAT_EQ(segment->record.y1, live.segments[i]->y1);
            ASSERT_NE(segment->keyframe, nullptr);
            EXPECT_EQ(segment->keyframe, snapshot->keyframes.find(live.segments[i]->keyframe).get());
        }
    }
    // A line the map no longer holds leaves the snapshot; a sighting whose
    // keyframe the snapshot lacks keeps a null keyframe.
    ASSERT_TRUE(scene.table.removeLine(scene.lines[11]->handle));
    SmartPtr<Keyframe> gone = scene.box.keyframes[5];
    scene.map.keyframes.remove(gone->handle);
    snapshot->copyFrom(scene.map, scene.points, scene.table);
    EXPECT_EQ(snapshot->lines.liveCount(), 11u);
    uint64_t orphans = 0;
    snapshot->lines.forEach([&](const MapLineSnapshot* copy) {
        copy->observations.forEach([&](const SnapshotLineObservation* o) { orphans += o->keyframe == nullptr; });
    });
    EXPECT_GT(orphans, 0u);
    uint64_t orphanSegments = 0;
    snapshot->lines.forEach([&](const MapLineSnapshot* copy) {
        copy->segments.forEach([&](const SegmentCopy* segment) { orphanSegments += segment->keyframe == nullptr; });
    });
    EXPECT_EQ(orphanSegments, orphans);
    // A line without sightings: an empty copy.
    scene.lines[10]->detachObservations();
    scene.lines[10]->observationCount = 0;
    snapshot->copyFrom(scene.map, scene.points, scene.table);
    MapLineSnapshot* bare = snapshot->lines.find(scene.lines[10]->handle);
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bare->observations.liveCount(), 0u);
    EXPECT_EQ(bare->observationCount, 0u);

    // The seventh camera: close in front of the box, turned to its left.
    const SmartPtr<Keyframe> seventh = LookingAtOrigin({0.9, 0.2, 1.6}, 6);
    float turn[12];
    {
        const double a = 18 * M_PI / 180;
        const double yaw[9] = {std::cos(a), 0, std::sin(a), 0, 1, 0, -std::sin(a), 0, std::cos(a)};
        for (int r = 0; r < 3; ++r)
        {
            for (int c = 0; c < 3; ++c)
            {
                double v = 0;
                for (int k = 0; k < 3; ++k)
                    v += yaw[3 * r + k] * seventh->pose.rotation[3 * k + c];
                turn[3 * r + c] = static_cast<float>(v);
            }
            double t = 0;
            for (int k = 0; k < 3; ++k)
                t += yaw[3 * r + k] * seventh->pose.translation[k];
            turn[9 + r] = static_cast<float>(t);
        }
    }
    ProjectedLineSet set;
    ASSERT_TRUE(set.collectVisibleLines(*snapshot, scene.calibration, turn));
    std::vector<size_t> expected, listed;
    for (size_t e = 0; e < 10; ++e)
    {
        const int seen = SeenBy(turn, scene.box.edges[e]);
        ASSERT_NE(seen, -1) << "edge " << e << " is at the border";
        if (seen == 1)
            expected.push_back(e);
    }
    ASSERT_GT(expected.size(), 2u);
    ASSERT_LT(expected.size(), 10u) << "the camera should see only some of the box";
    uint64_t previous = ~static_cast<uint64_t>(0);
    for (ProjectedLine* item : set.lines)
    {
        for (size_t e = 0; e < scene.lines.size(); ++e)
            if (item->line->source.get() == scene.lines[e].get())
                listed.push_back(e);
        // Most sighted first.
        EXPECT_LE(item->line->observationCount, previous);
        previous = item->line->observationCount;
        // Samples along the projection land back on the 3D line.
        item->sampleImagePoints(6);
        ASSERT_EQ(item->samples.size(), 4u);
        item->backProjectSamples();
        ASSERT_EQ(item->samplePoints.size(), 4u);
        const Line3D& g = item->line->geometry;
        for (const LinePoint3& p : item->samplePoints)
        {
            const Vec3 d = Unit({g.direction[0], g.direction[1], g.direction[2]});
            const Vec3 v{p.x - g.start[0], p.y - g.start[1], p.z - g.start[2]};
            const Vec3 off = Cross(v, d);
            EXPECT_LT(std::sqrt(Dot(off, off)), 1e-4);
        }
    }
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, expected);
}

TEST(MapLines, ProjectionsAreSampledAlongTheirDominantAxis)
{
    BoxMap scene;
    const float identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    struct Case
    {
        float start[3], end[3];
        uint64_t axis;
    };
    const Case cases[] = {
        {{0, -0.5f, 4}, {0, 0.5f, 4}, 1},      // vertical
        {{-0.5f, 0, 4}, {0.5f, 0, 4}, 0},      // horizontal
        {{-0.5f, -0.5f, 4}, {0.5f, 0.5f, 4}, 0},  // exactly 45 degrees
    };
    for (const Case& c : cases)
    {
        ProjectedLine line;
        for (int i = 0; i < 3; ++i)
        {
            line.clippedStart[i] = c.start[i];
            line.clippedEnd[i] = c.end[i];
        }
        line.project(scene.calibration, identity);
        EXPECT_EQ(line.dominantAxis, c.axis);
    }
    ProjectedLine line;
    const float a[3] = {-0.4f, 0.1f, 3}, b[3] = {0.6f, -0.2f, 5};
    for (int i = 0; i < 3; ++i)
    {
        line.clippedStart[i] = a[i];
        line.clippedEnd[i] = b[i];
    }
    line.project(scene.calibration, identity);
    const float sx = line.projection[9], sy = line.projection[10], dx = line.projection[13], dy = line.projection[14];
    // One: the midpoint, which lies on the 3D segment.
    line.sampleImagePoints(1);
    ASSERT_EQ(line.samples.size(), 1u);
    EXPECT_NEAR(line.samples[0].x, sx + dx / 2, 1e-3);
    line.backProjectSamples();
    const LinePoint3 m = line.samplePoints[0];
    const float t = (m.x - a[0]) / (b[0] - a[0]);
    EXPECT_NEAR(m.y, a[1] + t * (b[1] - a[1]), 1e-5);
    EXPECT_NEAR(m.z, a[2] + t * (b[2] - a[2]), 1e-5);
    // Two: none; six: at 1/8 to 4/8 of the way.
    line.sampleImagePoints(2);
    EXPECT_TRUE(line.samples.empty());
    line.sampleImagePoints(6);
    ASSERT_EQ(line.samples.size(), 4u);
    for (int k = 0; k < 4; ++k)
    {
        EXPECT_NEAR(line.samples[static_cast<uint64_t>(k)].x, sx + dx * (k + 1) / 8, 1e-3);
        EXPECT_NEAR(line.samples[static_cast<uint64_t>(k)].y, sy + dy * (k + 1) / 8, 1e-3);
    }

    // Behind the camera, outside the view, or only grown: no item.
    SmartPtr<SLAMMapSnapshot> snapshot(new SLAMMapSnapshot());
    snapshot->copyFrom(scene.map, scene.points, scene.table);
    const float behind[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, -10};
    const float aside[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 40, 0, 5};
    ProjectedLineSet set;
    EXPECT_FALSE(set.collectVisibleLines(*snapshot, scene.calibration, behind));
    EXPECT_FALSE(set.collectVisibleLines(*snapshot, scene.calibration, aside));
    const float front[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 6};
    ASSERT_TRUE(set.collectVisibleLines(*snapshot, scene.calibration, front));
    EXPECT_EQ(set.lines.size(), 10u);  // the whole box, less the two unconfirmed lines
    SLAMMapSnapshot empty;
    EXPECT_FALSE(set.collectVisibleLines(empty, scene.calibration, front));
    EXPECT_TRUE(set.lines.empty());
}

TEST(MapLines, SegmentsAreClippedToTheSixPlanes)
{
    // The unit cube 0 <= x, y, z <= 1 as six planes (inside: n.x - d >= 0).
    FrustumPlane planes[6] = {{{1, 0, 0}, 0}, {{-1, 0, 0}, -1}, {{0, 1, 0}, 0},
                              {{0, -1, 0}, -1}, {{0, 0, 1}, 0}, {{0, 0, -1}, -1}};
    struct Case
    {
        const char* what;
        float p0[3], p1[3];
        int32_t result;
        float q0[3], q1[3];
    };
    const Case cases[] = {
        {"inside", {0.2f, 0.2f, 0.2f}, {0.8f, 0.5f, 0.5f}, 1, {0.2f, 0.2f, 0.2f}, {0.8f, 0.5f, 0.5f}},
        {"crossing one plane", {0.5f, 0.5f, 0.5f}, {1.5f, 0.5f, 0.5f}, 2, {0.5f, 0.5f, 0.5f}, {1, 0.5f, 0.5f}},
        // Clipped by x <= 1 first, then wholly below y >= 0: the input comes back.
        {"clipped, then rejected", {0.5f, -0.5f, 0.5f}, {1.5f, -0.2f, 0.5f}, 0, {0.5f, -0.5f, 0.5f}, {1.5f, -0.2f, 0.5f}},
        {"touching a plane", {0, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, 1, {0, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}},
    };
    for (const Case& c : cases)
    {
        float q0[3], q1[3];
        EXPECT_EQ(ClipSegmentToPlanes(planes, c.p0, c.p1, q0, q1), c.result) << c.what;
        for (int k = 0; k < 3; ++k)
        {
            EXPECT_NEAR(q0[k], c.q0[k], 1e-6f) << c.what;
            EXPECT_NEAR(q1[k], c.q1[k], 1e-6f) << c.what;
        }
    }
}
}

namespace
{
// The edge's pixel endpoints in the keyframe (focal kFocal, centre 320, 240).
SmartPtr<LineSegmentFeature> PixelSegment(const Keyframe& k, const std::array<Vec3, 2>& edge)
{
    float ends[2][2];
    for (int e = 0; e < 2; ++e)
    {
        const float* r = k.pose.rotation;
        const float* t = k.pose.translation;
        const Vec3& p = edge[e];
        double c[3];
        for (int i = 0; i < 3; ++i)
            c[i] = r[3 * i] * p[0] + r[3 * i + 1] * p[1] + r[3 * i + 2] * p[2] + t[i];
        ends[e][0] = static_cast<float>(kFocal * c[0] / c[2] + 320);
        ends[e][1] = static_cast<float>(kFocal * c[1] / c[2] + 240);
    }
    const float third[2] = {(ends[0][0] + ends[1][0]) / 2, (ends[0][1] + ends[1][1]) / 2};
    return SmartPtr<LineSegmentFeature>(new LineSegmentFeature(ends[0], ends[1], third));
}
}

// The detector's pixel segments become keyframe records (normalised, planes
// through the centre holding the true edge), the records become a line's
// sightings carrying the segment's pixels, and two views fit the edge.
TEST(MapLines, KeyframeSegmentRecordsFromPixelsFitTheEdgeTheySaw)
{
    const std::array<Vec3, 2> edge{Vec3{-0.4, 0.1, 0.2}, Vec3{0.3, -0.2, 0.1}};
    CameraCalibration camera;
    camera.setParameters(Vec2{640, 480}, Vec2{static_cast<float>(kFocal), static_cast<float>(kFocal)},
                         Vec2{320, 240}, BoxMap::kNoDistortion);
    SmartPtr<Keyframe> views[2] = {LookingAtOrigin({0, 0, -2}, 0), LookingAtOrigin({1.2, -0.3, -1.6}, 1)};
    SmartPtr<MapLine> line(new MapLine(0, 1));
    LineSegment* records[2];
    for (int v = 0; v < 2; ++v)
    {
        views[v]->calibration = camera;
        SmartPtr<LineSegmentFeature> pixels = PixelSegment(*views[v], edge);
        EXPECT_NEAR(std::hypot(pixels->direction[0], pixels->direction[1]), 1, 1e-6);
        EXPECT_NEAR(pixels->length, std::hypot(pixels->end[0] - pixels->start[0], pixels->end[1] - pixels->start[1]),
                    1e-3);
        records[v] = views[v]->addLineSegment(pixels.get());
        ASSERT_NE(records[v], nullptr);
        EXPECT_EQ(views[v]->lineSegments.size(), 1u);
        EXPECT_EQ(records[v]->keyframe, views[v]->handle);
        EXPECT_NEAR(records[v]->x0, (pixels->start[0] - 320) / kFocal, 1e-6);
        // Both true endpoints lie on the segment's plane and on their own
        // endpoint planes.
        const LineSegment& g = *records[v];
        for (int e = 0; e < 2; ++e)
        {
            const LinePlane& own = e == 0 ? g.startPlane : g.endPlane;
            const Vec3& p = edge[e];
            EXPECT_NEAR(g.plane.normal[0] * p[0] + g.plane.normal[1] * p[1] + g.plane.normal[2] * p[2] + g.plane.offset,
                        0, 1e-5);
            EXPECT_NEAR(own.normal[0] * p[0] + own.normal[1] * p[1] + own.normal[2] * p[2] + own.offset, 0, 1e-5);
        }
        line->addObservation(views[v].get(), records[v], 1.0f);
    }
    ASSERT_EQ(line->observations.liveCount(), 2u);
    line->observations.forEach([&](const MapLineObservation* o) {
        const int v = o->keyframe == views[0].get() ? 0 : 1;
        const LineSegmentFeature& pixels = *records[v]->feature;
        EXPECT_EQ(o->segment, records[v]);
        EXPECT_FLOAT_EQ(o->start[0], pixels.start[0]);
        EXPECT_FLOAT_EQ(o->end[1], pixels.end[1]);
        EXPECT_FLOAT_EQ(o->third[0], pixels.third[0]);
        EXPECT_FLOAT_EQ(o->direction[1], pixels.direction[1]);
        EXPECT_FLOAT_EQ(o->endpoints[2], records[v]->x1);
        EXPECT_EQ(o->active, 1);
        EXPECT_EQ(o->uses, 0u);
        EXPECT_EQ(o->value, 1.0);
    });
    ASSERT_TRUE(line->initialiseFromTwoViews(kTwoPlaneCosineLimit));
    double offset = 0, degrees = 0;
    CompareWithEdge(line->geometry, edge, offset, degrees);
    EXPECT_LT(offset, 1e-3);
    EXPECT_LT(degrees, 0.05);

    // A record in a line's use stays; a released one goes; an unlisted one
    // is refused.
    line->markSegmentsUsed();
    EXPECT_FALSE(views[0]->removeLineSegment(records[0]));
    line->detachObservations();
    EXPECT_TRUE(views[0]->removeLineSegment(records[0]));
    EXPECT_FALSE(views[0]->removeLineSegment(records[1]));
    EXPECT_TRUE(views[0]->lineSegments.empty());
}

// What cannot become a record lists nothing: no segment, a camera without a
// focal length, a segment of no length (its rays span no plane).
TEST(MapLines, SegmentsThatSpanNoPlaneOrHaveNoCameraAreRefused)
{
    SmartPtr<Keyframe> k = LookingAtOrigin({0, 0, -2}, 0);
    const float a[2] = {100, 100}, b[2] = {200, 150};
    SmartPtr<LineSegmentFeature> good(new LineSegmentFeature(a, b, a));
    SmartPtr<LineSegmentFeature> point(new LineSegmentFeature(a, a, a));
    EXPECT_EQ(point->length, 0);
    EXPECT_EQ(point->direction[0], 0);
    EXPECT_EQ(k->addLineSegment(good.get()), nullptr);  // no calibration yet
    k->calibration.setParameters(Vec2{640, 480}, Vec2{500, 500}, Vec2{320, 240}, BoxMap::kNoDistortion);
    EXPECT_EQ(k->addLineSegment(nullptr), nullptr);
    EXPECT_EQ(k->addLineSegment(point.get()), nullptr);
    EXPECT_TRUE(k->lineSegments.empty());
    EXPECT_NE(k->addLineSegment(good.get()), nullptr);
    // A record without a segment object gives a sighting of its normalised
    // values only.
    LineSegment bare;
    bare.x1 = 0.25f;
    MapLineObservation o;
    MapLineObservation::make(o, 7, k.get(), &bare, 2.5);
    EXPECT_EQ(o.handle.slot, LineObservationHandle::kInvalid);
    EXPECT_EQ(o.handle.id, 7);
    EXPECT_FLOAT_EQ(o.endpoints[2], 0.25f);
    EXPECT_EQ(o.start[0], 0);
    EXPECT_EQ(o.value, 2.5);
}
