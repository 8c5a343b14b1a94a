#pragma once
// A debugging export of a map's history as one X3D scene: every publish
// that reuses a slot holding a revision newer than any exported appends a
// group for it (a screen-aligned label with the revision and the global
// adjustment revision, the map's points, optionally the keyframes' ICP
// features coloured keyframe by keyframe, the confirmed lines) under the
// top-level "All Map Revisions" switch, and rewrites the whole file.
// Used by the map store on the back-end thread only.
#include <cstdint>
#include <optional>

#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Image/X3DWriter.h"
#include "Tracking/SLAMMapper/ICP/ICPFeatureSet.h"
#include "Tracking/SLAMMapper/Hooks/MapperTask.h"

namespace VRIX
{
class SLAMMap;

// The colour of a keyframe's features in the export's sequence, from hue
// (degrees) and level.
void RevisionExportColour(float hue, float level, float out[3]);

class MapRevisionExport
{
public:
    // Opens the document and its top-level switch.
    explicit MapRevisionExport(const MapStoreSettings& settings);

    // The revision's group from the live map, then the file rewritten (a
    // failed write is tried again with the next revision).
    void exportRevision(SLAMMap& map, uint32_t revision, uint32_t globalRevision);
    uint32_t lastExported() const { return m_LastExported; }
    X3DWriter& writer() { return m_Writer; }

private:
    MapStoreSettings m_Settings;
    X3DWriter m_Writer;
    std::optional<X3DWriter::Handle> m_Root;  // open for the export's life
    uint32_t m_LastExported = 0;
};
}
