/*
 * Converts points and rectangles between views by way of window coordinates, and keeps touches and
 * the sets that hold them. Only offsets count here: each step up the superview chain adds the
 * frame's origin and takes off the bounds' origin. A touch stores its positions in its own view's
 * coordinates and converts them when asked.
 */
#include "Platform/Services/Touch.h"

#include <algorithm>

namespace orvex::ui
{
namespace
{
// From view's coordinates to the window's, one superview at a time.
Point ToWindow(Point point, const View* view)
{
    // A null view leaves the point as it is, which is what lets null stand for the window.
    for (; view != nullptr; view = view->GetSuperview().get())
    {
        const Rect frame = view->GetFrame();
        const Rect& bounds = view->GetBounds();
        // With a frame at x 10 and bounds starting at x 4, point 7 becomes 13.
        point.x += frame.x - bounds.x;
        point.y += frame.y - bounds.y;
    }
    return point;
}

Point FromWindow(Point point, const View* view)
{
    // The chain is a pure offset, so where the view's zero point lands is all there is to
    // subtract.
    const Point origin = ToWindow(Point(), view);
    point.x -= origin.x;
    point.y -= origin.y;
    return point;
}
}

Point ConvertPoint(const Point& point, const View* from, const View* to)
{
    if (from == to)
        return point;
    return FromWindow(ToWindow(point, from), to);
}

Rect ConvertRect(const Rect& rect, const View* from, const View* to)
{
    const Point origin = ConvertPoint(Point{rect.x, rect.y}, from, to);
    return Rect{origin.x, origin.y, rect.width, rect.height};
}

Touch::Touch(const std::shared_ptr<View>& view, const Point& location, double timestamp)
    : m_View(view), m_Location(location), m_PreviousLocation(location), m_Timestamp(timestamp)
{
}

Point Touch::LocationInView(const View* view) const
{
    return ConvertPoint(m_Location, m_View.get(), view);
}

Point Touch::PreviousLocationInView(const View* view) const
{
    return ConvertPoint(m_PreviousLocation, m_View.get(), view);
}

void Touch::MoveTo(const Point& location, double timestamp, int phase)
{
    m_PreviousLocation = m_Location;
    m_Location = location;
    m_Timestamp = timestamp;
    m_Phase = phase;
}

void Touch::SetLocations(const Point& location, const Point& previous)
{
    m_Location = location;
    m_PreviousLocation = previous;
}

void TouchSet::Add(const std::shared_ptr<Touch>& touch)
{
    if (!Contains(touch.get()))
        m_Touches.push_back(touch);
}

void TouchSet::Remove(const Touch* touch)
{
    m_Touches.erase(std::remove_if(m_Touches.begin(), m_Touches.end(),
                                   [touch](const std::shared_ptr<Touch>& t) { return t.get() == touch; }),
                    m_Touches.end());
}

bool TouchSet::Contains(const Touch* touch) const
{
    for (const std::shared_ptr<Touch>& t : m_Touches)
        if (t.get() == touch)
            return true;
    return false;
}
}
