#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Tracking/SLAMPackages/Formats/KeyframeFeatures.h"

// A keyframe feature file as the package reader meets it: read (its size
// known, then unknown: the same answer), its records attached in runs to
// points of a small table (some absent) and keyframes (some beyond the
// store's limit), grouped, written and read again: the second file holds
// the attached features in their groups' order.
using namespace VRIX;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    KitVector<FeatureRecord> records, unsized;
    MemoryFeatureStream known(data, size, true), unknown(data, size, false);
    const bool read = readFeatureRecords(&known, records);
    if (read != readFeatureRecords(&unknown, unsized) || records.size() != unsized.size())
        __builtin_trap();
    if (!read)
        return 0;
    KitVector<FeaturePointEntry> points;
    for (uint32_t id = 0; id < 20; id += 2)
        points.pushBack(FeaturePointEntry{MapPointHandle{id, id}, {id, 1, 2, 3, 4, 5}});
    KeyframeFeatureStore store;
    store.keyframeLimit = 48;
    for (uint64_t first = 0; first < records.size();)
    {
        const FeatureRecord& r = records[first];
        const uint64_t count = std::min<uint64_t>(r.firstAttribute % 5, records.size() - first + 1);
        const uint32_t id = r.secondAttribute % 20;
        attachFeatureRecords(store, records, first, count, KeyframeHandle{0, uint16_t(r.secondAttribute % 64)},
                             MapPointHandle{id, id}, points);
        first += count != 0 ? count : 1;
    }
    FeatureGroupIndex index;
    uint64_t count = 0;
    groupFeaturesByKey(store, index, count);
    MemoryFeatureStream written;
    writeFeatureHeader(&written, uint32_t(count));
    std::vector<const KeyframeFeature*> order;
    for (const FeatureGroupEntry& entry : index.entries)
        for (const FeatureGroup& group : entry.groups.groups)
        {
            writeFeatureGroup(&written, group);
            order.insert(order.end(), group.features.begin(), group.features.end());
        }
    KitVector<FeatureRecord> again;
    if (!readFeatureRecords(&written, again) || again.size() != order.size())
        __builtin_trap();
    for (uint64_t i = 0; i < again.size(); ++i)
    {
        const KeyframeFeature& f = *order[i];
        const FeatureRecord& r = again[i];
        if (std::memcmp(r.descriptor, f.descriptor, 36) != 0 ||
            std::memcmp(&r.inverseLength, &f.inverseLength, 4) != 0 || r.firstAttribute != f.firstAttribute ||
            FromFixedAttribute(r.fixedAttribute) != f.floatAttribute || r.secondAttribute != f.secondAttribute)
            __builtin_trap();
    }
    return 0;
}
