#pragma once
// The candidate search of relocalisation and its match selection: for one
// query feature, the candidate feature lists of the keyframe database's
// active entries (searched linearly: every in-use keyframe record's list),
// then the six closest descriptors within the threshold. The caller holds
// the database's lock.
#include <cstdint>

#include "Tracking/Base/KitVector.h"
#include "Tracking/SLAMMapper/Keyframes/KeyframeDatabase.h"

namespace VRIX
{
struct CandidateList
{
    const DatabaseFeature* features = nullptr;
    const KitVector<KeyframeObservationRecord>* observations = nullptr;  // the features' validity
    uint32_t count = 0;
};

struct DescriptorMatch
{
    const DatabaseFeature* feature = nullptr;
    const BlurDFeature* query = nullptr;
    float distance = 0;
    int32_t orientationDifference = 0;  // feature minus query, 1/1024 turn
    uint64_t matchCount = 0;            // matches found for this query
};

class KMeansTree
{
public:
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

    // Appends the candidate lists of the query: every in-use record of every
    // active entry (the linear search reads neither the query nor the
    // parameters).
    static void search(KeyframeDatabase& database, const BlurDFeature& query, KitVector<CandidateList>& lists,
                       const Parameters& parameters);
};

// Matches of the query within the threshold (distance at most it), features
// whose observation is inactive skipped: with 7 or more, the six closest are
// kept and the rest go, sorted, to extras; otherwise all in discovery order.
// Each kept match records the count found. Answers the lists' total length.
uint64_t CollectBestMatches(const BlurDFeature& query, const KitVector<CandidateList>& lists,
                            KitVector<DescriptorMatch>& out, KitVector<DescriptorMatch>* extras, float threshold);
}
