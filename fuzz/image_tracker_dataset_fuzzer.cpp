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
#include "Tracking/ImageTargets/Hooks/ImageTrackerImpl.h"
#include "Tracking/NaturalFeatureTracker/TrackerDataSet.h"
#include "Tracking/SLAMTracking/SLAMTrackingNodes.h"
#include "Tracking/Platform/PlatformKeys.h"
#include "fuzz/KitFuzzing.h"

// A data set (description and archive) from bytes through the image
// tracker's data set over its three sides (the detector's, the
// natural-feature tracker's and the object tracker's), then used as the
// trackables use it: every listed and unlisted trackable read, sizes,
// buttons and multi-target parts changed, extended tracking started and
// stopped, activation and its hooks, the index rebuilt and every trackable
// destroyed that may be. Input: a flag byte (bit 0: the harness signs the archive with
// the dataset key it installed; else the archive's own last 256 bytes must
// pass, which they do not), the description's length (two bytes,
// little-endian), the description, then the archive bytes.
namespace
{
void RemoveFiles();

struct Harness
{
    Harness()
    {
        VRIX::KitLogger::instance().setThreshold(0);
        key = InstallFuzzDataSetKey();
        folder = "/tmp/vrix-image-tracker-dataset-fuzz-" + std::to_string(::getpid());
        ::mkdir(folder.c_str(), 0755);
        description = folder + "/d.xml";
        dataFile = folder + "/d.dat";
        std::atexit(&RemoveFiles);
        if (!state.buildEngine())
            __builtin_trap();
        VRIX::InstallImageTargetHooks();
    }

    std::vector<uint8_t> sign(const uint8_t* data, size_t size) const
    {
        std::vector<uint8_t> signature(256);
        size_t length = signature.size();
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        if (EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, key) <= 0 ||
            EVP_DigestSign(context, signature.data(), &length, data, size) <= 0 || length != 256)
            __builtin_trap();
        EVP_MD_CTX_free(context);
        return signature;
    }

    static void write(const std::string& path, const uint8_t* data, size_t size)
    {
        FILE* file = std::fopen(path.c_str(), "wb");
        if (file == nullptr)
            __builtin_trap();
        if (size != 0 && std::fwrite(data, 1, size, file) != size)
            __builtin_trap();
        std::fclose(file);
    }

    EVP_PKEY* key = nullptr;
    std::string folder, description, dataFile;
    VRIX::DetectorState state;
};

Harness& Get()
{
    static Harness* harness = new Harness();
    return *harness;
}

void RemoveFiles()
{
    const Harness& harness = Get();
    std::remove(harness.description.c_str());
    std::remove(harness.dataFile.c_str());
    ::rmdir(harness.folder.c_str());
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace VRIX;
    using namespace VRIX::ImageTargets;
    if (size < 3)
        return 0;
    Harness& harness = Get();
    const bool signedByHarness = (data[0] & 1) != 0;
    const size_t described = static_cast<size_t>(data[1]) | (static_cast<size_t>(data[2]) << 8);
    const size_t descriptionSize = described < size - 3 ? described : size - 3;
    const uint8_t* rest = data + 3 + descriptionSize;
    const size_t restSize = size - 3 - descriptionSize;
    Harness::write(harness.description, data + 3, descriptionSize);
    std::vector<uint8_t> bytes(rest, rest + restSize);
    if (signedByHarness)
    {
        const std::vector<uint8_t> signature = harness.sign(bytes.data(), bytes.size());
        bytes.insert(bytes.end(), signature.begin(), signature.end());
    }
    Harness::write(harness.dataFile, bytes.data(), bytes.size());

    auto* detector = new DetectorNFT5_DataSet(&harness.state);
    detector->setSlotIndex(1);
    detector->ensureDatabase();
    auto* tracker = new DuridazAZO5_DataSet();
    auto* objects = new ObjectTrackingDataSet();
    ImageTrackerImpl owner;
    ImageTrackerDataSet set(detector->findInterface<IDataSet>(), tracker->findInterface<IDataSet>(),
                            objects->findInterface<IDataSet>(), &owner, 1);
    const bool loaded = set.load(harness.description.c_str(), 2);
    // Trackables only from a signed archive; none after a failure.
    if ((!loaded || !signedByHarness) && set.allTrackableCount() != 0)
        __builtin_trap();
    KitVector<TrackableImpl*> all;
    for (int32_t i = 0; i < set.getNumTrackables(); ++i)
    {
        TrackableImpl* trackable = set.getTrackable(i);
        if (trackable == nullptr || set.getTrackableById(trackable->getId()) != trackable)
            __builtin_trap();
        trackable->startExtendedTracking();
        if (auto* image = TypeCast<ImageTargetImpl>(trackable))
        {
            const Vec3F size3 = image->getSize();
            image->setSize(Vec2F{{size3.data[0] * 2, size3.data[1] * 2}});
            for (int32_t b = 0; b < image->getNumVirtualButtons(); ++b)
            {
                VirtualButtonImpl* button = image->getVirtualButton(b);
                button->setSensitivity(b % 4);
                button->setEnabled(false);
                button->setArea(Rectangle(0, 0.1f, 0.1f, 0));
            }
            if (VirtualButtonImpl* made = image->createVirtualButton(KitString("fuzz"), Rectangle(0, 1, 1, 0)))
                image->destroyVirtualButton(made);
        }
        else if (auto* multi = TypeCast<MultiTargetImpl>(trackable))
        {
            Matrix34F offset{};
            for (int32_t p = 0; p < multi->getNumParts(); ++p)
                if (multi->getPartOffset(p, offset))
                    multi->setPartOffset(p, offset);
            if (multi->getNumParts() > 0)
            {
                ImageTargetImpl* part = multi->getPart(0);
                if (multi->removePart(0) && multi->addPart(part) < 0)
                    __builtin_trap();
            }
        }
        else if (auto* cylinder = TypeCast<CylinderTargetImpl>(trackable))
        {
            cylinder->setTopDiameter(cylinder->getTopDiameter() * 0.5f);
        }
        else if (auto* object = TypeCast<RigidBodyTargetImpl>(trackable))
        {
            const Vec3F size3 = object->getSize();
            object->setSize(Vec3F{{size3.data[0] * 3, size3.data[1] * 3, size3.data[2] * 3}});
        }
    }
    if (set.activate())
    {
        set.onActivated();
        set.onDeactivated();
        set.deactivate();
    }
    set.rebuildDetectorIndex();
    for (int32_t i = set.getNumTrackables(); i-- > 0;)
        if (TrackableImpl* trackable = set.getTrackable(i))
        {
            trackable->stopExtendedTracking();
            set.destroy(trackable);
        }
    return 0;
}
