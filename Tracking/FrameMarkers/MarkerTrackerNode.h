#pragma once
#include <atomic>
#include <cstdint>

#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitTime.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Graph/BaseNode.h"
#include "Tracking/FrameMarkers/Hooks/MarkerHandle.h"
#include "Tracking/Graph/VisionInput.h"

// The "MarkerTracker" graph node: takes the newest grey camera image of its
// camera, runs the marker pipeline over it and publishes one pose attribute
// per found target (flags 0, then flags 4), with found and lost usage events
// for frame-id markers.
//
// Locks: the node's processing lock (BaseNode's process lock) is held for
// every frame and by the frame-marker tracker around every change of the
// target list (the tracker's marker lock first, then this one). The sender
// lock is a leaf. Nothing else is shared: the driver, its stages and the
// target list are touched only under the processing lock.
namespace VRIX
{
class NodeFactory;
class SharedImage;
class UsageEventSink;
}

namespace VRIX::FrameMarkers
{
class CameraMatlab;
class MarkerConfiguration;
class MarkerLogSink;
class TargetManager;
class TrackerMain;

class MarkerTrackerNode : public BaseNode
{
    VRIX_TYPE(MarkerTrackerNode, BaseNode)

public:
    static constexpr uint32_t kGreyFormat = 0x10001101;
    // Usage-event codes: a frame-id marker found, and lost.
    static constexpr uint32_t kFoundCode = 8;
    static constexpr int32_t kLostCode = 4;

    MarkerTrackerNode();
    ~MarkerTrackerNode() override;

    // The "Config" child: "file" (required), "occlusionResistant", "verbose".
    bool configure(const XmlElement* element) override;
    void process() override;

    bool registerStages();
    // The marker configuration file, as an absolute path, else as a resource.
    bool readMarkerConfig(const char* file);
    bool setupCamera(const CameraCalibration* calibration);
    bool applyCamera();
    // The newest grey "camera-image" of the source, of the size, later than
    // frameTime (which becomes its data time); false when there is none.
    bool fetchCameraImage(AttributeStore& store, const KitString& sourceName, const int32_t size[2],
                          SmartPtr<SharedImage>& image, KitTimestamp& frameTime);
    void sendMarkerFound(uint32_t markerId, KitTimestamp time);
    void sendMarkerLost(uint32_t markerId, int32_t code, KitTimestamp time);

    // The adapters' operations.
    void setCameraName(const KitString& name) { m_CameraName = name; }
    KitString cameraName() const { return m_CameraName; }
    bool updateCalibration(const CameraCalibration* calibration) { return setupCamera(calibration); }
    bool setImageSize(int32_t width, int32_t height);
    bool getImageFormats(KitVector<ImageFormatRecord>& out);
    int32_t markerCount();
    MarkerHandle* markerAt(int32_t index);
    MarkerHandle* createFrameMarker(const char* name, int32_t markerId, const float size[2]);
    bool destroyMarker(MarkerHandle* handle);
    void setEventSender(UsageEventSink* sink);

    TrackerMain& driver() { return *m_Driver; }
    TargetManager* targetManager() const { return m_TargetManager; }
    bool multiPointMode() const { return m_MultiPointMode; }
    bool cameraReady() const { return m_CameraReady; }
    const CameraCalibration& activeCalibration() const { return m_Camera.working; }
    int32_t imageWidth() const { return m_ImageSize[0]; }
    int32_t imageHeight() const { return m_ImageSize[1]; }
    // Passes that ended, from any thread.
    uint64_t completedPasses() const { return m_Passes.load(std::memory_order_acquire); }

private:
    struct SeenMarker
    {
        uint32_t markerId;
        bool seen;
    };
    class TrackerFace;
    class MarkerFace;
    class SenderFace;

    void publishTarget(NodeGraph& graph, const class Target& target, KitTimestamp frameTime);
    void noteSeen(uint32_t markerId, KitTimestamp frameTime);
    SmartPtr<UsageEventSink> sender();

    Interface* m_TrackerFace;
    Interface* m_VisionFace;
    Interface* m_MarkerFace;
    Interface* m_SenderFace;
    KitString m_CameraName;
    KitTimestamp m_LastFrameTime;
    KitTimestamp m_LastPublishTime;
    MarkerLogSink* m_LogSink;
    TrackerMain* m_Driver;
    CameraMatlab* m_CameraStage = nullptr;
    TargetManager* m_TargetManager = nullptr;
    // Reads configuration files into the target manager and keeps the three
    // identification stages; made with the target manager.
    MarkerConfiguration* m_Configuration = nullptr;
    int32_t m_ImageSize[2] = {0, 0};
    bool m_MultiPointMode = false;
    bool m_CameraReady = false;
    CalibrationInput m_Camera;
    KitVector<SeenMarker> m_SeenMarkers;
    std::atomic<uint64_t> m_Passes{0};
    KitMutex m_SenderLock;
    SmartPtr<UsageEventSink> m_Sender;  // under the sender lock
};

// The node class entry ("MarkerTracker").
NodeFactory* MakeMarkerTrackerNodeFactory();
// Hands the node class to the frame-marker tracker (the start-up road).
void InstallFrameMarkerHooks();
}
