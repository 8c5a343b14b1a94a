#pragma once
#include <cstdint>

#include "Tracking/Api/Base/ApiTypes.h"
#include "Tracking/Api/Base/TrackerBridge.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Graph/Attribute.h"

// The frame-marker tracker as the public API reaches it: the implementation
// with its markers, the bridge registered as "MarkerTracker" and the
// per-frame result attribute. Least forms with settable answers (accepting by
// default); the frame-marker tracker grows them in place.
namespace VRIX::FrameMarkers
{
// One frame marker the tracker looks for, owned by the tracker.
class MarkerImpl
{
public:
    MarkerImpl(const char* name, int32_t markerId, const Vec2F& size)
        : m_Name(name != nullptr ? name : ""), m_MarkerId(markerId), m_Size(size)
    {
    }
    const KitString& name() const { return m_Name; }
    int32_t markerId() const { return m_MarkerId; }
    Vec2F getSize() const { return m_Size; }
    bool setSize(const Vec2F& size)
    {
        m_Size = size;
        return true;
    }

private:
    KitString m_Name;
    int32_t m_MarkerId;
    Vec2F m_Size;
};

class MarkerTrackerImpl : public Internal::TrackerImpl
{
    VRIX_TYPE(MarkerTrackerImpl, Internal::TrackerImpl)

public:
    struct Answers
    {
        bool start = true;
        bool createMarker = true;
        bool destroyMarker = true;
    };

    ~MarkerTrackerImpl() override;
    bool start() override;
    void stop() override { m_Started = false; }
    bool isStarted() const { return m_Started; }
    // A new marker, or null when refused (the node's limits are not modelled).
    MarkerImpl* createMarker(const char* name, int32_t markerId, const Vec2F& size);
    bool destroyMarker(MarkerImpl* marker);
    int32_t markerCount() const { return static_cast<int32_t>(m_Markers.size()); }

    Answers answers;

private:
    KitVector<MarkerImpl*> m_Markers;
    bool m_Started = false;
};

class MarkerTracker : public Internal::Tracker
{
    VRIX_TYPE(MarkerTracker, Internal::Tracker)

public:
    using Tracker::Tracker;
};

class MarkerTrackerBridge : public MarkerTracker
{
    VRIX_TYPE(MarkerTrackerBridge, MarkerTracker)

public:
    explicit MarkerTrackerBridge(MarkerTrackerImpl* impl) : MarkerTracker(impl) {}
    MarkerTrackerImpl* tracker() const { return static_cast<MarkerTrackerImpl*>(m_Impl); }
};

// "MarkerTracker".
Internal::TrackerFactory* MakeMarkerTrackerFactory();

// One found marker: its marker identifier and pose.
class MarkerResult : public Internal::Result
{
    VRIX_TYPE(MarkerResult, Internal::Result)

public:
    MarkerResult(AttributePool* pool = nullptr, int32_t pooled = 0) : Internal::Result(pool, pooled) {}
    void reset() override
    {
        markerId = -1;
        pose = Matrix34F{};
        BaseAttribute::reset();
    }

    int32_t markerId = -1;
    Matrix34F pose{};
};
}
