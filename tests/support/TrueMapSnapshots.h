#pragma once
// A true map as a snapshot reader sees it: a map store of its own with one
// map filled from the contents (keyframes with their images and intrinsics,
// points with status 5 so that their directions travel as their normals,
// lines), published and pinned for a reader ("PlaneDetector" unless named)
// until the pin goes. A point whose id the map already holds is left out.
// The map can take the contents' keyframes a few at a time, or a new scale,
// each publishing a newer snapshot in place of the pinned one, as a mapper
// extends its map between a reader's passes.
#include <cstdint>
#include <memory>

#include "tests/support/TrueMapContents.h"

namespace VRIX
{
class SLAMMap;
class SLAMMapSnapshot;
class SLAMMapStore;
}

namespace orvex::test
{
class PinnedTrueMap
{
public:
    // The first keyframeCount keyframes (all by default).
    explicit PinnedTrueMap(const TrueMapContents& contents, const char* reader = "PlaneDetector",
                           uint64_t keyframeCount = UINT64_MAX);
    // The map made, committed and published in another's store (a mapper
    // back end's), whose readers pin it themselves: nothing is pinned here.
    PinnedTrueMap(VRIX::SLAMMapStore& store, const TrueMapContents& contents, uint64_t keyframeCount);
    ~PinnedTrueMap();
    PinnedTrueMap(const PinnedTrueMap&) = delete;
    PinnedTrueMap& operator=(const PinnedTrueMap&) = delete;

    // Null when the store could not publish or pin it.
    const VRIX::SLAMMapSnapshot* snapshot() const { return m_Snapshot; }
    VRIX::SLAMMap* map() const { return m_Map; }

    // The contents' keyframes up to keyframeCount that the map does not hold
    // yet join it; the map is published again and its newest snapshot
    // pinned. False when it could not be.
    bool advance(const TrueMapContents& contents, uint64_t keyframeCount);
    // The map's scale factor set, then published and pinned as above.
    bool rescale(float factor);

private:
    void fill(const TrueMapContents& contents);
    bool republish();

    std::unique_ptr<VRIX::SLAMMapStore> m_Owned;
    VRIX::SLAMMapStore* m_Store;
    VRIX::SLAMMap* m_Map = nullptr;
    uint64_t m_Keyframes = 0;
    int32_t m_Reader = -1;
    const VRIX::SLAMMapSnapshot* m_Snapshot = nullptr;
};
}
