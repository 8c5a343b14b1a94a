#pragma once
#include <cstdint>

#include "Tracking/Base/KitVector.h"
#include "Tracking/FrameMarkers/Feature.h"

// The marker pipeline's driver: one stage of each kind (any number of marker
// detectors), checked before every frame and run on one camera image in a
// fixed order on the caller's thread. It takes no lock: the node serialises
// target changes with its frames.
namespace VRIX::FrameMarkers
{
class Thresholder;

class TrackerMain
{
public:
    // Without a memory manager the driver makes and owns one.
    explicit TrackerMain(MarkerLogSink* sink, MemoryManager* memory = nullptr);
    ~TrackerMain();
    TrackerMain(const TrackerMain&) = delete;
    TrackerMain& operator=(const TrackerMain&) = delete;

    const char* typeName() const { return "TrackerMain"; }
    bool isOfType(const char* name) const;

    // Puts the stage in its place (a taken place is replaced; the previous
    // stage stays among the features) and owns it from here on.
    bool registerFeature(Feature* stage);
    // Takes the stage out; the caller owns it afterwards.
    bool unregisterFeature(Feature* stage);
    // The first registered stage whose type test accepts the name.
    Feature* findFeature(const char* typeName) const;
    bool checkReady();
    bool processFrame(const SharedImage* image);

    // printf-style, cut at 1,023 characters; nothing unless the sink wants
    // the level.
    void log(int32_t level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    int32_t logLevel() const;
    void notifyThresholder(void* subject, const float point[2]);
    int32_t estimatorPointCount() const;
    const float* estimatorImagePoints() const;
    const float* estimatorModelPoints() const;

    MemoryManager* memoryManager() const { return m_Memory; }
    ConversionHelper* conversionHelper() const { return m_Conversion; }
    Camera* camera() const { return m_Camera; }
    Thresholder* thresholder() const { return m_Thresholder; }
    FiducialDetector* fiducialDetector() const { return m_FiducialDetector; }
    const KitVector<MarkerDetector*>& markerDetectors() const { return m_MarkerDetectors; }
    PoseEstimator* poseEstimator() const { return m_PoseEstimator; }
    PoseFilter* poseFilter() const { return m_PoseFilter; }
    MarkerFollower* markerFollower() const { return m_Follower; }
    TargetManager* targetManager() const { return m_TargetManager; }
    const KitVector<Feature*>& features() const { return m_Features; }
    bool occlusionResistant() const { return m_OcclusionResistant; }
    void setOcclusionResistant(bool on) { m_OcclusionResistant = on; }

private:
    Camera* m_Camera = nullptr;
    Thresholder* m_Thresholder = nullptr;
    FiducialDetector* m_FiducialDetector = nullptr;
    MemoryManager* m_Memory;
    KitVector<MarkerDetector*> m_MarkerDetectors;
    PoseEstimator* m_PoseEstimator = nullptr;
    PoseFilter* m_PoseFilter = nullptr;
    MarkerFollower* m_Follower = nullptr;
    TargetManager* m_TargetManager = nullptr;
    ConversionHelper* m_Conversion;
    MarkerLogSink* m_Sink;
    char* m_Text;
    KitVector<Feature*> m_Features;
    bool m_OwnsMemory;
    bool m_OcclusionResistant = true;
};
}
