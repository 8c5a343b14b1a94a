/*
 * Turns points in root coordinates into touches, taps and drags on a view tree. A recursive hit
 * test finds the view and the point in its own coordinates; tap and touch-down start from that
 * view and climb its superviews for something that responds, falling back to a plain touch. Drags
 * and time passing turn the main run loop, whose clock also stamps the touches.
 */
#include "Platform/Services/UiDriver.h"

#include <vector>

#include "Platform/Services/AlertView.h"
#include "Platform/Services/GestureRecognizer.h"
#include "Platform/Services/Touch.h"

namespace orvex::ui
{
namespace
{
// The deepest shown view under the point, in the view's own coordinates;
// subviews on top first. Depth is bounded by the tree, which code builds.
std::shared_ptr<View> Hit(const std::shared_ptr<View>& view, const Point& point, Point& local)
{
    // Checked before the recursion, so a hidden, nearly clear or disabled view takes its whole
    // subtree out of the hit test.
    if (view->IsHidden() || view->GetAlpha() < 0.01 || !view->IsUserInteractionEnabled())
        return nullptr;
    const Rect& bounds = view->GetBounds();
    // As the platform hit-tests: a point outside a view reaches none of its
    // subviews, even those drawn past its bounds.
    if (!(point.x >= 0 && point.y >= 0 && point.x < bounds.width && point.y < bounds.height))
        return nullptr;
    const auto* scroll = dynamic_cast<const ScrollView*>(view.get());
    const Point offset = scroll != nullptr ? scroll->GetContentOffset() : Point{};
    const std::vector<std::shared_ptr<View>>& subviews = view->GetSubviews();
    for (auto it = subviews.rbegin(); it != subviews.rend(); ++it)
    {
        const Rect frame = (*it)->GetFrame();
        // Into the subview's coordinates: with y 30, a scroll offset of 100 and a frame at 120,
        // the subview sees 30 + 100 - 120 = 10. A null result moves on to the next sibling below.
        if (std::shared_ptr<View> hit = Hit(*it, Point{point.x + offset.x - frame.x, point.y + offset.y - frame.y}, local))
            return hit;
    }
    // Written only by the view that is returned; after a miss the caller's point is unchanged.
    local = point;
    return view;
}
}

std::shared_ptr<View> UiDriver::HitTest(const Point& point) const
{
    Point local;
    return m_Root != nullptr ? Hit(m_Root, point, local) : nullptr;
}

bool UiDriver::CentreOf(const std::shared_ptr<View>& view, Point& point) const
{
    if (view == nullptr || m_Root == nullptr)
        return false;
    point = Point{view->GetBounds().width / 2, view->GetBounds().height / 2};
    // Climbs to the root, undoing the shift of the hit test at each level: 10 + 120 - 100 gives 30
    // again. For the root itself the loop does not run. On false the point may hold a partial sum.
    for (std::shared_ptr<View> at = view; at != m_Root;)
    {
        std::shared_ptr<View> parent = at->GetSuperview();
        if (parent == nullptr)
            return false;
        const Rect frame = at->GetFrame();
        point.x += frame.x;
        point.y += frame.y;
        if (const auto* scroll = dynamic_cast<const ScrollView*>(parent.get()))
        {
            point.x -= scroll->GetContentOffset().x;
            point.y -= scroll->GetContentOffset().y;
        }
        at = parent;
    }
    return true;
}

// The touch at the point on the view it lands on, in that view's coordinates.
std::shared_ptr<Touch> UiDriver::TouchAt(const Point& point) const
{
    Point local;
    std::shared_ptr<View> hit = m_Root != nullptr ? Hit(m_Root, point, local) : nullptr;
    return hit != nullptr ? std::make_shared<Touch>(hit, local, RunLoop::Main().Now()) : nullptr;
}

bool UiDriver::Tap(const Point& point)
{
    std::shared_ptr<View> hit = HitTest(point);
    if (hit == nullptr)
        return false;
    // At each level the recognisers go before the button, and a nearer view before its ancestors.
    // A recogniser whose Tap returns false lets the search go on.
    for (std::shared_ptr<View> view = hit; view != nullptr; view = view->GetSuperview())
    {
        for (const std::shared_ptr<TapGestureRecognizer>& recognizer : view->GetGestureRecognizers())
            if (recognizer->Tap())
                return true;
        if (auto* button = dynamic_cast<Button*>(view.get()))
        {
            // The finger comes down on the button, then lifts inside it.
            button->SendTouchDown();
            button->SendTouchUpInside();
            return true;
        }
    }
    std::shared_ptr<Touch> touch = TouchAt(point);
    TouchSet touches{touch};
    TouchEvent event;
    event.GetAllTouches().Add(touch);
    hit->TouchesBegan(touches, event);
    // The same touch object is in the set and the event, so both show the ended phase by the
    // second call.
    touch->SetPhase(Touch::kPhaseEnded);
    hit->TouchesEnded(touches, event);
    return true;
}

// Unlike a tap, this asks no recognisers and sends no lift or ended call.
bool UiDriver::TouchDown(const Point& point)
{
    std::shared_ptr<Touch> touch = TouchAt(point);
    if (touch == nullptr)
        return false;
    // A button under the finger hears it come down.
    for (View* view = touch->GetView(); view != nullptr; view = view->GetSuperview().get())
        if (auto* button = dynamic_cast<Button*>(view))
        {
            button->SendTouchDown();
            return true;
        }
    TouchSet touches{touch};
    TouchEvent event;
    event.GetAllTouches().Add(touch);
    touch->GetView()->TouchesBegan(touches, event);
    return true;
}

void UiDriver::Drag(ScrollView& scroll, const Point& distance)
{
    scroll.BeginDragging();
    const Point start = scroll.GetContentOffset();
    // The finger moves in steps of a display refresh.
    const int steps = 10;
    for (int k = 1; k <= steps; ++k)
    {
        // Each step is measured from the start offset, not the last one. A distance of -50 from
        // offset 0 gives 5, 10, up to 50: the offset moves against the finger.
        scroll.DragTo(Point{start.x - distance.x * k / steps, start.y - distance.y * k / steps});
        RunLoop::Main().RunOnce();
    }
    scroll.EndDragging();
}

bool UiDriver::TapAlertButton(const std::string& title)
{
    const std::vector<std::shared_ptr<AlertView>> visible = AlertView::Visible();
    for (auto it = visible.rbegin(); it != visible.rend(); ++it)
        for (int index = 0; index < (*it)->GetNumberOfButtons(); ++index)
            if ((*it)->GetButtonTitleAtIndex(index) == title)
            {
                (*it)->DismissWithClickedButtonIndex(index, true);
                return true;
            }
    return false;
}

void UiDriver::Type(TextField& field, const std::string& text)
{
    field.BecomeFirstResponder();
    field.Type(text);
}

void UiDriver::Advance(double seconds)
{
    const double end = RunLoop::Main().Now() + seconds;
    // A turn that returns false ends the wait early, which keeps the loop from spinning on a clock
    // that may not move.
    while (RunLoop::Main().Now() < end)
        if (!RunLoop::Main().RunOnce())
            break;
}
}
