#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Tracking/Base/KitLogger.h"
#include "Tracking/ImageTargets/DetectorDataSet.h"
#include "Tracking/ImageTargets/DetectionEngine.h"
#include "Tracking/ImageTargets/DetectorDatabase.h"
#include "Tracking/Platform/PlatformKeys.h"
#include "fuzz/KitFuzzing.h"

// A detector data set (description and archive) from bytes through the
// detector data set's load, then used as the detector uses it: every
// handle read, the data set activated, its database indexed and put in the
// engine's slot, two camera frames (a textured scene and the same shifted)
// run through detection against it, then deactivated, its targets removed
// by name. Input: a flag byte (bit 0: the harness signs the archive with
// the dataset key it installed; else the archive's own last 256 bytes must
// pass, which they do not), the description's length (two bytes,
// little-endian), the description, then the archive bytes.
namespace
{
struct Harness : FuzzDataSetHarness
{
    Harness() : FuzzDataSetHarness("vrix-detector-dataset-fuzz")
    {
        if (!state.buildEngine())
            __builtin_trap();
    }

    VRIX::DetectorState state;
};

// A camera frame with corners and texture everywhere (blocks of a fixed
// pseudo-random grey), and the same scene shifted by a few pixels.
struct Frames
{
    Frames() : pixels(2, std::vector<uint8_t>(kWidth * kHeight))
    {
        uint32_t seed = 12345;
        std::vector<uint8_t> blocks((kWidth / 8 + 1) * (kHeight / 8 + 1));
        for (uint8_t& block : blocks)
        {
            seed = seed * 1664525u + 1013904223u;
            block = static_cast<uint8_t>(seed >> 24);
        }
        for (int frame = 0; frame < 2; ++frame)
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x)
                {
                    const int sx = x + frame * 3, sy = y + frame * 2;
                    pixels[frame][size_t(y) * kWidth + x] = blocks[size_t(sy / 8) * (kWidth / 8 + 1) + size_t(sx / 8)];
                }
    }
    static constexpr int kWidth = 320, kHeight = 240;
    std::vector<std::vector<uint8_t>> pixels;
};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace VRIX;
    Harness& harness = FuzzHarness<Harness>();
    bool signedByHarness = false;
    if (!harness.files.Write(data, size, signedByHarness))
        return 0;

    // Made as the detector node makes one: on the engine's shared tree.
    SmartPtr<DetectorNFT5_DataSet> set(new DetectorNFT5_DataSet(&harness.state));
    set->setSlotIndex(1);
    set->ensureDatabase();
    IDataSet* face = set->findInterface<IDataSet>();
    const bool loaded = face->load(StoragePath(harness.files.description.c_str(), kStorageFull));
    IImageTargetDataSet* images = set->findInterface<IImageTargetDataSet>();
    IObjectTargetDataSet* objects = set->findInterface<IObjectTargetDataSet>();
    // Targets described and loaded only from a signed archive.
    if (loaded && !signedByHarness && images->getImageTargetCount() + objects->getObjectTargetCount() != 0)
        __builtin_trap();
    std::vector<std::string> names;
    for (int32_t i = 0; i < images->getImageTargetCount(); ++i)
    {
        ImageTargetHandle* handle = images->getImageTarget(i);
        if (handle == nullptr)
            __builtin_trap();
        float extent[2];
        handle->getSize(extent);
        names.push_back(handle->getName().c_str());
        handle->setEnabled(!handle->getEnabled());
    }
    for (int32_t i = 0; i < objects->getObjectTargetCount(); ++i)
    {
        ObjectTargetHandle* handle = objects->getObjectTarget(i);
        if (handle == nullptr)
            __builtin_trap();
        names.push_back(handle->getName().c_str());
        handle->getProperties();
        handle->setScale(2.0f);
    }
    if (set->activate())
    {
        if (DetectorDatabase* database = set->database())
        {
            database->indexAll();
            static const Frames frames;
            {
                KitLockGuard<KitMutex> guard(harness.state.engine()->lock());
                harness.state.setSlot(database, 1);
            }
            for (const std::vector<uint8_t>& pixels : frames.pixels)
            {
                const ImageBuffer level(const_cast<uint8_t*>(pixels.data()), KitSize{Frames::kWidth, Frames::kHeight},
                                        Frames::kWidth);
                const ImageBuffer* levels[1] = {&level};
                harness.state.runDetection(levels, 1, nullptr, 0.0f);
                if (!harness.state.detectionRan)
                    __builtin_trap();
            }
            {
                KitLockGuard<KitMutex> guard(harness.state.engine()->lock());
                harness.state.setSlot(nullptr, 1);
            }
            database->unindexAll();
        }
        set->deactivate();
    }
    for (const std::string& name : names)
        set->findInterface<IDetectorNFT5_DataSet>()->removeTarget(name.c_str());
    if (images->getImageTargetCount() + objects->getObjectTargetCount() != 0)
        __builtin_trap();
    return 0;
}
