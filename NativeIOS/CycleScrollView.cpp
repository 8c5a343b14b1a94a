/*
 * Shows an endless row of pages with just three slots in a scroll view that rests on the middle
 * one. When a drag or the timer moves the offset to an outer slot, ScrollViewDidScroll steps the
 * page index, and configContentViews refills the slots and jumps back to the middle. The timer
 * only scrolls; the page changes through the same scroll callback as a drag. Page views come from
 * the supplier on every refill, so it has to be set before the count.
 */
#include "NativeIOS/CycleScrollView.h"

#include <cmath>
#include <string>
#include <vector>

#include "NativeIOS/TimerAddition.h"
#include "Platform/Services/FoundationLog.h"
#include "Platform/Services/GestureRecognizer.h"

using namespace orvex::ui;

namespace
{
constexpr uint32_t kFlexibleEverything = 255;
constexpr int kContentModeCenter = 4;
}

std::shared_ptr<CycleScrollView> CycleScrollView::Make(const Rect& frame, double animationDuration)
{
    auto banner = std::make_shared<CycleScrollView>();
    banner->InitWithFrame(frame);
    if (animationDuration > 0)
    {
        // Kept for later as well: each resume of the timer waits this long before the next tick.
        banner->m_AnimationDuration = animationDuration;
        // The timer holds the banner weakly: the banner's end ends it.
        std::weak_ptr<CycleScrollView> weak = banner;
        banner->m_AnimationTimer = Timer::Scheduled(animationDuration, true, [weak](Timer&) {
            if (std::shared_ptr<CycleScrollView> alive = weak.lock())
                alive->animationTimerDidFired();
        });
        // Starts held, since there are no pages to scroll yet; setTotalPagesCount lets it run once
        // they are laid out.
        PauseTimer(*banner->m_AnimationTimer);
    }
    return banner;
}

CycleScrollView::~CycleScrollView()
{
    if (m_AnimationTimer != nullptr)
        m_AnimationTimer->Invalidate();
}

void CycleScrollView::InitWithFrame(const Rect& frame)
{
    SetFrame(frame);
    const Rect bounds = GetBounds();
    m_ScrollView = std::make_shared<ScrollView>(Rect{0, 0, bounds.width, bounds.height});
    m_ScrollView->SetAutoresizingMask(kFlexibleEverything);
    m_ScrollView->SetContentMode(kContentModeCenter);
    // Three slots side by side; the zero height leaves nothing to scroll vertically. The starting
    // offset of one width shows the middle slot.
    m_ScrollView->SetContentSize(Size{3 * bounds.width, 0});
    m_ScrollView->SetContentInset(EdgeInsets{});
    m_ScrollView->SetDelegate(this);
    m_ScrollView->SetContentOffset(Point{bounds.width, 0});
    m_ScrollView->SetPagingEnabled(true);
    m_ScrollView->SetShowsHorizontalScrollIndicator(false);
    m_ScrollView->SetShowsVerticalScrollIndicator(false);
    AddSubview(m_ScrollView);
    m_CurrentPageIndex = 0;
}

void CycleScrollView::setTotalPagesCount(const std::function<int64_t()>& supplier)
{
    // An empty function counts as zero pages. Without pages the method ends before the layout and
    // does not resume the timer.
    m_TotalPageCount = supplier ? supplier() : 0;
    if (m_TotalPageCount <= 0)
        return;
    configContentViews();
    if (m_AnimationTimer != nullptr)
        ResumeTimerAfterTimeInterval(*m_AnimationTimer, m_AnimationDuration);
}

void CycleScrollView::setFetchContentViewAtIndex(std::function<std::shared_ptr<View>(int64_t)> supplier)
{
    m_FetchContentViewAtIndex = std::move(supplier);
}

void CycleScrollView::setTapActionBlock(std::function<void(int64_t)> handler)
{
    m_TapActionBlock = std::move(handler);
}

int64_t CycleScrollView::getValidNextPageIndexWithPageIndex(int64_t index) const
{
    if (index == -1)
        return m_TotalPageCount - 1;
    if (index == m_TotalPageCount)
        return 0;
    return index;
}

void CycleScrollView::setScrollViewContentDataSource()
{
    m_ContentViews.clear();
    if (!m_FetchContentViewAtIndex)
        return;
    // Wraps the neighbours: with 5 pages and page 0 current, the slots get pages 4, 0 and 1. With
    // a single page all three slots ask for page 0.
    for (int64_t index : {getValidNextPageIndexWithPageIndex(m_CurrentPageIndex - 1), m_CurrentPageIndex,
                          getValidNextPageIndexWithPageIndex(m_CurrentPageIndex + 1)})
        m_ContentViews.push_back(m_FetchContentViewAtIndex(index));
}

bool CycleScrollView::HasOwnRecognizer(const View& view)
{
    // Recognisers of views that went go with them.
    std::erase_if(m_TapRecognizers, [](const std::shared_ptr<TapGestureRecognizer>& own) { return own->GetView() == nullptr; });
    for (const std::shared_ptr<TapGestureRecognizer>& own : m_TapRecognizers)
        if (own->GetView().get() == &view)
            return true;
    return false;
}

void CycleScrollView::configContentViews()
{
    while (!m_ScrollView->GetSubviews().empty())
        m_ScrollView->GetSubviews().back()->RemoveFromSuperview();
    setScrollViewContentDataSource();
    const double width = m_ScrollView->GetFrame().width;
    // The banner keeps its recognisers, so a strong pointer in their handlers would keep the
    // banner alive for good. shared_from_this needs an owner already in place, which Make
    // provides.
    std::weak_ptr<CycleScrollView> weak = std::static_pointer_cast<CycleScrollView>(shared_from_this());
    for (size_t k = 0; k < m_ContentViews.size(); ++k)
    {
        const std::shared_ptr<View>& view = m_ContentViews[k];
        if (view == nullptr)
            continue;  // a page the supplier has no view for shows nothing
        view->SetUserInteractionEnabled(true);
        // The layout runs again on every page change and may meet the same view; a second
        // recogniser would report one tap twice.
        if (!HasOwnRecognizer(*view))
        {
            auto recognizer = std::make_shared<TapGestureRecognizer>([weak](TapGestureRecognizer&) {
                if (std::shared_ptr<CycleScrollView> alive = weak.lock())
                    alive->contentViewTapAction();
            });
            view->AddGestureRecognizer(recognizer);
            m_TapRecognizers.push_back(std::move(recognizer));
        }
        // Only the origin changes and the view keeps its own size. At a width of 320 the slots
        // start at 0, 320 and 640.
        const Rect own = view->GetFrame();
        view->SetFrame(Rect{static_cast<double>(k) * width, 0, own.width, own.height});
        m_ScrollView->AddSubview(view);
    }
    // Back to the middle slot, which now holds the current page, so there is again a page on
    // either side.
    m_ScrollView->SetContentOffset(Point{width, 0});
}

void CycleScrollView::ScrollViewDidScroll(ScrollView& scrollView)
{
    const double w = scrollView.GetFrame().width;
    // Narrower than a point, every offset is a page edge and the re-layout
    // would scroll again without end; with no pages there is nothing to move.
    if (w < 1 || m_TotalPageCount <= 0)
        return;
    // Whole points decide the edge: at width 320 an offset of 639.7 counts as 639 and does not
    // turn yet, while 0.6 counts as 0 and turns back.
    const double x = std::trunc(scrollView.GetContentOffset().x);
    if (x >= 2 * w)
    {
        m_CurrentPageIndex = getValidNextPageIndexWithPageIndex(m_CurrentPageIndex + 1);
        orvex::foundation::LogLine("next，当前页:" + std::to_string(m_CurrentPageIndex));
        configContentViews();
    }
    // Tests the offset read before any re-layout, so one call cannot turn both ways: a value of at
    // least 2 * w is above 0.
    if (x <= 0)
    {
        m_CurrentPageIndex = getValidNextPageIndexWithPageIndex(m_CurrentPageIndex - 1);
        orvex::foundation::LogLine("previous，当前页:" + std::to_string(m_CurrentPageIndex));
        configContentViews();
    }
}

void CycleScrollView::ScrollViewWillBeginDragging(ScrollView&)
{
    if (m_AnimationTimer != nullptr)
        PauseTimer(*m_AnimationTimer);
}

void CycleScrollView::ScrollViewDidEndDragging(ScrollView&, bool)
{
    if (m_AnimationTimer != nullptr)
        ResumeTimerAfterTimeInterval(*m_AnimationTimer, m_AnimationDuration);
}

void CycleScrollView::ScrollViewDidEndDecelerating(ScrollView& scrollView)
{
    // Settles on the middle slot, also when the drag ended without reaching a page edge.
    scrollView.SetContentOffset(Point{scrollView.GetFrame().width, 0}, true);
}

void CycleScrollView::animationTimerDidFired()
{
    const Point offset = m_ScrollView->GetContentOffset();
    const double width = m_ScrollView->GetFrame().width;
    std::weak_ptr<ScrollView> scroll = m_ScrollView;
    // The target comes from the offset at the tick: from 320 at width 320 it is 640, the edge
    // where ScrollViewDidScroll turns the page. The queued call holds the scroll view weakly and
    // does nothing if it has gone.
    RunLoop::DispatchAsyncMain([scroll, offset, width] {
        if (std::shared_ptr<ScrollView> alive = scroll.lock())
            alive->SetContentOffset(Point{offset.x + width, offset.y}, true);
    });
}

void CycleScrollView::contentViewTapAction()
{
    if (m_TapActionBlock)
        m_TapActionBlock(m_CurrentPageIndex);
}
