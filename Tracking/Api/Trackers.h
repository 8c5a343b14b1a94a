#pragma once
#include <cstdint>

#include "Tracking/Api/Base/TrackerBridge.h"
#include "Tracking/Api/Base/TypeRegistry.h"
#include "Tracking/FrameMarkers/Hooks/MarkerTrackerImpl.h"
#include "Tracking/ImageTargets/Hooks/ImageTrackerImpl.h"
#include "Tracking/SmartTerrain/Hooks/SmartTerrainImpl.h"
#include "Tracking/TextDetection/Hooks/TextTrackerImpl.h"

namespace VRIX
{
// The public trackers. Each is built by the tracker manager over the
// implementation bridge its kind expects, or over none when the registry made
// something else; without one every operation does nothing or fails. These
// are their least forms: their kind's own operations join with the trackers.
class Tracker
{
    VRIX_PUBLIC_CLASS_TYPE(Tracker)

public:
    virtual uint16_t getType() const = 0;
    virtual bool isOfType(uint16_t type) const = 0;
    virtual bool start() = 0;
    virtual void stop() = 0;
    virtual ~Tracker() = default;
};

// The operations every public tracker forwards to its bridge.
template<class Interface, class Bridge>
class TrackerOver : public Interface
{
public:
    explicit TrackerOver(Bridge* bridge) : m_Bridge(bridge) {}
    bool start() override { return m_Bridge != nullptr && m_Bridge->start(); }
    void stop() override
    {
        if (m_Bridge != nullptr)
            m_Bridge->stop();
    }
    Bridge* bridge() const { return m_Bridge; }

protected:
    Bridge* m_Bridge;
};

class ObjectTracker : public TrackerOver<Tracker, ImageTargets::ImageTracker>
{
    VRIX_PUBLIC_TYPE(ObjectTracker)

public:
    using TrackerOver::TrackerOver;
};

class MarkerTracker : public TrackerOver<Tracker, FrameMarkers::MarkerTracker>
{
    VRIX_PUBLIC_TYPE(MarkerTracker)

public:
    using TrackerOver::TrackerOver;
};

class TextTracker : public TrackerOver<Tracker, TextDetection::TextTracker>
{
    VRIX_PUBLIC_TYPE(TextTracker)

public:
    using TrackerOver::TrackerOver;
};

class SmartTerrainTracker : public TrackerOver<Tracker, SmartTerrain::SmartTerrainTracker>
{
    VRIX_PUBLIC_TYPE(SmartTerrainTracker)

public:
    using TrackerOver::TrackerOver;
    // True while the implementation runs.
    bool isStarted() const;
};

class ObjectTargetRawBuilder : public TrackerOver<Tracker, SmartTerrain::ObjectTargetRawBuilder>
{
    VRIX_PUBLIC_TYPE(ObjectTargetRawBuilder)

public:
    using TrackerOver::TrackerOver;
};
}
