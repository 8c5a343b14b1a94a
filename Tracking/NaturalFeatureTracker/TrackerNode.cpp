#include "Tracking/NaturalFeatureTracker/TrackerNode.h"

#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/Graph/Attribute.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/NodeGraph.h"

namespace VRIX
{
class DuridazAZO5::TrackerFace final : public ITracker
{
public:
    explicit TrackerFace(DuridazAZO5* node) : ITracker(node, node->interfaces()), m_Node(*node) {}
    bool start() override { return true; }
    bool stop() override { return true; }
    void activate(void*) override {}
    bool init() override { return true; }
    bool deinit() override { return true; }
    IDataSet* createDataSet(int32_t slot) override { return m_Node.createDataSet(slot); }
    bool activateDataSet(IDataSet* dataSet) override { return m_Node.activateDataSet(dataSet); }
    bool deactivateDataSet(IDataSet* dataSet) override { return m_Node.deactivateDataSet(dataSet); }
    int32_t getActiveDataSetCount() override { return m_Node.activeDataSetCount(); }
    SmartPtr<IDataSet> getActiveDataSet(int32_t index) override { return m_Node.activeDataSet(index); }

private:
    DuridazAZO5& m_Node;
};

class DuridazAZO5::VisionFace final : public IVisionTracker
{
public:
    explicit VisionFace(DuridazAZO5* node) : IVisionTracker(node, node->interfaces()), m_Node(*node) {}
    void setCameraName(const KitString& name) override { m_Node.setCameraName(name); }
    KitString getCameraName() override { return m_Node.cameraName(); }
    bool setCalibration(const CameraCalibration*) override { return true; }
    bool setImageSize(int32_t, int32_t) override { return true; }

private:
    DuridazAZO5& m_Node;
};

class DuridazAZO5::NodeFace final : public IDuridazAZO5
{
public:
    explicit NodeFace(DuridazAZO5* node) : IDuridazAZO5(node, node->interfaces()), m_Node(*node) {}
    bool setMaxSimultaneousTargets(int32_t count) override
    {
        m_Node.setMaxTargets(count);
        return true;
    }
    bool setTrackingMaskEnabled(bool on) override
    {
        m_Node.setTrackingMask(on);
        return true;
    }
    float lastProcessingTime() override { return m_Node.lastProcessingTime(); }

private:
    DuridazAZO5& m_Node;
};

VRIX_DEFINE_TYPE(IDuridazAZO5, "IDuridazAZO5")
VRIX_DEFINE_TYPE(DuridazAZO5, "DuridazAZO5")

DuridazAZO5::DuridazAZO5()
    : BaseNode(1, 1, "DuridazAZO5"), m_TrackerFace(new TrackerFace(this)), m_VisionFace(new VisionFace(this)),
      m_NodeFace(new NodeFace(this)), m_CameraName("camera-back")
{
    registerInterface(IDuridazAZO5::interfaceName(), IDuridazAZO5::typeId(), m_NodeFace);
    registerInterface(IVisionTracker::interfaceName(), IVisionTracker::typeId(), m_VisionFace);
    registerInterface(ITracker::interfaceName(), ITracker::typeId(), m_TrackerFace);
}

DuridazAZO5::~DuridazAZO5()
{
    for (const SmartPtr<IDataSet>& face : m_Active)
        if (face != nullptr)
            static_cast<DuridazAZO5_DataSet*>(face->getDataSet())->deactivate();
    m_Active.clear();
    delete m_NodeFace;
    delete m_VisionFace;
    delete m_TrackerFace;
}

void DuridazAZO5::script(const KitVector<ScriptedPose>& poses, const KitVector<ScriptedButton>& buttons)
{
    KitLockGuard<KitMutex> guard(m_ScriptLock);
    m_Poses.assign(poses);
    m_Buttons.assign(buttons);
}

void DuridazAZO5::process()
{
    NodeGraph* graph = getGraph();
    if (graph == nullptr)
        return;
    const KitTimestamp time = LatestCameraImageTime(graph);
    KitLockGuard<KitMutex> guard(m_ScriptLock);
    for (const ScriptedPose& scripted : m_Poses)
    {
        SmartPtr<AttributePose> pose(graph->attributePool().acquire<AttributePose>());
        if (pose == nullptr)
            continue;
        pose->setName(scripted.name.c_str());
        pose->setSource("DuridazAZO5");
        pose->setFlags(scripted.flags);
        pose->setPose(scripted.pose);
        pose->setPayload(scripted.key);
        pose->setDataTime(time);
        pose->setCreationTime(KitTimestamp::now());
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
    markSeen();
}

IDataSet* DuridazAZO5::createDataSet(int32_t slot)
{
    auto* set = new DuridazAZO5_DataSet();
    IDataSet* face = set->findInterface<IDataSet>();
    face->retain();
    face->setSlotIndex(slot);
    return face;
}

bool DuridazAZO5::activateDataSet(IDataSet* dataSet)
{
    auto* set = dataSet != nullptr ? TypeCast<DuridazAZO5_DataSet>(dataSet->getDataSet()) : nullptr;
    if (set == nullptr || dataSet->slotIndex() < 0 || !set->activate())
        return false;
    const uint64_t slot = static_cast<uint64_t>(dataSet->slotIndex());
    while (m_Active.size() <= slot)
        m_Active.pushBack(SmartPtr<IDataSet>());
    m_Active[slot] = dataSet;
    return true;
}

bool DuridazAZO5::deactivateDataSet(IDataSet* dataSet)
{
    auto* set = dataSet != nullptr ? TypeCast<DuridazAZO5_DataSet>(dataSet->getDataSet()) : nullptr;
    if (set == nullptr || dataSet->slotIndex() < 0 || static_cast<uint64_t>(dataSet->slotIndex()) >= m_Active.size() ||
        m_Active[static_cast<uint64_t>(dataSet->slotIndex())].get() != dataSet)
        return false;
    m_Active[static_cast<uint64_t>(dataSet->slotIndex())] = nullptr;
    set->deactivate();
    return true;
}

int32_t DuridazAZO5::activeDataSetCount() const
{
    int32_t count = 0;
    for (const SmartPtr<IDataSet>& face : m_Active)
        count += face != nullptr ? 1 : 0;
    return count;
}

SmartPtr<IDataSet> DuridazAZO5::activeDataSet(int32_t index) const
{
    return index >= 0 && static_cast<uint64_t>(index) < m_Active.size() ? m_Active[static_cast<uint64_t>(index)]
                                                                         : SmartPtr<IDataSet>();
}
}
