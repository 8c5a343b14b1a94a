#pragma once
#include <cstdint>
#include <memory>
#include <string>

namespace orvex::ui
{
class View;
}

// The full-screen movie player and the shared audio session. The player
// keeps its state and posts its notifications through the default
// notification centre with itself as the object; what it shows is not drawn
// here, and tests end playback with FinishPlayback. Main thread only.
namespace orvex::media
{
extern const char* const kMoviePlayerPlaybackDidFinishNotification;
extern const char* const kMoviePlayerDidExitFullscreenNotification;
// Posted by the audio session (tests post it) with the session as object.
extern const char* const kAudioSessionRouteChangeNotification;

enum class MoviePlaybackState
{
    kStopped = 0,
    kPlaying = 1,
    kPaused = 2,
};

enum class MovieControlStyle : int64_t
{
    kNone = 0,
    kEmbedded = 1,
    kFullscreen = 2,
    kDefault = kEmbedded,
};

enum class MovieScalingMode : int64_t
{
    kNone = 0,
    kAspectFit = 1,
    kAspectFill = 2,
    kFill = 3,
};

class MoviePlayerController
{
public:
    // Null for an empty URL.
    static std::shared_ptr<MoviePlayerController> Create(const std::string& url);
    explicit MoviePlayerController(const std::string& url);
    ~MoviePlayerController();

    const std::string& GetContentURL() const { return m_URL; }
    const std::shared_ptr<orvex::ui::View>& GetView() const { return m_View; }
    const std::shared_ptr<orvex::ui::View>& GetBackgroundView() const { return m_BackgroundView; }

    void PrepareToPlay() { m_Prepared = true; }
    bool IsPreparedToPlay() const { return m_Prepared; }
    void Play();
    void Pause();
    void Stop();
    MoviePlaybackState GetPlaybackState() const { return m_State; }

    MovieControlStyle GetControlStyle() const { return m_ControlStyle; }
    void SetControlStyle(MovieControlStyle style) { m_ControlStyle = style; }
    MovieScalingMode GetScalingMode() const { return m_ScalingMode; }
    void SetScalingMode(MovieScalingMode mode) { m_ScalingMode = mode; }

    // The movie ended (or the user left full screen): the player stops and
    // posts the matching notification.
    void FinishPlayback();
    void ExitFullscreen();

private:
    std::string m_URL;
    std::shared_ptr<orvex::ui::View> m_View;
    std::shared_ptr<orvex::ui::View> m_BackgroundView;
    MoviePlaybackState m_State = MoviePlaybackState::kStopped;
    MovieControlStyle m_ControlStyle = MovieControlStyle::kDefault;
    MovieScalingMode m_ScalingMode = MovieScalingMode::kAspectFit;
    bool m_Prepared = false;
};

// The application's audio session.
class AudioSession
{
public:
    static AudioSession& Shared();
    bool SetActive(bool active)
    {
        m_Active = active;
        return true;
    }
    bool IsActive() const { return m_Active; }
    // Posts the route-change notification (tests: headphones plugged).
    void PostRouteChange();

    // The category ("AVAudioSessionCategoryAmbient" until set).
    static constexpr const char* kCategoryPlayAndRecord = "AVAudioSessionCategoryPlayAndRecord";
    const std::string& GetCategory() const { return m_Category; }
    bool SetCategory(const std::string& category)
    {
        m_Category = category;
        return true;
    }
    // The audio-route override (the property 'ovrd'): 0 none, 'spkr' the
    // built-in speaker.
    static constexpr uint32_t kRouteOverrideNone = 0;
    static constexpr uint32_t kRouteOverrideSpeaker = 0x73706B72;  // 'spkr'
    uint32_t GetRouteOverride() const { return m_RouteOverride; }
    void SetRouteOverride(uint32_t route) { m_RouteOverride = route; }
    // Back to the start (tests).
    void ResetForTests() { *this = AudioSession(); }

private:
    bool m_Active = false;
    std::string m_Category = "AVAudioSessionCategoryAmbient";
    uint32_t m_RouteOverride = kRouteOverrideNone;
};
}
