/*
 * Shows one picture in a scroll view that acts as its own zoom delegate. Two rectangles drive it:
 * the starting one given to setContentWithFrame and the fitted one that setImage works out.
 * setImage does not move the picture; setAnimationRect applies the fitted rectangle, so it must
 * come after setImage, and rechangeInitRdct goes back to the start.
 */
#include "NativeIOS/ImgScrollView.h"

#include "NativeIOS/ScreenLooks.h"

using namespace orvex::ui;

std::shared_ptr<ImgScrollView> ImgScrollView::initWithFrame(const Rect& frame)
{
    auto view = std::make_shared<ImgScrollView>(frame);
    view->SetShowsHorizontalScrollIndicator(false);
    view->SetShowsVerticalScrollIndicator(false);
    view->SetBouncesZoom(true);
    view->SetBackgroundColor(Color{0, 0, 0, 0});
    view->SetDelegate(view.get());
    view->SetMinimumZoomScale(1);
    view->m_ImgView = std::make_shared<ImageView>();
    view->m_ImgView->SetClipsToBounds(true);
    view->m_ImgView->SetContentMode(screen_looks::kContentModeScaleAspectFill);
    view->AddSubview(view->m_ImgView);
    return view;
}

void ImgScrollView::setContentWithFrame(const Rect& rect)
{
    m_ImgView->SetFrame(rect);
    m_InitRect = rect;
}

void ImgScrollView::setImage(const std::shared_ptr<Image>& image)
{
    if (image == nullptr)
        return;
    m_ImgView->SetImage(image);
    m_ImgSize = Size{double(image->GetWidth()), double(image->GetHeight())};
    const Rect frame = GetFrame();
    // A picture without pixels fits as nothing rather than as a NaN frame.
    if (!(m_ImgSize.width > 0 && m_ImgSize.height > 0 && frame.width > 0 && frame.height > 0))
    {
        m_ScaleOriginRect = Rect{frame.width * 0.5, frame.height * 0.5, 0, 0};
        SetMaximumZoomScale(1);
        return;
    }
    // The smaller ratio fits the whole picture, and the largest zoom makes it fill the other side.
    // A 640 x 480 picture in a 320 x 480 page gives 0.5 and 1, so the width limits: height 240,
    // top 120, largest zoom 2.
    const float sx = float(frame.width / m_ImgSize.width);
    const float sy = float(frame.height / m_ImgSize.height);
    if (sx > sy)
    {
        // The height limits.
        const float w = sy * float(m_ImgSize.width);
        SetMaximumZoomScale(frame.width / w);
        m_ScaleOriginRect = Rect{frame.width * 0.5 - double(w * 0.5f), 0, w, frame.height};
    }
    else
    {
        const float h = sx * float(m_ImgSize.height);
        SetMaximumZoomScale(frame.height / h);
        m_ScaleOriginRect = Rect{0, frame.height * 0.5 - h * 0.5, frame.width, h};
    }
}

void ImgScrollView::setAnimationRect()
{
    m_ImgView->SetFrame(m_ScaleOriginRect);
}

void ImgScrollView::rechangeInitRdct()
{
    // The zoom is undone first so that the starting frame is set on an unscaled picture.
    SetZoomScale(1);
    m_ImgView->SetFrame(m_InitRect);
}

void ImgScrollView::ScrollViewDidZoom(ScrollView&)
{
    const Rect frame = m_ImgView->GetFrame();
    // Each axis is centred in the content if the picture outgrows the page, otherwise in the page.
    // A 480 x 360 picture in a 320 x 480 page is centred at 240, 240.
    const double x = frame.width > GetBounds().width ? GetContentSize().width : GetBounds().width;
    const double y = frame.height > GetBounds().height ? GetContentSize().height : GetBounds().height;
    m_ImgView->SetCenter(Point{x * 0.5, y * 0.5});
}

void ImgScrollView::TouchesEnded(const TouchSet&, const TouchEvent&)
{
    // The delegate is held weakly, so a touch after it has gone does nothing.
    if (std::shared_ptr<ImgScrollViewDelegate> delegate = m_Delegate.lock())
        delegate->tapImageViewTappedWithObject(*this);
}
