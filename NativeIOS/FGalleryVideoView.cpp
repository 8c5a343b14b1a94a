#include "NativeIOS/FGalleryVideoView.h"

#include "Platform/Services/Touch.h"
#include "Platform/Services/ViewAnimation.h"

using namespace orvex::ui;

namespace
{
constexpr double kButtonSide = 64;
constexpr double kControlsSeconds = 0.5;
const char kPlayPicture[] = "PlayButton.png";
const char kPausePicture[] = "PauseButton.png";

Rect CentredButton(const Rect& frame)
{
    return Rect{frame.width * 0.5 - kButtonSide / 2, frame.height * 0.5 - kButtonSide / 2, kButtonSide, kButtonSide};
}
}

std::shared_ptr<FGalleryVideoView> FGalleryVideoView::Make(const Rect& frame)
{
    auto view = std::make_shared<FGalleryVideoView>();
    view->SetFrame(frame);
    view->m_IsPlaying = false;
    view->SetBackgroundRGBA(orvex::ui::Color{0, 0, 0, 1});
    auto button = std::make_shared<Button>(Button::kButtonTypeCustom);
    button->SetFrame(CentredButton(frame));
    button->SetBackgroundImage(kPlayPicture, Button::kControlStateNormal);
    std::weak_ptr<FGalleryVideoView> weak = view;
    button->SetTouchUpInsideAction([weak] {
        if (std::shared_ptr<FGalleryVideoView> alive = weak.lock())
            alive->togglePlayback();
    });
    view->m_PlaybackButton = button;
    view->AddSubview(button);
    return view;
}

void FGalleryVideoView::setFrame(const Rect& frame)
{
    SetFrame(frame);
    if (m_PlaybackButton != nullptr)
        m_PlaybackButton->SetFrame(CentredButton(frame));
}

void FGalleryVideoView::togglePlayback()
{
    if (m_IsPlaying)
        pause();
    else
        play();
}

void FGalleryVideoView::play()
{
    if (m_Player != nullptr)
        m_Player->Play();
    m_PlaybackButton->SetBackgroundImage(kPausePicture, Button::kControlStateNormal);
    hideControls(true);
    m_IsPlaying = true;
    if (m_VideoDelegate != nullptr)
        m_VideoDelegate->didTapVideoView(*this);
}

void FGalleryVideoView::pause()
{
    if (m_Player != nullptr)
        m_Player->Pause();
    m_PlaybackButton->SetBackgroundImage(kPlayPicture, Button::kControlStateNormal);
    m_IsPlaying = false;
}

void FGalleryVideoView::toggleControls()
{
    if (m_PlaybackButton->GetAlpha() != 0)
        hideControls(true);
    else
        showControls(true);
}

void FGalleryVideoView::SetControlsAlpha(double alpha, bool animated)
{
    std::weak_ptr<Button> button = m_PlaybackButton;
    auto change = [button, alpha] {
        if (std::shared_ptr<Button> alive = button.lock())
            alive->SetAlpha(alpha);
    };
    if (animated)
        AnimateWithDuration(kControlsSeconds, change);
    else
        change();
}

void FGalleryVideoView::showControls(bool animated)
{
    SetControlsAlpha(1, animated);
}

void FGalleryVideoView::hideControls(bool animated)
{
    SetControlsAlpha(0, animated);
}

void FGalleryVideoView::playerItemDidReachEnd()
{
    if (m_Player != nullptr)
        m_Player->SeekToTime(orvex::media::MediaTime::Zero());
    m_PlaybackButton->SetBackgroundImage(kPlayPicture, Button::kControlStateNormal);
    m_IsPlaying = false;
    showControls(true);
}

void FGalleryVideoView::TouchesEnded(const TouchSet& touches, const TouchEvent&)
{
    // A single tap only: a double tap does nothing.
    if (touches.GetCount() == 0 || touches.GetTouches().front()->GetTapCount() != 1)
        return;
    toggleControls();
    if (m_VideoDelegate != nullptr)
        m_VideoDelegate->didTapVideoView(*this);
}
