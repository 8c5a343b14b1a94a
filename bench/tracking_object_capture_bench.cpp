// Object-target capture, one core, against plain baselines in the same run:
// - Encoding a kept 640 x 480 grey frame as the scan's frame capture does
//   (its image viewed in place, JPEG quality 90, the bytes into the frame
//   store's array) within 1.2x of the bare PLEncodeImageJpeg call.
// - A raw-target refresh of 200 keyframes and 5,000 map points (poses
//   reshaped with the translation scaled, the usable points' positions
//   scaled) within 2x of copying the two arrays.
// - A frame's results collected during a capture run (the capture rule run
//   on the frame: its direction compared, the frame not kept again) within
//   1.2x of the same frame collected without a run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "Tracking/Base/KitStorage.h"
#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Base/SharedImage.h"
#include "Tracking/Platform/CameraRecords.h"
#include "Tracking/Platform/PlatformInfo.h"
#include "Tracking/Graph/Attribute.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/SmartTerrain/Capture/ObjectScanSession.h"
#include "Tracking/SmartTerrain/Capture/RawTargetRefresh.h"
#include "Tracking/SmartTerrain/Capture/ScanFrameCapture.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/KeepValue.h"

namespace
{
using namespace VRIX;
using namespace VRIX::SmartTerrain;

// A textured grey frame (gradients and blocks, as a camera's frame).
SmartPtr<SharedImage> GreyFrame()
{
    SmartPtr<SharedImage> image(SharedImage::create(KitSize{640, 480}, kPixelFormatGrayscale, 16));
    for (int32_t y = 0; y < 480; ++y)
        for (int32_t x = 0; x < 640; ++x)
            image->pixels()[size_t(y) * size_t(image->stride()) + size_t(x)] =
                uint8_t((x * 3 + y * 5) ^ (((x / 16) + (y / 16)) % 2 ? 0x5A : 0));
    return image;
}

void BM_EncodeAKeptFrame(benchmark::State& state)
{
    const SmartPtr<SharedImage> image = GreyFrame();
    KitByteArray encoded;
    for (auto _ : state)
    {
        if (!ScanFrameCapture::EncodeGrey(*image, encoded))
            state.SkipWithError("the frame did not encode");
        orvex::bench::HideValue(encoded);
    }
    orvex::bench::KeepValue(encoded.size());
}
BENCHMARK(BM_EncodeAKeptFrame)->Apply(orvex::bench::Measure<500, 3>);

void BM_BareEncodeImageJpeg(benchmark::State& state)
{
    const SmartPtr<SharedImage> image = GreyFrame();
    ARImageBuffer_ view{640, 480, kPixelFormatGrayscale, 0, image->pixels(), 640 * 480, 640};
    uint64_t total = 0;
    for (auto _ : state)
    {
        uint8_t* bytes = nullptr;
        uint32_t length = 0;
        if (PLEncodeImageJpeg(&view, nullptr, &bytes, &length, 90) != 0)
            state.SkipWithError("the frame did not encode");
        total += length;
        delete[] bytes;
    }
    orvex::bench::KeepValue(total);
}
BENCHMARK(BM_BareEncodeImageJpeg)->Apply(orvex::bench::Measure<500, 3>);

constexpr uint64_t kKeyframes = 200, kPoints = 5000;

struct MapView
{
    MapView() : poses(12 * kKeyframes), points(kPoints)
    {
        for (uint64_t k = 0; k < poses.size(); ++k)
            poses[k] = float(k % 13) * 0.1f;
        for (uint64_t k = 0; k < kPoints; ++k)
            points[k] = ScanMapPoint{{float(k), float(k) * 0.5f, 1.0f}, {0, 0, 1}, k % 10 == 0 ? 100 : 200};
    }
    std::vector<float> poses;
    std::vector<ScanMapPoint> points;
};

void BM_RefreshARawTarget(benchmark::State& state)
{
    const MapView view;
    SmartPtr<ObjectTargetRaw> raw(new ObjectTargetRaw());
    for (auto _ : state)
    {
        if (!RefreshPoses(*raw, view.poses.data(), kKeyframes, 1.5f) ||
            !RefreshPoints(*raw, view.points.data(), kPoints, 1.5f))
            state.SkipWithError("the refresh failed");
        orvex::bench::HideValue(raw);
    }
    if (raw->getNumPoses() != kKeyframes || raw->getNumPoints() != kPoints - kPoints / 10)
        state.SkipWithError("the refresh kept the wrong counts");
}
BENCHMARK(BM_RefreshARawTarget)->Apply(orvex::bench::Measure<300, 3>);

void BM_CopyTheArrays(benchmark::State& state)
{
    const MapView view;
    std::vector<float> poses(view.poses.size());
    std::vector<ScanMapPoint> points(view.points.size());
    for (auto _ : state)
    {
        std::memcpy(poses.data(), view.poses.data(), poses.size() * sizeof(float));
        std::memcpy(points.data(), view.points.data(), points.size() * sizeof(ScanMapPoint));
        orvex::bench::HideValue(poses);
        orvex::bench::HideValue(points);
    }
    orvex::bench::KeepValue(points[7].state);
}
BENCHMARK(BM_CopyTheArrays)->Apply(orvex::bench::Measure<300, 3>);

// A SLAM stack whose map view holds one keyframe and a few points: no
// refresh after the first frame.
class StillStack final : public ScanSlamStack
{
public:
    bool resetMap() override { return true; }
    bool setMappingEnabled(bool) override { return true; }
    void startKeyframeGroup() override {}
    bool viewMap(ScanMapView& view) override
    {
        view = ScanMapView{pose, 1, points, 4, 1.0f};
        return true;
    }
    bool removePoints(const TargetRemoval&) override { return true; }
    void waitUntilSettled() override {}
    bool savePackage(const StoragePath&, const PackageRecord&, KitVector<KitByteArray>*) override { return true; }

    float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 2};
    ScanMapPoint points[4] = {{{0, 0, 1}, {0, 0, 1}, 200}, {{1, 0, 1}, {0, 0, 1}, 200},
                              {{0, 1, 1}, {0, 0, 1}, 200}, {{1, 1, 1}, {0, 0, 1}, 200}};
};

// The frame: its 640 x 480 grey image and the SLAM tracker's tracked pose.
struct PosedFrame
{
    PosedFrame() : time(KitTimestamp::fromNanoseconds(1000000))
    {
        SmartPtr<AttributeImage> attribute(new AttributeImage(nullptr, 0));
        attribute->setImage(GreyFrame().get());
        attribute->setDataTime(time);
        store.publish(attribute.get());
        SmartPtr<AttributePose> pose(new AttributePose(nullptr, 0));
        const float p[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0.1f, 0, 2};
        pose->setPose(p);
        pose->setFlags(1);
        pose->setSource("SLAMTracker");
        pose->setDataTime(time);
        store.publish(pose.get());
    }
    AttributeStore store;
    KitTimestamp time;
};

void CollectFrames(benchmark::State& state, bool run)
{
    StillStack stack;
    ObjectScanSession session(stack);
    session.setRunning(true);
    if (!session.startScan() || (run && !session.startFrameCapture()))
    {
        state.SkipWithError("the scan did not start");
        return;
    }
    PosedFrame frame;
    KitVector<SmartPtr<Internal::Result>> results;
    // The first posed frame of a run is kept; the measured ones are not.
    session.collectFrameResults(frame.store, results, frame.time);
    for (auto _ : state)
    {
        for (SmartPtr<Internal::Result>& result : results)
            session.reclaimResult(result.get());
        results.truncate(0);
        session.collectFrameResults(frame.store, results, frame.time);
        orvex::bench::HideValue(results);
    }
    if (results.size() != 1)
        state.SkipWithError("a frame gave no result");
    if (run)
        session.stopFrameCapture();
}

void BM_CollectDuringARun(benchmark::State& state)
{
    CollectFrames(state, true);
}
BENCHMARK(BM_CollectDuringARun)->Apply(orvex::bench::Measure<300, 3>);

void BM_CollectWithoutARun(benchmark::State& state)
{
    CollectFrames(state, false);
}
BENCHMARK(BM_CollectWithoutARun)->Apply(orvex::bench::Measure<300, 3>);
}

ORVEX_BENCH_TARGET_WITHIN("BM_EncodeAKeptFrame", "BM_BareEncodeImageJpeg", 1.2);
ORVEX_BENCH_TARGET_WITHIN("BM_RefreshARawTarget", "BM_CopyTheArrays", 2.0);
ORVEX_BENCH_TARGET_WITHIN("BM_CollectDuringARun", "BM_CollectWithoutARun", 1.2);
