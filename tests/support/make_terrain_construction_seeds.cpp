// Writes the seeds of the terrain-construction harness into a folder (run
// once; the seeds are kept in fuzz/corpus/terrain_construction), in the
// harness's own input layout: the table-top scene's orbit at 96 x 72 (its
// colour frames as NV12 and as RGB8888, the grey pyramids of their luma, a
// few of its map points) through passes, new keyframes, resets and a scale
// change; keyframes of seeded textures with odd and short stored images,
// every format code, two-level pyramids, no stored image, values that are not
// finite, and a warm-up of three.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Tracking/Base/PixelFormats.h"
#include "tests/support/SlamScenes.h"

namespace
{
using namespace orvex::test;

// The harness's reader, backwards: values as 16-bit numbers over 64 when
// they are exact so, else as their bits.
struct Writer
{
    std::vector<uint8_t> out;
    void byte(uint32_t b) { out.push_back(static_cast<uint8_t>(b)); }
    void word(uint32_t w)
    {
        for (int shift = 24; shift >= 0; shift -= 8)
            byte(w >> shift);
    }
    void value(float v)
    {
        const float scaled = v * 64.0f;
        if (std::isfinite(v) && std::fabs(scaled) <= 32767.0f && std::floor(scaled) == scaled)
        {
            const int16_t s = static_cast<int16_t>(scaled);
            byte(0);
            byte(static_cast<uint16_t>(s) >> 8);
            byte(static_cast<uint16_t>(s) & 255);
            return;
        }
        uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        byte(255);
        word(bits);
    }
    void bytes(const std::vector<uint8_t>& b) { out.insert(out.end(), b.begin(), b.end()); }
};

// flags: N - 1 in bits 0-1, cell mode bit 2, maximum area bit 3, navigation bit 4.
void Parameters(Writer& w, uint32_t keyframeCount, bool cellMode)
{
    w.byte((keyframeCount - 1) | (cellMode ? 4 : 0) | 16);
    w.value(0.5f * 32);  // the threshold, over 32
    w.value(0);          // padding
    for (int i = 0; i < 4; ++i)
        w.value(0);      // maximum area, over 64
    w.value(0);          // spread limit
}

// The box (values over 16), the identity pose (12 bytes under 200), unit 1000.
void Area(Writer& w, const float low[3], const float high[3], float unitScale = 1000.0f)
{
    for (int i = 0; i < 3; ++i)
        w.value(low[i] * 16);
    for (int i = 0; i < 3; ++i)
        w.value(high[i] * 16);
    for (int i = 0; i < 12; ++i)
        w.byte(0);
    if (unitScale == 1000.0f)
        w.byte(0);
    else
    {
        w.byte(200);
        w.value(unitScale);
    }
}

constexpr int32_t kWidth = 96, kHeight = 72;

VRIX::CameraCalibration SmallCamera()
{
    VRIX::CameraCalibration camera;
    const float none[8] = {};
    camera.setParameters({float(kWidth), float(kHeight)}, {75, 75}, {48, 36}, none);
    return camera;
}

// A keyframe: pose, stamp, intrinsics, then the pyramid (levels, size,
// seed 255 and its bytes, or a texture seed) and the stored image (format
// selector or code, size, seed 255 and its bytes, or a texture seed).
void Keyframe(Writer& w, const float pose[12], uint32_t stamp, uint32_t levels, uint8_t greySeed,
              const std::vector<std::vector<uint8_t>>& levelBytes, uint32_t formatSelector, uint32_t formatCode,
              int32_t width, int32_t height, uint8_t colourSeed, const std::vector<uint8_t>& colourBytes,
              int32_t levelWidth = kWidth, int32_t levelHeight = kHeight)
{
    for (int i = 0; i < 12; ++i)
        w.value(pose[i]);
    w.word(stamp);
    w.value(75.0f / 8);
    w.value(75.0f / 8);
    w.value(levelWidth / 2.0f);
    w.value(levelHeight / 2.0f);
    w.byte(levels);
    w.byte(levelWidth);
    w.byte(levelHeight);
    w.byte(greySeed);
    if (greySeed == 255)
        for (const std::vector<uint8_t>& level : levelBytes)
            w.bytes(level);
    w.byte(formatSelector);
    if (formatSelector == 7)
        w.word(formatCode);
    w.byte(width);
    w.byte(height);
    w.byte(colourSeed);
    if (colourSeed == 255)
        w.bytes(colourBytes);
}

// The orbit of the table top's room at 96 x 72: keyframes 1.3 from its
// centre and 1.3 above, looking at it.
void Orbit(Writer& w, const SlamTableTop& room, int32_t keyframes, uint32_t format)
{
    const VRIX::CameraCalibration camera = SmallCamera();
    for (int32_t k = 0; k < keyframes; ++k)
    {
        const double angle = 2.0 * M_PI * k / 16;
        const SlamPose pose = SlamPose::lookAt({1.3 * std::cos(angle), 1.3 * std::sin(angle), 1.3}, {0, 0, 0});
        const std::vector<uint8_t> rgb = RenderTableTopRGB8888(room, camera, pose);
        const std::vector<uint8_t> nv12 = RGB8888ToNV12(rgb, kWidth, kHeight);
        const VRIX::ImagePyramid pyramid = PyramidOf(LumaOfNV12(nv12, kWidth, kHeight), 3);
        std::vector<std::vector<uint8_t>> levels;
        for (int32_t l = 0; l < pyramid.levelCount(); ++l)
        {
            const VRIX::ImageBuffer& level = pyramid.level(l);
            std::vector<uint8_t> bytes;
            for (int32_t y = 0; y < level.height(); ++y)
                bytes.insert(bytes.end(), level.row(y), level.row(y) + level.width());
            levels.push_back(bytes);
        }
        Keyframe(w, pose.m, static_cast<uint32_t>(k + 1), 3, 255, levels, format == VRIX::kPixelFormatNV12 ? 5 : 4, 0,
                 kWidth, kHeight, 255, format == VRIX::kPixelFormatNV12 ? nv12 : rgb);
    }
}

void Points(Writer& w, const TableTopTrueMap& truth, int32_t count)
{
    w.byte(count);
    for (int32_t i = 0; i < count; ++i)
        for (float v : truth.map.points[static_cast<size_t>(i) * 37 % truth.map.points.size()].position)
            w.value(v);
}

// A camera 0.5 above (x0, 0), looking down.
void Downward(float x0, float pose[12])
{
    const float p[12] = {1, 0, 0, 0, -1, 0, 0, 0, -1, -x0, 0, 0.5f};
    std::memcpy(pose, p, sizeof p);
}

bool Write(const std::string& path, const Writer& w)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    const bool ok = std::fwrite(w.out.data(), 1, w.out.size(), file) == w.out.size();
    return std::fclose(file) == 0 && ok;
}
}

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    const SlamTableTop room = MakeTableTopRoom(3);
    const TableTopTrueMap truth = MakeTableTopTrueMap(MakeTableTopScene(3));
    const float printLow[3] = {0.3f, -0.6f, 0.0f}, printHigh[3] = {0.6f, -0.3f, 0.0f};
    bool ok = true;
    // The orbit in NV12: passes as keyframes come, a pass without the map,
    // a reset and a pass after it.
    {
        Writer w;
        Parameters(w, 1, true);
        Area(w, printLow, printHigh);
        w.byte(3);
        Orbit(w, room, 3, VRIX::kPixelFormatNV12);
        Points(w, truth, 20);
        w.byte(1);  // one keyframe published
        const uint32_t steps[] = {0, 5, 0, 5, 0, 1, 2, 0};
        w.byte(sizeof(steps) / sizeof(steps[0]));
        for (uint32_t step : steps)
        {
            w.byte(step);
            if (step == 5)
                w.byte(0);  // one keyframe more
        }
        ok = ok && Write(folder + "/table_top_orbit_nv12", w);
    }
    // The orbit in RGB8888: a scale change to 2, a new initial area, a reset.
    {
        Writer w;
        Parameters(w, 1, true);
        Area(w, printLow, printHigh);
        w.byte(2);
        Orbit(w, room, 2, VRIX::kPixelFormatRGB8888);
        Points(w, truth, 8);
        w.byte(2);
        w.byte(6);
        w.byte(0);
        w.byte(4);
        w.value(2.0f * 64);
        w.byte(3);
        Area(w, printHigh, printHigh);
        w.byte(0);
        w.byte(2);
        w.byte(1);
        ok = ok && Write(folder + "/table_top_rgb8888_scale_area_and_reset", w);
    }
    // Seeded keyframes whose stored images are odd or short (NV12 95 x 71
    // allocated for its size lacks its rounded-up chroma), RGB565, NV21 and a
    // code no table knows.
    {
        Writer w;
        Parameters(w, 1, true);
        const float low[3] = {-0.05f, -0.05f, 0}, high[3] = {0.05f, 0.05f, 0.05f};
        Area(w, low, high);
        const uint32_t selectors[5] = {5, 2, 6, 7, 1};
        const int32_t sizes[5][2] = {{95, 71}, {33, 17}, {96, 72}, {40, 40}, {5, 3}};
        w.byte(5);
        for (int k = 0; k < 5; ++k)
        {
            float pose[12];
            Downward(0.1f * k, pose);
            Keyframe(w, pose, static_cast<uint32_t>(k + 1), 4, 3, {}, selectors[k], 0x10009999, sizes[k][0], sizes[k][1],
                     static_cast<uint8_t>(3 * k), {});
        }
        w.byte(0);
        w.byte(5);
        w.byte(4);
        for (int k = 0; k < 4; ++k)
            w.byte(0);
        ok = ok && Write(folder + "/odd_short_and_unknown_stored_images", w);
    }
    // Two-level and empty pyramids, keyframes without a stored image, and a
    // warm-up of three that they never end.
    {
        Writer w;
        Parameters(w, 3, false);
        const float low[3] = {-0.05f, -0.05f, 0}, high[3] = {0.05f, 0.05f, 0};
        Area(w, low, high);
        w.byte(3);
        for (int k = 0; k < 3; ++k)
        {
            float pose[12];
            Downward(0.1f * k, pose);
            Keyframe(w, pose, static_cast<uint32_t>(k + 1), k == 0 ? 2 : k == 1 ? 0 : 4, 3, {}, k == 2 ? 0 : 5, 0, 96,
                     72, 6, {});
        }
        w.byte(0);
        w.byte(3);
        w.byte(3);
        w.byte(0);
        w.byte(1);
        w.byte(0);
        ok = ok && Write(folder + "/shallow_pyramids_and_missing_images", w);
    }
    // Values that are not finite: the box, the unit scale, a keyframe's
    // pose and intrinsics.
    {
        Writer w;
        Parameters(w, 1, true);
        const float low[3] = {NAN, 0, 0}, high[3] = {INFINITY, 0.1f, 0};
        Area(w, low, high, NAN);
        w.byte(2);
        float pose[12];
        Downward(0, pose);
        Keyframe(w, pose, 1, 4, 3, {}, 5, 0, 96, 72, 9, {});
        pose[4] = NAN;
        pose[11] = -INFINITY;
        Keyframe(w, pose, 2, 4, 3, {}, 4, 0, 96, 72, 9, {});
        w.byte(0);
        w.byte(2);
        w.byte(3);
        Area(w, printLow, printHigh, 0.00005f);
        w.byte(5);
        w.byte(1);
        ok = ok && Write(folder + "/not_finite_areas_poses_and_scales", w);
    }
    return ok ? 0 : 1;
}
