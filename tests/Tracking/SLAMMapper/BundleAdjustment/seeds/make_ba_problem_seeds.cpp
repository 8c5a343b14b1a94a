// Writes the bundle-adjustment harness's seeds from the SLAM room's windows
// (run by hand: make-ba-problem-seeds fuzz/corpus/ba_problem): a small
// window in each variant and method, with outliers, with depth and a gauge
// camera, and hostile copies (NaN and infinite values, zero and huge
// depths, repeated and out-of-range observations).
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "fuzz/BundleProblemFuzzing.h"
#include "tests/support/BundleWindows.h"

namespace
{
// Bit 4 of flags acts here, while the other bits are only stored for the reader of the seed.
// Camera indices must fit in 8 bits and point indices in 16, since the casts below wrap larger
// ones.
orvex::fuzz::BundleProblemInput FromWindow(const orvex::test::BundleWindow& w, uint8_t variant, uint8_t flags)
{
    orvex::fuzz::BundleProblemInput in;
    in.variant = variant;
    in.flags = flags;
    in.depthWeight = 0.5f;
    // The inverse square of the focal length: a focal of 500 gives 4e-6.
    in.floor = float(1.0 / (w.focal * w.focal));
    for (size_t c = 0; c < w.startPoses.size(); ++c)
    {
        orvex::fuzz::BundleProblemCamera camera{};
        for (int i = 0; i < 12; ++i)
            camera.values[i] = w.startPoses[c].m[i];
        camera.values[12] = 1.0f;
        // The conditional applies to the whole && expression, so with flags 1 | 2 | 4 no camera is
        // marked fixed, even one the window holds.
        camera.fixed = w.cameraFixed[c] && (flags & 4) == 0 ? 1 : 0;
        in.cameras.push_back(camera);
    }
    for (const orvex::test::SlamVec3& x : w.startPoints)
        in.points.push_back({{float(x.x), float(x.y), float(x.z)}, 0});
    // Outside variant 2 the inverse depth is stored as 0, whatever the window measured.
    for (const orvex::test::BundleSighting& s : w.sightings)
        in.observations.push_back({uint8_t(s.camera), uint16_t(s.point), float(s.u), float(s.v),
                                   variant == 2 ? float(s.inverseDepth) : 0.0f});
    return in;
}

// The folder must already exist, because fopen does not create it; a seed of the same name is
// replaced.
void Write(const std::string& folder, const std::string& name, const orvex::fuzz::BundleProblemInput& in)
{
    const std::vector<uint8_t> bytes = orvex::fuzz::EncodeBundleProblem(in);
    FILE* f = std::fopen((folder + "/" + name).c_str(), "wb");
    if (f == nullptr)
        return;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}
}

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: make-ba-problem-seeds <folder>\n");
        return 1;
    }
    const std::string folder = argv[1];
    orvex::test::BundleWindowOptions options;
    options.keyframes = 3;
    options.gridColumns = 3;
    options.gridRows = 2;
    options.outlierShare = 0.1;
    const orvex::test::BundleWindow window = orvex::test::MakeBundleWindow(options);
    Write(folder, "plain_both", FromWindow(window, 0, 1 | 2));
    Write(folder, "scaled_gauge", FromWindow(window, 1, 1 | 2 | 4));
    Write(folder, "depth_both", FromWindow(window, 2, 1 | 2));
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // Built afresh so that the damage stays in this seed. The edits need at least three points,
    // two cameras and four observations.
    orvex::fuzz::BundleProblemInput hostile = FromWindow(window, 2, 1 | 2);
    hostile.points[0].x[0] = nan;
    hostile.points[1].x[2] = 0.0f;   // in a camera's plane
    hostile.points[2].x[2] = 1e30f;  // far beyond
    hostile.cameras[1].values[9] = inf;
    hostile.observations[0].u = nan;
    // As a depth this is -0.5, behind the camera.
    hostile.observations[1].inverseDepth = -2.0f;
    hostile.observations.push_back(hostile.observations[3]);  // repeated
    // Camera 7 is beyond the three keyframes, and 9000 still fits the 16-bit point index.
    hostile.observations.push_back({7, 9000, 0.1f, 0.1f, 0.5f});  // names nothing
    Write(folder, "hostile_values", hostile);
    orvex::fuzz::BundleProblemInput degenerate = FromWindow(window, 0, 1 | 2);
    // This also clears entry 12, which FromWindow set to 1.
    for (float& v : degenerate.cameras[1].values)
        v = 0.0f;  // a zero rotation
    degenerate.depthWeight = nan;
    degenerate.floor = 0.0f;
    Write(folder, "degenerate_camera", degenerate);
    return 0;
}
