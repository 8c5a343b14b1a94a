#pragma once
#include <atomic>
#include <cstdint>

#include "Tracking/Base/KitByteArray.h"
#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Graph/BaseNode.h"
#include "Tracking/NaturalFeatureTracker/TrackerDataSet.h"

// The natural-feature tracker node in its least form: its interfaces, data
// sets by slot, the last processing time and its two switches. It tracks
// nothing: each step publishes the target poses and button states that were
// scripted for it (tests), as the tracker will publish what it tracks.
namespace VRIX
{
class IDuridazAZO5 : public Interface
{
    VRIX_TYPE(IDuridazAZO5, Interface)

public:
    static const char* interfaceName() { return typeId(); }
    virtual bool setMaxSimultaneousTargets(int32_t count) = 0;
    virtual bool setTrackingMaskEnabled(bool on) = 0;
    // The last per-frame processing time in seconds.
    virtual float lastProcessingTime() = 0;

protected:
    using Interface::Interface;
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
    bool configure(const XmlElement*) override { return true; }
    // Publishes the script's poses ("DuridazAZO5") and button states
    // ("VirtualButtonTracker") with the newest camera image's data time.
    void process() override;

    // Tests: what the next steps publish (kept until changed).
    void script(const KitVector<ScriptedPose>& poses, const KitVector<ScriptedButton>& buttons);
    void setLastProcessingTime(float seconds) { m_LastProcessing.store(seconds, std::memory_order_release); }
    float lastProcessingTime() const { return m_LastProcessing.load(std::memory_order_acquire); }

    IDataSet* createDataSet(int32_t slot);
    bool activateDataSet(IDataSet* dataSet);
    bool deactivateDataSet(IDataSet* dataSet);
    int32_t activeDataSetCount() const;
    SmartPtr<IDataSet> activeDataSet(int32_t index) const;
    int32_t maxSimultaneousTargets() const { return m_MaxTargets; }
    void setMaxTargets(int32_t count) { m_MaxTargets = count; }
    bool trackingMaskEnabled() const { return m_TrackingMask; }
    void setTrackingMask(bool on) { m_TrackingMask = on; }
    const KitString& cameraName() const { return m_CameraName; }
    void setCameraName(const KitString& name) { m_CameraName = name; }
    // The tracking core's two switches the image tracker sets at
    // initialisation: its time budget (on) and its count limit.
    bool timeBudgetSwitch = true;
    int32_t countLimit = 0;

private:
    class TrackerFace;
    class VisionFace;
    class NodeFace;
    TrackerFace* m_TrackerFace;
    VisionFace* m_VisionFace;
    NodeFace* m_NodeFace;
    KitVector<SmartPtr<IDataSet>> m_Active;  // by slot
    KitString m_CameraName;
    int32_t m_MaxTargets = 1;
    bool m_TrackingMask = false;
    std::atomic<float> m_LastProcessing{0.0f};
    KitMutex m_ScriptLock;  // a leaf
    KitVector<ScriptedPose> m_Poses;
    KitVector<ScriptedButton> m_Buttons;
};
}
