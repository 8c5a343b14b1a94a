/*
 * Renders a box scene from 20 orbit poses, runs the line detector on each view and matches its
 * segments against the projected true edges. Each visible edge of at least 40 pixels takes the
 * segment lying closest to its line, and counts as found within 1 pixel and 1 degree. The tally
 * and the misses go to stderr; the only assertion is that detection succeeds.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "Tracking/SLAMTracking/LineMapping/LineSegmentDetector.h"
#include "tests/support/SlamLineScenes.h"
#include "tests/support/SlamTrueKeyframeMaps.h"

using namespace VRIX;
using namespace orvex::test;

TEST(LineSegmentDetector, Prototype)
{
    const LineBoxScene scene = MakeLineBoxScene();
    const CameraCalibration camera = SlamCamera(false);
    std::vector<SlamPose> poses;
    for (int q = 0; q < 4; ++q)
        for (double a : {30.0, 37.5, 45.0, 52.5, 60.0})
            poses.push_back(OrbitPoses(1, a + 90 * q, 0)[0]);
    int frame = 0, total = 0, found = 0;
    for (const SlamPose& pose : poses)
    {
        const ImagePyramid pyramid = RenderPyramid(scene.scene, camera, pose);
        LineSegmentDetector detector(640, 480, LineDetectorParameters(), true);
        ASSERT_TRUE(detector.detect(pyramid.level(0), &pyramid.level(1)));
        std::fprintf(stderr, "segments %llu candidates %llu ms %.2f\n", (unsigned long long)detector.results().size(),
                    (unsigned long long)detector.candidateCount(), detector.lastMilliseconds());
        for (const SlamEdge& edge : scene.edges)
        {
            SlamVec3 a, b;
            if (!VisiblePart(scene.scene, camera, pose, edge, a, b))
                continue;
            float pa[2], pb[2];
            ProjectPinhole(camera, pose, a, pa);
            ProjectPinhole(camera, pose, b, pb);
            const double length = std::hypot(pb[0] - pa[0], pb[1] - pa[1]);
            // Besides dropping short edges, this keeps the divisions by length below away from
            // zero.
            if (length < 40)
                continue;
            const double ux = (pb[0] - pa[0]) / length, uy = (pb[1] - pa[1]) / length;
            double best = 1e9, bestAngle = 0, cover = 0;
            for (const auto& s : detector.results())
            {
                // Distance to the edge's infinite line, by the normal (-uy, ux): for a horizontal
                // edge from (100,100), a start at (150,100.6) gives 0.6. Position along the edge
                // is not tested.
                double d0 = std::fabs(-uy * (s->start[0] - pa[0]) + ux * (s->start[1] - pa[1]));
                double d1 = std::fabs(-uy * (s->end[0] - pa[0]) + ux * (s->end[1] - pa[1]));
                // The absolute value ignores which way a segment runs; the clamp stops rounding
                // above 1 from making acos return NaN.
                double angle = std::acos(std::min(1.0, std::fabs(ux * s->direction[0] + uy * s->direction[1]))) * 180 / M_PI;
                // The farther endpoint decides, so a segment crossing the edge at a slant scores
                // badly.
                if (std::max(d0, d1) < best && angle < 5)
                {
                    best = std::max(d0, d1);
                    bestAngle = angle;
                    cover = s->length / length;
                }
            }
            if (best > 1 || bestAngle > 1)
                std::fprintf(stderr, "  frame %d edge %d box %d len %.0f (%.0f,%.0f)-(%.0f,%.0f): dist %.2f angle %.2f cover %.2f\n", frame - 1, (int)(&edge - &scene.edges[0]), edge.box, length, pa[0], pa[1], pb[0], pb[1], best, bestAngle, cover);
            ++total;
            // With no segment within 5 degrees, best is still 1e9 and the edge counts as missed,
            // although bestAngle is 0.
            found += best <= 1 && bestAngle <= 1;
        }
    }
    std::fprintf(stderr, "found %d of %d\n", found, total);
}
