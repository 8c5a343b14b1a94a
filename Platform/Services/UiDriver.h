#pragma once
#include <memory>
#include <string>

#include "Platform/Services/ScrollView.h"
#include "Platform/Services/TextInput.h"
#include "Platform/Services/UIKit.h"

// The stand-in for the user's finger over a view tree: a tap or a touch-down
// at a point of the root (the deepest shown view there that takes touches;
// a tap recogniser on it or above it fires, else the nearest button hears
// the finger come down and lift inside it, else the view gets the touch's began and ended calls, which
// pass up the responder chain), a drag of a scroll view (paging ends in its
// deceleration), a pinch to a zoom scale, typing and the return key in a
// text field, and turning the main run loop for a time. Tests and the
// scripted session use it. Main thread only.
namespace orvex::ui
{
class Touch;

class UiDriver
{
public:
    explicit UiDriver(std::shared_ptr<View> root) : m_Root(std::move(root)) {}

    // The view a touch at the point (root coordinates) lands on, null when none.
    std::shared_ptr<View> HitTest(const Point& point) const;
    // Where the view's centre is in the root's coordinates (through frames
    // and scroll offsets); false when the view is not under the root.
    bool CentreOf(const std::shared_ptr<View>& view, Point& point) const;
    // False when the touch lands on nothing.
    bool Tap(const Point& point);
    bool TouchDown(const Point& point);
    // Moves the content by the distance (points, as the finger moves: left
    // is negative), then lets go.
    void Drag(ScrollView& scroll, const Point& distance);
    void Pinch(ScrollView& scroll, double zoomScale) { scroll.SetZoomScale(zoomScale); }
    // Focuses the field and types at the end of its text.
    void Type(TextField& field, const std::string& text);
    bool PressReturn(TextField& field) { return field.PressReturn(); }
    // Taps the button of that title on the newest alert on show; false when
    // no alert shows one.
    bool TapAlertButton(const std::string& title);
    // Turns the main run loop until its clock has moved on by seconds.
    static void Advance(double seconds);

private:
    std::shared_ptr<Touch> TouchAt(const Point& point) const;

    std::shared_ptr<View> m_Root;
};
}
