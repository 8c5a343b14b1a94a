#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Platform/Services/ScrollView.h"
#include "Platform/Services/Timer.h"

// The home screen's promotion banner: a horizontally paged scroll view of
// three slots (previous, current, next page) whose page index wraps without
// end, a repeating timer that scrolls one page on every interval (held while
// the finger drags, restarted from the full interval after), and a tap
// handler told the current page. Give the page-view supplier before the page
// count: setting the count lays the pages out. Each page view gets one tap
// recogniser of the banner, however often a supplier hands it back.
class CycleScrollView : public orvex::ui::View, private orvex::ui::ScrollViewDelegate
{
public:
    // Use Make; interval 0 or less: no timer.
    static std::shared_ptr<CycleScrollView> Make(const orvex::ui::Rect& frame, double animationDuration = 0);

    const std::shared_ptr<orvex::ui::ScrollView>& scrollView() const { return m_ScrollView; }
    // Asks the supplier once and keeps only the count.
    void setTotalPagesCount(const std::function<int64_t()>& supplier);
    void setFetchContentViewAtIndex(std::function<std::shared_ptr<orvex::ui::View>(int64_t)> supplier);
    void setTapActionBlock(std::function<void(int64_t)> handler);
    int64_t currentPageIndex() const { return m_CurrentPageIndex; }
    void setCurrentPageIndex(int64_t index) { m_CurrentPageIndex = index; }
    int64_t totalPageCount() const { return m_TotalPageCount; }
    const std::vector<std::shared_ptr<orvex::ui::View>>& contentViews() const { return m_ContentViews; }
    const std::shared_ptr<orvex::ui::Timer>& animationTimer() const { return m_AnimationTimer; }
    double animationDuration() const { return m_AnimationDuration; }

    // -1 is the last page and the count the first; others stay.
    int64_t getValidNextPageIndexWithPageIndex(int64_t index) const;
    void animationTimerDidFired();
    void contentViewTapAction();

    CycleScrollView() = default;
    ~CycleScrollView() override;

private:
    void InitWithFrame(const orvex::ui::Rect& frame);
    void setScrollViewContentDataSource();
    void configContentViews();
    // Whether the view holds a recogniser of this banner.
    bool HasOwnRecognizer(const orvex::ui::View& view);
    void ScrollViewDidScroll(orvex::ui::ScrollView& scrollView) override;
    void ScrollViewWillBeginDragging(orvex::ui::ScrollView& scrollView) override;
    void ScrollViewDidEndDragging(orvex::ui::ScrollView& scrollView, bool willDecelerate) override;
    void ScrollViewDidEndDecelerating(orvex::ui::ScrollView& scrollView) override;

    std::shared_ptr<orvex::ui::ScrollView> m_ScrollView;
    std::function<std::shared_ptr<orvex::ui::View>(int64_t)> m_FetchContentViewAtIndex;
    std::function<void(int64_t)> m_TapActionBlock;
    int64_t m_CurrentPageIndex = 0;
    int64_t m_TotalPageCount = 0;
    std::vector<std::shared_ptr<orvex::ui::View>> m_ContentViews;
    // The recognisers the banner attached, one per page view it laid out
    // (dropped with their view).
    std::vector<std::shared_ptr<orvex::ui::TapGestureRecognizer>> m_TapRecognizers;
    std::shared_ptr<orvex::ui::Timer> m_AnimationTimer;
    double m_AnimationDuration = 0;
};
