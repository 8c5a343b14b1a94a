#pragma once
// Descriptor matching against a map: a k-means tree over the descriptors of
// the map's keyframe features, walked from the root to collect candidate
// observation lists (searchSorted or searchScored), then the query compared
// with every valid candidate, four at a time, and the six closest kept
// (CollectBestMatches).
//
// A tree and its reference tables arrive inside map packages: every child
// id, leaf row and observation reference is checked against what is really
// there (a bad one is skipped), and a walk keeps its own stack and visits
// each node at most once, so neither a deep tree nor a cycle can hurt it.
//
// The relocaliser's keyframe database keeps its own search tree: a query's
// candidates are the postings of the tree leaves near it (searchIndex), or,
// linearly, every in-use record of every active entry (searchDatabase),
// matched by the same selection. The caller holds the database's lock.
#include <cstdint>

#include "Tracking/Base/KitVector.h"
#include "Tracking/SLAMMapper/Keyframes/KeyframeDatabase.h"

namespace VRIX
{
// Where one candidate observation lives in the map's tables.
struct ObservationReference
{
    uint32_t feature = 0;      // index into the keyframe's feature table
    uint32_t observation = 0;  // index into the feature's observations
    uint64_t keyframe = 0;     // index into the map's keyframe table
};

// A leaf's run of references; its length travels in a vector beside it.
using CandidateList = const ObservationReference*;

// The map's descriptor tables as the references name them: keyframes, each
// with its feature table, each feature with its observation records (the
// descriptor with its inverse length, orientation, valid flag (`flag`) and
// the observed point).
struct DescriptorMapFeature
{
    KitVector<DatabaseFeature> observations;
};

struct DescriptorMapKeyframe
{
    KeyframeHandle handle;
    float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};  // world to camera
    float intrinsics[4] = {0, 0, 0, 0};                     // fx, fy, cx, cy
    KitVector<DescriptorMapFeature> features;
};

struct DescriptorMap
{
    KitVector<DescriptorMapKeyframe> keyframes;

    // Null when any of the three indices lies outside its table.
    const DatabaseFeature* find(const ObservationReference& reference) const;
};

struct DescriptorMatch
{
    const DatabaseFeature* feature = nullptr;  // the matched observation
    const BlurDFeature* query = nullptr;
    float distance = 0;
    int32_t orientationDifference = 0;  // observation minus query, 1/1024 turn
    uint64_t matchCount = 0;            // matches found for this query
};

class KMeansTree
{
public:
    static constexpr uint32_t kLeafBit = 0x80000000u;
    static constexpr uint32_t kMaxChildren = 8;

    // The matcher's parameters: mode, margin, weight factor, the most
    // candidate lists, relative margin.
    struct Parameters
    {
        int32_t mode = 1;
        float margin = 0.3f;
        float weight = 0.0f;
        int32_t maxLists = 20;
        float ratio = 0.2f;
    };

    struct Node
    {
        int8_t descriptor[kBlurDBytes] = {};
        float inverseLength = 0;
        float priorWeight = 0;
        uint64_t childCount = 0;  // more than 8 counts as 8
        // Bit 31 set: a leaf (id & 0x7FFFFFFF), else a node.
        uint32_t children[kMaxChildren] = {};
    };

    struct Leaf
    {
        int8_t descriptor[kBlurDBytes] = {};
        float inverseLength = 0;
        float priorWeight = 0;
        uint32_t keyframe = 0;  // the reference table
        uint32_t feature = 0;   // its row
        uint32_t count = 0;     // references from the row's start on
    };

    // One keyframe's observation references, rowLength per feature.
    struct ReferenceTable
    {
        KitVector<ObservationReference> references;
        uint32_t rowLength = 0;
    };

    // The walk's own stack and visit marks, kept by a caller that searches
    // often (none given: the search makes its own).
    struct Walk
    {
        struct Frame
        {
            uint32_t node;
            uint32_t count;
            uint32_t next;
            float order[kMaxChildren];  // ascending distances, or descending scores
            uint32_t children[kMaxChildren];
        };
        KitVector<Frame> stack;
        KitVector<uint32_t> marks;
        uint32_t stamp = 0;
    };

    KitVector<Node> nodes;  // node 0 is the root
    KitVector<Leaf> leaves;
    KitVector<ReferenceTable> tables;
    // Set: searchSorted (one kind of child per node); clear: searchScored.
    uint8_t sorted = 1;

    // From the root, by the layout flag.
    void search(const BlurDFeature& query, KitVector<CandidateList>& lists, KitVector<uint32_t>& counts,
                const Parameters& parameters, Walk* walk = nullptr) const;
    // Append the candidate lists and their lengths of the walk from node.
    void searchSorted(uint32_t node, const BlurDFeature& query, KitVector<CandidateList>& lists,
                      KitVector<uint32_t>& counts, const Parameters& parameters, Walk* walk = nullptr) const;
    void searchScored(uint32_t node, const BlurDFeature& query, KitVector<CandidateList>& lists,
                      KitVector<uint32_t>& counts, const Parameters& parameters, Walk* walk = nullptr) const;
    // One distance per child (at most 8; the count answered): the sorted
    // layout names every child's kind by the first child, the scored one by
    // each child's own bit. A child id outside the arrays gets +inf.
    uint32_t childDistances(const BlurDFeature& query, uint32_t node, float out[kMaxChildren]) const;
    uint32_t childDistancesScored(const BlurDFeature& query, uint32_t node, float out[kMaxChildren]) const;
    // The leaf's references; false when its table does not hold them all.
    bool leafList(uint32_t leaf, CandidateList& list, uint32_t& count) const;

    // The database's lists: every in-use record of every active entry.
    struct DatabaseList
    {
        const DatabaseFeature* features = nullptr;
        const KitVector<KeyframeObservationRecord>* observations = nullptr;  // the features' validity
        uint32_t count = 0;
    };
    static void searchDatabase(KeyframeDatabase& database, KitVector<DatabaseList>& lists);
    // The stored features posted in the tree leaves the query reaches (the
    // database's query parameters), one list each; lists is emptied first,
    // leaves is the walk's scratch.
    static void searchIndex(KeyframeDatabase& database, const BlurDFeature& query, KitVector<DatabaseList>& lists,
                            KitVector<uint32_t>& leaves);

private:
    template<bool Scored>
    void walk(uint32_t node, const BlurDFeature& query, KitVector<CandidateList>& lists, KitVector<uint32_t>& counts,
              const Parameters& parameters, Walk* scratch) const;
    template<bool Scored>
    uint32_t distances(const BlurDFeature& query, const Node& node, float out[kMaxChildren]) const;
    // The descriptor of child id as the layout reads it; false outside the arrays.
    bool childDescriptor(uint32_t id, bool leaf, const int8_t*& descriptor, float& inverseLength) const;
    // By the child's own bit (the scored layout); 0 outside the arrays.
    float childPrior(uint32_t id) const;
};

// Matches of the query among 1 to 4 observations: each within the threshold
// (distance at most it) is appended.
void MatchDescriptorsBatch(const BlurDFeature& query, const DatabaseFeature* const* batch, uint32_t count,
                           KitVector<DescriptorMatch>& out, float threshold);

// Matches of the query within the threshold over the candidate lists,
// observations without their valid flag (or outside the map) skipped: with
// 7 or more, the six closest are kept and the rest go, sorted, to extras;
// otherwise all in discovery order. Each kept match records the count
// found. Answers the lists' total length.
uint64_t CollectBestMatches(const DescriptorMap& map, const BlurDFeature& query, const KitVector<CandidateList>& lists,
                            const KitVector<uint32_t>& counts, KitVector<DescriptorMatch>& out,
                            KitVector<DescriptorMatch>* extras, float threshold);
// The same over the database's lists; a feature whose observation is
// inactive is skipped.
uint64_t CollectBestMatches(const BlurDFeature& query, const KitVector<KMeansTree::DatabaseList>& lists,
                            KitVector<DescriptorMatch>& out, KitVector<DescriptorMatch>* extras, float threshold);
}
