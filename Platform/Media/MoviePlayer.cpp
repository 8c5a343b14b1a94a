/*
 * Tracks the playback state of a movie and announces when it ends or leaves full screen; no
 * decoding happens here. Play also marks the player prepared, and Pause acts only on a playing
 * movie, so a stopped one stays stopped. Stop changes the state silently, whereas FinishPlayback
 * makes the same change and tells observers.
 */
#include "Platform/Media/MoviePlayer.h"

#include "Platform/Services/FoundationValue.h"
#include "Platform/Services/UIKit.h"

namespace orvex::media
{
const char* const kMoviePlayerPlaybackDidFinishNotification = "MPMoviePlayerPlaybackDidFinishNotification";
const char* const kMoviePlayerDidExitFullscreenNotification = "MPMoviePlayerDidExitFullscreenNotification";
const char* const kAudioSessionRouteChangeNotification = "AVAudioSessionRouteChangeNotification";

std::shared_ptr<MoviePlayerController> MoviePlayerController::Create(const std::string& url)
{
    if (url.empty())
        return nullptr;
    return std::make_shared<MoviePlayerController>(url);
}

MoviePlayerController::MoviePlayerController(const std::string& url)
    : m_URL(url), m_View(std::make_shared<orvex::ui::View>()), m_BackgroundView(std::make_shared<orvex::ui::View>())
{
    m_View->AddSubview(m_BackgroundView);
}

MoviePlayerController::~MoviePlayerController() = default;

void MoviePlayerController::Play()
{
    m_Prepared = true;
    m_State = MoviePlaybackState::kPlaying;
}

void MoviePlayerController::Pause()
{
    if (m_State == MoviePlaybackState::kPlaying)
        m_State = MoviePlaybackState::kPaused;
}

void MoviePlayerController::Stop()
{
    m_State = MoviePlaybackState::kStopped;
}

void MoviePlayerController::FinishPlayback()
{
    // Set before the post, so an observer that asks for the state finds the player already
    // stopped.
    m_State = MoviePlaybackState::kStopped;
    orvex::foundation::NotificationCenter::Default().Post(kMoviePlayerPlaybackDidFinishNotification, this);
}

void MoviePlayerController::ExitFullscreen()
{
    orvex::foundation::NotificationCenter::Default().Post(kMoviePlayerDidExitFullscreenNotification, this);
}

AudioSession& AudioSession::Shared()
{
    // Made on the first call; the language runs this initialisation once even when threads race to
    // it.
    static AudioSession session;
    return session;
}

void AudioSession::PostRouteChange()
{
    orvex::foundation::NotificationCenter::Default().Post(kAudioSessionRouteChangeNotification, this);
}
}
