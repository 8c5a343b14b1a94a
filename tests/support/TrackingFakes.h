#pragma once
// The tracking kit's public API over its trackers' stand-ins: the factory
// table filled with the kit's own makers, a reset of the process-wide objects
// between tests, targets built with chosen names, sizes and buttons, a
// recording image target whose answers the test sets, camera frames with
// result attributes and a recording state holder. Header only: tests and
// benchmarks that link vrix_api use it.
#include <memory>
#include <string>
#include <vector>

#include "Tracking/Api/Base/TrackerRegistry.h"
#include "Tracking/Api/DataSetImpl.h"
#include "Tracking/Api/State.h"
#include "Tracking/Api/StateHolder.h"
#include "Tracking/Api/StateUpdater.h"
#include "Tracking/Api/TrackerManager.h"
#include "Tracking/Api/Trackables.h"
#include "Tracking/FrameMarkers/Hooks/MarkerTrackerImpl.h"
#include "Tracking/ImageTargets/Hooks/ImageTrackerImpl.h"
#include "Tracking/SmartTerrain/Hooks/SmartTerrainImpl.h"
#include "Tracking/TextDetection/Hooks/TextTrackerImpl.h"

namespace orvex::test
{
// The smart-terrain tracker's stand-in (its body, the graph tracker, lies
// above the public API): the real builder, reconstructions, pools and
// results over a mode that moves as asked (requestStateAnswer false refuses
// every change), no graph, and the real single-core refusal.
class FakeSmartTerrainTracker : public VRIX::SmartTerrain::SmartTerrainTrackerImpl
{
public:
    bool start() override
    {
        if (!hasSeveralCores())
            return false;
        return requestState(VRIX::SmartTerrain::kTerrainStarted);
    }
    void stop() override { forceState(VRIX::SmartTerrain::kTerrainIdle); }
    bool initialise() override
    {
        forceState(VRIX::SmartTerrain::kTerrainIdle);
        return true;
    }
    bool requestState(int32_t target) override
    {
        requested.push_back(target);
        if (!requestStateAnswer)
            return false;
        // Started enters the mode the builder's reconstruction implies.
        const bool fromIdle = getState() == VRIX::SmartTerrain::kTerrainIdle;
        if (target == VRIX::SmartTerrain::kTerrainStarted && fromIdle)
            target = getBuilder().firstReconstructionState();
        if (!fromIdle || target <= VRIX::SmartTerrain::kTerrainStarted)
            forceState(target);
        return true;
    }
    bool resetReconstruction() override
    {
        ++resets;
        return true;
    }
    VRIX::NodeGraph* graph() const override { return nullptr; }
    void forceState(int32_t state) { setState(state); }

    bool requestStateAnswer = true;
    std::vector<int32_t> requested;
    int resets = 0;
};

inline VRIX::Internal::TrackerFactory* MakeFakeSmartTerrainTrackerFactory()
{
    return new VRIX::Internal::PairFactory<VRIX::SmartTerrain::SmartTerrainTrackerBridge, FakeSmartTerrainTracker>(
        "SmartTerrainTracker");
}

// The kit's API objects back to their first state: the updater, the
// manager (and its trackers), the statistics, the pool, the listed State and
// Frame bodies and the registry's factories; then the stand-ins registered
// again (the smart-terrain tracker's stand-in among them).
inline bool ResetTrackingApi()
{
    VRIX::StateUpdater::instance().setStateHolder(nullptr);
    VRIX::StateUpdater::instance().reset();
    VRIX::TrackerManager::destroy();
    VRIX::TrackableStatistics::instance().clear();
    VRIX::StateObjectPool::destroy();
    VRIX::StateData::destroyListed();
    VRIX::FrameBody::destroyPool();
    VRIX::TrackerRegistry::instance().deinit();
    VRIX::TrackerFactoryTable factories = VRIX::KitTrackerFactories();
    factories.makers[3] = &MakeFakeSmartTerrainTrackerFactory;
    VRIX::SetTrackerFactoryTable(factories);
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

// A dataset of live targets over stand-in internal targets, each numbered by
// the tracker manager as a dataset numbers them (target, its buttons, next
// target). The dataset owns the live targets (a multi target its parts);
// the internal ones are owned by the stand-in dataset, which goes last.
class FakeTargets
{
public:
    FakeTargets() = default;
    FakeTargets(const FakeTargets&) = delete;
    FakeTargets& operator=(const FakeTargets&) = delete;

    VRIX::DataSetImpl& dataSet() { return m_DataSet; }
    VRIX::ImageTargets::ImageTrackerDataSet& implementations() { return m_Implementations; }
    VRIX::TrackableUserDataRegistry* userData() { return &VRIX::TrackerManager::instance().userData(); }

    RecordingImageTarget& internalImage(VRIX::ImageTargetLive& live)
    {
        return static_cast<RecordingImageTarget&>(*live.target());
    }

    VRIX::ImageTargetLive& addImageTarget(const char* name, float width, float height, int buttons = 0,
                                          int32_t origin = 1)
    {
        auto* target = new RecordingImageTarget(VRIX::ImageTargets::NextTrackableImplId(), name, width, height);
        target->setUniqueTargetId((std::string(name) + "-uid").c_str());
        target->setMetaData((std::string("meta of ") + name).c_str());
        for (int i = 0; i < buttons; ++i)
        {
            const std::string button = std::string(name) + "-button" + std::to_string(i);
            const VRIX::ImageTargets::Rectangle area(float(i), 0, float(i) + 1, 1);
            target->createVirtualButton(VRIX::KitString(button.c_str()), area);
        }
        m_Implementations.addTrackable(target);
        auto* live = new VRIX::ImageTargetLive(target, Id(), &m_DataSet, userData(), origin);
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
        auto* target = new VRIX::ImageTargets::CylinderTargetImpl(VRIX::ImageTargets::NextTrackableImplId(), name,
                                                                  side, top, bottom);
        m_Implementations.addTrackable(target);
        return Keep(new VRIX::CylinderTargetLive(target, Id(), &m_DataSet, userData(), 1));
    }

    VRIX::ObjectTargetLive& addObjectTarget(const char* name, VRIX::Vec3F size)
    {
        auto* target =
            new VRIX::ImageTargets::RigidBodyTargetImpl(VRIX::ImageTargets::NextTrackableImplId(), name, size);
        m_Implementations.addTrackable(target);
        return Keep(new VRIX::ObjectTargetLive(target, Id(), &m_DataSet, userData(), 1));
    }

    // Destroys a live image target (its internal one stays with the dataset).
    void destroyLive(VRIX::ImageTargetLive* live)
    {
        if (m_DataSet.removeTrackable(live))
            delete live;
    }

private:
    static int32_t Id() { return static_cast<int32_t>(VRIX::TrackerManager::instance().nextTrackableId()); }
    template<class Live>
    Live& Keep(Live* live)
    {
        m_DataSet.addTrackable(live);
        return *live;
    }

    VRIX::ImageTargets::ImageTrackerDataSet m_Implementations;
    VRIX::DataSetImpl m_DataSet;
};

// A camera frame as the trackers leave it for the state updater: a platform
// frame of an index, camera images and results of every class the updater
// reads, in the order they are added (owned by no tracker).
class FakeCameraFrame
{
public:
    explicit FakeCameraFrame(int32_t index = 1)
    {
        m_Frame->platform = ARCameraFrame_{0, index, int64_t(index) * 33'000'000, 0, nullptr};
        m_Frame->setPlatformFrame(&m_Frame->platform);
    }
    VRIX::TrackingFrame* get() const { return m_Frame.get(); }

    void addImage(uint32_t format, int32_t width, int32_t height)
    {
        auto* image = new VRIX::SharedImage();
        image->allocate(VRIX::KitSize{width, height}, VRIX::KitSize{width, height}, format, 16);
        m_Frame->addImage(image);
    }

    template<class Attribute>
    Attribute& add()
    {
        auto* attribute = new Attribute();
        m_Frame->addResult(attribute, nullptr);
        return *attribute;
    }

    // A target's result: the internal trackable's id, a pose with x
    // translation tx (the image tracker's layout: rotation rows, then the
    // translation), and status 1 when extended (for the kinds with a
    // status).
    template<class Attribute>
    Attribute& addTargetResult(const VRIX::ImageTargets::TrackableImpl* target, float tx = 0, bool extended = false)
    {
        Attribute& result = add<Attribute>();
        result.trackableId = target->id();
        result.pose = VRIX::Matrix34F{{1, 0, 0, 0, 1, 0, 0, 0, 1, tx, 0, 0}};
        if constexpr (requires { result.status; })
            result.status = extended ? 1 : 0;
        return result;
    }

private:
    // The platform frame lives as long as the tracking frame (States keep it).
    struct OwnedFrame : VRIX::TrackingFrame
    {
        ARCameraFrame_ platform{};
    };
    VRIX::SmartPtr<OwnedFrame> m_Frame{new OwnedFrame()};
};

// A state holder that keeps every State it is handed and, at each push,
// what the updater's getState answered then.
class RecordingStateHolder : public VRIX::StateHolder
{
public:
    void pushState(const VRIX::State& state) override
    {
        pushed.push_back(state);
        currentAtPush.push_back(VRIX::StateUpdater::instance().getState());
        VRIX::StateHolder::pushState(state);
    }
    std::vector<VRIX::State> pushed;
    std::vector<VRIX::State> currentAtPush;
};
}
