#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Tracking/ImageTargets/VocabularyTree.h"
#include "tests/support/DetectorMemoryFiles.h"

// A vocabulary stream from bytes, read buffered and straight; a tree that
// loads is set up as the detection engine sets the shared tree up (radii,
// pools, packed children), then features made from its own descriptors are
// given words, filed as postings, searched through both descents and
// unfiled again.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace VRIX;
    const std::vector<uint8_t> bytes(data, data + size);
    {
        VocabularyTree straight;
        orvex::test::KitBytesFile file(bytes);
        bool mismatch = false;
        straight.load(file.get(), false, &mismatch);
    }
    SmartPtr<VocabularyTree> tree(new VocabularyTree());
    orvex::test::KitBytesFile file(bytes);
    if (!tree->load(file.get(), true, nullptr))
        return 0;
    tree->recomputeRadii();
    tree->setUpPools(16, 2.0f, 1.5f);
    tree->packChildren();
    DetectorFeatureStore store;
    store.lists.resize(1);
    const uint64_t features = tree->wordCount() + tree->nodeCount() < 64 ? tree->wordCount() + tree->nodeCount() : 64;
    for (uint64_t i = 0; i < features; ++i)
    {
        DetectorFeature f{};
        const int8_t* source = i < tree->wordCount() ? tree->word(i).descriptor : tree->node(i - tree->wordCount()).descriptor;
        std::memcpy(f.descriptor, source, kDescriptorBytes);
        f.descriptor[i % kDescriptorBytes] = static_cast<int8_t>(f.descriptor[i % kDescriptorBytes] ^ 1);
        f.inverseNorm = DescriptorInverseNorm(f.descriptor);
        f.targetId = 1u << 20;
        f.index = i;
        f.wordIndex = static_cast<int32_t>(tree->assignWord(f.descriptor));
        store.lists[0].pushBack(f);
    }
    tree->attach(&store, nullptr, 1);
    for (const DetectorFeature& f : store.lists[0])
        tree->insertPosting(static_cast<uint32_t>(f.wordIndex), MakePosting(f.targetId, static_cast<uint32_t>(f.index)));
    NeighbourList list;
    for (int32_t mode : {1, 0, 2})
    {
        tree->parameters().descentMode = mode;
        for (const DetectorFeature& f : store.lists[0])
            tree->query(f.descriptor, f.inverseNorm, list, 0.5f);
    }
    for (const DetectorFeature& f : store.lists[0])
        tree->removePosting(static_cast<uint32_t>(f.wordIndex), MakePosting(f.targetId, static_cast<uint32_t>(f.index)));
    tree->clear();
    return 0;
}
