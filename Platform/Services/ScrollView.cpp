/*
 * Moves a content offset directly, by drag or by timed animation, with Move as the one place where
 * the offset changes and its listeners are told. An animation is a chain of delayed Step calls on
 * the main run loop, each scheduling the next until the time is up. The chain carries the
 * generation number it started with; a direct move, a new animation or a drag raises the counter,
 * and the old chain then stops at its next step.
 */
#include "Platform/Services/ScrollView.h"

#include <algorithm>
#include <cmath>

namespace orvex::ui
{
void ScrollView::SetZoomScale(double scale)
{
    if (!std::isfinite(scale))
        return;
    // The upper bound is raised to the minimum because std::clamp needs ordered bounds: a minimum
    // of 2 with a maximum of 1 gives 2.
    scale = std::clamp(scale, m_MinimumZoomScale, std::max(m_MinimumZoomScale, m_MaximumZoomScale));
    View* zoomed = m_Delegate != nullptr ? m_Delegate->ViewForZoomingInScrollView(*this) : nullptr;
    // The frame already carries the current scale, so only the ratio is applied: going from 2 to 3
    // multiplies it by 1.5.
    const double factor = m_ZoomScale > 0 ? scale / m_ZoomScale : 1;
    m_ZoomScale = scale;
    if (zoomed == nullptr)
        return;
    const Rect frame = zoomed->GetFrame();
    const Point centre = zoomed->GetCenter();
    zoomed->SetFrame(Rect{0, 0, frame.width * factor, frame.height * factor});
    zoomed->SetCenter(Point{centre.x * factor, centre.y * factor});
    m_ContentSize = Size{frame.width * factor, frame.height * factor};
    if (m_Delegate != nullptr)
        m_Delegate->ScrollViewDidZoom(*this);
}

void ScrollView::SetContentOffset(const Point& offset, bool animated)
{
    if (animated)
        Animate(offset, false);
    else
    {
        ++m_AnimationGeneration;
        m_Animating = false;
        Move(offset);
    }
}

void ScrollView::Move(const Point& offset)
{
    // An unchanged offset tells nobody. Otherwise the subclass hook runs before the delegate,
    // which therefore finds the content already laid out.
    if (offset.x == m_ContentOffset.x && offset.y == m_ContentOffset.y)
        return;
    m_ContentOffset = offset;
    ContentOffsetChanged();
    if (m_Delegate != nullptr)
        m_Delegate->ScrollViewDidScroll(*this);
}

void ScrollView::Animate(const Point& target, bool decelerating)
{
    const uint64_t generation = ++m_AnimationGeneration;
    m_Animating = true;
    RunLoop& loop = RunLoop::Main();
    const double start = loop.Now();
    const Point from = m_ContentOffset;
    // The weak pointer lets the view be destroyed while a step is pending; that step then does
    // nothing.
    std::weak_ptr<View> self = weak_from_this();
    loop.PerformAfterDelay(RunLoop::kRefreshInterval, [self, generation, start, from, target, decelerating] {
        if (auto view = std::static_pointer_cast<ScrollView>(self.lock()))
            view->Step(generation, start, from, target, decelerating);
    });
}

void ScrollView::Step(uint64_t generation, double start, const Point& from, const Point& to, bool decelerating)
{
    if (generation != m_AnimationGeneration)
        return;
    RunLoop& loop = RunLoop::Main();
    // Progress follows the clock, not the number of steps, so late refreshes do not lengthen the
    // animation: 0.15 s after the start t is 0.5, and a move from 0 to 100 stands at 50.
    const double t = std::min(1.0, (loop.Now() - start) / kAnimationSeconds);
    Move(Point{from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t});
    if (generation != m_AnimationGeneration)
        return;  // the delegate moved it meanwhile
    if (t < 1.0)
    {
        std::weak_ptr<View> self = weak_from_this();
        loop.PerformAfterDelay(RunLoop::kRefreshInterval, [self, generation, start, from, to, decelerating] {
            if (auto view = std::static_pointer_cast<ScrollView>(self.lock()))
                view->Step(generation, start, from, to, decelerating);
        });
        return;
    }
    m_Animating = false;
    if (decelerating && m_Delegate != nullptr)
        m_Delegate->ScrollViewDidEndDecelerating(*this);
}

void ScrollView::BeginDragging()
{
    ++m_AnimationGeneration;
    m_Animating = false;
    if (m_Delegate != nullptr)
        m_Delegate->ScrollViewWillBeginDragging(*this);
}

void ScrollView::DragTo(const Point& offset)
{
    Move(offset);
}

void ScrollView::EndDragging()
{
    const double width = GetBounds().width;
    Point target = m_ContentOffset;
    if (m_Paging && width > 0)
    {
        // The last page index. Content 1000 wide in bounds of 320 gives ceil(3.125) - 1 = 3; an
        // offset of 500 rounds to page 2, so the target is 640. Empty content gives page 0.
        const double pages = std::max(0.0, std::ceil(m_ContentSize.width / width) - 1);
        target.x = std::clamp(std::round(m_ContentOffset.x / width), 0.0, pages) * width;
    }
    const bool decelerate = target.x != m_ContentOffset.x;
    if (m_Delegate != nullptr)
        m_Delegate->ScrollViewDidEndDragging(*this, decelerate);
    if (decelerate)
        Animate(target, true);
}
}
