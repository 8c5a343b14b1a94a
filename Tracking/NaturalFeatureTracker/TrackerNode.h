#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "Tracking/Base/KitByteArray.h"
#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitTime.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/Graph/BaseNode.h"
#include "Tracking/Graph/VisionInput.h"
#include "Tracking/ImageTargets/TrackerSupport/TrackerContainers.h"
#include "Tracking/NaturalFeatureTracker/TrackerDataSet.h"

// The natural-feature tracker node: it reads its default data set from its
// options, takes the camera calibration (scaled to a working size of 1:1 or
// 2:1), activates data sets into its frame tracker's slots, and on each
// frame gathers the poses published since the last one, merges them and
// hands them to the targets of every active data set as hypotheses, tracks,
// keeps the per-target time windows and reports targets handed a pose but
// not tracked (usage event 4).
//
// Locks, in this order: the node lock (every frame, and every activation,
// deactivation, calibration, working-size, engine and event-sender change,
// so no change overlaps a frame), then the time windows' own lock (a leaf,
// also taken alone by the ITracker window operation), then a data set's
// change lock (begin and end of use). BaseNode's process lock comes before
// the node lock.
//
// Tests (and, until tracking publishes, the image tracker's tests) may
// script the poses and button states each frame publishes.
namespace VRIX
{
class AttributePose;
class BitMask;
class CameraFrameData;
class FrameTracker;
class UsageEventSink;
namespace NaturalFeatures
{
struct FeatureMatch;
}

class IDuridazAZO5 : public Interface
{
    VRIX_TYPE(IDuridazAZO5, Interface)

public:
    static const char* interfaceName() { return typeId(); }
    // The frame tracker's budget switch, minimum, total and two settings.
    virtual bool setFeatureBudget(bool on, uint64_t minimum, uint64_t total, float a, float b)
    {
        (void)on, (void)minimum, (void)total, (void)a, (void)b;
        return false;
    }
    virtual bool setMaxTrackedTargets(int32_t count) = 0;
    virtual bool setTrackingMaskOutput(bool on) = 0;
    virtual bool trackingMaskOutput() { return false; }
    // The tracking core's orientation-check switch and the one before it.
    virtual bool setCoreSwitches(bool on)
    {
        (void)on;
        return false;
    }
    // The last per-frame processing time in seconds.
    virtual float lastProcessingTime() = 0;

protected:
    using Interface::Interface;
};

// The node's engine: its frame tracker, calibration and switches.
class DuridazAZO5Engine
{
public:
    // Asks the platform's "ariis" function once: it allows the adaptive
    // feature budget.
    DuridazAZO5Engine();
    ~DuridazAZO5Engine();
    DuridazAZO5Engine(const DuridazAZO5Engine&) = delete;
    DuridazAZO5Engine& operator=(const DuridazAZO5Engine&) = delete;

    // Creates the frame tracker (with the calibration when one is set).
    bool init();
    void releaseFrameTracker();
    // False before init; else keeps the calibration, hands it to the frame
    // tracker and resizes and clears the attached tracking mask.
    bool setCalibration(const CameraCalibration& calibration);
    void resetTargets();
    void setTargetSetSlot(TrackingTargetSet* set, int32_t id);
    bool track(const CameraFrameData& frame);
    bool runTracking(const CameraFrameData& frame, bool useMask);

    bool enabled = true;
    bool trackingMaskOutput = false;
    int32_t maxTrackedTargets = 1;
    bool initialised = false;
    bool calibrationSet = false;
    CameraCalibration calibration;
    FrameTracker* frameTracker = nullptr;  // owned
    BitMask* trackingMask = nullptr;       // not owned: the frame's attribute
    bool adaptiveBudgetAllowed = false;
};

class DuridazAZO5 : public BaseNode
{
    VRIX_TYPE(DuridazAZO5, BaseNode)

public:
    struct ScriptedPose
    {
        KitString name;
        TaggedByteArray key;
        float pose[12];
        uint32_t flags;  // bit 0 tracked; bits 2 and 3 usable
    };
    struct ScriptedButton
    {
        KitString name;
        bool pressed;
    };

    DuridazAZO5();
    ~DuridazAZO5() override;
    // The engine, then the data set the options' "Config" "file" names
    // (absolute, then a resource, then in the folder of
    // "Application.CLGraph.NFT5FolderPath"), activated in slot 0. No
    // options, no "Config" or an empty name: true.
    bool configure(const XmlElement* element) override;
    // One frame, under the node lock.
    void process() override;

    // Tests: what each frame publishes besides (kept until changed).
    void script(const KitVector<ScriptedPose>& poses, const KitVector<ScriptedButton>& buttons);
    void setLastProcessingTime(float seconds) { m_LastProcessing.store(seconds, std::memory_order_release); }
    float lastProcessingTime() const { return m_LastProcessing.load(std::memory_order_acquire); }

    // The calibration given, or (none) the camera source's from the graph;
    // then the working size is 0 x 0 and the targets reset. False, with the
    // previous state back, when it cannot be had or applied.
    bool updateCalibration(const CameraCalibration* calibration);
    // The received calibration scaled to the working size (1:1 or 2:1 per
    // side), the frame data configured and the engine given it.
    bool applyWorkingResolution();
    bool setImageSize(int32_t width, int32_t height);
    // One entry per pyramid level the node needs (3, 4 above 640 pixels).
    bool getImageFormats(KitVector<ImageFormatRecord>& out);

    // For the SLAM coupling: the target of the key in the active sets'
    // tracked lists (image, then object, then multi targets). Its matches at
    // a level (0..3), null for an unknown key, a level above 3 or a target
    // without a tracking state (every target until the tracking core keeps
    // one); and its one-shot dense-search request, false for an unknown key.
    const KitVector<NaturalFeatures::FeatureMatch>* targetLevelMatches(const KitByteArray& key, int32_t level);
    // The same matches copied under the node lock, for a reader on another
    // thread (the pointer above is only good while no frame runs); false,
    // out emptied, where the pointer would be null.
    bool copyTargetLevelMatches(const KitByteArray& key, int32_t level, KitVector<NaturalFeatures::FeatureMatch>& out);
    bool requestDenseSearch(const KitByteArray& key, int32_t level);

    // ITracker's operations.
    bool initEngine();
    bool releaseTracking();
    void resetTracking();
    IDataSet* createDataSet(int32_t slot);
    bool activateDataSet(IDataSet* dataSet);
    bool deactivateDataSet(IDataSet* dataSet);
    int32_t activeDataSetCount();
    SmartPtr<IDataSet> activeDataSet(int32_t index);
    bool setTimeWindow(const KitString& targetId, int64_t deadline, int64_t extension);

    // IDuridazAZO5's and IVENMMessageSender's.
    void setFeatureBudget(bool on, uint64_t minimum, uint64_t total, float a, float b);
    int32_t maxSimultaneousTargets();
    void setMaxTargets(int32_t count);
    bool trackingMaskEnabled();
    void setTrackingMask(bool on);
    void setCoreSwitches(bool on);
    // Held (counted) by the IVENMMessageSender adapter; the same sender
    // again changes nothing.
    void setEventSender(UsageEventSink* sink);
    KitString cameraName();
    void setCameraName(const KitString& name);

    // The frame's steps (the node lock held).
    void collectPoseInputs(KitVector<SmartPtr<AttributePose>>& inputs, KitTimestamp& mark);
    // collectPoseInputs into the node's inputs with its mark.
    void gatherPoseInputs() { collectPoseInputs(m_Inputs, m_PoseMark); }
    void mergePoseInputs();
    void handOver(TrackingTargetSet& set);
    void reportLostTargets();
    const KitVector<SmartPtr<AttributePose>>& poseInputs() const { return m_Inputs; }
    ReportedTargets& reportedTargets() { return m_Reported; }

    // Readers for tests (under the node lock).
    DuridazAZO5Engine& engine() { return *m_Engine; }
    TargetTimeWindows& timeWindows() { return m_Windows; }
    CameraCalibration workingCalibration();
    int64_t lastFrameTime();
    bool calibrationReady();
    CameraFrameData& frameData() { return *m_Frame; }
    // Frames that reached their end (step 14); waits up to the timeout for
    // at least count of them.
    uint64_t completedFrames() const { return m_Completed.load(std::memory_order_acquire); }
    bool waitForCompletedFrames(uint64_t count, int32_t milliseconds);

    // The tracking core's two switches the image tracker sets at
    // initialisation: its time budget (on) and its count limit.
    bool timeBudgetSwitch = true;
    int32_t countLimit = 0;

private:
    class TrackerFace;
    using VisionFace = VisionTrackerFace<DuridazAZO5>;
    class NodeFace;
    class SenderFace;

    bool applyWorkingResolutionHeld();
    bool updateCalibrationHeld(const CameraCalibration* calibration);
    void publishScripted(KitTimestamp time);
    void markNotTracked(const KitString& id) { m_Reported.assign(id, false); }
    void markMembersNotTracked(const TrackerMultiTarget& multi);
    TrackedTargetBase* trackedTarget(const KitByteArray& key);
    const KitVector<NaturalFeatures::FeatureMatch>* levelMatchesHeld(const KitByteArray& key, int32_t level);

    TrackerFace* m_TrackerFace;
    VisionFace* m_VisionFace;
    NodeFace* m_NodeFace;
    SenderFace* m_SenderFace;
    KitVector<SmartPtr<IDataSet>> m_Active;  // by slot
    int64_t m_LastFrameTime = 0;
    KitTimestamp m_PoseMark;
    KitString m_CameraName;
    DuridazAZO5Engine* m_Engine;
    KitVector<SmartPtr<AttributePose>> m_Inputs;
    KitVector<SmartPtr<AttributePose>> m_Spare;
    CalibrationInput m_Calibration;  // under m_NodeLock
    CameraFrameData* m_Frame;
    KitStopwatch m_Stopwatch;
    std::atomic<float> m_LastProcessing{0.0f};
    bool m_FrameCompleted = false;
    TargetTimeWindows m_Windows;
    ReportedTargets m_Reported;
    KitMutex m_NodeLock;
    KitMutex m_ScriptLock;  // a leaf
    KitVector<ScriptedPose> m_Poses;
    KitVector<ScriptedButton> m_Buttons;
    std::atomic<uint64_t> m_Completed{0};
    std::mutex m_CompletedLock;  // a leaf, for the waiters
    std::condition_variable m_CompletedSignal;
};
}
