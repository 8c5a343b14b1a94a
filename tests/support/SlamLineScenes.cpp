/*
 * Builds box scenes as flat planes together with the list of their true 3D edges, makes cameras
 * that look at them, and measures how far found segments lie from those edges. MakeBoxScene adds
 * planes and edges from the same corner values, so the edge list stays exact ground truth for the
 * rendered picture. OrbitPoses gets its poses from LookAtZUp, and VisiblePart cuts an edge down to
 * what such a pose sees. The two distance functions then compare a reconstructed segment or point
 * with an edge.
 */
#include "tests/support/SlamLineScenes.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "tests/support/SlamTrueKeyframeMaps.h"

namespace orvex::test
{
namespace
{
SlamVec3 Sub(SlamVec3 a, SlamVec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
SlamVec3 Add(SlamVec3 a, SlamVec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
SlamVec3 Scale(SlamVec3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double Dot(SlamVec3 a, SlamVec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
SlamVec3 Cross(SlamVec3 a, SlamVec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double Length(SlamVec3 a) { return std::sqrt(Dot(a, a)); }
SlamVec3 Normalised(SlamVec3 a) { return Scale(a, 1.0 / Length(a)); }

// The cross product with a unit direction has the length of the part of p - a at right angles to
// the line. a and b must differ, or the direction is a division by zero.
double DistanceToInfiniteLine(const SlamVec3& p, const SlamVec3& a, const SlamVec3& b)
{
    const SlamVec3 d = Normalised(Sub(b, a));
    return Length(Cross(Sub(p, a), d));
}
}

namespace
{
LineBoxScene MakeBoxScene(bool texturedTable)
{
    LineBoxScene out;
    out.boxes = MakeTableTopScene(1).boxes;
    if (texturedTable)
        out.scene.addPlane("table", {-1.5, -1.5, 0}, {3.0, 0, 0}, {0, 3.0, 0}, SlamTexture::kRich, 5);
    else
        out.scene.addPlane("table", {-1.5, -1.5, 0}, {3.0, 0, 0}, {0, 3.0, 0}, SlamTexture::kFlat, 1, 16.0, 45);
    // Tops, south, north, west and east sides of each box: every pair that
    // meets at an edge (and each against the table) at least 25 greys apart.
    const uint8_t greys[3][5] = {{235, 185, 115, 85, 150}, {220, 170, 100, 70, 135}, {240, 165, 120, 90, 200}};
    for (size_t i = 0; i < out.boxes.size(); ++i)
    {
        const SlamVec3 lo = out.boxes[i].minimum, hi = out.boxes[i].maximum;
        const double dx = hi.x - lo.x, dy = hi.y - lo.y, dz = hi.z - lo.z;
        const std::string name = "box" + std::to_string(i);
        const uint8_t* g = greys[i % 3];
        out.scene.addPlane(name + ".top", {lo.x, lo.y, hi.z}, {dx, 0, 0}, {0, dy, 0}, SlamTexture::kFlat, 1, 16.0, g[0]);
        // The sides start at z = 0 and rise by dz while the top lies at hi.z, so the faces and
        // edges close up only for boxes whose minimum z is 0.
        out.scene.addPlane(name + ".south", {lo.x, lo.y, 0}, {dx, 0, 0}, {0, 0, dz}, SlamTexture::kFlat, 1, 16.0, g[1]);
        out.scene.addPlane(name + ".north", {lo.x, hi.y, 0}, {dx, 0, 0}, {0, 0, dz}, SlamTexture::kFlat, 1, 16.0, g[2]);
        out.scene.addPlane(name + ".west", {lo.x, lo.y, 0}, {0, dy, 0}, {0, 0, dz}, SlamTexture::kFlat, 1, 16.0, g[3]);
        out.scene.addPlane(name + ".east", {hi.x, lo.y, 0}, {0, dy, 0}, {0, 0, dz}, SlamTexture::kFlat, 1, 16.0, g[4]);
        const SlamVec3 c[8] = {{lo.x, lo.y, 0},    {hi.x, lo.y, 0},    {hi.x, hi.y, 0},    {lo.x, hi.y, 0},
                               {lo.x, lo.y, hi.z}, {hi.x, lo.y, hi.z}, {hi.x, hi.y, hi.z}, {lo.x, hi.y, hi.z}};
        // Corners 0 to 3 go round the bottom and 4 to 7 stand above them in the same order: four
        // bottom edges, four top edges, then the four uprights.
        const int pairs[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                  {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
        for (const auto& p : pairs)
            out.edges.push_back(SlamEdge{c[p[0]], c[p[1]], static_cast<int32_t>(i)});
    }
    const SlamVec3 t[4] = {{-1.5, -1.5, 0}, {1.5, -1.5, 0}, {1.5, 1.5, 0}, {-1.5, 1.5, 0}};
    for (int k = 0; k < 4; ++k)
        out.edges.push_back(SlamEdge{t[k], t[(k + 1) % 4], -1});
    return out;
}
}

LineBoxScene MakeLineBoxScene() { return MakeBoxScene(false); }
LineBoxScene MakeLowTextureBoxScene() { return MakeBoxScene(true); }

SlamPose LookAtZUp(SlamVec3 centre, SlamVec3 target)
{
    const SlamVec3 z = Normalised(Sub(target, centre));
    SlamVec3 down{0, 0, -1};
    // Within about 2.6 degrees of the vertical, the cross product below would be near zero and x
    // ill-defined, so another down direction takes over.
    if (std::fabs(Dot(down, z)) > 0.999)
        down = {0, 1, 0};
    const SlamVec3 x = Normalised(Cross(down, z));
    const SlamVec3 y = Cross(z, x);
    const SlamVec3 rows[3] = {x, y, z};
    SlamPose pose;
    for (int r = 0; r < 3; ++r)
    {
        // The axes are the rows of a world-to-camera rotation, and m[9] to m[11] hold -R x centre.
        // From (2.4, 0, 1.5) towards the origin, z is (-0.848, 0, -0.530), x is (0, 1, 0), y is
        // (0.530, 0, -0.848), and the origin comes out 2.83 in front.
        pose.m[3 * r] = static_cast<float>(rows[r].x);
        pose.m[3 * r + 1] = static_cast<float>(rows[r].y);
        pose.m[3 * r + 2] = static_cast<float>(rows[r].z);
        pose.m[9 + r] = static_cast<float>(-Dot(rows[r], centre));
    }
    return pose;
}

std::vector<SlamPose> OrbitPoses(int32_t count, double firstDegrees, double stepDegrees, double radius, double height)
{
    std::vector<SlamPose> poses;
    for (int32_t k = 0; k < count; ++k)
    {
        const double angle = (firstDegrees + stepDegrees * k) * M_PI / 180.0;
        poses.push_back(LookAtZUp({radius * std::cos(angle), radius * std::sin(angle), height}, {0, 0, 0}));
    }
    return poses;
}

bool VisiblePart(const SlamScene& scene, const VRIX::CameraCalibration& camera, const SlamPose& pose,
                 const SlamEdge& edge, SlamVec3& a, SlamVec3& b, double margin)
{
    constexpr int kSamples = 200;
    int bestStart = -1, bestLength = 0, runStart = -1;
    for (int k = 0; k <= kSamples; ++k)
    {
        bool seen = false;
        if (k < kSamples + 1)
        {
            const SlamVec3 p = Add(edge.a, Scale(Sub(edge.b, edge.a), static_cast<double>(k) / kSamples));
            float pixel[2];
            seen = ProjectPinhole(camera, pose, p, pixel) && pixel[0] >= margin && pixel[1] >= margin &&
                   pixel[0] <= camera.width - 1 - margin && pixel[1] <= camera.height - 1 - margin &&
                   SeenUnhidden(scene, pose, p);
        }
        if (seen && runStart < 0)
            runStart = k;
        if ((!seen || k == kSamples) && runStart >= 0)
        {
            // A run closes at the first unseen sample, which is not part of it, or at the last
            // sample, which is. With samples 40 to 90 seen, it closes at k = 91 with length 51,
            // and the ends lie at 0.2 and 0.45 of the edge.
            const int end = seen ? k : k - 1;
            if (end - runStart + 1 > bestLength)
            {
                bestLength = end - runStart + 1;
                bestStart = runStart;
            }
            runStart = -1;
        }
    }
    // A single seen sample would give two equal ends and no direction; a and b are then left
    // untouched.
    if (bestLength < 2)
        return false;
    a = Add(edge.a, Scale(Sub(edge.b, edge.a), static_cast<double>(bestStart) / kSamples));
    b = Add(edge.a, Scale(Sub(edge.b, edge.a), static_cast<double>(bestStart + bestLength - 1) / kSamples));
    return true;
}

void SegmentToEdge(const SlamVec3& a, const SlamVec3& b, const SlamEdge& edge, double& distance, double& degrees)
{
    // Distance from a line is greatest at one of a segment's ends, so this bounds the whole
    // segment.
    distance = std::max(DistanceToInfiniteLine(a, edge.a, edge.b), DistanceToInfiniteLine(b, edge.a, edge.b));
    const double c = std::fabs(Dot(Normalised(Sub(b, a)), Normalised(Sub(edge.b, edge.a))));
    // Rounding can lift the cosine just above 1, where acos gives NaN.
    degrees = std::acos(std::min(1.0, c)) * 180.0 / M_PI;
}

double DistanceToEdgeSegment(const SlamVec3& p, const SlamEdge& edge)
{
    const SlamVec3 d = Sub(edge.b, edge.a);
    // For an edge from (0, 0, 0) to (2, 0, 0) and p = (3, 1, 0), t is 1.5, clamped to 1: the
    // distance is 1.41 to the end, not 1 to the line.
    const double t = std::clamp(Dot(Sub(p, edge.a), d) / Dot(d, d), 0.0, 1.0);
    return Length(Sub(p, Add(edge.a, Scale(d, t))));
}
}
