/*
 * Two objects publish nested faces through interface tables, and the faces write what they are
 * asked into public fields a test can read. The tracker node holds one data set and hands out its
 * set face from createDataSet; targets are made and destroyed through the data set's other face.
 * Setting refuse beforehand makes target creation fail.
 */
#pragma once
// A natural-feature tracker node's ITracker over one data set that records
// what the text targets ask of it: targets made (by name, with the image's
// size) and destroyed, and how often the set is active. Reference counted
// like the real ones (hold both through SmartPtr).
#include <string>
#include <vector>

#include "Tracking/Base/KitBuffers.h"
#include "Tracking/Graph/KitType.h"
#include "Tracking/Graph/TargetHandles.h"
#include "Tracking/Image/Core/ImageBuffer.h"

namespace orvex::test
{
class FakeTextDataSet final : public VRIX::Object
{
    VRIX_TYPE(FakeTextDataSet, VRIX::Object)

public:
    class SetFace final : public VRIX::IDataSet
    {
    public:
        explicit SetFace(FakeTextDataSet* owner) : IDataSet(owner, owner->m_Table) {}
    };
    class TrackerFace final : public VRIX::IDuridazAZO5_DataSet
    {
    public:
        explicit TrackerFace(FakeTextDataSet* owner) : IDuridazAZO5_DataSet(owner, owner->m_Table), m_Owner(*owner) {}
        VRIX::TrackingTargetSet* targetSet() override { return nullptr; }
        bool createImageTarget(const char* name, const char*, const float size[2], const VRIX::ImageBuffer& image,
                               VRIX::KitSize imageSize, const VRIX::CameraCalibration*) override
        {
            // A refused request leaves no trace in the lists. Both image sides must be multiples
            // of 8: 64 by 32 passes, 64 by 20 fails because 20 % 8 is 4.
            if (m_Owner.refuse || size[0] <= 0 || image.width() % 8 != 0 || image.height() % 8 != 0)
                return false;
            // made and imageSizes grow together, so one index fits both; live also shrinks, so its
            // indices can differ.
            m_Owner.made.push_back(name);
            m_Owner.imageSizes.push_back(imageSize);
            m_Owner.live.push_back(name);
            return true;
        }
        bool destroyTargetsNamed(const char* name) override
        {
            // Removes only the earliest live entry of the name: after two creations under one
            // name, the second stays live until another call.
            for (size_t i = 0; i < m_Owner.live.size(); ++i)
                if (m_Owner.live[i] == name)
                {
                    m_Owner.live.erase(m_Owner.live.begin() + static_cast<long>(i));
                    return true;
                }
            return false;
        }

    private:
        FakeTextDataSet& m_Owner;
    };

    FakeTextDataSet() : set(this), tracker(this)
    {
        m_Table.registerInterface(VRIX::IDataSet::interfaceName(), VRIX::IDataSet::typeId(), &set);
        m_Table.registerInterface(VRIX::IDuridazAZO5_DataSet::interfaceName(), VRIX::IDuridazAZO5_DataSet::typeId(),
                                  &tracker);
    }

    // Declared ahead of the faces: their constructors are given this table, and members are built
    // in declaration order.
    VRIX::InterfaceTable m_Table;
    SetFace set;
    TrackerFace tracker;
    bool refuse = false;
    std::vector<std::string> made, live;
    std::vector<VRIX::KitSize> imageSizes;
};
inline VRIX::TypeId FakeTextDataSet::typeId()
{
    static const char name[] = "FakeTextDataSet";
    return name;
}

class FakeTextTrackerNode final : public VRIX::Object
{
    VRIX_TYPE(FakeTextTrackerNode, VRIX::Object)

public:
    class Face final : public VRIX::ITracker
    {
    public:
        explicit Face(FakeTextTrackerNode* owner) : ITracker(owner, owner->m_Table), m_Owner(*owner) {}
        bool start() override { return true; }
        bool stop() override { return true; }
        void activate(void*) override {}
        VRIX::IDataSet* createDataSet(int32_t slot) override
        {
            // Each call returns the same face, so a second call also changes the slot the first
            // caller sees. The retain gives the returned pointer a reference of its own.
            m_Owner.data->set.setSlotIndex(slot);
            m_Owner.data->set.retain();
            return &m_Owner.data->set;
        }
        // Counts calls whatever the argument, then yields true through the comma operator; an
        // unmatched deactivation takes the count below zero.
        bool activateDataSet(VRIX::IDataSet*) override { return ++m_Owner.active, true; }
        bool deactivateDataSet(VRIX::IDataSet*) override { return --m_Owner.active, true; }

    private:
        FakeTextTrackerNode& m_Owner;
    };
    FakeTextTrackerNode() : face(this)
    {
        m_Table.registerInterface(VRIX::ITracker::interfaceName(), VRIX::ITracker::typeId(), &face);
    }

    VRIX::InterfaceTable m_Table;
    Face face;
    // Reference counted: the text targets hold the data set through its face.
    VRIX::SmartPtr<FakeTextDataSet> data{new FakeTextDataSet()};
    int active = 0;
};
inline VRIX::TypeId FakeTextTrackerNode::typeId()
{
    static const char name[] = "FakeTextTrackerNode";
    return name;
}
}
