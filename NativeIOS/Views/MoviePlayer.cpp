/*
 * Shows a movie in a view of its own with a control bar along the bottom edge, and passes playback
 * calls on to a platform player made from the content address. The bar takes its frame from the
 * view's bounds, so changing the frame or the bar lays it out again. Until a content address has
 * produced a player, playback calls reach nothing and the state reads as stopped.
 */
#include "NativeIOS/Views/MoviePlayer.h"

#include "Platform/Services/ViewAnimation.h"

using namespace orvex::ui;

MovieControlBar::MovieControlBar(MoviePlayer&, int style) : m_Style(style)
{
}

void MovieControlBar::setBarHeight(double height)
{
    // The height is kept even without a superview, and setControls() applies it after adding the
    // bar. In a view 200 high, a height of 44 puts the bar at y = 156.
    m_BarHeight = height;
    if (std::shared_ptr<View> movie = GetSuperview())
        SetFrame(Rect{0, movie->GetBounds().height - height, movie->GetBounds().width, height});
}

void MovieControlBar::show()
{
    SetAlpha(1);
    // Pending timers are not cancelled; each carries the number of its own showing. After two
    // quick calls the counter is 2, so the first timer, holding 1, does nothing.
    const uint64_t generation = ++m_ShowGeneration;
    std::weak_ptr<View> weak = weak_from_this();
    RunLoop::Main().PerformAfterDelay(m_FadeDelay, [weak, generation] {
        auto bar = std::static_pointer_cast<MovieControlBar>(weak.lock());
        // A later touch showed the bar again and restarted its delay.
        if (bar == nullptr || bar->m_ShowGeneration != generation)
            return;
        AnimateWithDuration(kFadeSeconds, [bar] { bar->SetAlpha(0); });
    });
}

MoviePlayer::MoviePlayer(const Rect& frame) : m_View(std::make_shared<View>(frame))
{
}

void MoviePlayer::setFrame(const Rect& frame)
{
    m_View->SetFrame(frame);
    // Setting the unchanged height again recomputes the bar's frame from the new bounds.
    if (m_Controls != nullptr)
        m_Controls->setBarHeight(m_Controls->barHeight());
}

void MoviePlayer::setControls(const std::shared_ptr<MovieControlBar>& controls)
{
    if (m_Controls != nullptr)
        m_Controls->RemoveFromSuperview();
    m_Controls = controls;
    if (controls == nullptr)
        return;
    // Added before the layout, because setBarHeight() needs the superview's bounds.
    m_View->AddSubview(controls);
    controls->setBarHeight(controls->barHeight());
}

void MoviePlayer::setContentURL(const std::string& url)
{
    m_URL = url;
    m_Player = orvex::media::MoviePlayerController::Create(url);
}

void MoviePlayer::play()
{
    if (m_Player != nullptr)
        m_Player->Play();
    if (m_Controls != nullptr)
        m_Controls->show();
}

void MoviePlayer::pause()
{
    if (m_Player != nullptr)
        m_Player->Pause();
}

void MoviePlayer::stop()
{
    if (m_Player != nullptr)
        m_Player->Stop();
}

orvex::media::MoviePlaybackState MoviePlayer::playbackState() const
{
    return m_Player != nullptr ? m_Player->GetPlaybackState() : orvex::media::MoviePlaybackState::kStopped;
}

void MoviePlayer::setFullscreen(bool fullscreen)
{
    if (fullscreen == m_Fullscreen)
        return;
    if (fullscreen)
    {
        m_Fullscreen = true;
        std::shared_ptr<Window> window = application::KeyWindow();
        window->AddSubview(m_View);
        setFrame(window->GetBounds());
        return;
    }
    // The delegate is called while isFullscreen() is still true.
    if (m_Delegate != nullptr)
        m_Delegate->moviePlayerWillExitFullscreen(*this);
    m_Fullscreen = false;
}

void MoviePlayer::loadingTimedOut()
{
    if (m_Delegate != nullptr)
        m_Delegate->moviePlayerDidTimeOutLoading(*this);
}
