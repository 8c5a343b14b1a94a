/*
 * Runs natural-feature tracking as a node of the graph and offers it through adapter objects that
 * forward to the node. The node owns an engine, which owns the frame tracker; activated data sets
 * put their target sets into the tracker's numbered slots. Each process call publishes scripted
 * results, makes sure of a calibration, fetches a camera frame, hands pose inputs to the targets,
 * tracks, applies the time windows and publishes. m_NodeLock covers the engine, the calibration
 * and the table of active data sets, so a setting changes between frames. The engine must be
 * initialised before a calibration or a slot can reach it.
 */
#include "Tracking/NaturalFeatureTracker/TrackerNode.h"

#include <chrono>
#include <cmath>
#include <cstring>

#include <tinyxml.h>

#include "Tracking/Base/KitConfig.h"
#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Graph/Attribute.h"
#include "Tracking/Graph/AttributeKinds.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/CameraFrameData.h"
#include "Tracking/Graph/ConfiguredDataSet.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/Image/Core/ImageBuffer.h"
#include "Tracking/NaturalFeatureTracker/FrameTracker.h"
#include "Tracking/NaturalFeatureTracker/TrackingPublication.h"
#include "Tracking/Platform/Core/PlatformCore.h"
#include "Tracking/Services/UsageEvents.h"

namespace VRIX
{
// ---- the adapters

class DuridazAZO5::TrackerFace final : public ITracker
{
public:
    // Start and stop have no work of their own and report success. Activation ignores its argument
    // and starts the tracked targets afresh, while init and deinit build and delete the engine's
    // frame tracker.
    explicit TrackerFace(DuridazAZO5* node) : ITracker(node, node->interfaces()), m_Node(*node) {}
    bool start() override { return true; }
    bool stop() override { return true; }
    void activate(void*) override { m_Node.resetTracking(); }
    bool init() override { return m_Node.initEngine(); }
    bool deinit() override { return m_Node.releaseTracking(); }
    IDataSet* createDataSet(int32_t slot) override { return m_Node.createDataSet(slot); }
    bool activateDataSet(IDataSet* dataSet) override { return m_Node.activateDataSet(dataSet); }
    bool deactivateDataSet(IDataSet* dataSet) override { return m_Node.deactivateDataSet(dataSet); }
    int32_t getActiveDataSetCount() override { return m_Node.activeDataSetCount(); }
    SmartPtr<IDataSet> getActiveDataSet(int32_t index) override { return m_Node.activeDataSet(index); }
    bool setTimedTarget(const KitString& identifier, int64_t deadline, int64_t extension) override
    {
        return m_Node.setTimeWindow(identifier, deadline, extension);
    }

private:
    DuridazAZO5& m_Node;
};

class DuridazAZO5::NodeFace final : public IDuridazAZO5
{
public:
    // The setters return true whatever the node did with the value: the feature budget and the
    // core switches have no effect while there is no frame tracker, whereas the target limit and
    // the mask switch are kept in the engine at any time.
    explicit NodeFace(DuridazAZO5* node) : IDuridazAZO5(node, node->interfaces()), m_Node(*node) {}
    bool setFeatureBudget(bool on, uint64_t minimum, uint64_t total, float a, float b) override
    {
        m_Node.setFeatureBudget(on, minimum, total, a, b);
        return true;
    }
    bool setMaxTrackedTargets(int32_t count) override
    {
        m_Node.setMaxTargets(count);
        return true;
    }
    bool setTrackingMaskOutput(bool on) override
    {
        m_Node.setTrackingMask(on);
        return true;
    }
    bool trackingMaskOutput() override { return m_Node.trackingMaskEnabled(); }
    bool setCoreSwitches(bool on) override
    {
        m_Node.setCoreSwitches(on);
        return true;
    }
    float lastProcessingTime() override { return m_Node.lastProcessingTime(); }

private:
    DuridazAZO5& m_Node;
};

// Holds the counted sender the node's frames report to; its destructor
// releases it (the node's destructor runs it after the last frame).
class DuridazAZO5::SenderFace final : public IVENMMessageSender
{
public:
    explicit SenderFace(DuridazAZO5* node) : IVENMMessageSender(node, node->interfaces()), m_Node(*node) {}
    void setUsageEventQueue(UsageEventSink* queue) override { m_Node.setEventSender(queue); }

    SmartPtr<UsageEventSink> sender;  // under the node lock

private:
    DuridazAZO5& m_Node;
};

VRIX_DEFINE_TYPE(IDuridazAZO5, "IDuridazAZO5")
VRIX_DEFINE_TYPE(DuridazAZO5, "DuridazAZO5")

// ---- the engine

namespace
{
using AdaptiveBudgetQuery = int (*)();
}

DuridazAZO5Engine::DuridazAZO5Engine()
{
    // The platform layer is asked for an optional function. A null result leaves
    // adaptiveBudgetAllowed at its default; otherwise the function is called once, here, and a
    // nonzero answer permits the budget. The pointer is cast, so its real signature must be that
    // of AdaptiveBudgetQuery.
    if (PLExtensionFunction function = PLGetExtensionFunction("ariis"))
        adaptiveBudgetAllowed = reinterpret_cast<AdaptiveBudgetQuery>(function)() != 0;
}

DuridazAZO5Engine::~DuridazAZO5Engine()
{
    releaseFrameTracker();
}

// Can be repeated: a second call keeps the frame tracker that exists. After a release it builds a
// new one.
bool DuridazAZO5Engine::init()
{
    if (initialised)
        return true;
    frameTracker = new FrameTracker();
    // The calibration is held by the engine and outlives releaseFrameTracker, so a tracker built
    // later starts with the last one accepted instead of waiting for the camera to deliver it
    // again.
    if (calibrationSet)
        frameTracker->setCalibration(calibration);
    initialised = true;
    return true;
}

// Clearing both the pointer and the flag matters: init builds a new tracker once the flag is
// false, and the methods that test the pointer become no-ops until then.
void DuridazAZO5Engine::releaseFrameTracker()
{
    delete frameTracker;
    frameTracker = nullptr;
    initialised = false;
}

// Refused before init, and then the engine keeps nothing of it. The node takes the false result as
// "no valid calibration", so process tries again on the next frame.
bool DuridazAZO5Engine::setCalibration(const CameraCalibration& working)
{
    if (!initialised || frameTracker == nullptr)
        return false;
    calibration = working;
    frameTracker->setCalibration(calibration);
    if (trackingMask != nullptr)
    {
        trackingMask->resize(KitSize{static_cast<int32_t>(calibration.width * 0.5f),
                                     static_cast<int32_t>(calibration.height * 0.5f)});
        trackingMask->clear();
    }
    calibrationSet = true;
    return true;
}

void DuridazAZO5Engine::resetTargets()
{
    if (initialised && frameTracker != nullptr)
        frameTracker->resetTargets();
}

// A null set empties the slot. Without a frame tracker the call does nothing, which is why the
// node initialises the engine before it loads a data set.
void DuridazAZO5Engine::setTargetSetSlot(TrackingTargetSet* set, int32_t id)
{
    if (frameTracker != nullptr)
        frameTracker->setTargetSetSlot(set, id);
}

// False means that no tracking was attempted, for want of a tracker or of an occupied slot. True
// means that a frame was handed on; the result of runTracking is not passed back.
bool DuridazAZO5Engine::track(const CameraFrameData& frame)
{
    if (frameTracker == nullptr || !frameTracker->hasSlots())
        return false;
    if (trackingMask != nullptr)
    {
        // The mask has half the working resolution on each axis, so 640 x 480 gives 320 x 240. The
        // cast drops a fraction: a width of 641 still gives 320.
        const KitSize half{static_cast<int32_t>(calibration.width * 0.5f),
                           static_cast<int32_t>(calibration.height * 0.5f)};
        trackingMask->resize(half);
        if (trackingMaskOutput)
        {
            trackingMask->resize(half);
            trackingMask->clear();
        }
    }
    // The mask goes to the tracker only with the output switched on. The pointer alone does not
    // decide it.
    runTracking(frame, trackingMaskOutput);
    return true;
}

bool DuridazAZO5Engine::runTracking(const CameraFrameData& frame, bool useMask)
{
    // Once cleared the switch stays cleared until the budget is set again.
    FrameTracker::Budget& budget = frameTracker->budget();
    budget.enabled = budget.enabled && adaptiveBudgetAllowed;
    // The target limit is read from the engine for each frame, so a new limit takes effect with
    // the next one. Virtual buttons are evaluated after a successful frame alone, since they
    // depend on the targets that it tracked.
    const bool ok = frameTracker->trackFrame(frame, useMask ? trackingMask : nullptr, maxTrackedTargets);
    if (ok)
        frameTracker->evaluateVirtualButtons();
    return ok;
}

// ---- the node

DuridazAZO5::DuridazAZO5()
    : BaseNode(1, 1, "DuridazAZO5"), m_TrackerFace(new TrackerFace(this)), m_VisionFace(new VisionFace(this)),
      m_NodeFace(new NodeFace(this)), m_SenderFace(new SenderFace(this)), m_CameraName("camera-back"),
      m_Engine(new DuridazAZO5Engine()), m_Frame(new CameraFrameData())
{
    // Each adapter is registered under its interface's name and type id, and is how other code
    // reaches the node through that interface. The node keeps the pointers and deletes the
    // adapters itself in its destructor.
    registerInterface(ITracker::interfaceName(), ITracker::typeId(), m_TrackerFace);
    registerInterface(IVisionTracker::interfaceName(), IVisionTracker::typeId(), m_VisionFace);
    registerInterface(IDuridazAZO5::interfaceName(), IDuridazAZO5::typeId(), m_NodeFace);
    registerInterface(IVENMMessageSender::interfaceName(), IVENMMessageSender::typeId(), m_SenderFace);
}

DuridazAZO5::~DuridazAZO5()
{
    // A worker still running finishes its frame before the engine goes.
    stopThread();
    {
        // The engine goes before any data set's use is ended, because its tracker reads the target
        // sets through its slots and a data set may be changed once its use count allows it. The
        // pointers are nulled since process and the target lookups test m_Engine.
        KitLockGuard<KitMutex> guard(m_NodeLock);
        delete m_Engine;
        m_Engine = nullptr;
        delete m_Frame;
        m_Frame = nullptr;
        m_Inputs.clear();
        m_Spare.clear();
    }
    // Ends the use that activateDataSet began for each entry still in the table. This comes before
    // the clear, because dropping the reference may free the data set.
    for (const SmartPtr<IDataSet>& face : m_Active)
        if (face != nullptr)
            static_cast<DuridazAZO5_DataSet*>(face->getDataSet())->endUse();
    m_Active.clear();
    // The adapters go last and after the worker has stopped, as they hold a reference to the node
    // and the sender adapter keeps the event sink that a frame reports to.
    delete m_SenderFace;
    delete m_NodeFace;
    delete m_VisionFace;
    delete m_TrackerFace;
}

bool DuridazAZO5::configure(const XmlElement* element)
{
    // The frame tracker has to exist before the data set is loaded: setTargetSetSlot ignores a set
    // when there is none, so a data set activated too early would take its place in the table but
    // never be tracked.
    initEngine();
    return LoadNamedDataSet(*this, element);
}

void DuridazAZO5::script(const KitVector<ScriptedPose>& poses, const KitVector<ScriptedButton>& buttons)
{
    // Both lists are replaced together under their own lock, so a frame sees the old pair or the
    // new pair. process takes this lock while holding m_NodeLock; code holding m_ScriptLock must
    // therefore not ask for the node lock.
    KitLockGuard<KitMutex> guard(m_ScriptLock);
    m_Poses.assign(poses);
    m_Buttons.assign(buttons);
}

void DuridazAZO5::publishScripted(KitTimestamp time)
{
    // The caller has checked that the graph is not null.
    NodeGraph* graph = getGraph();
    KitLockGuard<KitMutex> guard(m_ScriptLock);
    for (const ScriptedPose& scripted : m_Poses)
    {
        SmartPtr<AttributePose> pose(graph->attributePool().acquire<AttributePose>());
        // An exhausted pool costs just this one result; the remaining scripted poses and buttons
        // are still tried.
        if (pose == nullptr)
            continue;
        pose->setName(scripted.name.c_str());
        pose->setSource("DuridazAZO5");
        pose->setFlags(scripted.flags);
        pose->setPose(scripted.pose);
        pose->setPayload(scripted.key);
        pose->setDataTime(time);
        pose->setCreationTime(KitTimestamp::now());
        // The pose enters the same store that collectPoseInputs queries. Unless its flags contain
        // 4, 8 or 16, it can come back as an input for the target with the same key.
        graph->store().publish(pose.get());
    }
    for (const ScriptedButton& scripted : m_Buttons)
    {
        SmartPtr<AttributeBoolean> button(graph->attributePool().acquire<AttributeBoolean>());
        if (button == nullptr)
            continue;
        button->setName(scripted.name.c_str());
        button->setSource("VirtualButtonTracker");
        button->set(scripted.pressed);
        button->setDataTime(time);
        button->setCreationTime(KitTimestamp::now());
        graph->store().publish(button.get());
    }
}

// ---- calibration

bool DuridazAZO5::updateCalibration(const CameraCalibration* calibration)
{
    // The methods ending in Held expect the caller to own m_NodeLock. process needs that form,
    // since it updates the calibration in the middle of a frame with the lock already taken.
    KitLockGuard<KitMutex> guard(m_NodeLock);
    return updateCalibrationHeld(calibration);
}

bool DuridazAZO5::updateCalibrationHeld(const CameraCalibration* calibration)
{
    // A calibration without an area reached the engine and the frame copy
    // before it was refused: the kept one goes back to them.
    return m_Calibration.update(
        calibration, getGraph(), m_CameraName.c_str(),
        [this] {
            // Targets start afresh before the new calibration is applied, so no tracking state
            // found with the previous camera values is continued under the new ones.
            m_Engine->resetTargets();
            return applyWorkingResolutionHeld();
        },
        [this] {
            if (m_Calibration.valid)
                applyWorkingResolutionHeld();
        });
}

bool DuridazAZO5::applyWorkingResolution()
{
    KitLockGuard<KitMutex> guard(m_NodeLock);
    return applyWorkingResolutionHeld();
}

bool DuridazAZO5::applyWorkingResolutionHeld()
{
    // Zero for either side selects the camera's own resolution, and the received calibration is
    // then used unscaled. Otherwise each axis must be exactly the camera's size or half of it.
    // With a 1280 x 720 camera, 640 x 360 gives the ratios 2 and 2 and is accepted; 640 x 480
    // gives 2 and 1.5 and is refused.
    const int32_t w = m_Calibration.size[0], h = m_Calibration.size[1];
    CameraCalibration& working = m_Calibration.working;
    if (static_cast<int64_t>(w) * h != 0)
    {
        // A refused size leaves the working calibration as it was.
        const float ratioX = m_Calibration.received.width / static_cast<float>(w);
        const float ratioY = m_Calibration.received.height / static_cast<float>(h);
        if ((ratioX != 1.0f && ratioX != 2.0f) || (ratioY != 1.0f && ratioY != 2.0f))
            return false;
    }
    // Scaling starts from the received calibration each time, never from the last working one, so
    // repeated size changes do not multiply up.
    working = m_Calibration.received;
    if (static_cast<int64_t>(w) * h != 0)
    {
        if (w > 0 && h > 0)
        {
            const float scaleX = static_cast<float>(w) / working.width;
            const float scaleY = static_cast<float>(h) / working.height;
            // One factor serves both focal lengths, taken from the longer side. From 1280 x 720 to
            // 640 x 360 it is 0.5: a focal length of 1000 becomes 500 and a principal point of
            // (640, 360) becomes (320, 180). updateDerived must follow, because the values
            // computed from these fields are stale until then.
            const float focalScale = w > h ? scaleX : scaleY;
            working.width = static_cast<float>(w);
            working.height = static_cast<float>(h);
            working.principalX *= scaleX;
            working.principalY *= scaleY;
            working.focalX *= focalScale;
            working.focalY *= focalScale;
            working.updateDerived();
        }
    }
    const int32_t width = static_cast<int32_t>(working.width), height = static_cast<int32_t>(working.height);
    // The limit is strict: a longer side of exactly 640 is not large and gets 3 and 4, while 1280
    // gets 4 and 5. getImageFormats repeats this test for its count, so the two must change
    // together.
    const bool large = (width > height ? width : height) > 640;
    m_Frame->configure(m_CameraName.c_str(), KitSize{width, height}, large ? 4 : 3, large ? 5 : 4);
    // A working size set before any calibration arrived leaves the node
    // unready, so the next frame still reads the camera's from the graph.
    m_Calibration.valid = m_Engine->setCalibration(working) && width > 0 && height > 0;
    return m_Calibration.valid;
}

bool DuridazAZO5::setImageSize(int32_t width, int32_t height)
{
    KitLockGuard<KitMutex> guard(m_NodeLock);
    // The new size passes through the same ratio check as a new calibration, with the lock already
    // held when the callback runs.
    return m_Calibration.resize(width, height, [this] { return applyWorkingResolutionHeld(); });
}

bool DuridazAZO5::getImageFormats(KitVector<ImageFormatRecord>& out)
{
    KitLockGuard<KitMutex> guard(m_NodeLock);
    // The engine's calibration is read here, thus the one last accepted by the tracker. Without an
    // area the method returns false and leaves the caller's list untouched.
    const CameraCalibration& calibration = m_Engine->calibration;
    int32_t width = static_cast<int32_t>(calibration.width), height = static_cast<int32_t>(calibration.height);
    if (static_cast<int64_t>(width) * height == 0)
        return false;
    out.resize(0);
    const int32_t count = (width > height ? width : height) > 640 ? 4 : 3;
    // Lists the full size and its successive halves, with the flag 1 on the first alone. 640 x 480
    // gives 640 x 480, 320 x 240 and 160 x 120; 1280 x 720 gives four entries down to 160 x 90.
    // Odd sizes round down.
    for (int32_t i = 0; i < count; ++i)
    {
        out.pushBack(ImageFormatRecord{width, height, kPixelFormatGrayscale, i == 0 ? 1 : 0});
        width /= 2;
        height /= 2;
    }
    return true;
}

CameraCalibration DuridazAZO5::workingCalibration()
{
    KitLockGuard<KitMutex> guard(m_NodeLock);
    return m_Calibration.working;
}

int64_t DuridazAZO5::lastFrameTime()
{
    KitLockGuard<KitMutex> guard(m_NodeLock);
    // The camera timestamp, in nanoseconds, of the last frame that process carried through to
    // publication. Frames given up earlier do not move it.
    return m_LastFrameTime;
}

bool DuridazAZO5::calibrationReady()
{
    KitLockGuard<KitMutex> guard(m_NodeLock);
    return m_Calibration.valid;
}

// ---- data sets and settings

bool DuridazAZO5::initEngine()
{
    KitLockGuard<KitMutex> guard(m_NodeLock);
    return m_Engine->init();
}

bool DuridazAZO5::releaseTracking()
{
    KitLockGuard<KitMutex> guard(m_NodeLock);
    // The table of active data sets and their use counts are left alone; only the frame tracker
    // goes. Until the next init, process returns before it fetches a frame.
    m_Engine->releaseFrameTracker();
    return true;
}

void DuridazAZO5::resetTracking()
{
    KitLockGuard<KitMutex> guard(m_NodeLock);
    m_Engine->resetTargets();
}

IDataSet* DuridazAZO5::createDataSet(int32_t slot)
{
    auto* set = new DuridazAZO5_DataSet();
    IDataSet* face = set->findInterface<IDataSet>();
    if (face == nullptr)
    {
        delete set;
        return nullptr;
    }
    // The caller receives one reference and has to release it. The slot is stored on the interface
    // because activation and deactivation later read it from there.
    face->retain();
    face->setSlotIndex(slot);
    return face;
}

bool DuridazAZO5::activateDataSet(IDataSet* dataSet)
{
    // Finding this interface is what justifies the static_cast below: a data set of another kind
    // does not offer it and is refused.
    if (dataSet == nullptr || dataSet->find<IDuridazAZO5_DataSet>() == nullptr)
        return false;
    auto* set = static_cast<DuridazAZO5_DataSet*>(dataSet->getDataSet());
    const int32_t slot = dataSet->slotIndex();
    if (slot < 0)
        return false;
    KitLockGuard<KitMutex> guard(m_NodeLock);
    // beginUse fails while the data set is being changed, and must succeed before the tracker sees
    // the target set. From then on the use count tells the data set that a tracker is reading it.
    if (!set->beginUse())
        return false;
    m_Engine->setTargetSetSlot(set->targetSet(), slot);
    // The table is indexed by slot and grows with empty entries: slot 3 on an empty table makes
    // four entries, of which 0 to 2 stay null.
    while (m_Active.size() <= static_cast<uint64_t>(slot))
        m_Active.pushBack(SmartPtr<IDataSet>());
    SmartPtr<IDataSet>& entry = m_Active[static_cast<uint64_t>(slot)];
    // The data set there before is released from the table (its use is its
    // own owner's to end).
    entry = dataSet;
    return true;
}

bool DuridazAZO5::deactivateDataSet(IDataSet* dataSet)
{
    if (dataSet == nullptr || dataSet->find<IDuridazAZO5_DataSet>() == nullptr)
        return false;
    auto* set = static_cast<DuridazAZO5_DataSet*>(dataSet->getDataSet());
    const int32_t slot = dataSet->slotIndex();
    // Declared outside the locked block so that the table's reference is dropped after the lock is
    // released. If it is the last one, the data set's destructor does not run under m_NodeLock.
    SmartPtr<IDataSet> released;
    {
        KitLockGuard<KitMutex> guard(m_NodeLock);
        if (slot < 0 || static_cast<uint64_t>(slot) >= m_Active.size())
            return false;
        // Only this data set's own entry leaves: a data set replaced in its
        // slot ends its use without clearing its successor's.
        SmartPtr<IDataSet>& entry = m_Active[static_cast<uint64_t>(slot)];
        if (entry.get() == dataSet)
        {
            // The slot is emptied before endUse below. In the other order the data set could be
            // changed while the tracker still pointed at its targets.
            m_Engine->setTargetSetSlot(nullptr, slot);
            released = entry;
            entry = nullptr;
        }
        set->endUse();
    }
    return true;
}

int32_t DuridazAZO5::activeDataSetCount()
{
    KitLockGuard<KitMutex> guard(m_NodeLock);
    // Counts occupied entries, which is not the size of the table: one data set in slot 2 gives 1.
    int32_t count = 0;
    for (const SmartPtr<IDataSet>& face : m_Active)
        count += face != nullptr ? 1 : 0;
    return count;
}

SmartPtr<IDataSet> DuridazAZO5::activeDataSet(int32_t index)
{
    // Retained under the node lock: a deactivation meanwhile cannot free it.
    KitLockGuard<KitMutex> guard(m_NodeLock);
    // The index is a slot, not a position among the occupied ones. With a single data set in slot
    // 2, index 2 returns it, while 0 and 1 return null, as does any index out of range.
    return index >= 0 && static_cast<uint64_t>(index) < m_Active.size() ? m_Active[static_cast<uint64_t>(index)]
                                                                         : SmartPtr<IDataSet>();
}

bool DuridazAZO5::setTimeWindow(const KitString& targetId, int64_t deadline, int64_t extension)
{
    // The window is only stored here. process extends and applies the windows after tracking and
    // before publishing, so it shows in the results of a later frame.
    return m_Windows.set(targetId, deadline, extension);
}

void DuridazAZO5::setFeatureBudget(bool on, uint64_t minimum, uint64_t total, float a, float b)
{
    KitLockGuard<KitMutex> guard(m_NodeLock);
    // The budget belongs to the frame tracker. Values given before init are dropped, not kept for
    // the tracker built later.
    if (m_Engine->frameTracker == nullptr)
        return;
    FrameTracker::Budget& budget = m_Engine->frameTracker->budget();
    budget.enabled = on;
    budget.minimum = minimum;
    budget.total = total;
    budget.values[0] = a;
    budget.values[1] = b;
}

int32_t DuridazAZO5::maxSimultaneousTargets()
{
    KitLockGuard<KitMutex> guard(m_NodeLock);
    return m_Engine->maxTrackedTargets;
}

void DuridazAZO5::setMaxTargets(int32_t count)
{
    KitLockGuard<KitMutex> guard(m_NodeLock);
    // The count is stored as given, without a range check, and reaches trackFrame with the next
    // frame.
    m_Engine->maxTrackedTargets = count;
}

bool DuridazAZO5::trackingMaskEnabled()
{
    KitLockGuard<KitMutex> guard(m_NodeLock);
    return m_Engine->trackingMaskOutput;
}

void DuridazAZO5::setTrackingMask(bool on)
{
    KitLockGuard<KitMutex> guard(m_NodeLock);
    m_Engine->trackingMaskOutput = on;
}

void DuridazAZO5::setCoreSwitches(bool on)
{
    KitLockGuard<KitMutex> guard(m_NodeLock);
    if (m_Engine->frameTracker == nullptr)
        return;
    m_Engine->frameTracker->setCoreSwitches(on);
}

void DuridazAZO5::setEventSender(UsageEventSink* sink)
{
    // The previous sender is released after the lock: its last release may
    // run its destructor.
    SmartPtr<UsageEventSink> previous;
    KitLockGuard<KitMutex> guard(m_NodeLock);
    // Setting the sender that is already there changes nothing. A null sink detaches the current
    // one, after which lost targets are no longer recorded.
    if (sink == m_SenderFace->sender.get())
        return;
    // Here previous briefly holds the new sender and the swap trades it for the old one. Being
    // declared before the guard, it is destroyed after it, which puts the release outside the
    // lock.
    previous = sink;
    previous.swap(m_SenderFace->sender);
}

KitString DuridazAZO5::cameraName()
{
    KitLockGuard<KitMutex> guard(m_NodeLock);
    return m_CameraName;
}

void DuridazAZO5::setCameraName(const KitString& name)
{
    KitLockGuard<KitMutex> guard(m_NodeLock);
    // The frame copy learns the name when the working resolution is next applied, as that is where
    // it is configured.
    m_CameraName = name;
}

// ---- frames

void DuridazAZO5::collectPoseInputs(KitVector<SmartPtr<AttributePose>>& inputs, KitTimestamp& mark)
{
    // The list is emptied first, so without a graph the caller gets no inputs instead of the
    // previous frame's.
    inputs.resize(0);
    NodeGraph* graph = getGraph();
    if (graph == nullptr)
        return;
    // The mark moves to the time of this query, and the next query asks for poses published after
    // it, so a pose is taken up by one frame and not repeated in the next.
    KitTimestamp queried = KitTimestamp::now();
    SmartPtr<AttributeList> poses =
        graph->store().query(QueryCriterion::ofType(QueryCriterion::kTypeExact, AttributePose::typeId()),
                             QueryCriterion::ofTime(QueryCriterion::kPublishTimeAfter, mark), &queried);
    mark = queried;
    for (uint64_t i = 0; i < poses->size(); ++i)
        if (auto* pose = TypeCast<AttributePose>(poses->at(i)))
            inputs.pushBack(SmartPtr<AttributePose>(pose));
}

void DuridazAZO5::mergePoseInputs()
{
    // The spare list's storage becomes the result: no allocation once warm.
    m_Spare.resize(0);
    m_Inputs.swap(m_Spare);
    constexpr uint32_t kNotInputs = 4u | 8u | 16u;
    constexpr uint32_t kPrediction = 2u;
    for (const SmartPtr<AttributePose>& candidate : m_Spare)
    {
        const uint32_t status = candidate->flags();
        // Poses with any of these three flags are dropped before the comparison and so cannot
        // displace another input.
        if ((status & kNotInputs) != 0)
            continue;
        // Decides between inputs with the same key. A prediction displaces a pose that is none; of
        // two predictions from one source the later data time stays; predictions from different
        // sources both stay. For one key, a plain pose, a prediction from A at 10, one from A at
        // 12 and one from B leave A at 12 and B.
        bool append = true;
        for (SmartPtr<AttributePose>& kept : m_Inputs)
        {
            if (!(kept->payload() == candidate->payload()))
                continue;
            const uint32_t keptStatus = kept->flags();
            if (status == keptStatus && status != kPrediction)
                break;  // both kept
            const bool newPredicts = (status & kPrediction) != 0, keptPredicts = (keptStatus & kPrediction) != 0;
            // Exactly one of the two is a prediction, and it wins in whichever order they arrive.
            if (newPredicts != keptPredicts)
            {
                if (newPredicts)
                    kept = candidate;
                append = false;
                break;
            }
            // Neither is a prediction and their flags differ, so the one that came first stays.
            if (!newPredicts)
            {
                append = false;
                break;
            }
            // Another source's prediction does not settle the matter; the search goes on for one
            // from the same source, and the candidate is appended if there is none.
            if (!kept->source().equals(candidate->source()))
                continue;
            if (kept->dataTime() < candidate->dataTime())
                kept = candidate;
            append = false;
            break;
        }
        if (append)
            m_Inputs.pushBack(candidate);
    }
}

void DuridazAZO5::markMembersNotTracked(const TrackerMultiTarget& multi)
{
    // A multi target's pose accounts for its parts too, so each part's own id is marked. The index
    // stays below the part count, for which partTarget gives a target.
    for (int32_t i = 0; i < multi.getPartCount(); ++i)
        markNotTracked(multi.partTarget(i)->getUniqueId());
}

namespace
{
// Linear search that returns the first target with the key, or null. The list keeps ownership.
template<class Target>
Target* FindByKey(const KitVector<Target*>& list, const KitByteArray& key)
{
    for (Target* target : list)
        if (target->key() == key)
            return target;
    return nullptr;
}

// The multi target's pose from a part's: input x offset^-1, its rotation
// rows orthonormalised (Gram-Schmidt).
void MultiPoseFromPart(const float part[12], const float offset[12], float out[12])
{
    // offset^-1 = [R^T | -R^T t]
    float inverse[12];
    // A pose is nine rotation values by rows, then the translation at 9 to 11. The transpose is
    // the inverse only for an orthonormal rotation, which the part offset must have. Without
    // rotation, an offset of (1, 0, 0) and a part at (5, 0, 10) give the inverse translation (-1,
    // 0, 0) and the multi target at (4, 0, 10).
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            inverse[r * 3 + c] = offset[c * 3 + r];
    for (int r = 0; r < 3; ++r)
        inverse[9 + r] = -(inverse[r * 3] * offset[9] + inverse[r * 3 + 1] * offset[10] + inverse[r * 3 + 2] * offset[11]);
    for (int r = 0; r < 3; ++r)
    {
        for (int c = 0; c < 3; ++c)
            out[r * 3 + c] = part[r * 3] * inverse[c] + part[r * 3 + 1] * inverse[3 + c] + part[r * 3 + 2] * inverse[6 + c];
        out[9 + r] = part[r * 3] * inverse[9] + part[r * 3 + 1] * inverse[10] + part[r * 3 + 2] * inverse[11] + part[9 + r];
    }
    // Removes the rounding drift of the product. The first row keeps its direction and is only
    // scaled; each later row loses its components along the rows before it. A row of length zero
    // is left as it is, which avoids a division by zero.
    float* rows[3] = {out, out + 3, out + 6};
    for (int r = 0; r < 3; ++r)
    {
        for (int k = 0; k < r; ++k)
        {
            const float d = rows[r][0] * rows[k][0] + rows[r][1] * rows[k][1] + rows[r][2] * rows[k][2];
            for (int c = 0; c < 3; ++c)
                rows[r][c] -= d * rows[k][c];
        }
        const float length = std::sqrt(rows[r][0] * rows[r][0] + rows[r][1] * rows[r][1] + rows[r][2] * rows[r][2]);
        if (length > 0.0f)
            for (int c = 0; c < 3; ++c)
                rows[r][c] /= length;
    }
}
}

void DuridazAZO5::handOver(TrackingTargetSet& set)
{
    // Matches each input to one target by key. Targets tracked already come first and just receive
    // a prior; an untracked target is also added to the current list, so that the coming
    // trackFrame takes it up from the given pose.
    for (const SmartPtr<AttributePose>& input : m_Inputs)
    {
        const KitByteArray& key = input->payload();
        const float* pose = input->pose();
        const KitString& source = input->source();
        if (TrackerImageTarget* target = FindByKey(set.currentImages(), key))
        {
            target->addPrior(pose, source);
            markNotTracked(target->getUniqueId());
            continue;
        }
        if (TrackerObjectTarget* target = FindByKey(set.currentObjects(), key))
        {
            target->addPrior(pose, source);
            markNotTracked(target->getUniqueId());
            continue;
        }
        if (TrackerMultiTarget* multi = FindByKey(set.currentMultis(), key))
        {
            multi->addPrior(pose, source);
            markMembersNotTracked(*multi);
            continue;
        }
        // A part of a multi target that is being tracked is marked, but its pose is not used,
        // since the multi target's own tracking covers it.
        bool partOfTracked = false;
        for (TrackerMultiTarget* multi : set.currentMultis())
            for (int32_t i = 0; i < multi->getPartCount() && !partOfTracked; ++i)
                if (multi->partTarget(i)->key() == key)
                {
                    markNotTracked(multi->partTarget(i)->getUniqueId());
                    partOfTracked = true;
                }
        if (partOfTracked)
            continue;
        if (TrackerImageTarget* target = FindByKey(set.imageTargets, key))
        {
            TrackerMultiTarget* owner = nullptr;
            int32_t part = -1;
            // The first multi target in list order that holds the image target is started in its
            // place. If two of them share the part, the earlier one is chosen.
            for (TrackerMultiTarget* multi : set.multiTargets)
                if ((part = multi->partOf(target)) >= 0)
                {
                    owner = multi;
                    break;
                }
            if (owner != nullptr)
            {
                float derived[12];
                MultiPoseFromPart(pose, owner->part(static_cast<uint64_t>(part)).pose, derived);
                owner->addPrior(derived, source);
                // Once the owner is in the current list, a later input for another of its parts
                // ends at the check above. One part's pose thus starts the multi target, and it is
                // not added twice.
                set.currentMultis().pushBack(owner);
                markMembersNotTracked(*owner);
            }
            else
            {
                target->addPrior(pose, source);
                target->resetTracking();
                set.currentImages().pushBack(target);
                markNotTracked(target->getUniqueId());
            }
            continue;
        }
        if (TrackerObjectTarget* target = FindByKey(set.objectTargets, key))
        {
            target->addPrior(pose, source);
            set.currentObjects().pushBack(target);
            markNotTracked(target->getUniqueId());
        }
    }
}

TrackedTargetBase* DuridazAZO5::trackedTarget(const KitByteArray& key)
{
    // Expects m_NodeLock to be held. Covers the current lists of all slots, so a target that is
    // loaded but not being tracked is not found. The result belongs to its data set and is good
    // while the lock is held.
    FrameTracker* tracker = m_Engine != nullptr ? m_Engine->frameTracker : nullptr;
    if (tracker == nullptr)
        return nullptr;
    for (TrackingTargetSet* set : tracker->slots())
    {
        if (set == nullptr)
            continue;
        if (TrackerImageTarget* target = FindByKey(set->currentImages(), key))
            return target;
        if (TrackerObjectTarget* target = FindByKey(set->currentObjects(), key))
            return target;
        if (TrackerMultiTarget* target = FindByKey(set->currentMultis(), key))
            return target;
    }
    return nullptr;
}

const KitVector<NaturalFeatures::FeatureMatch>* DuridazAZO5::levelMatchesHeld(const KitByteArray& key, int32_t level)
{
    FrameTracker* tracker = m_Engine != nullptr ? m_Engine->frameTracker : nullptr;
    // The matches are kept for levels 0 to 3; the check keeps the index inside that array.
    if (level < 0 || level > 3 || tracker == nullptr)
        return nullptr;
    for (TrackingTargetSet* set : tracker->slots())
    {
        if (set == nullptr)
            continue;
        if (TrackerImageTarget* target = FindByKey(set->currentImages(), key))
            return &target->trackingState().matches[level];
        if (TrackerObjectTarget* target = FindByKey(set->currentObjects(), key))
            return &target->trackingState().matches[level];
        if (TrackerMultiTarget* target = FindByKey(set->currentMultis(), key))
            return &target->trackingState().matches[level];
    }
    return nullptr;
}

const KitVector<NaturalFeatures::FeatureMatch>* DuridazAZO5::targetLevelMatches(const KitByteArray& key, int32_t level)
{
    KitLockGuard<KitMutex> guard(m_NodeLock);
    // The pointer leads into the target's live tracking state and is returned after the lock is
    // released. It may be read only while no frame runs and the data set stays;
    // copyTargetLevelMatches is the form for use beside a running node.
    return levelMatchesHeld(key, level);
}

bool DuridazAZO5::copyTargetLevelMatches(const KitByteArray& key, int32_t level,
                                         KitVector<NaturalFeatures::FeatureMatch>& out)
{
    // Emptied before the lookup, so a false result for an unknown key or level leaves no old
    // matches behind. The copy is made under the lock, where no frame can alter the source.
    out.clear();
    KitLockGuard<KitMutex> guard(m_NodeLock);
    const KitVector<NaturalFeatures::FeatureMatch>* matches = levelMatchesHeld(key, level);
    return matches != nullptr && out.assign(*matches);
}

bool DuridazAZO5::requestDenseSearch(const KitByteArray& key, int32_t level)
{
    KitLockGuard<KitMutex> guard(m_NodeLock);
    TrackedTargetBase* target = trackedTarget(key);
    if (target == nullptr)
        return false;
    // The level is passed on unchecked. True says that the target is being tracked and received
    // the request, not that a search has run.
    target->requestDenseSearch(level);
    return true;
}

void DuridazAZO5::reportLostTargets()
{
    // The ids are taken from m_Reported even without a sender, so a sender attached later does not
    // receive losses from before. Publication fills that record, hence the call after it in
    // process.
    UsageEventSink* sender = m_SenderFace->sender.get();
    m_Reported.takeUntracked([sender](const KitString& id) {
        // Event 4 at the monotonic time of the report, not the frame's.
        if (sender != nullptr)
            sender->recordTrackableEvent(id, 4, KitTimestamp::now());
    });
}

void DuridazAZO5::process()
{
    NodeGraph* graph = getGraph();
    KitLockGuard<KitMutex> guard(m_NodeLock);
    // Scripted results are published ahead of the engine checks, so they appear even with tracking
    // disabled, no data set active or no calibration.
    if (graph != nullptr)
        publishScripted(LatestCameraImageTime(graph));
    markSeen();
    if (m_Engine == nullptr || !m_Engine->enabled)
        return;
    m_Stopwatch.start(true);
    // A call that returns early leaves 0 as its processing time, so the time of an older frame is
    // not shown for it.
    m_LastProcessing.store(0.0f, std::memory_order_release);
    // Remembered before the flag is cleared: it stays false when this call gives up early, and the
    // next call to get as far as tracking then clears the tracker's frame counters.
    const bool previousCompleted = m_FrameCompleted;
    m_FrameCompleted = false;
    FrameTracker* tracker = m_Engine->frameTracker;
    if (graph == nullptr || tracker == nullptr || !tracker->hasSlots())
        return;
    int64_t frameTime = m_LastFrameTime;
    // A null calibration makes the update take the camera's from the graph. This is repeated on
    // each call until one is valid.
    if (!m_Calibration.valid && !updateCalibrationHeld(nullptr))
        return;
    collectPoseInputs(m_Inputs, m_PoseMark);
    // The last frame's time goes along with the request, and without a frame to work on the call
    // ends here.
    if (!m_Frame->fetch(*graph, KitTimestamp::fromNanoseconds(m_LastFrameTime)))
        return;
    if (m_Frame->levelCount() > 8)
    {
        m_Frame->reset();
        return;
    }
    frameTime = m_Frame->levelTimestamp(0).toNanoseconds();
    for (TrackingTargetSet* set : tracker->slots())
    {
        if (set == nullptr)
            continue;
        // Priors must be in place before track, which is why the inputs are handed to every target
        // set ahead of it.
        mergePoseInputs();
        handOver(*set);
    }
    if (!previousCompleted)
        tracker->clearFrameCounters();
    SmartPtr<AttributeBitMask> mask;
    if (m_Engine->trackingMaskOutput)
        mask = graph->attributePool().acquire<AttributeBitMask>();
    if (mask != nullptr)
    {
        mask->setName("tracking-mask");
        mask->setSource("DuridazAZO5");
        mask->setDataTime(KitTimestamp::fromNanoseconds(frameTime));
        mask->setCreationTime(KitTimestamp::now());
        // The engine draws straight into the attribute's own mask, so the attribute is published
        // after tracking, when the content is final. If the pool gave none, the frame is tracked
        // without a mask.
        m_Engine->trackingMask = mask->mask();
        m_Engine->track(*m_Frame);
        graph->store().publish(mask.get());
    }
    else
    {
        m_Engine->trackingMask = nullptr;
        m_Engine->track(*m_Frame);
    }
    // The mask belongs to the attribute, which is released at the end of this call; the engine
    // must not keep a pointer to it.
    m_Engine->trackingMask = nullptr;
    for (TrackingTargetSet* set : tracker->slots())
    {
        if (set == nullptr)
            continue;
        // Windows are extended for the image targets tracked in this frame before they are
        // applied, so a target seen just now is judged by its extended deadline. Both come before
        // publication, which reads the lists they leave.
        m_Windows.extend(frameTime, set->currentImages());
        m_Windows.apply(frameTime, *set);
        NaturalFeatures::PublicationContext publication;
        publication.graph = graph;
        publication.calibration = &m_Calibration.working;
        publication.reported = &m_Reported;
        publication.events = m_SenderFace->sender.get();
        publication.frameTime = KitTimestamp::fromNanoseconds(frameTime);
        NaturalFeatures::PublishTargetSet(*set, publication);
    }
    // Moved on only after publication, so a frame given up earlier does not count as done.
    m_LastFrameTime = frameTime;
    m_Frame->reset();
    reportLostTargets();
    m_FrameCompleted = true;
    m_Stopwatch.stop();
    m_LastProcessing.store(m_Stopwatch.elapsedSeconds(), std::memory_order_release);
    {
        // The counter is atomic, yet the lock is needed: without it the increment and the signal
        // could fall between a waiter's test of the count and its going to sleep, and the wake-up
        // would be lost.
        std::lock_guard<std::mutex> completed(m_CompletedLock);
        m_Completed.fetch_add(1, std::memory_order_acq_rel);
    }
    m_CompletedSignal.notify_all();
}

bool DuridazAZO5::waitForCompletedFrames(uint64_t count, int32_t milliseconds)
{
    // The count is a running total, not a number of further frames: to wait for one more, pass the
    // present total plus 1. Spurious wake-ups are absorbed by the condition, and a timeout returns
    // whether the total was reached after all. The caller must not hold m_NodeLock, or process
    // could not finish a frame meanwhile.
    std::unique_lock<std::mutex> lock(m_CompletedLock);
    return m_CompletedSignal.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                      [&] { return m_Completed.load(std::memory_order_acquire) >= count; });
}
}
