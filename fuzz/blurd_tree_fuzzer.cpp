#include <cstddef>
#include <cstdint>
#include <vector>

#include <cstring>
#include <utility>

#include "Tracking/Base/SharedImage.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/SLAMMapper/PlaceIndex/BlurDFeatureIndex.h"
#include "Tracking/SLAMMapper/PlaceIndex/BlurDWorker.h"
#include "Tracking/SLAMMapper/Hooks/MapperTask.h"
#include "tests/support/BlurDTreeFiles.h"
#include "tests/support/DetectorMemoryFiles.h"

// A BlurD vocabulary-tree file from the bytes, loaded by the place index
// through the storage manager; two keyframes are added, each of their
// features queried, both removed (every list must be empty again) and the
// index reset, which loads the file again. The same bytes read straight
// into a tree of their own (a childless node's radius 0) go through the
// scored search. Then a BlurD worker on the same tree takes two keyframes
// of those images whose poses are the input's last 96 bytes (any floats,
// NaN and infinities among them), describes them, describes them again in
// each other's slots and matches until nothing is left: every live track
// keeps two inliers.
namespace
{
VRIX::SmartPtr<VRIX::KeyframePyramid> FuzzPyramid(const std::vector<uint8_t>& pixels)
{
    using namespace VRIX;
    SmartPtr<SharedImage> image(SharedImage::create(KitSize{64, 64}, kPixelFormatGrayscale, 16));
    if (!image)
        return SmartPtr<KeyframePyramid>();
    for (int32_t y = 0; y < 64; ++y)
        std::memcpy(image->pixels() + int64_t(y) * image->stride(), pixels.data() + y * 64, 64);
    KitVector<SmartPtr<SharedImage>> levels;
    levels.pushBack(image);
    return KeyframePyramid::wrap(levels);
}

const std::vector<uint8_t>& Image(int32_t which)
{
    static const std::vector<uint8_t> images[2] = {orvex::test::BlurDFuzzImage(0), orvex::test::BlurDFuzzImage(1)};
    return images[which];
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace VRIX;
    const std::vector<uint8_t> bytes(data, data + size);
    const char* name = "blurd-tree-fuzz-input.ukm";
    orvex::test::RegisteredKitFile registered(name, bytes);
    SLAMConfiguration configuration;
    configuration.blurD.treeFile = StoragePath(name, kStorageFull);
    CameraCalibration camera;
    camera.focalX = camera.focalY = 60.0f;
    camera.invFocalX = camera.invFocalY = 1.0f / 60.0f;
    camera.principalX = camera.principalY = 32.0f;
    SmartPtr<BlurDFeatureIndex> index(new BlurDFeatureIndex(&configuration));
    index->loadTree();
    const uint64_t leaves = index->leafCount();
    BlurDDetectorSettings settings;
    settings.areaPerFeature = 24.0f;
    const uint32_t keys[2] = {1, 0x00020001u};
    for (int32_t k = 0; k < 2; ++k)
        if (!index->addKeyframe({Image(k).data(), 64, 64}, keys[k], camera, settings))
            __builtin_trap();
    for (uint32_t key : keys)
    {
        KitVector<BlurDFeatureIndex::BlurDFeature> features, found;
        index->keyframeFeatures(key, features);
        for (const BlurDFeatureIndex::BlurDFeature& f : features)
        {
            if (f.leaf != DescriptorSearchTree::kNoLeaf && f.leaf >= leaves)
                __builtin_trap();
            index->query(f, found, 0.5f);
        }
        for (const BlurDFeatureIndex::BlurDFeature& f : found)
            if (f.keyframe != keys[0] && f.keyframe != keys[1])
                __builtin_trap();
    }
    for (uint32_t key : keys)
        index->removeKeyframe(key);
    for (uint32_t leaf = 0; leaf < leaves; ++leaf)
        if (index->leafEntryCount(leaf) != 0)
            __builtin_trap();
    index->reset();
    if (index->leafCount() != leaves)
        __builtin_trap();

    {
        camera.width = camera.height = 64.0f;
        BlurDWorker worker(nullptr, &configuration);
        KitVector<WorkerKeyframe> keyframes;
        for (uint16_t k = 0; k < 2; ++k)
        {
            WorkerKeyframe slot;
            const size_t at = size - 96 + 48 * k;
            if (size >= 96)
            {
                std::memcpy(slot.rotation, data + at, 36);
                std::memcpy(slot.centre, data + at + 36, 12);
            }
            slot.image = FuzzPyramid(Image(k));
            slot.handle = KeyframeHandle{k, k};
            keyframes.pushBack(slot);
        }
        for (int32_t round = 0; round < 2; ++round)
        {
            worker.setKeyframes(keyframes, camera);
            worker.takeWorkingCopies();
            worker.syncPass();
            int32_t steps = 0;
            while (worker.processNextKeyframe() != -1)
                if (++steps > 8)
                    __builtin_trap();
            // Each slot re-used by the other's image under a new tag.
            std::swap(keyframes[0].image, keyframes[1].image);
            keyframes[0].handle.id = uint16_t(2 + 2 * round);
            keyframes[1].handle.id = uint16_t(3 + 2 * round);
        }
        for (const PointTrack& track : worker.trackList())
            if (track.alive && track.inlierCount < 2)
                __builtin_trap();
    }

    DescriptorSearchTree tree;
    orvex::test::KitBytesFile file(bytes);
    if (!tree.load(file.get(), false, nullptr))
        return 0;
    tree.updateRadii(0);
    // A node without children spans nothing.
    for (uint64_t n = 0; n < tree.nodeCount(); ++n)
        if (tree.node(n).childCount == 0 && tree.node(n).radius != 0.0f)
            __builtin_trap();
    tree.configureLevels(16, 2.0f, 1.5f);
    const uint64_t count = tree.leafCount() < 64 ? tree.leafCount() : 64;
    for (uint64_t i = 0; i < count; ++i)
        tree.addToLeaf(tree.quantize(tree.leaf(i).descriptor), InvertedListEntry::of(uint32_t(i), uint16_t(i)));
    TreeSearchParameters parameters;
    for (int32_t mode : {1, 0})
        for (uint64_t i = 0; i < count; ++i)
        {
            parameters.mode = mode;
            parameters.radiusWeight = mode == 0 ? 0.5f : 0.0f;
            KitVector<const InvertedListEntry*> lists;
            KitVector<uint32_t> lengths;
            tree.query(tree.leaf(i).descriptor, tree.leaf(i).inverseNorm, lists, lengths, parameters);
            if (lists.size() != lengths.size())
                __builtin_trap();
        }
    return 0;
}
