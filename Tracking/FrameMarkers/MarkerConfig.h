#pragma once
#include <cstdint>

// The marker configuration file: "VRIXConfig" > "Tracking" > "Marker"
// elements naming frame-id, simple-id, template and multi-marker targets.
// The reader makes the markers and targets, hands them to the target
// manager, and makes each identification stage the first time its kind is
// needed (the node keeps them; it grows this reader in place).
namespace VRIX
{
class StoragePath;
}

namespace VRIX::FrameMarkers
{
class TrackerMain;
class TargetManager;
class MarkerDetectorFrameSimpleId;
class MarkerDetectorSimpleId;
class MarkerDetectorTemplate;

enum class MarkerKind
{
    kFrame,
    kSimple,
    kTemplate,
};

class MarkerConfiguration
{
public:
    MarkerConfiguration(TrackerMain& driver, TargetManager& targets) : m_Driver(driver), m_Targets(targets) {}

    // False only for a document that cannot be read or lacks "VRIXConfig"
    // or "Tracking"; a fault in a "Marker" element skips that element.
    bool readMarkerConfig(const StoragePath& path);
    // A handle for every single- and multi-marker target that has none.
    void wrapTargets();
    // The stage of the kind, made, set up and registered on first use.
    void ensureDetector(MarkerKind kind);

    MarkerDetectorFrameSimpleId* frameDetector() const { return m_Frame; }
    MarkerDetectorSimpleId* simpleDetector() const { return m_Simple; }
    MarkerDetectorTemplate* templateDetector() const { return m_Template; }

private:
    TrackerMain& m_Driver;
    TargetManager& m_Targets;
    // The driver's once registered.
    MarkerDetectorFrameSimpleId* m_Frame = nullptr;
    MarkerDetectorSimpleId* m_Simple = nullptr;
    MarkerDetectorTemplate* m_Template = nullptr;
};
}
