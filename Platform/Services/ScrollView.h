#pragma once
#include <cstdint>
#include <memory>

#include "Platform/Services/UIKit.h"

// The scroll view stand-in: a content offset, size and insets, paging and
// the indicator switches, and a delegate (not retained) told of every
// change of the offset and of a drag's begin and end and a deceleration's
// end. An animated move steps the offset at each display refresh of the main
// run loop over 0.3 s; a later move replaces one that runs. The finger's
// drag (BeginDragging, DragTo, EndDragging) ends, with paging, in a
// deceleration to the nearest page. Main thread only.
namespace orvex::ui
{
struct EdgeInsets
{
    double top = 0, left = 0, bottom = 0, right = 0;
};

class ScrollView;
class ScrollViewDelegate
{
public:
    virtual ~ScrollViewDelegate() = default;
    virtual void ScrollViewDidScroll(ScrollView&) {}
    virtual void ScrollViewWillBeginDragging(ScrollView&) {}
    virtual void ScrollViewDidEndDragging(ScrollView&, bool willDecelerate) {}
    virtual void ScrollViewDidEndDecelerating(ScrollView&) {}
    // The view that zooming scales (null: the scroll view does not zoom),
    // and each zoom step.
    virtual View* ViewForZoomingInScrollView(ScrollView&) { return nullptr; }
    virtual void ScrollViewDidZoom(ScrollView&) {}
};

class ScrollView : public View
{
public:
    static constexpr double kAnimationSeconds = 0.3;

    using View::View;

    const Point& GetContentOffset() const { return m_ContentOffset; }
    void SetContentOffset(const Point& offset, bool animated = false);
    const Size& GetContentSize() const { return m_ContentSize; }
    void SetContentSize(const Size& size) { m_ContentSize = size; }
    const EdgeInsets& GetContentInset() const { return m_ContentInset; }
    void SetContentInset(const EdgeInsets& insets) { m_ContentInset = insets; }
    bool IsPagingEnabled() const { return m_Paging; }
    void SetPagingEnabled(bool paging) { m_Paging = paging; }
    bool ShowsHorizontalScrollIndicator() const { return m_HorizontalIndicator; }
    void SetShowsHorizontalScrollIndicator(bool shows) { m_HorizontalIndicator = shows; }
    bool ShowsVerticalScrollIndicator() const { return m_VerticalIndicator; }
    void SetShowsVerticalScrollIndicator(bool shows) { m_VerticalIndicator = shows; }
    bool DelaysContentTouches() const { return m_DelaysContentTouches; }
    void SetDelaysContentTouches(bool delays) { m_DelaysContentTouches = delays; }
    ScrollViewDelegate* GetDelegate() const { return m_Delegate; }
    void SetDelegate(ScrollViewDelegate* delegate) { m_Delegate = delegate; }
    bool IsAnimating() const { return m_Animating; }

    // Zooming (the pinch): the delegate's zoom view is scaled, its frame's
    // size and centre taking the scale; the content size becomes the zoomed
    // view's size. The scale stays within the minimum and the maximum.
    double GetZoomScale() const { return m_ZoomScale; }
    void SetZoomScale(double scale);
    double GetMinimumZoomScale() const { return m_MinimumZoomScale; }
    void SetMinimumZoomScale(double scale) { m_MinimumZoomScale = scale; }
    double GetMaximumZoomScale() const { return m_MaximumZoomScale; }
    void SetMaximumZoomScale(double scale) { m_MaximumZoomScale = scale; }
    bool BouncesZoom() const { return m_BouncesZoom; }
    void SetBouncesZoom(bool bounces) { m_BouncesZoom = bounces; }

    // The finger: a drag begins (a running animation stops), moves the
    // offset, and ends (with paging: decelerating to the nearest page).
    void BeginDragging();
    void DragTo(const Point& offset);
    void EndDragging();

protected:
    // The offset moved (kinds that lay their content out by the offset).
    virtual void ContentOffsetChanged() {}

private:
    void Animate(const Point& target, bool decelerating);
    void Step(uint64_t generation, double start, const Point& from, const Point& to, bool decelerating);
    void Move(const Point& offset);

    Point m_ContentOffset;
    Size m_ContentSize;
    EdgeInsets m_ContentInset;
    bool m_Paging = false;
    bool m_HorizontalIndicator = true;
    bool m_VerticalIndicator = true;
    bool m_Animating = false;
    bool m_DelaysContentTouches = true;
    double m_ZoomScale = 1;
    double m_MinimumZoomScale = 1;
    double m_MaximumZoomScale = 1;
    bool m_BouncesZoom = true;
    ScrollViewDelegate* m_Delegate = nullptr;
    uint64_t m_AnimationGeneration = 0;
};
}
