#pragma once
#include <memory>

#include "Platform/Services/Image.h"
#include "Platform/Services/ScrollView.h"

// One page of the details page's picture viewer: a zoomable picture that
// grows from a thumbnail rectangle to its fitted rectangle, zooms up to
// filling the page's other side, stays centred while zoomed, and shrinks
// back; a touch ending on it tells its delegate.
class ImgScrollView;
class ImgScrollViewDelegate
{
public:
    virtual ~ImgScrollViewDelegate() = default;
    virtual void tapImageViewTappedWithObject(ImgScrollView& view) = 0;
};

class ImgScrollView : public orvex::ui::ScrollView, private orvex::ui::ScrollViewDelegate
{
public:
    static std::shared_ptr<ImgScrollView> initWithFrame(const orvex::ui::Rect& frame);

    const std::shared_ptr<orvex::ui::ImageView>& imgView() const { return m_ImgView; }
    const orvex::ui::Rect& scaleOriginRect() const { return m_ScaleOriginRect; }
    const orvex::ui::Size& imgSize() const { return m_ImgSize; }
    const orvex::ui::Rect& initRect() const { return m_InitRect; }

    void setContentWithFrame(const orvex::ui::Rect& rect);
    // Fits the picture to the page (null is ignored).
    void setImage(const std::shared_ptr<orvex::ui::Image>& image);
    void setAnimationRect();
    void rechangeInitRdct();

    std::shared_ptr<ImgScrollViewDelegate> i_delegate() const { return m_Delegate.lock(); }
    void setI_delegate(const std::weak_ptr<ImgScrollViewDelegate>& delegate) { m_Delegate = delegate; }

    void TouchesEnded(const orvex::ui::TouchSet& touches, const orvex::ui::TouchEvent& event) override;

    using ScrollView::ScrollView;

private:
    orvex::ui::View* ViewForZoomingInScrollView(orvex::ui::ScrollView&) override { return m_ImgView.get(); }
    void ScrollViewDidZoom(orvex::ui::ScrollView&) override;

    std::shared_ptr<orvex::ui::ImageView> m_ImgView;
    orvex::ui::Rect m_ScaleOriginRect;
    orvex::ui::Size m_ImgSize;
    orvex::ui::Rect m_InitRect;
    std::weak_ptr<ImgScrollViewDelegate> m_Delegate;
};
