// The natural-feature tracker's numerics against the budgets of its frame
// loop, each an absolute time measured as a spin of that length in the same
// run: 10,000 pose-model projections with their Jacobians in 0.5 ms (20
// million points a second), the robust residuals of 500 correspondences with
// their normal equations in 30 us, 10,000 warped patches in 2 ms (5 million a
// second) and the refinement of 1,000 edgels in 1 ms; and a 640 x 480 NV12
// camera-texture bind on OpenGL ES 2 within 1.5x of the same uploads,
// conversion draw and glFinish issued directly.
#include <GLES2/gl2.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

#include "Platform/Media/Capture.h"
#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Geometry/CameraPoseModel.h"
#include "Tracking/Geometry/Edgels.h"
#include "Tracking/Geometry/ReprojectionResiduals.h"
#include "Tracking/Geometry/TrackingGeometry.h"
#include "Tracking/Platform/Core/PlatformCore.h"
#include "Tracking/Platform/PlatformCamera.h"
#include "Tracking/Platform/PlatformExtensions.h"
#include "Tracking/Platform/Textures/RenderingTexture.h"
#include "Tracking/Platform/Textures/RenderingTextureInternal.h"
#include "Tracking/Platform/Textures/RenderingTextureTesting.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/DirectNV12Draw.h"
#include "bench/support/EngineBench.h"
#include "tests/support/EdgelTables.h"
#include "tests/support/GLTestContext.h"
#include "tests/support/TrackingImages.h"

namespace
{
// Times the tracker's CPU numerics and one GL texture path, pairing each measured benchmark with a
// reference in the same run. For the CPU benchmarks the reference is a spin of fixed length; for
// the texture bind it is the same work issued straight to GL. Inputs come from fixed formulas or
// seeds and are built before the timed loop, so repeated runs do equal work. The two GL benchmarks
// share one scene, built on first use, and skip with an error if it is not ready. The targets at
// the end tie the pairs together by benchmark name.
orvex::bench::EngineMemory g_EngineMemory;

// The empty asm takes the value in a register and clobbers memory, so the compiler must compute it
// and cannot drop the loop that made it. The value has to fit a register, which is why callers
// pass a float or an int32_t.
template<class T>
inline void Escape(T value)
{
    asm volatile("" : : "r"(value) : "memory");
}

void Budget(benchmark::State& state)
{
    // The argument is in microseconds, so Arg(500) spins for 0.5 ms in each iteration.
    const auto length = std::chrono::microseconds(state.range(0));
    for (auto _ : state)
        orvex::bench::SpinFor(length);
}
// Each argument becomes part of the benchmark's name, such as Budget/500, and the targets look it
// up by that name. Changing a budget means changing both places.
BENCHMARK(Budget)->Arg(30)->Arg(500)->Arg(1000)->Arg(2000)->Apply(orvex::bench::Measure<300, 3>);

// ---- the pose model

constexpr int kPoints = 10000;

void BM_ProjectWithJacobian(benchmark::State& state)
{
    VRIX::CameraPoseModel model;
    const float increment[6] = {0.01f, -0.02f, 0.03f, 0.01f, 0.02f, -0.01f};
    model.applyIncrement(increment);
    // Set after the increment so that it overwrites this element. The points' z runs only from 0
    // to 0.06, so they stay about 2 in front of the camera and the projection never divides by a
    // value near zero.
    model.pose()[11] = 2.0f;
    std::vector<float> points(3 * kPoints);
    for (int i = 0; i < kPoints; ++i)
    {
        points[3 * i] = std::sin(i * 0.37f) * 0.5f;
        points[3 * i + 1] = std::cos(i * 0.11f) * 0.5f;
        points[3 * i + 2] = (i % 7) * 0.01f;
    }
    for (auto _ : state)
    {
        float sum = 0;
        for (int i = 0; i < kPoints; ++i)
        {
            float projected[3], jacobian[12];
            model.project(&points[3 * i], projected);
            model.projectionJacobian(&points[3 * i], jacobian);
            // The sum reads from both outputs, so neither the projection nor the Jacobian can be
            // optimised away.
            sum += projected[0] + jacobian[0] + jacobian[11];
        }
        Escape(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kPoints);
}
BENCHMARK(BM_ProjectWithJacobian)->Apply(orvex::bench::Measure<300, 3>);

// ---- robust residuals

void BM_ResidualsOf500(benchmark::State& state)
{
    std::vector<VRIX::ReprojectionCorrespondence> correspondences(500);
    for (int i = 0; i < 500; ++i)
    {
        VRIX::ReprojectionCorrespondence& c = correspondences[static_cast<size_t>(i)];
        c.point[0] = std::sin(i * 0.7f) * 0.4f;
        c.point[1] = std::cos(i * 0.3f) * 0.4f;
        c.point[2] = 0;
        // Observed with a little noise and a few outliers.
        const float noise = (i % 50 == 0) ? 0.2f : 0.002f * std::sin(i * 1.3f);
        // The pose used below has no rotation and a depth of 2, and the points lie at z = 0, so x
        // projects to x / 2: 0.4 gives 0.2. What remains as the residual is the noise alone, at
        // most 0.002 except for the ten outliers at 0.2 (every fiftieth of 500).
        c.observed[0] = c.point[0] / 2.0f + noise;
        c.observed[1] = c.point[1] / 2.0f - noise;
        c.extra = 0;
    }
    VRIX::ReprojectionResiduals residuals;
    residuals.setCorrespondences(correspondences.data(), correspondences.size());
    // Nine rotation entries, here the identity, followed by the translation (0, 0, 2).
    const float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 2};
    for (auto _ : state)
    {
        // The sums start from zero in every iteration; otherwise they would grow from one pass to
        // the next.
        float h[36] = {}, g[6] = {};
        const float error = residuals.computeResiduals(pose, true);
        // This call is given no pose, so it must follow computeResiduals on the same object.
        residuals.accumulateNormalEquations(nullptr, h, g);
        Escape(error + h[0] + g[5]);
    }
}
BENCHMARK(BM_ResidualsOf500)->Apply(orvex::bench::Measure<300, 3>);

// ---- warped patches

constexpr int kPatches = 10000;

void BM_WarpedPatches(benchmark::State& state)
{
    // Static, because the library may call this function several times and the image needs
    // building only once.
    static orvex::test::TrackingImage image(320, 240, orvex::test::GreyPattern::Noise, 5);
    // A slight rotation and scale, in 16.16 fixed point.
    const int32_t steps[4] = {63000, 9000, -9000, 63000};
    std::vector<int32_t> starts(2 * kPatches);
    for (int i = 0; i < kPatches; ++i)
    {
        // Starts cover x 20 to 299 and y 20 to 219, at least 20 pixels inside the 320 x 240 image.
        // For i = 10, x is 20 + 370 % 280 = 110, stored in 16.16 as 7208960.
        starts[2 * i] = (20 + (i * 37) % 280) << 16;
        starts[2 * i + 1] = (20 + (i * 53) % 200) << 16;
    }
    VRIX::WarpedPatch patch;
    for (auto _ : state)
    {
        int32_t sampled = 0;
        for (int i = 0; i < kPatches; ++i)
            sampled += VRIX::SampleWarpedPatch(image.image(), starts[2 * i], starts[2 * i + 1], steps, patch, 0)
                           ? patch.pixels[27]
                           : 0;
        Escape(sampled);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kPatches);
}
BENCHMARK(BM_WarpedPatches)->Apply(orvex::bench::Measure<300, 3>);

// ---- edgels

void BM_RefineThousandEdgels(benchmark::State& state)
{
    static orvex::test::TrackingImage level(320, 240, orvex::test::GreyPattern::Blobs, 3);
    static const orvex::test::DirectionTables directions(7);
    const VRIX::EdgelDirectionTables& tables = directions.tables;
    VRIX::KitVector<VRIX::Edgel> start;
    for (int i = 0; i < 1000; ++i)
    {
        // The last angle is 999 * 0.0063 = 6.29, just over a full turn, so the edgels point in
        // every direction.
        const float angle = i * 0.0063f;
        start.pushBack(
            VRIX::Edgel(10.0f + (i * 29) % 300, 10.0f + (i * 17) % 220, std::cos(angle), std::sin(angle), 0));
    }
    VRIX::EdgelRefinement options;
    options.interpolate = true;
    options.smoothingMode = 2;
    VRIX::KitVector<VRIX::Edgel> edgels;
    for (auto _ : state)
    {
        // Refilled each time so that every pass refines the same starting edgels, not the previous
        // pass's results.
        edgels.assign(start);  // a thousandth of the budget
        Escape(VRIX::RefineEdgels(level.image(), tables, edgels, options, false, 0));
    }
}
BENCHMARK(BM_RefineThousandEdgels)->Apply(orvex::bench::Measure<300, 3>);

// ---- the camera texture's bind

constexpr int kWidth = 640, kHeight = 480;

struct TextureScene
{
    bool ready = false;
    uintptr_t camera = 0;
    std::vector<uint8_t> nv12;
    ARImageBuffer_ image = {};
    // Points at this object's own image, so the scene must stay where it was built: a copy would
    // still refer to the original.
    ARImageBuffer_* images[1] = {&image};
    ARCameraFrame_ frame = {};
    ARRenderingTexture* texture = nullptr;

    TextureScene()
    {
        // Without a context, ready stays false and both GL benchmarks skip.
        if (!orvex::test::MakeTestGLContextCurrent())
            return;
        orvex::media::SetVideoCaptureDevices(
            {std::make_shared<orvex::media::CaptureDevice>("Back", orvex::media::CaptureDevicePosition::kBack)});
        PLInstallPlatformHooks();
        PLCaptureSizeRegistryInit();
        PLCameraInit();
        const PLPlatformContext context = {nullptr, kPLRenderingGLES2};
        PLSetPlatformContext(&context);
        const PLCameraRecord descriptor = {-1, kARCameraDirectionBack, 90, kARCameraTypeDefault, nullptr, 0};
        PLCaptureMode mode = {kWidth, kHeight, VRIX::kPixelFormatNV12, 30, 0, nullptr, 0};
        camera = PLCameraOpen(&descriptor, &mode, nullptr);
        // NV12 takes 1.5 bytes a pixel: 307200 of luma, then 153600 of interleaved chroma, 460800
        // in all.
        nv12.resize(static_cast<size_t>(kWidth) * kHeight * 3 / 2);
        for (size_t i = 0; i < nv12.size(); ++i)
            nv12[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
        // The image borrows nv12's storage, so the vector must not be resized after this.
        image = {kWidth, kHeight, VRIX::kPixelFormatNV12, kARImageViewLeft, nv12.data(), nv12.size(), kWidth};
        frame = {camera, 0, 0, 1, images};
        const uint32_t format = VRIX::kPixelFormatNV12;
        texture = arRenderingTextureCreateWithoutOutputForTests(camera, nullptr, &format, nullptr);
        ready = camera != 0 && texture != nullptr;
    }
};

TextureScene& Scene()
{
    // Built once and never freed, so both benchmarks use the same camera and texture, and a failed
    // setup is not retried.
    static TextureScene* scene = new TextureScene();
    return *scene;
}

void BM_BindNV12Texture(benchmark::State& state)
{
    TextureScene& scene = Scene();
    if (!scene.ready)
    {
        state.SkipWithError("no GL context or camera");
        return;
    }
    for (auto _ : state)
    {
        if (arRenderingTextureBind(scene.texture, &scene.frame, 0) != 0)
            state.SkipWithError("bind failed");
        // GL only queues the commands; waiting here puts their execution inside the measured time.
        glFinish();
    }
}
BENCHMARK(BM_BindNV12Texture)->Apply(orvex::bench::Measure<300, 3>);

// The same two uploads, conversion draw into an RGB565 target and glFinish.
void BM_DirectNV12Conversion(benchmark::State& state)
{
    TextureScene& scene = Scene();
    if (!scene.ready)
    {
        state.SkipWithError("no GL context or camera");
        return;
    }
    // Constructed after the ready check, when a GL context is current.
    const orvex::bench::DirectNV12Draw direct;
    GLuint target = 0;
    glGenTextures(1, &target);
    glBindTexture(GL_TEXTURE_2D, target);
    // The default minification filter expects mipmaps, but only level 0 is allocated.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, 1024, 512, 0, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, nullptr);
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
    // Corners as u, v pairs: 640 / 1024 = 0.625 and 480 / 512 = 0.9375, the part of the target a
    // 640 x 480 frame fills.
    const float coordinates[8] = {0, 0, 0.625f, 0, 0.625f, 0.9375f, 0, 0.9375f};
    for (auto _ : state)
        direct.Draw(scene.nv12.data(), coordinates);
    // The context outlives this function, so the binding and both objects are released before the
    // next benchmark runs.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteTextures(1, &target);
}
BENCHMARK(BM_DirectNV12Conversion)->Apply(orvex::bench::Measure<300, 3>);
}

// The factor is 1.0 because the spin already lasts the whole budget. Names are plain strings, so
// the compiler will not notice a renamed benchmark.
ORVEX_BENCH_TARGET_WITHIN("BM_ProjectWithJacobian", "Budget/500", 1.0);
ORVEX_BENCH_TARGET_WITHIN("BM_ResidualsOf500", "Budget/30", 1.0);
ORVEX_BENCH_TARGET_WITHIN("BM_WarpedPatches", "Budget/2000", 1.0);
ORVEX_BENCH_TARGET_WITHIN("BM_RefineThousandEdgels", "Budget/1000", 1.0);
ORVEX_BENCH_TARGET_WITHIN("BM_BindNV12Texture", "BM_DirectNV12Conversion", 1.5);
