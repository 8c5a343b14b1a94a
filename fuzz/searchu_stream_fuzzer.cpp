#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Tracking/ImageTargets/VocabularyTree.h"
#include "Tracking/SLAMMapper/Keyframes/SearchTree.h"
#include "tests/support/DetectorMemoryFiles.h"

// A vocabulary stream from bytes, read buffered and straight; a tree that
// loads is set up as the detection engine sets the shared tree up (radii,
// pools, packed children), then features made from its own descriptors are
// given words, filed as postings, searched through both descents and
// unfiled again. The same bytes go to the relocalisation index's tree,
// whose postings are inserted (nearest and scored), queried and removed
// until a leaf has grown through its size classes and filled.
namespace
{
void RelocalisationTree(const std::vector<uint8_t>& bytes)
{
    using namespace VRIX;
    SearchTree tree;
    for (const bool whole : {false, true})
    {
        orvex::test::KitBytesFile file(bytes);
        bool wrongVersion = false;
        if (!tree.load(file.get(), whole, &wrongVersion))
        {
            // A refused stream leaves nothing to post into.
            if (tree.nodeCount() != 0 || tree.leafCount() != 0)
                __builtin_trap();
            return;
        }
    }
    tree.computeRadii(0);
    tree.buildChildBlocks();
    tree.setUpPools(16, 2.0f, 1.5f);
    const uint64_t sources = tree.leafCount() + tree.nodeCount();
    if (sources == 0)
        return;
    // Postings from the tree's own centres, one bit changed; the first
    // centre's leaf takes 2049 (its last refused).
    SearchTree::QueryParameters rule;
    KitVector<uint32_t> leaves;
    KitVector<int32_t> placed;
    for (uint32_t i = 0; i < 2049 + 64; ++i)
    {
        const uint64_t from = i < 2049 ? 0 : (i - 2049) % sources;
        int8_t descriptor[kSearchTreeDescriptorBytes];
        std::memcpy(descriptor,
                    from < tree.leafCount() ? tree.leaf(from).descriptor : tree.node(from - tree.leafCount()).descriptor,
                    sizeof descriptor);
        descriptor[i % kSearchTreeDescriptorBytes] = static_cast<int8_t>(descriptor[i % kSearchTreeDescriptorBytes] ^ 1);
        const float inverse = SearchTreeInverseNorm(descriptor);
        SearchTreePosting posting;
        posting.keyframe = KeyframeHandle{uint16_t(i % 512), uint16_t(i)};
        posting.featureIndex = int16_t(i & 0x7FFF);
        posting.map = 1;
        posting.entrySlot = 0;
        float distance = 0;
        const int32_t leaf = i % 3 == 0 ? tree.insertScored(descriptor, inverse, posting, &distance, 0.3f, 0.5f)
                                        : tree.insertNearest(descriptor, inverse, posting, &distance);
        if (leaf >= 0 && (uint64_t(leaf) >= tree.leafCount() || tree.postings(uint32_t(leaf)) == nullptr))
            __builtin_trap();
        placed.pushBack(leaf);
        if (i % 97 == 0)
        {
            tree.query(descriptor, inverse, rule, leaves);
            for (const uint32_t l : leaves)
                if (l >= tree.leafCount() || tree.leaf(l).postingCount == 0)
                    __builtin_trap();
        }
    }
    for (uint32_t i = 0; i < placed.size(); ++i)
        if (placed[i] >= 0)
        {
            SearchTreePosting key;
            key.keyframe = KeyframeHandle{uint16_t(i % 512), uint16_t(i)};
            key.featureIndex = int16_t(i & 0x7FFF);
            key.map = 1;
            if (!tree.removePosting(uint32_t(placed[i]), key))
                __builtin_trap();
        }
    if (tree.postingTotal() != 0)
        __builtin_trap();
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace VRIX;
    const std::vector<uint8_t> bytes(data, data + size);
    RelocalisationTree(bytes);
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
