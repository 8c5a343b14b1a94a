#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Tracking/Api/TrackerManager.h"
#include "Tracking/Api/Trackers.h"
#include "Tracking/Base/KitLogger.h"
#include "Tracking/Base/KitStorage.h"
#include "Tracking/Base/PixelFormats.h"
#include "Tracking/FrameMarkers/Hooks/MarkerTrackerImpl.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/ImageTargets/Hooks/ImageTrackerImpl.h"
#include "Tracking/Platform/CameraRecords.h"
#include "Tracking/Platform/PlatformImageFiles.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMPackages/MapPackage.h"
#include "Tracking/SmartTerrain/Capture/PackageInfo.h"
#include "Tracking/SmartTerrain/Capture/ScanFrameCapture.h"
#include "Tracking/SmartTerrain/Hooks/SmartTerrainImpl.h"
#include "Tracking/TextDetection/Hooks/TextTrackerImpl.h"
#include "fuzz/FuzzFiles.h"
#include "fuzz/KitFuzzing.h"

// An object-target package (the input, a whole archive: "preview.jpg",
// frames, "target.info", "mapdata.bin") as a capture application meets it:
// its description and preview read (readPackageInfo), the same read through
// the public raw builder, whose preview is saved again (scaled to width
// 512); then the package loaded as a continued scan loads it (map and
// frames), and each loaded frame that decodes as a grey image encoded again
// as the scan's frame capture encodes its frames.
namespace
{
struct Harness
{
    Harness()
    {
        VRIX::KitLogger::instance().setThreshold(0);
        VRIX::SmartTerrain::SetPackageRecordReader(&VRIX::SmartTerrain::ReadPackageInfo);
        builder = InitFuzzTracker<VRIX::ObjectTargetRawBuilder>();
        impl = static_cast<VRIX::SmartTerrain::ObjectTargetRawBuilderBridge*>(builder->bridge())->builder();
        folder = MakeFuzzFolder("object_target_package");
    }

    VRIX::ObjectTargetRawBuilder* builder = nullptr;
    VRIX::SmartTerrain::ObjectTargetRawBuilderImpl* impl = nullptr;
    std::string folder;
};

// A loaded frame that decodes grey (and small enough for the budget) is
// encoded again.
void EncodeAgain(const VRIX::KitByteArray& frame)
{
    using namespace VRIX;
    ARImageBuffer_ header{};
    if (PLDecodeImage(&header, frame.data(), frame.size(), 0, 0, 16, 1) != 0 || header.format != kPixelFormatGrayscale ||
        uint64_t(header.width) * uint64_t(header.height) > (1u << 20))
        return;
    SmartPtr<SharedImage> image(SharedImage::create(KitSize{header.width, header.height}, kPixelFormatGrayscale, 16));
    if (!image)
        return;
    ARImageBuffer_ pixels = header;
    pixels.pixels = image->pixels();
    if (uint64_t(image->stride()) != header.stride ||
        PLDecodeImage(&pixels, frame.data(), frame.size(), 0, 0, 16, 0) != 0)
        return;
    KitByteArray encoded;
    if (!SmartTerrain::ScanFrameCapture::EncodeGrey(*image, encoded) || encoded.size() == 0)
        __builtin_trap();
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace VRIX;
    Harness& harness = FuzzHarness<Harness>();
    const std::string path = harness.folder + "/input.zip";
    if (!WriteFuzzBytes(path, data, size))
        __builtin_trap();

    SmartTerrain::PackageRecord record;
    record.values[0] = 77;
    const bool read = SmartTerrain::ReadPackageInfo(StoragePath(path.c_str(), kStorageFull), record);
    if (!read && (record.values[0] != 77 || record.previewWidth != 0 || !record.previewPixels.empty()))
        __builtin_trap();  // a refusal leaves the record alone
    if (read)
    {
        const uint64_t bytes = uint64_t(record.previewWidth) * uint64_t(record.previewHeight) * 3;
        if (record.previewWidth < 1 || record.previewHeight < 1 || record.previewWidth > 16384 ||
            record.previewHeight > 16384 || record.previewPixels.size() != bytes)
            __builtin_trap();
        for (int k = 0; k < 3; ++k)
            if (!std::isfinite(record.boxMinimum.data[k]) || !std::isfinite(record.boxMaximum.data[k]))
                __builtin_trap();
    }

    // The public road reads through the same reader.
    RawPackageData publicRead;
    const bool publicOk = harness.builder->readPackage(path.c_str(), 2, &publicRead);
    if (publicOk && !read)
        __builtin_trap();
    if (publicOk)
    {
        if (publicRead.previewWidth != record.previewWidth || publicRead.previewHeight != record.previewHeight ||
            std::memcmp(publicRead.previewPixels, record.previewPixels.data(), record.previewPixels.size()) != 0)
            __builtin_trap();
        // Saved again: a box from the file may be refused, a preview of any
        // accepted size scales or is refused, never read past.
        if (harness.builder->savePackage((harness.folder + "/again.zip").c_str(), 2, &publicRead, 0))
        {
            const SmartTerrain::PackageRecord& saved = harness.impl->packageSaved;
            if (saved.previewWidth != ObjectTargetRawBuilder::kPreviewWidth ||
                saved.previewPixels.size() != uint64_t(saved.previewWidth) * uint64_t(saved.previewHeight) * 3)
                __builtin_trap();
        }
        std::free(publicRead.previewPixels);
    }

    // A continued scan's load: the map and the frames.
    SmartPtr<MapPackage> package(new MapPackage());
    package->limits.maxKeyframes = 64;
    package->limits.maxPoints = 1 << 14;
    package->limits.maxKeyframePixels = 1 << 22;
    package->limits.maxFrameBytes = 1 << 24;
    KitVector<KitByteArray> frames;
    package->setFrames(&frames);
    SLAMMap map(1, 1);
    CameraCalibration camera;
    package->load(path.c_str(), "ObjectTargetRawBuilder", camera, &map);
    for (const KitByteArray& frame : frames)
        EncodeAgain(frame);
    return 0;
}
