#pragma once
// A true map as a snapshot reader sees it: a map store of its own with one
// map filled from the contents (keyframes, points with status 5 so that
// their directions travel as their normals, lines), published once and
// pinned for the reader "PlaneDetector" until the pin goes. A point whose id
// the map already holds is left out.
#include <cstdint>
#include <memory>

#include "tests/support/TrueMapContents.h"

namespace VRIX
{
class SLAMMapSnapshot;
class SLAMMapStore;
}

namespace orvex::test
{
class PinnedTrueMap
{
public:
    explicit PinnedTrueMap(const TrueMapContents& contents);
    ~PinnedTrueMap();
    PinnedTrueMap(const PinnedTrueMap&) = delete;
    PinnedTrueMap& operator=(const PinnedTrueMap&) = delete;

    // Null when the store could not publish or pin it.
    const VRIX::SLAMMapSnapshot* snapshot() const { return m_Snapshot; }

private:
    std::unique_ptr<VRIX::SLAMMapStore> m_Store;
    int32_t m_Reader = -1;
    const VRIX::SLAMMapSnapshot* m_Snapshot = nullptr;
};
}
