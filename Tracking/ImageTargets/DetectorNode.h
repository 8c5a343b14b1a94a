#pragma once
#include <atomic>
#include <cstdint>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitTime.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/Graph/BaseNode.h"
#include "Tracking/Graph/CameraFrameData.h"
#include "Tracking/Graph/VisionInput.h"
#include "Tracking/ImageTargets/DetectorDataSet.h"
#include "Tracking/NaturalFeatureTracker/TrackerNode.h"

// The natural-feature detector node: for each new camera image it decides
// whether a detection is worth running (untracked enabled targets, fewer
// tracked than allowed, outside the minimum interval), fetches the frame's
// pyramid, skips the targets tracked or disabled, runs the detection engine
// on its worker and publishes one pose per detected target ("DetectorNFT5"),
// reporting each detection to the usage-event receiver.
//
// Locks, in this order: the frame lock (the frame copy, the frame's
// preparation and the calibration, between the thread that hands images in,
// the worker and the owner; also the engine's building and release, the
// camera name, the paired tracker and the usage-event receiver, which the
// worker reads through a whole pass), then the engine lock (the active list, the
// engine's slots, the shared tree's postings, the exclusion list and the
// tracked poses, every engine call). The timed-target table has its own leaf
// lock, and so has the engine's pointer for an abort from another thread
// (taken inside the frame lock where the engine is built or released). A data set's change lock is taken with neither held. The budget,
// the minimum interval, the maximum of simultaneous targets and the
// time-sliced switch are atomics: a change takes effect from the next read.
namespace VRIX
{
class AttributeBitMask;
class NodeFactory;
class AttributePose;
class UsageEventSink;

class IDetectorNFT5 : public Interface
{
    VRIX_TYPE(IDetectorNFT5, Interface)

public:
    static const char* interfaceName() { return typeId(); }
    virtual bool setMaxSimultaneousTargets(int32_t count) = 0;
    virtual bool setTimeSliced(bool on) = 0;
    virtual bool setBudget(int32_t milliseconds) = 0;
    virtual bool setMinInterval(float milliseconds) = 0;
    virtual bool setTracker(INode* tracker) = 0;
    virtual SmartPtr<INode> getTracker() = 0;
    virtual bool clearTracker() = 0;
    virtual void abortDetection() = 0;

protected:
    using Interface::Interface;
};

class DetectorNFT5 : public BaseNode
{
    VRIX_TYPE(DetectorNFT5, BaseNode)

public:
    struct TimedTarget
    {
        KitString identifier;
        KitString copy;
        int64_t validUntil;  // nanoseconds
        int64_t extension;   // nanoseconds
    };

    DetectorNFT5();
    ~DetectorNFT5() override;

    // The engine, then the data set its "Config" "file" names (absolute,
    // then a resource, then in "Application.CLGraph.NFT5FolderPath"),
    // activated. No element, no "Config" or an empty name: true.
    bool configure(const XmlElement* element) override;
    // Picks up the newest camera image; prepares a frame while the worker is
    // idle.
    bool enqueue(SourceLink* link) override;
    // Takes the frame lock.
    void prepareFrame();
    void process() override;
    // Cuts a running detection short at its next stage boundary.
    void abortProcessing() override;
    // Once the processing lock is held no detection runs, so an abort asked
    // for one that had ended (or never started) is dropped: it would
    // otherwise cut the next frame's detection short.
    void lockProcessing() override;

    // The calibration given, or the camera's from the graph (none given).
    bool updateCalibration(const CameraCalibration* calibration);

    // The interfaces' operations.
    // Both under the frame lock; the release first aborts a running
    // detection, then waits for its pass to end.
    bool initEngine();
    bool deinitEngine();
    // A new data set of the slot (its database on the engine's shared
    // tree), its IDataSet adapter retained for the caller; null without an
    // engine.
    IDataSet* createDataSet(int32_t slot);
    bool activateDataSet(IDataSet* dataSet);
    bool deactivateDataSet(IDataSet* dataSet);
    int32_t activeDataSetCount();
    SmartPtr<IDataSet> activeDataSet(int32_t index);
    bool setTimedTarget(const KitString& identifier, int64_t validUntil, int64_t extension);
    void setCameraName(const KitString& name);
    KitString cameraName();
    bool setImageSize(int32_t width, int32_t height);
    bool getImageFormats(KitVector<ImageFormatRecord>& out);
    bool setTracker(INode* tracker);
    SmartPtr<INode> tracker();
    void clearTracker();
    void setReceiver(UsageEventSink* receiver);

    DetectorState& state() { return m_State; }
    float budget() const { return m_Budget.load(std::memory_order_relaxed); }
    void setBudgetSeconds(float seconds) { m_Budget.store(seconds, std::memory_order_relaxed); }
    float minInterval() const { return m_MinInterval.load(std::memory_order_relaxed); }
    void setMinIntervalMilliseconds(float milliseconds)
    {
        m_MinInterval.store(milliseconds, std::memory_order_relaxed);
    }
    bool framePrepared() const { return m_Prepared.load(std::memory_order_acquire); }
    bool calibrationValid() const { return m_Calibration.valid; }
    const CameraCalibration& activeCalibration() const { return m_Calibration.working; }
    KitVector<TimedTarget> timedTargets();
    // Frames the worker ran a detection on (tests wait on it).
    uint64_t detections() const { return m_Detections.load(std::memory_order_acquire); }
    KitTimestamp newestImageTime() const { return m_NewestTime; }

private:
    class TrackerFace;
    using VisionFace = VisionTrackerFace<DetectorNFT5>;
    class DetectorFace;
    class SenderFace;

    // Under the frame lock.
    void prepareFrameHeld();
    bool updateCalibrationHeld(const CameraCalibration* calibration);
    bool applyCalibrationHeld();
    // Under the engine lock.
    void buildExclusions();
    void refreshTimedTargets(int32_t slot, DetectorDatabase& database, KitTimestamp now);
    bool shouldDetect();
    void publish(KitTimestamp frameTime);
    void keepTrackingMask();
    DetectorDatabase* slotDatabase(uint64_t slot);
    // Under the engine lock: the database on the engine's tree, in its slot.
    void adoptDatabase(DetectorDatabase* database, int32_t slot);

    TrackerFace* m_TrackerFace;
    VisionFace* m_VisionFace;
    DetectorFace* m_DetectorFace;
    SenderFace* m_SenderFace;
    KitVector<SmartPtr<IDataSet>> m_ActiveSets;  // by slot; null: empty
    DetectorState m_State;
    KitString m_CameraName;
    KitTimestamp m_PreviousTime;
    KitTimestamp m_NewestTime;
    KitVector<KitVector<uint8_t>> m_Tracked;  // per slot, per target
    std::atomic<float> m_Budget{0.1f};  // seconds
    CameraFrameData m_Frame;  // under m_FrameLock
    bool m_FrameFetched = false;
    int32_t m_FrameLevels = 0;
    KitMutex m_FrameLock;
    KitVector<SmartPtr<AttributePose>> m_TrackedPoses;
    std::atomic<bool> m_Prepared{false};
    KitTimestamp m_FrameTime;
    SmartPtr<AttributeBitMask> m_Mask;
    CalibrationInput m_Calibration;  // under m_FrameLock
    KitVector<TimedTarget> m_Timed;  // sorted by identifier, under m_TimedLock
    KitMutex m_TimedLock;
    KitMutex m_AbortLock;  // the engine's pointer against abortProcessing
    KitTimestamp m_LastDetection;
    std::atomic<float> m_MinInterval{0.0f};  // milliseconds
    SmartPtr<INode> m_PairedTracker;         // under m_FrameLock
    SmartPtr<UsageEventSink> m_Receiver;     // under m_FrameLock
    std::atomic<uint64_t> m_Detections{0};
};

// The natural-feature module's node kinds: 0 "DetectorNFT5", 1
// "DuridazAZO5"; any other index none. The factory is the caller's.
int32_t NaturalFeatureNodeKindCount();
NodeFactory* MakeNaturalFeatureNodeFactory(int32_t kind);
}
