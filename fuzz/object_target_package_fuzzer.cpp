#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Tracking/Api/TrackerManager.h"
#include "Tracking/Api/Trackers.h"
#include "Tracking/Base/KitLogger.h"
#include "Tracking/FrameMarkers/Hooks/MarkerTrackerImpl.h"
#include "Tracking/ImageTargets/Hooks/ImageTrackerImpl.h"
#include "Tracking/SmartTerrain/Hooks/SmartTerrainImpl.h"
#include "Tracking/TextDetection/Hooks/TextTrackerImpl.h"
#include "fuzz/KitFuzzing.h"

// A raw object-target package's record as a package file gives it to the
// raw builder's readPackage, then used as a capture application does: the
// preview read pixel by pixel and saved again (scaled to width 512).
// Input: preview width and height (int32 each, little-endian), the box
// (six floats), three 64-bit values, then the preview's pixel bytes, as many
// as there are: the sizes need not match them.
namespace
{
struct Harness
{
    Harness()
    {
        VRIX::KitLogger::instance().setThreshold(0);
        builder = InitFuzzTracker<VRIX::ObjectTargetRawBuilder>();
        impl = static_cast<VRIX::SmartTerrain::ObjectTargetRawBuilderBridge*>(builder->bridge())->builder();
    }

    VRIX::ObjectTargetRawBuilder* builder = nullptr;
    VRIX::SmartTerrain::ObjectTargetRawBuilderImpl* impl = nullptr;
};

constexpr size_t kHeader = 4 + 4 + 6 * 4 + 3 * 8;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace VRIX;
    if (size < kHeader)
        return 0;
    Harness& harness = FuzzHarness<Harness>();
    SmartTerrain::PackageRecord& record = harness.impl->packageRead;
    std::memcpy(&record.previewWidth, data, 4);
    std::memcpy(&record.previewHeight, data + 4, 4);
    std::memcpy(record.boxMinimum.data, data + 8, 12);
    std::memcpy(record.boxMaximum.data, data + 20, 12);
    std::memcpy(record.values, data + 32, 24);
    record.previewPixels.reserve(0);
    for (size_t i = kHeader; i < size; ++i)
        record.previewPixels.pushBack(data[i]);

    RawPackageData read;
    if (!harness.builder->readPackage("fuzz.zip", 2, &read))
    {
        if (read.previewPixels != nullptr || read.previewFormat != 0)
            __builtin_trap();  // a refusal fills nothing
        return 0;
    }
    const uint64_t bytes = uint64_t(read.previewWidth) * uint64_t(read.previewHeight) * 3;
    if (read.previewFormat != 2 || bytes > record.previewPixels.size() ||
        std::memcmp(read.previewPixels, record.previewPixels.data(), bytes) != 0)
        __builtin_trap();
    uint32_t sum = 0;
    for (uint64_t i = 0; i < bytes; ++i)
        sum += read.previewPixels[i];
    // Saved again: a box from the file may be refused, a preview of any
    // accepted size scales or is refused, never read past.
    if (harness.builder->savePackage("fuzz-again.zip", 2, &read, static_cast<int32_t>(sum & 1)))
    {
        const SmartTerrain::PackageRecord& saved = harness.impl->packageSaved;
        if (saved.previewWidth != ObjectTargetRawBuilder::kPreviewWidth ||
            saved.previewPixels.size() != uint64_t(saved.previewWidth) * uint64_t(saved.previewHeight) * 3)
            __builtin_trap();
    }
    std::free(read.previewPixels);
    return 0;
}
