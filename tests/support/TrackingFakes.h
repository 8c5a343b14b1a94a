#pragma once
// The tracking kit's public API over its trackers' stand-ins: the factory
// table filled with the stand-ins, a reset of the process-wide objects
// between tests, targets built with chosen names, sizes and buttons, and a
// recording image target whose answers the test sets. Header only: tests and
// benchmarks that link vrix_api use it.
#include <memory>
#include <string>
#include <vector>

#include "Tracking/Api/Base/TrackerRegistry.h"
#include "Tracking/Api/DataSetImpl.h"
#include "Tracking/Api/State.h"
#include "Tracking/Api/TrackerManager.h"
#include "Tracking/Api/Trackables.h"
#include "Tracking/FrameMarkers/Hooks/MarkerTrackerImpl.h"
#include "Tracking/ImageTargets/Hooks/ImageTrackerImpl.h"
#include "Tracking/SmartTerrain/Hooks/SmartTerrainImpl.h"
#include "Tracking/TextDetection/Hooks/TextTrackerImpl.h"

namespace orvex::test
{
// The five stand-in factories, in the table's order.
inline VRIX::TrackerFactoryTable StandInFactories()
{
    return VRIX::TrackerFactoryTable{{&VRIX::ImageTargets::MakeImageTrackerFactory,
                                      &VRIX::FrameMarkers::MakeMarkerTrackerFactory,
                                      &VRIX::TextDetection::MakeTextTrackerFactory,
                                      &VRIX::SmartTerrain::MakeSmartTerrainTrackerFactory,
                                      &VRIX::SmartTerrain::MakeObjectTargetRawBuilderFactory}};
}

// The kit's API objects back to their first state: the manager (and its
// trackers), the pool and the registry's factories; then the stand-ins
// registered again.
inline bool ResetTrackingApi()
{
    VRIX::TrackerManager::destroy();
    VRIX::StateObjectPool::destroy();
    VRIX::TrackerRegistry::instance().deinit();
    VRIX::SetTrackerFactoryTable(StandInFactories());
    return VRIX::registerTrackerFactories();
}

// An internal image target that records the calls the public side makes.
class RecordingImageTarget : public VRIX::ImageTargets::ImageTargetImpl
{
public:
    using ImageTargetImpl::ImageTargetImpl;
    bool startExtendedTracking() override
    {
        calls.push_back("startExtendedTracking");
        return ImageTargetImpl::startExtendedTracking();
    }
    bool stopExtendedTracking() override
    {
        calls.push_back("stopExtendedTracking");
        return ImageTargetImpl::stopExtendedTracking();
    }
    bool setSize(const VRIX::Vec2F& size) override
    {
        calls.push_back("setSize");
        return ImageTargetImpl::setSize(size);
    }

    std::vector<std::string> calls;
};

// A dataset of live targets over stand-in internal targets it owns, each
// numbered by the tracker manager as a dataset numbers them (target, its
// buttons, next target).
class FakeTargets
{
public:
    FakeTargets() = default;
    ~FakeTargets()
    {
        // Live trackables first (they point at the internal ones).
        m_Live.clear();
    }
    FakeTargets(const FakeTargets&) = delete;
    FakeTargets& operator=(const FakeTargets&) = delete;

    VRIX::DataSetImpl& dataSet() { return m_DataSet; }
    VRIX::TrackableUserDataRegistry* userData() { return &VRIX::TrackerManager::instance().userData(); }

    RecordingImageTarget& internalImage(VRIX::ImageTargetLive& live)
    {
        return static_cast<RecordingImageTarget&>(*live.target());
    }

    VRIX::ImageTargetLive& addImageTarget(const char* name, float width, float height, int buttons = 0)
    {
        auto* target = new RecordingImageTarget(m_NextImplId++, name, width, height);
        target->setUniqueTargetId((std::string(name) + "-uid").c_str());
        target->setMetaData((std::string("meta of ") + name).c_str());
        for (int i = 0; i < buttons; ++i)
        {
            const std::string button = std::string(name) + "-button" + std::to_string(i);
            const VRIX::ImageTargets::Rectangle area(float(i), 0, float(i) + 1, 1);
            target->createVirtualButton(VRIX::KitString(button.c_str()), area);
        }
        m_Implementations.addTrackable(target);
        auto* live = new VRIX::ImageTargetLive(target, Id(), &m_DataSet, userData(), 1);
        live->wrapVirtualButtons();
        return Keep(live);
    }

    VRIX::MultiTargetLive& addMultiTarget(const char* name, std::vector<VRIX::ImageTargetLive*> parts)
    {
        VRIX::ImageTargets::MultiTargetImpl* target = m_Implementations.createMultiTarget(name);
        auto* live = new VRIX::MultiTargetLive(target, Id(), &m_DataSet, userData());
        for (VRIX::ImageTargetLive* part : parts)
        {
            target->addPart(part->target());
            m_DataSet.removeTrackable(part);
            live->attachPart(part);
        }
        return Keep(live);
    }

    VRIX::CylinderTargetLive& addCylinderTarget(const char* name, float side, float top, float bottom)
    {
        auto* target = new VRIX::ImageTargets::CylinderTargetImpl(m_NextImplId++, name, side, top, bottom);
        m_Implementations.addTrackable(target);
        return Keep(new VRIX::CylinderTargetLive(target, Id(), &m_DataSet, userData(), 1));
    }

    VRIX::ObjectTargetLive& addObjectTarget(const char* name, VRIX::Vec3F size)
    {
        auto* target = new VRIX::ImageTargets::RigidBodyTargetImpl(m_NextImplId++, name, size);
        m_Implementations.addTrackable(target);
        return Keep(new VRIX::ObjectTargetLive(target, Id(), &m_DataSet, userData(), 1));
    }

    // Destroys a live target (its internal one stays with the dataset).
    void destroyLive(VRIX::Trackable* live)
    {
        m_DataSet.removeTrackable(live);
        for (auto it = m_Live.begin(); it != m_Live.end(); ++it)
            if (it->get() == live)
            {
                m_Live.erase(it);
                return;
            }
    }

private:
    static int32_t Id() { return static_cast<int32_t>(VRIX::TrackerManager::instance().nextTrackableId()); }
    template<class Live>
    Live& Keep(Live* live)
    {
        m_Live.emplace_back(live);
        m_DataSet.addTrackable(live);
        return *live;
    }

    VRIX::ImageTargets::ImageTrackerDataSet m_Implementations;
    VRIX::DataSetImpl m_DataSet;
    std::vector<std::unique_ptr<VRIX::Trackable>> m_Live;
    int32_t m_NextImplId = 1;
};
}
