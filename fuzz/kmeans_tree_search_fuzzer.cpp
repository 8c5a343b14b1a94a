#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Tracking/SLAMTracking/Relocalisation/KMeansTree.h"
#include "Tracking/SLAMTracking/Relocalisation/KeyframeMatchGroups.h"
#include "fuzz/SlamFuzzing.h"

// A map's k-means tree as a map package carries it, from the input: nodes
// with any child count and ids (leaf bits, ids past the arrays, cycles),
// leaves with any table, row and count, reference tables with any row
// length and references outside the small map the input also gives
// (keyframes, feature tables, observations with hostile inverse lengths and
// valid flags). A few queries go through both walks with parameters from
// the input and through CollectBestMatches, then the matches are grouped
// by keyframe and their repeated pairs removed. Every list lies inside its
// table and every kept match names an observation of the map within the
// threshold.

namespace
{
using namespace VRIX;

uint32_t Word(SlamFuzzReader& in)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v = (v << 8) | in.byte();
    return v;
}

void Descriptor(SlamFuzzReader& in, int8_t* d, float& inverse)
{
    int64_t squares = 0;
    for (int32_t i = 0; i < kBlurDBytes; ++i)
    {
        d[i] = int8_t(in.byte());
        squares += int64_t(d[i]) * d[i];
    }
    // Mostly the true inverse length, sometimes a wrong one.
    inverse = in.byte() % 4 != 0 && squares > 0 ? float(1.0 / std::sqrt(double(squares))) : SlamFuzzHostileValue(in, -1, 1);
}

// A small id, a leaf's, or any 32-bit value.
uint32_t ChildId(SlamFuzzReader& in, uint32_t nodes, uint32_t leaves)
{
    switch (in.byte() % 4)
    {
    case 0:
        return in.byte() % (nodes + 2);
    case 1:
    case 2:
        return KMeansTree::kLeafBit | (in.byte() % (leaves + 2));
    default:
        return Word(in);
    }
}

uint32_t Small(SlamFuzzReader& in, uint32_t limit)
{
    return in.byte() % 8 == 0 ? Word(in) : in.byte() % limit;
}

void BuildMap(SlamFuzzReader& in, DescriptorMap& map)
{
    map.keyframes.resize(in.byte() % 4);
    for (uint64_t k = 0; k < map.keyframes.size(); ++k)
    {
        DescriptorMapKeyframe& keyframe = map.keyframes[k];
        keyframe.handle = KeyframeHandle{uint16_t(in.byte() % 4), uint16_t(in.byte() % 4)};
        keyframe.features.resize(in.byte() % 8);
        for (DescriptorMapFeature& f : keyframe.features)
        {
            f.observations.resize(in.byte() % 3);
            for (DatabaseFeature& o : f.observations)
            {
                Descriptor(in, o.descriptor, o.inverseNorm);
                o.flag = in.byte() % 5 != 0;
                o.orientation = int16_t(in.byte() * 4);
                o.pointId = in.byte() % 16;
                o.keyframe = keyframe.handle;
            }
        }
    }
}

void BuildTree(SlamFuzzReader& in, KMeansTree& tree)
{
    const uint32_t nodes = 1 + in.byte() % 40, leaves = in.byte() % 40;
    tree.sorted = in.byte() % 2;
    tree.nodes.resize(nodes);
    tree.leaves.resize(leaves);
    for (KMeansTree::Node& n : tree.nodes)
    {
        Descriptor(in, n.descriptor, n.inverseLength);
        n.priorWeight = SlamFuzzHostileValue(in, -1, 1);
        n.childCount = in.byte() % 16 == 0 ? uint64_t(Word(in)) << 16 : in.byte() % 10;
        for (uint32_t& c : n.children)
            c = ChildId(in, nodes, leaves);
    }
    for (KMeansTree::Leaf& l : tree.leaves)
    {
        Descriptor(in, l.descriptor, l.inverseLength);
        l.priorWeight = SlamFuzzHostileValue(in, -1, 1);
        l.keyframe = Small(in, 4);
        l.feature = Small(in, 12);
        l.count = Small(in, 6);
    }
    tree.tables.resize(in.byte() % 4);
    for (KMeansTree::ReferenceTable& t : tree.tables)
    {
        t.rowLength = Small(in, 4);
        t.references.resize(in.byte() % 24);
        for (ObservationReference& r : t.references)
        {
            r.keyframe = in.byte() % 8 == 0 ? (uint64_t(Word(in)) << 32 | Word(in)) : in.byte() % 5;
            r.feature = Small(in, 9);
            r.observation = Small(in, 4);
        }
    }
}

bool Inside(const KMeansTree& tree, CandidateList list, uint32_t count)
{
    for (const KMeansTree::ReferenceTable& t : tree.tables)
        if (list >= t.references.data() && uint64_t(list - t.references.data()) + count <= t.references.size())
            return true;
    return false;
}

void Search(SlamFuzzReader& in, const DescriptorMap& map, const KMeansTree& tree)
{
    KMeansTree::Walk walk;
    const int32_t queries = 1 + in.byte() % 3;
    for (int32_t i = 0; i < queries; ++i)
    {
        BlurDFeature q;
        Descriptor(in, q.descriptor, q.inverseNorm);
        q.orientation = int16_t(in.byte() * 4);
        q.index = in.byte() % 4;
        KMeansTree::Parameters p;
        p.mode = in.byte() % 3;
        p.margin = SlamFuzzHostileValue(in, 0, 4);
        p.weight = SlamFuzzHostileValue(in, -2, 2);
        p.maxLists = int32_t(in.byte() % 40) - 4;
        p.ratio = SlamFuzzHostileValue(in, -1, 4);
        KitVector<CandidateList> lists;
        KitVector<uint32_t> counts;
        const uint32_t start = in.byte() % 4 == 0 ? in.byte() : 0;
        tree.searchSorted(start, q, lists, counts, p, in.byte() % 2 ? &walk : nullptr);
        tree.searchScored(start, q, lists, counts, p, in.byte() % 2 ? &walk : nullptr);
        tree.search(q, lists, counts, p);
        SlamFuzzCheck(lists.size() == counts.size());
        for (uint64_t k = 0; k < lists.size(); ++k)
            SlamFuzzCheck(counts[k] > 0 && Inside(tree, lists[k], counts[k]));
        KitVector<DescriptorMatch> matches, extras;
        const float threshold = in.byte() % 4 == 0 ? in.range(0, 4) : 0.125f;
        CollectBestMatches(map, q, lists, counts, matches, in.byte() % 2 ? &extras : nullptr, threshold);
        SlamFuzzCheck(matches.size() <= 6);
        for (const DescriptorMatch& m : matches)
        {
            SlamFuzzCheck(m.query == &q && m.distance <= threshold && m.feature->flag != 0);
            bool found = false;
            for (const DescriptorMapKeyframe& k : map.keyframes)
                for (const DescriptorMapFeature& f : k.features)
                    found = found || (m.feature >= f.observations.data() &&
                                      m.feature < f.observations.data() + f.observations.size());
            SlamFuzzCheck(found);
        }
        KitVector<KeyframeMatchGroup> groups;
        GroupMatchesByKeyframe(matches, groups);
        PointFeaturePairSet pairs;
        for (KeyframeMatchGroup& g : groups)
            RemoveDuplicatePairs(g, pairs);
    }
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SlamFuzzReader in{data, size};
    DescriptorMap map;
    BuildMap(in, map);
    KMeansTree tree;
    BuildTree(in, tree);
    Search(in, map, tree);
    return 0;
}
