#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Tracking/ImageTargets/IndexedSearchTree.h"
#include "tests/support/DetectorMemoryFiles.h"

// A search file from bytes (version 4, or version 2 through the older
// layout) attached over a store of 64 features; a tree that attaches is
// queried with every feature and with its own nodes' descriptors.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace VRIX;
    DetectorFeatureStore store;
    store.lists.resize(1);
    for (uint32_t i = 0; i < 64; ++i)
    {
        DetectorFeature f{};
        for (int32_t k = 0; k < kDescriptorBytes; ++k)
            f.descriptor[k] = static_cast<int8_t>((i * 37u + static_cast<uint32_t>(k) * 11u) & 0xFF);
        f.inverseNorm = DescriptorInverseNorm(f.descriptor);
        f.index = i;
        store.lists[0].pushBack(f);
    }
    SmartPtr<IndexedSearchTree> tree(new IndexedSearchTree());
    orvex::test::KitBytesFile file(std::vector<uint8_t>(data, data + size));
    if (!tree->attach(&store, file.get(), 0))
        return 0;
    NeighbourList list;
    for (const DetectorFeature& f : store.lists[0])
        tree->query(f.descriptor, f.inverseNorm, list, 4.0f);
    for (uint64_t i = 0; i < tree->nodeCount() && i < 256; ++i)
        tree->query(tree->node(i).descriptor, tree->node(i).inverseNorm, list, 0.3f);
    return 0;
}
