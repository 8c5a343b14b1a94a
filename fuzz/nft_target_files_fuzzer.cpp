#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Tracking/Base/KitBuffers.h"
#include "Tracking/Base/KitStorage.h"
#include "Tracking/NaturalFeatureTracker/TrackingTarget.h"

// The natural-feature tracker's binary target files from bytes: a keypoint
// file, a part feature file or a part edgel file (the first byte, modulo 3,
// picks the reader; the rest is the file), then used as a data set uses
// them: keypoints become features of a textured target with a virtual
// button; part features get an orientation index and go into a part with
// a cylinder geometry; part edgels go in with their frame and are indexed;
// then the part is scaled, rescaled and carried through a pose. A failed
// read must leave its list empty.
namespace
{
using namespace VRIX;
using namespace VRIX::NaturalFeatures;

KitInputFile* FileOf(const uint8_t* data, size_t size)
{
    SmartPtr<KitMemoryBuffer> buffer(new KitMemoryBuffer(size == 0 ? 1 : size, 16));
    if (size > 0)
        std::memcpy(buffer->data(), data, size);
    return new KitMemoryFile(buffer.get(), size);
}

void UseTarget(TrackingTarget& target)
{
    const float pose[12] = {0, -1, 0, 1, 0, 0, 0, 0, 1, 0.5f, 0, 1};
    target.setCylinderGeometry(0, 6.0f, 4.0f, 10.0f);
    target.scaleBy(2.0f);
    const float size[2] = {3.0f, 2.0f};
    target.setSize(size);
    target.applyPartPose(pose);
    TrackingObjectTarget object;
    ObjectTargetPart part;
    part.target = new TrackingTarget("part", 1.0f, 1.0f);
    part.target->setFeatures(target.featureSet().features());
    part.target->setEdgels(target.edgelSet().working);
    part.hasPose = true;
    part.translation[2] = 1.0f;
    object.addPart(part);
    object.updateBounds();
    object.setSize(0.5f);
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const int reader = data[0] % 3;
    KitInputFile* file = FileOf(data + 1, size - 1);
    TrackingTarget target("fuzz", 1.0f, 0.75f);
    if (reader == 0)
    {
        KitVector<Keypoint16> keypoints;
        const bool read = readKeypointFile(file, keypoints);
        if (!read && !keypoints.empty())
            __builtin_trap();
        if (read)
        {
            ImageBuffer texture;
            texture.resize(KitSize{64, 48});
            for (int32_t y = 0; y < 48; ++y)
                for (int32_t x = 0; x < 64; ++x)
                    texture.row(y)[x] = static_cast<uint8_t>((x * 7) ^ (y * 13));
            target.setTexture(texture);
            KitVector<TargetFeature> features;
            features.reserve(keypoints.size());
            const float imageSize[2] = {64, 48}, targetSize[2] = {1.0f, 0.75f};
            if (keypointsToFeatures(imageSize, keypoints, targetSize, features, nullptr))
                target.setFeatures(features);
            TrackerVirtualButton button;
            button.setTarget(&target);
            button.setRectangle(-0.2f, 0.1f, 0.2f, -0.1f);
            UseTarget(target);
        }
    }
    else if (reader == 1)
    {
        KitVector<TargetFeature> features;
        const bool read = readTargetFeatureFile(file, features);
        if (!read && !features.empty())
            __builtin_trap();
        if (read)
        {
            KitVector<FeatureOrientation> orientations;
            KitVector<int32_t> histogram;
            buildOrientationIndex(features, orientations, histogram);
            for (uint64_t k = 1; k < histogram.size(); ++k)
                if (histogram[k] < histogram[k - 1])
                    __builtin_trap();
            target.setFeatures(features, &orientations, &histogram);
            UseTarget(target);
        }
    }
    else
    {
        TargetEdgelList edgels;
        EdgelFileFrame frame;
        const bool read = readTargetEdgelFile(file, edgels, &frame);
        if (!read && !edgels.empty())
            __builtin_trap();
        if (read)
        {
            target.setEdgelsWithFrame(edgels, frame);
            if (target.trackingState().edgeModel.edgelTable.size() != edgels.size())
                __builtin_trap();
            UseTarget(target);
        }
    }
    KitInputFile::destroy(file);
    return 0;
}
