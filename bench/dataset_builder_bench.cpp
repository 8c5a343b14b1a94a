// The data-set tool in the same run as its baselines:
// - one 1024 x 768 target built into a signed data set's bytes (detector
//   features of every scale and slant, the tracker's keypoints, the texture,
//   the archive and its signature) within 2x the time the camera-frame
//   builder takes for the same image at its own size (the detector's four
//   levels and the tracker's target: keypoints, features, edgels);
// - one-shot detection of a 640 x 480 frame showing the tool's target within
//   1.2x the time the same detection takes with the target as data sets held
//   it before the tool (its features at the texture's size and half of it).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "Tracking/Base/KitStorage.h"
#include "Tracking/ImageTargets/TargetFeatures.h"
#include "Tracking/NaturalFeatureTracker/TargetBuilder.h"
#include "Tracking/NaturalFeatureTracker/TrackingTarget.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/EngineBench.h"
#include "tests/support/DetectionScene.h"
#include "tests/support/DetectorTextures.h"
#include "tools/DatasetBuilder/DatasetBuilder.h"

namespace
{
orvex::bench::EngineMemory g_EngineMemory;

struct Image
{
    Image()
    {
        const int32_t width = orvex::bench::IsSmokeRun() ? 256 : 1024, height = width * 3 / 4;
        image.name = "poster";
        image.width = width;
        image.height = height;
        image.grey = orvex::test::DrawTexture(width, height, 77);
        image.printedWidth = 0.3f;
        signer = orvex::tools::DataSetSigner::Generate();
    }
    orvex::tools::DataSetImage image;
    std::unique_ptr<orvex::tools::DataSetSigner> signer;
};

Image& Data()
{
    static Image* data = new Image();
    return *data;
}

void BM_ToolBuildsASignedDataSet(benchmark::State& state)
{
    Image& data = Data();
    const orvex::tools::DataSetBuildOptions options;
    for (auto _ : state)
    {
        orvex::tools::BuiltTarget built;
        std::string error;
        if (!orvex::tools::BuildTarget(data.image, options, built, error))
        {
            state.SkipWithError(error.c_str());
            break;
        }
        const std::vector<uint8_t> archive = orvex::tools::ArchiveBytes(orvex::tools::DataSetMembers({built}, options));
        const std::vector<uint8_t> file = orvex::tools::SignedBytes(archive, *data.signer);
        if (file.size() <= 256)
        {
            state.SkipWithError("no data file");
            break;
        }
        benchmark::DoNotOptimize(file.data());
    }
}
BENCHMARK(BM_ToolBuildsASignedDataSet)->Apply(orvex::bench::Measure<1500, 3>);

// What a target made at run time costs (the image tracker's data set adds
// one from a camera image this way): the detector's features of four levels
// at its threshold, then the tracker's target.
void BM_CameraFrameBuilder(benchmark::State& state)
{
    Image& data = Data();
    const VRIX::ImageBuffer image(data.image.grey.data(), VRIX::KitSize{data.image.width, data.image.height},
                                  data.image.width);
    const float size[2] = {data.image.printedWidth,
                           data.image.printedWidth * data.image.height / static_cast<float>(data.image.width)};
    const int32_t pixels[2] = {data.image.width, data.image.height};
    for (auto _ : state)
    {
        VRIX::KitVector<VRIX::DetectorFeature> features;
        VRIX::NaturalFeatures::TrackingTarget target("poster", size[0], size[1]);
        VRIX::NaturalFeatures::TargetBuildOptions options;
        if (!VRIX::ExtractTargetFeatures(image, nullptr, 4, 40, features) ||
            !VRIX::NaturalFeatures::buildTargetFromImage(options, target, size, image, pixels, 0, nullptr,
                                                         VRIX::StoragePath()))
        {
            state.SkipWithError("the builder refused the image");
            break;
        }
        benchmark::DoNotOptimize(features.data());
    }
}
BENCHMARK(BM_CameraFrameBuilder)->Apply(orvex::bench::Measure<1500, 3>);

// One engine per kind of target data, the same card and the same frame.
struct Detection
{
    explicit Detection(bool tool)
    {
        VRIX::test::DrawnTarget drawn;
        drawn.name = "card";
        drawn.width = 400;
        drawn.height = 300;
        drawn.texture = orvex::test::DrawTexture(drawn.width, drawn.height, 31);
        if (tool)
        {
            orvex::tools::DataSetImage image;
            image.name = drawn.name;
            image.width = drawn.width;
            image.height = drawn.height;
            image.grey = drawn.texture;
            image.printedWidth = 1.0f;
            orvex::tools::BuiltTarget built;
            std::string error;
            orvex::tools::BuildTarget(image, orvex::tools::DataSetBuildOptions(), built, error);
            drawn.features = built.features;
        }
        else
            drawn.features = orvex::test::PlanarTargetFeatures(scene.engine->extractor(), drawn.texture, drawn.width,
                                                               drawn.height);
        scene.addPlanar(0, drawn);
        scene.activate(0);
        frame = orvex::test::RenderTargets({{&drawn.texture, drawn.width, drawn.height,
                                             orvex::test::TargetPose(15, 20, 1.6f)}},
                                           scene.camera, orvex::test::WarpOptions());
        texture = drawn.texture;
    }
    VRIX::test::DetectionScene scene;
    std::vector<uint8_t> texture;
    orvex::test::GreyFrame frame;
};

void Detect(benchmark::State& state, bool tool)
{
    static Detection* engines[2] = {};
    Detection*& detection = engines[tool ? 1 : 0];
    if (detection == nullptr)
        detection = new Detection(tool);
    for (auto _ : state)
    {
        detection->scene.detect(detection->frame);
        if (detection->scene.engine->results().empty())
        {
            state.SkipWithError("the card was not found");
            break;
        }
    }
}

void BM_DetectToolTarget(benchmark::State& state)
{
    Detect(state, true);
}
BENCHMARK(BM_DetectToolTarget)->Apply(orvex::bench::Measure<1000, 3>);

void BM_DetectWriterTarget(benchmark::State& state)
{
    Detect(state, false);
}
BENCHMARK(BM_DetectWriterTarget)->Apply(orvex::bench::Measure<1000, 3>);

ORVEX_BENCH_TARGET_WITHIN("BM_ToolBuildsASignedDataSet", "BM_CameraFrameBuilder", 2.0);
ORVEX_BENCH_TARGET_WITHIN("BM_DetectToolTarget", "BM_DetectWriterTarget", 1.2);
}
