#pragma once
#include <memory>
#include <vector>

#include "Platform/Services/UIKit.h"

// The touch stand-in: touch objects with phase, positions, tap count and
// timestamp, the sets the system hands to a view's touch handlers, and the
// event that carries every touch on the screen. Tests make touches, move
// them and deliver sets through the engine view. Main thread only.
namespace orvex::ui
{
// A point of view's coordinates in the coordinates of another view; a null
// view means the window. Frames place views in their superviews; the chain
// ends at a view without a superview.
Point ConvertPoint(const Point& point, const View* from, const View* to);
Rect ConvertRect(const Rect& rect, const View* from, const View* to);

class Touch
{
public:
    enum Phase
    {
        kPhaseBegan = 0,
        kPhaseMoved = 1,
        kPhaseStationary = 2,
        kPhaseEnded = 3,
        kPhaseCancelled = 4,
    };

    Touch() = default;
    Touch(const std::shared_ptr<View>& view, const Point& location, double timestamp);

    View* GetView() const { return m_View.get(); }
    void SetView(const std::shared_ptr<View>& view) { m_View = view; }
    int GetPhase() const { return m_Phase; }
    void SetPhase(int phase) { m_Phase = phase; }
    int GetTapCount() const { return m_TapCount; }
    void SetTapCount(int count) { m_TapCount = count; }
    // Seconds of system uptime.
    double GetTimestamp() const { return m_Timestamp; }
    void SetTimestamp(double timestamp) { m_Timestamp = timestamp; }

    // Locations are kept in the touch's own view; asking with another view
    // converts them (null: the window).
    Point LocationInView(const View* view) const;
    Point PreviousLocationInView(const View* view) const;

    // What the system does between events: the current location becomes the
    // previous one.
    void MoveTo(const Point& location, double timestamp, int phase);
    void SetLocations(const Point& location, const Point& previous);

private:
    std::shared_ptr<View> m_View;
    Point m_Location;
    Point m_PreviousLocation;
    double m_Timestamp = 0;
    int m_Phase = kPhaseBegan;
    int m_TapCount = 1;
};

// An unordered set of touches as the system hands it over; it retains them.
class TouchSet
{
public:
    TouchSet() = default;
    TouchSet(std::initializer_list<std::shared_ptr<Touch>> touches) : m_Touches(touches) {}

    void Add(const std::shared_ptr<Touch>& touch);
    void Remove(const Touch* touch);
    void Clear() { m_Touches.clear(); }
    bool Contains(const Touch* touch) const;
    size_t GetCount() const { return m_Touches.size(); }
    // Enumeration order.
    const std::vector<std::shared_ptr<Touch>>& GetTouches() const { return m_Touches; }

private:
    std::vector<std::shared_ptr<Touch>> m_Touches;
};

// A touch event: every touch on the screen at the time of the event.
class TouchEvent
{
public:
    TouchSet& GetAllTouches() { return m_AllTouches; }
    const TouchSet& GetAllTouches() const { return m_AllTouches; }

private:
    TouchSet m_AllTouches;
};
}
