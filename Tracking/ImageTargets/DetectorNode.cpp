/*
 * Runs natural-feature detection on camera frames as a graph node and publishes a pose for the
 * targets it finds. Small adapter objects expose the node's interfaces and forward to it. Data
 * sets are activated into slots, and one slot number indexes the node's list, the engine's slots
 * and the packed target ids alike. enqueue() notes new image times and prepares a frame while the
 * worker is idle; process() then runs the engine on that frame and publishes. The frame lock is
 * taken before the engine's lock or the abort lock, never after them.
 */
#include "Tracking/ImageTargets/DetectorNode.h"

#include <cmath>
#include <cstring>

#include <tinyxml.h>

#include "Tracking/Base/KitByteArray.h"
#include "Tracking/Base/KitConfig.h"
#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Graph/AttributeKinds.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/ConfiguredDataSet.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/ImageTargets/DetectorDatabase.h"
#include "Tracking/ImageTargets/VocabularyTree.h"
#include "Tracking/Services/UsageEvents.h"

namespace VRIX
{
// ---- the adapters

class DetectorNFT5::TrackerFace final : public ITracker
{
public:
    // The face refers to its node without owning it. The node creates it in its constructor and
    // deletes it in its destructor, so the reference stays valid.
    explicit TrackerFace(DetectorNFT5* node) : ITracker(node, node->interfaces()), m_Node(*node) {}
    // Starting and stopping succeed without doing anything: prepareFrameHeld() decides per frame
    // whether a detection runs, and the engine comes and goes with init() and deinit().
    bool start() override { return true; }
    bool stop() override { return true; }
    void activate(void*) override {}
    bool init() override { return m_Node.initEngine(); }
    bool deinit() override { return m_Node.deinitEngine(); }
    IDataSet* createDataSet(int32_t slot) override { return m_Node.createDataSet(slot); }
    bool activateDataSet(IDataSet* dataSet) override { return m_Node.activateDataSet(dataSet); }
    bool deactivateDataSet(IDataSet* dataSet) override { return m_Node.deactivateDataSet(dataSet); }
    int32_t getActiveDataSetCount() override { return m_Node.activeDataSetCount(); }
    SmartPtr<IDataSet> getActiveDataSet(int32_t index) override { return m_Node.activeDataSet(index); }
    bool setTimedTarget(const KitString& identifier, int64_t validUntil, int64_t extension) override
    {
        return m_Node.setTimedTarget(identifier, validUntil, extension);
    }

private:
    DetectorNFT5& m_Node;
};

class DetectorNFT5::DetectorFace final : public IDetectorNFT5
{
public:
    explicit DetectorFace(DetectorNFT5* node) : IDetectorNFT5(node, node->interfaces()), m_Node(*node) {}
    bool setMaxSimultaneousTargets(int32_t count) override
    {
        // shouldDetect() compares this with the number of active poses: with 2, no new detection
        // is prepared once two are active, and with 0 or less none is prepared at all.
        m_Node.state().maxSimultaneousTargets = count;
        return true;
    }
    bool setTimeSliced(bool on) override
    {
        m_Node.state().timeSliced = on;
        return true;
    }
    bool setBudget(int32_t milliseconds) override
    {
        // The division is done in double, so 30 ms becomes 0.03 s; an integer division would turn
        // budgets under a second into 0.
        m_Node.setBudgetSeconds(static_cast<float>(milliseconds / 1000.0));
        return true;
    }
    bool setMinInterval(float milliseconds) override
    {
        m_Node.setMinIntervalMilliseconds(milliseconds);
        return true;
    }
    bool setTracker(INode* tracker) override { return m_Node.setTracker(tracker); }
    SmartPtr<INode> getTracker() override { return m_Node.tracker(); }
    bool clearTracker() override
    {
        m_Node.clearTracker();
        return true;
    }
    // abortProcessing() does not wait for the frame lock, so the call can reach a detection in the
    // middle of a pass.
    void abortDetection() override { m_Node.abortProcessing(); }

private:
    DetectorNFT5& m_Node;
};

class DetectorNFT5::SenderFace final : public IVENMMessageSender
{
public:
    explicit SenderFace(DetectorNFT5* node) : IVENMMessageSender(node, node->interfaces()), m_Node(*node) {}
    void setUsageEventQueue(UsageEventSink* queue) override { m_Node.setReceiver(queue); }

private:
    DetectorNFT5& m_Node;
};

VRIX_DEFINE_TYPE(IDetectorNFT5, "IDetectorNFT5")
VRIX_DEFINE_TYPE(DetectorNFT5, "DetectorNFT5")

namespace
{
// The engine lock when there is an engine; without one no detection runs, so
// there is nothing to guard against.
class EngineGuard
{
public:
    // The engine must stay in place while a guard lives: the mutex belongs to the engine, and the
    // destructor unlocks the one found here without looking at the state again.
    explicit EngineGuard(DetectorState& state)
        : m_Lock(state.engine() != nullptr ? &state.engine()->lock() : nullptr)
    {
        if (m_Lock != nullptr)
            m_Lock->lock();
    }
    ~EngineGuard()
    {
        if (m_Lock != nullptr)
            m_Lock->unlock();
    }
    // A copy would unlock the same mutex a second time.
    EngineGuard(const EngineGuard&) = delete;
    EngineGuard& operator=(const EngineGuard&) = delete;

private:
    KitMutex* m_Lock;
};
}

// ---- the node

DetectorNFT5::DetectorNFT5()
    : BaseNode(1, 1, "DetectorNFT5"), m_TrackerFace(new TrackerFace(this)), m_VisionFace(new VisionFace(this)),
      m_DetectorFace(new DetectorFace(this)), m_SenderFace(new SenderFace(this)), m_CameraName("camera-back")
{
    registerInterface(ITracker::interfaceName(), ITracker::typeId(), m_TrackerFace);
    registerInterface(IVisionTracker::interfaceName(), IVisionTracker::typeId(), m_VisionFace);
    registerInterface(IDetectorNFT5::interfaceName(), IDetectorNFT5::typeId(), m_DetectorFace);
    registerInterface(IVENMMessageSender::interfaceName(), IVENMMessageSender::typeId(), m_SenderFace);
}

DetectorNFT5::~DetectorNFT5()
{
    // The data sets still active forget their activation; their databases
    // leave the engine before it goes.
    for (uint64_t slot = 0; slot < m_ActiveSets.size(); ++slot)
    {
        IDataSet* face = m_ActiveSets[slot].get();
        if (face == nullptr)
            continue;
        auto* set = static_cast<DetectorNFT5_DataSet*>(face->getDataSet());
        if (DetectorDatabase* database = set->database())
            database->unindexAll();
        if (m_State.engine() != nullptr)
        {
            // The slot is emptied before m_ActiveSets lets go of the data set, so the engine is
            // not left with a pointer to a database whose owner may be gone.
            KitLockGuard<KitMutex> guard(m_State.engine()->lock());
            m_State.setSlot(nullptr, static_cast<int32_t>(slot));
        }
        set->deactivate();
    }
    m_ActiveSets.clear();
    m_PairedTracker = nullptr;
    m_Mask = nullptr;
    m_TrackedPoses.clear();
    m_Receiver = nullptr;
    delete m_SenderFace;
    delete m_DetectorFace;
    delete m_VisionFace;
    delete m_TrackerFace;
}

bool DetectorNFT5::initEngine()
{
    KitLockGuard<KitMutex> guard(m_FrameLock);
    // Comparing with the engine from before the build tells a new one from one that buildEngine()
    // kept. configure() and init() can both lead here, and data sets have to move only when the
    // engine changed.
    const DetectionEngine* before = m_State.engine();
    {
        // Held just while the engine pointer may change, because abortProcessing() reads that
        // pointer under this lock alone.
        KitLockGuard<KitMutex> abortGuard(m_AbortLock);
        if (!m_State.buildEngine())
            return false;
    }
    if (m_State.engine() == before)
        return true;
    // A new engine has empty slots and its own tree: the data sets still
    // active from before deinit move over, so they are detected again.
    EngineGuard engineGuard(m_State);
    for (uint64_t slot = 0; slot < m_ActiveSets.size(); ++slot)
        if (DetectorDatabase* database = slotDatabase(slot))
        {
            // The move comes before the indexing, so that the postings go into the new engine's
            // tree and not into the one the database still holds.
            adoptDatabase(database, static_cast<int32_t>(slot));
            database->indexAll();
        }
    return true;
}

// The caller holds the engine lock if there is an engine. Without one the database keeps its
// present tree and only takes the slot.
void DetectorNFT5::adoptDatabase(DetectorDatabase* database, int32_t slot)
{
    if (DetectionEngine* engine = m_State.engine())
        database->moveToSharedTree(engine->vocabulary());
    m_State.setSlot(database, slot);
}

bool DetectorNFT5::deinitEngine()
{
    // The worker uses the engine through a whole pass under the frame lock:
    // a running detection is cut short, then the pass ends before the
    // engine goes. The data sets' databases keep the shared tree they hold
    // until init or their next activation moves them to the new engine's.
    abortProcessing();
    KitLockGuard<KitMutex> guard(m_FrameLock);
    // abortProcessing() has given this lock back by now. Taking it after the frame lock, as
    // initEngine() does, keeps another thread from using the engine pointer while the engine is
    // released.
    KitLockGuard<KitMutex> abortGuard(m_AbortLock);
    m_State.releaseEngine();
    return true;
}

void DetectorNFT5::setCameraName(const KitString& name)
{
    KitLockGuard<KitMutex> guard(m_FrameLock);
    m_CameraName = name;
}

KitString DetectorNFT5::cameraName()
{
    KitLockGuard<KitMutex> guard(m_FrameLock);
    return m_CameraName;
}

bool DetectorNFT5::configure(const XmlElement* element)
{
    // The engine has to come first, since createDataSet() returns null without one; if the build
    // fails, no data set is loaded.
    return initEngine() && LoadNamedDataSet(*this, element);
}

IDataSet* DetectorNFT5::createDataSet(int32_t slot)
{
    if (m_State.engine() == nullptr)
        return nullptr;
    auto* set = new DetectorNFT5_DataSet(&m_State);
    IDataSet* face = set->findInterface<IDataSet>();
    if (face == nullptr)
    {
        delete set;
        return nullptr;
    }
    // The returned pointer carries one reference for the caller to release. On the failure path
    // above none was handed out, so the object is deleted directly.
    face->retain();
    set->setSlotIndex(slot);
    set->ensureDatabase();
    return face;
}

// Gives null for a slot past the list, an emptied slot and a data set without a database, so loops
// over the slots need only test the result. The cast relies on activateDataSet(), which admits
// just those data sets that have the IDetectorNFT5_DataSet interface.
DetectorDatabase* DetectorNFT5::slotDatabase(uint64_t slot)
{
    if (slot >= m_ActiveSets.size() || m_ActiveSets[slot] == nullptr)
        return nullptr;
    return static_cast<DetectorNFT5_DataSet*>(m_ActiveSets[slot]->getDataSet())->database();
}

bool DetectorNFT5::activateDataSet(IDataSet* dataSet)
{
    IDetectorNFT5_DataSet* detector = dataSet != nullptr ? dataSet->find<IDetectorNFT5_DataSet>() : nullptr;
    if (detector == nullptr)
        return false;
    auto* set = static_cast<DetectorNFT5_DataSet*>(dataSet->getDataSet());
    if (!set->activate())
        return false;
    DetectorDatabase* database = set->database();
    const int32_t slot = set->slotIndex();
    if (database != nullptr && slot < 0)
    {
        // A database needs a numbered slot. The activation made above is undone, and neither the
        // list nor the engine has been touched yet.
        set->deactivate();
        return false;
    }
    // The list, the engine's slots and the shared tree's postings change
    // under the engine lock: the worker reads all three under it.
    EngineGuard guard(m_State);
    if (database == nullptr)
    {
        m_ActiveSets.pushBack(SmartPtr<IDataSet>());
        return true;
    }
    // A data set made before the engine was rebuilt moves to its tree.
    adoptDatabase(database, slot);
    // The position in the list must equal the slot. With one entry and slot 3, empty entries fill
    // positions 1 and 2 and the data set is then appended at 3; a slot inside the list is
    // overwritten instead.
    while (m_ActiveSets.size() < static_cast<uint64_t>(slot))
        m_ActiveSets.pushBack(SmartPtr<IDataSet>());
    if (m_ActiveSets.size() == static_cast<uint64_t>(slot))
        m_ActiveSets.pushBack(SmartPtr<IDataSet>(dataSet));
    else
        m_ActiveSets[static_cast<uint64_t>(slot)] = dataSet;
    // Indexing comes last, when the database already holds the engine's tree.
    database->indexAll();
    return true;
}

bool DetectorNFT5::deactivateDataSet(IDataSet* dataSet)
{
    // Declared outside the block because set->deactivate() runs after the engine lock is released.
    // The list's reference may be gone by then, so the caller must hold one of its own.
    DetectorNFT5_DataSet* set = nullptr;
    {
        EngineGuard guard(m_State);
        if (m_ActiveSets.empty())
            return false;
        if (dataSet == nullptr)
            return true;
        IDetectorNFT5_DataSet* detector = dataSet->find<IDetectorNFT5_DataSet>();
        set = detector != nullptr ? static_cast<DetectorNFT5_DataSet*>(dataSet->getDataSet()) : nullptr;
        if (set == nullptr || set->slotIndex() < 0 || static_cast<uint64_t>(set->slotIndex()) >= m_ActiveSets.size())
            return false;
        const uint64_t slot = static_cast<uint64_t>(set->slotIndex());
        if (m_ActiveSets[slot] != nullptr)
        {
            if (DetectorDatabase* database = set->database())
                database->unindexAll();
            m_State.setSlot(nullptr, static_cast<int32_t>(slot));
            // The entry is emptied, not erased: erasing would shift later data sets away from
            // their slot numbers, which the engine and the packed target ids also use.
            m_ActiveSets[slot] = nullptr;
        }
    }
    // The data set's change lock is taken alone.
    set->deactivate();
    return true;
}

int32_t DetectorNFT5::activeDataSetCount()
{
    EngineGuard guard(m_State);
    int32_t count = 0;
    // Entries that pad the list or were emptied by a deactivation are not counted.
    for (const SmartPtr<IDataSet>& entry : m_ActiveSets)
        count += entry != nullptr ? 1 : 0;
    return count;
}

SmartPtr<IDataSet> DetectorNFT5::activeDataSet(int32_t index)
{
    EngineGuard guard(m_State);
    // The index is a slot, not a position among the counted data sets. With slots 0 and 2 active
    // the count is 2, yet index 1 gives an empty pointer and index 2 the second data set.
    return index >= 0 && static_cast<uint64_t>(index) < m_ActiveSets.size() ? m_ActiveSets[static_cast<uint64_t>(index)]
                                                                             : SmartPtr<IDataSet>();
}

namespace
{
// Binary search for the first entry whose identifier is not less than the given one. In {a, c, e},
// "c" gives 1, "d" gives 2 and "f" gives 3, the table's size. The result may be a different
// identifier or lie past the end, so callers check both. The caller holds the timed lock.
uint64_t TimedLowerBound(const KitVector<DetectorNFT5::TimedTarget>& table, const char* identifier)
{
    uint64_t low = 0, high = table.size();
    while (low < high)
    {
        const uint64_t middle = low + (high - low) / 2;
        if (std::strcmp(table[middle].identifier.c_str(), identifier) < 0)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}
}

bool DetectorNFT5::setTimedTarget(const KitString& identifier, int64_t validUntil, int64_t extension)
{
    KitLockGuard<KitMutex> guard(m_TimedLock);
    const uint64_t at = TimedLowerBound(m_Timed, identifier.c_str());
    if (at < m_Timed.size() && m_Timed[at].identifier.equals(identifier))
    {
        // A known identifier has its times replaced, so the table holds one entry per identifier.
        m_Timed[at].validUntil = validUntil;
        m_Timed[at].extension = extension;
        return true;
    }
    // Inserting at the lower bound keeps the table sorted, which the binary search depends on.
    return m_Timed.insertAt(at, TimedTarget{identifier, identifier, validUntil, extension});
}

KitVector<DetectorNFT5::TimedTarget> DetectorNFT5::timedTargets()
{
    KitLockGuard<KitMutex> guard(m_TimedLock);
    // The caller gets a copy made under the lock, so later changes to the table do not disturb it.
    return m_Timed;
}

bool DetectorNFT5::setTracker(INode* tracker)
{
    // The class name and both interfaces are checked before anything changes, so a refused tracker
    // leaves the earlier pairing in place.
    if (tracker == nullptr || !tracker->getClassName().equals("DuridazAZO5"))
        return false;
    IVisionTracker* vision = tracker->find<IVisionTracker>();
    if (tracker->find<IDuridazAZO5>() == nullptr || vision == nullptr)
        return false;
    // The tracker's name is read before the frame lock: no other node's
    // lock is taken under it.
    const KitString trackerCamera = vision->getCameraName();
    // Declared outside the locked block, so that the old tracker's last reference, if this is it,
    // is dropped after the frame lock is released.
    SmartPtr<INode> previous;
    {
        KitLockGuard<KitMutex> guard(m_FrameLock);
        if (!trackerCamera.equals(m_CameraName))
            return false;
        previous = m_PairedTracker;
        m_PairedTracker = tracker;
    }
    return true;
}

SmartPtr<INode> DetectorNFT5::tracker()
{
    KitLockGuard<KitMutex> guard(m_FrameLock);
    return m_PairedTracker;
}

void DetectorNFT5::clearTracker()
{
    // The last reference goes after the lock is released.
    SmartPtr<INode> previous;
    KitLockGuard<KitMutex> guard(m_FrameLock);
    previous = m_PairedTracker;
    m_PairedTracker = nullptr;
}

void DetectorNFT5::setReceiver(UsageEventSink* receiver)
{
    // Declared before the guard and so destroyed after it: the old receiver is released with the
    // lock already free.
    SmartPtr<UsageEventSink> previous;
    KitLockGuard<KitMutex> guard(m_FrameLock);
    if (receiver == m_Receiver.get())
        return;
    previous = m_Receiver;
    m_Receiver = receiver;
}

// ---- calibration

bool DetectorNFT5::updateCalibration(const CameraCalibration* calibration)
{
    KitLockGuard<KitMutex> guard(m_FrameLock);
    return updateCalibrationHeld(calibration);
}

// "Held" means that the caller already has the frame lock; prepareFrameHeld() comes here with it
// taken.
bool DetectorNFT5::updateCalibrationHeld(const CameraCalibration* calibration)
{
    return m_Calibration.update(calibration, getGraph(), m_CameraName.c_str(), [this] { return applyCalibrationHeld(); });
}

bool DetectorNFT5::applyCalibrationHeld()
{
    if (!m_Calibration.fit())
        return false;
    const CameraCalibration& working = m_Calibration.working;
    const int32_t width = static_cast<int32_t>(working.width), height = static_cast<int32_t>(working.height);
    // The longer side decides: 640x480 is small and gets 3 frame levels, 1280x720 gets 4.
    // process() drops a frame that arrives with fewer levels than this.
    const bool small = (width > height ? width : height) <= 640;
    m_FrameLevels = small ? 3 : 4;
    m_Frame.configure(m_CameraName.c_str(), KitSize{width, height}, small ? 2 : 3, m_FrameLevels);
    EngineGuard engine(m_State);
    // The engine's answer becomes the valid flag, so after a refusal prepareFrameHeld() tries the
    // calibration again on the next frame.
    m_Calibration.valid = m_State.setCalibration(working);
    return m_Calibration.valid;
}

bool DetectorNFT5::setImageSize(int32_t width, int32_t height)
{
    KitLockGuard<KitMutex> guard(m_FrameLock);
    return m_Calibration.resize(width, height, [this] { return applyCalibrationHeld(); });
}

bool DetectorNFT5::getImageFormats(KitVector<ImageFormatRecord>& out)
{
    KitLockGuard<KitMutex> guard(m_FrameLock);
    const CameraCalibration& calibration = m_State.calibration();
    int32_t width = static_cast<int32_t>(calibration.width), height = static_cast<int32_t>(calibration.height);
    // The product is taken in 64 bits so that large sides cannot overflow. A zero side means there
    // is no size to offer, and out is left untouched.
    if (static_cast<int64_t>(width) * height == 0)
        return false;
    out.resize(0);
    const int32_t count = (width > height ? width : height) > 640 ? 3 : 2;
    // Each format halves the one before, and just the first carries the flag 1: 1280x720 gives
    // 1280x720, 640x360 and 320x180, while 640x480 gives 640x480 and 320x240.
    for (int32_t i = 0; i < count; ++i)
    {
        out.pushBack(ImageFormatRecord{width, height, kPixelFormatGrayscale, i == 0 ? 1 : 0});
        width /= 2;
        height /= 2;
    }
    return true;
}

// ---- frames

void DetectorNFT5::abortProcessing()
{
    // Any thread may abort: the pointer is read where deinit cannot free it.
    KitLockGuard<KitMutex> guard(m_AbortLock);
    if (DetectionEngine* engine = m_State.engine())
        engine->abort();
}

void DetectorNFT5::lockProcessing()
{
    BaseNode::lockProcessing();
    // The process lock comes before the frame lock, as in a pass.
    KitLockGuard<KitMutex> guard(m_FrameLock);
    if (DetectionEngine* engine = m_State.engine())
        engine->clearAbort();
}

bool DetectorNFT5::enqueue(SourceLink* link)
{
    if (NodeGraph* graph = getGraph())
    {
        SmartPtr<AttributeList> images =
            graph->store().query(QueryCriterion::ofType(QueryCriterion::kTypeExact, AttributeImage::typeId()),
                                 QueryCriterion::ofTime(QueryCriterion::kDataTimeAfter, m_PreviousTime));
        KitTimestamp latest = m_NewestTime;
        for (uint64_t i = 0; i < images->size(); ++i)
        {
            BaseAttribute* image = images->at(i);
            if (image->name().equals("camera-image") && latest < image->dataTime())
                latest = image->dataTime();
        }
        // The two times bound the newest step: after images at 100 and 133, previous is 100 and
        // newest is 133, and later queries ask for data after 100. Without a newer camera image
        // both become 133.
        m_PreviousTime = m_NewestTime;
        m_NewestTime = latest;
    }
    // Only while the worker is idle: a running detection keeps its frame.
    // A pass that starts meanwhile waits for the frame lock, so it runs on
    // the frame it had or on this one whole.
    if (!isBusy())
    {
        KitLockGuard<KitMutex> guard(m_FrameLock);
        m_FrameTime = m_NewestTime;
        prepareFrameHeld();
    }
    return BaseNode::enqueue(link);
}

// Rebuilds the list of targets the search must leave out and marks the tracked ones in m_Tracked.
// It reads the slots and their databases, so the caller holds the engine lock.
void DetectorNFT5::buildExclusions()
{
    KitVector<PackedTargetId>& excluded = m_State.exclusions();
    excluded.resize(0);
    if (m_Tracked.size() < m_ActiveSets.size())
        m_Tracked.resize(m_ActiveSets.size());
    for (uint64_t slot = 0; slot < m_ActiveSets.size(); ++slot)
    {
        DetectorDatabase* database = slotDatabase(slot);
        KitVector<uint8_t>& tracked = m_Tracked[slot];
        if (database == nullptr)
        {
            tracked.resize(0);
            continue;
        }
        const KitVector<DetectorTarget*>& targets = database->slots();
        // Shrinking to nothing first makes the marks start at zero again; a plain resize would
        // keep those of the last frame.
        tracked.resize(0);
        tracked.resize(targets.size());
        for (uint64_t i = 0; i < targets.size(); ++i)
        {
            const DetectorTarget* target = targets[i];
            if (target == nullptr)
                continue;
            bool exclude = target->enabled == 0;
            for (const SmartPtr<AttributePose>& pose : m_TrackedPoses)
                if (pose->payload() == target->key)
                {
                    exclude = true;
                    tracked[i] = 1;
                }
            // The id packs the slot above 20 bits of target index: slot 2, target 5 gives 2 *
            // 1048576 + 5 = 2097157.
            if (exclude)
                excluded.pushBack((static_cast<uint32_t>(slot) << 20) | static_cast<uint32_t>(i));
        }
    }
}

// Switches targets on or off by their time limits. It reads the marks in m_Tracked, so
// buildExclusions() has to run first. Targets without an entry in the table keep their state.
void DetectorNFT5::refreshTimedTargets(int32_t slot, DetectorDatabase& database, KitTimestamp now)
{
    KitLockGuard<KitMutex> guard(m_TimedLock);
    if (m_Timed.empty())
        return;
    const KitVector<DetectorTarget*>& targets = database.slots();
    const KitVector<uint8_t>* tracked =
        static_cast<uint64_t>(slot) < m_Tracked.size() ? &m_Tracked[static_cast<uint64_t>(slot)] : nullptr;
    const int64_t current = now.toNanoseconds();
    for (uint64_t i = 0; i < targets.size(); ++i)
    {
        DetectorTarget* target = targets[i];
        if (target == nullptr)
            continue;
        const uint64_t at = TimedLowerBound(m_Timed, target->identifier.c_str());
        if (at >= m_Timed.size() || !m_Timed[at].identifier.equals(target->identifier))
            continue;
        TimedTarget& entry = m_Timed[at];
        // While a target is tracked its limit moves along: at 10 s with an extension of 2 s it
        // becomes 12 s, whatever it was before.
        if (tracked != nullptr && i < tracked->size() && (*tracked)[i] != 0)
            entry.validUntil = current + entry.extension;
        // The limit itself is already too late: a target valid until 12 s is off at exactly 12 s.
        // Its entry is then erased, and the target stays disabled here until setTimedTarget() adds
        // a new one.
        target->enabled = current < entry.validUntil ? 1 : 0;
        if (target->enabled == 0)
            m_Timed.erase(at);
    }
}

bool DetectorNFT5::shouldDetect()
{
    // Active poses count whether or not their target is in one of these databases; tracked counts
    // enabled targets of these databases only. Poses from publish() carry flags 0 and so add to
    // neither.
    int64_t enabled = 0, tracked = 0, active = 0;
    for (const SmartPtr<AttributePose>& pose : m_TrackedPoses)
        if (pose->hasFlags(1u) && !pose->hasFlags(8u))
            ++active;
    for (uint64_t slot = 0; slot < m_ActiveSets.size(); ++slot)
    {
        DetectorDatabase* database = slotDatabase(slot);
        if (database == nullptr)
            continue;
        for (const DetectorTarget* target : database->slots())
        {
            if (target == nullptr || target->enabled == 0)
                continue;
            ++enabled;
            for (const SmartPtr<AttributePose>& pose : m_TrackedPoses)
                if (pose->hasFlags(1u) && pose->payload() == target->key)
                {
                    ++tracked;
                    // One matching pose is enough; without the break a target with two poses would
                    // count twice and tracked could reach enabled too early.
                    break;
                }
        }
    }
    // With 3 targets enabled, 1 tracked, 1 pose active and a limit of 2 this is true; a second
    // active pose makes it false. With nothing enabled, 0 < 0 is false as well.
    return tracked < enabled && active < m_State.maxSimultaneousTargets;
}

void DetectorNFT5::keepTrackingMask()
{
    m_Mask = nullptr;
    NodeGraph* graph = getGraph();
    if (graph == nullptr)
        return;
    SmartPtr<AttributeList> masks = graph->store().queryByType(AttributeBitMask::typeId());
    for (uint64_t i = 0; i < masks->size(); ++i)
    {
        auto* mask = TypeCast<AttributeBitMask>(masks->at(i));
        if (mask == nullptr || !mask->name().equals("tracking-mask"))
            continue;
        // The first tracking mask found serves as a fallback, and one taken at exactly the frame's
        // time replaces it.
        if (m_Mask == nullptr || mask->dataTime() == m_FrameTime)
            m_Mask = mask;
    }
}

void DetectorNFT5::prepareFrame()
{
    KitLockGuard<KitMutex> guard(m_FrameLock);
    prepareFrameHeld();
}

void DetectorNFT5::prepareFrameHeld()
{
    m_State.lastRunTime = 0.0f;
    m_Prepared.store(true, std::memory_order_release);
    DetectionEngine* engine = m_State.engine();
    NodeGraph* graph = getGraph();
    bool anySlot = false;
    if (engine != nullptr)
    {
        // This first hold ends before the calibration step, because applyCalibrationHeld() locks
        // the engine itself.
        KitLockGuard<KitMutex> guard(engine->lock());
        for (DetectorDatabase* database : engine->slots())
            anySlot = anySlot || database != nullptr;
    }
    if (engine == nullptr || graph == nullptr || !anySlot)
    {
        m_Prepared.store(false, std::memory_order_release);
        return;
    }
    // Outside the engine lock: the calibration takes it after the frame lock.
    if (!m_Calibration.valid && !updateCalibrationHeld(nullptr))
    {
        m_Prepared.store(false, std::memory_order_release);
        return;
    }
    bool prepared = false;
    {
        KitLockGuard<KitMutex> guard(engine->lock());
        const float minInterval = this->minInterval();
        if (minInterval > 0.0f)
        {
            // Nanoseconds to milliseconds. With a minimum of 100 and frames 33 ms apart, the
            // frames at 33, 66 and 99 are skipped and the one at 132 goes on.
            const double elapsed =
                static_cast<double>(m_NewestTime.toNanoseconds() - m_LastDetection.toNanoseconds()) / 1e6;
            if (elapsed < minInterval)
            {
                m_Prepared.store(false, std::memory_order_release);
                return;
            }
            m_LastDetection = m_NewestTime;
        }
        // A time-sliced cycle in progress goes on with the kept frame.
        if (m_State.timeSliced && engine->stage() != 0)
        {
            // The poses, frame and mask from the cycle's start are left alone, so the remaining
            // slices work on the same input.
            m_Prepared.store(true, std::memory_order_release);
            return;
        }
        m_TrackedPoses.resize(0);
        SmartPtr<AttributeList> poses =
            graph->store().query(QueryCriterion::ofType(QueryCriterion::kTypeExact, AttributePose::typeId()),
                                 QueryCriterion::ofTime(QueryCriterion::kDataTimeAfter, m_PreviousTime));
        for (uint64_t i = 0; i < poses->size(); ++i)
            if (auto* pose = TypeCast<AttributePose>(poses->at(i)))
                m_TrackedPoses.pushBack(SmartPtr<AttributePose>(pose));
        buildExclusions();
        for (uint64_t slot = 0; slot < m_ActiveSets.size(); ++slot)
            if (DetectorDatabase* database = slotDatabase(slot))
                refreshTimedTargets(static_cast<int32_t>(slot), *database, m_PreviousTime);
        prepared = shouldDetect();
        m_Prepared.store(prepared, std::memory_order_release);
    }
    if (!prepared)
        return;
    // Fetched only once a detection is decided, so a skipped frame costs no fetch. A failure is
    // kept in m_FrameFetched for process() to act on.
    m_FrameFetched = m_Frame.fetch(*graph, m_PreviousTime);
    keepTrackingMask();
}

void DetectorNFT5::process()
{
    KitLockGuard<KitMutex> guard(m_FrameLock);
    DetectionEngine* engine = m_State.engine();
    // The engine is checked besides the flag, since deinitEngine() may have run after the frame
    // was prepared.
    if (!m_Prepared.load(std::memory_order_acquire) || engine == nullptr)
        return;
    if (!m_FrameFetched || m_Frame.levelCount() < m_FrameLevels)
    {
        m_Frame.reset();
        m_Prepared.store(false, std::memory_order_release);
        return;
    }
    {
        KitLockGuard<KitMutex> engineGuard(engine->lock());
        // Built again because refreshTimedTargets() switches targets after the first build, and
        // data sets may have come or gone since.
        buildExclusions();
    }
    BitMask* mask = m_Mask != nullptr ? m_Mask->mask() : nullptr;
    const float ownBudget = this->budget();
    float budget = ownBudget;
    if (m_PairedTracker != nullptr)
    {
        IDuridazAZO5* paired = m_PairedTracker->find<IDuridazAZO5>();
        if (paired != nullptr)
        {
            // The paired tracker's last run is taken off the budget: 0.03 s less 0.02 s leaves
            // 0.01 s, and never less than 0. Without time slicing, 1e9 seconds amounts to no
            // limit.
            const float left = ownBudget - paired->lastProcessingTime();
            budget = m_State.timeSliced ? (left > 0.0f ? left : 0.0f) : 1e9f;
        }
    }
    const ImageBuffer* levels[CameraFrameData::kMaxLevels] = {};
    const int32_t count = m_Frame.levelCount();
    for (int32_t i = 0; i < count; ++i)
        levels[i] = &m_Frame.level(i);
    m_State.runDetection(levels, count, mask, budget);
    {
        // The results point into the databases, which may leave meanwhile
        // (a slot change empties the results).
        KitLockGuard<KitMutex> engineGuard(engine->lock());
        publish(m_FrameTime);
    }
    // Counts passes, so a time-sliced cycle adds one for each slice it takes.
    m_Detections.fetch_add(1, std::memory_order_acq_rel);
    // A finished detection is not run again on the same frame.
    if (!m_State.timeSliced || engine->stage() == 0)
    {
        m_Frame.reset();
        m_Prepared.store(false, std::memory_order_release);
    }
}

void DetectorNFT5::publish(KitTimestamp frameTime)
{
    NodeGraph* graph = getGraph();
    DetectionEngine* engine = m_State.engine();
    // The caller holds the frame lock for m_Receiver and the engine lock for the results.
    if (graph == nullptr || engine == nullptr || m_State.lastResultCount == 0)
        return;
    for (DetectorTarget* target : engine->results())
    {
        SmartPtr<AttributePose> pose(graph->attributePool().acquire<AttributePose>());
        // Without a pose object this target is passed over, its usage event included, and the
        // others are still published.
        if (pose == nullptr)
            continue;
        float values[12];
        // The pose is twelve floats, with the rotation in the first nine and the translation in
        // the last three.
        std::memcpy(values, target->rotation, sizeof(target->rotation));
        std::memcpy(values + 9, target->translation, sizeof(target->translation));
        pose->setName(target->name.c_str());
        pose->setFlags(0);
        pose->setSource("DetectorNFT5");
        pose->setDataTime(frameTime);
        pose->setCreationTime(KitTimestamp::now());
        pose->setPose(values);
        // The target's key travels as the payload; buildExclusions() and shouldDetect() match
        // poses to targets by it.
        pose->setPayload(target->key);
        graph->store().publish(pose.get());
        if (m_Receiver != nullptr)
        {
            // A detection (kind 1) whose type code tells the target's kind;
            // 255 is a kind never reported.
            uint32_t code = 3;
            // For kind 0 the origin decides: 1 gives 4, 2 gives 255 and others give 1. Any other
            // kind keeps the 3 set above.
            if (target->targetKind() == 0)
                code = target->origin == 1 ? 4 : target->origin == 2 ? 255 : 1;
            m_Receiver->recordDetection(target->identifier, code, frameTime);
        }
    }
}

// ---- the module's node kinds

int32_t NaturalFeatureNodeKindCount()
{
    // Must match the kinds the factory function below accepts, which are 0 and 1; any other number
    // gets null there.
    return 2;
}

NodeFactory* MakeNaturalFeatureNodeFactory(int32_t kind)
{
    if (kind == 0)
        return new TypedNodeFactory<DetectorNFT5>("DetectorNFT5");
    if (kind == 1)
        return new TypedNodeFactory<DuridazAZO5>("DuridazAZO5");
    return nullptr;
}
}
