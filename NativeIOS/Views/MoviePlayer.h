#pragma once
#include <memory>
#include <string>

#include "Platform/Media/MoviePlayer.h"
#include "Platform/Services/UIKit.h"

// The details page's product movie: a player with a view of its own that
// shows the movie in a frame of the page or full screen in the key window,
// a bar of playback controls, and a delegate told when the player is about
// to leave full screen and when loading the movie timed out. Playback goes
// to the platform's movie player of the content address. Main thread only.
class MoviePlayer;

// The bar of playback controls over the movie: its style, colour, height,
// whether its time counts down the remaining time, and the idle delay after
// which it fades out (shown again by a touch).
class MovieControlBar : public orvex::ui::View
{
public:
    static constexpr double kFadeSeconds = 0.3;

    MovieControlBar(MoviePlayer& player, int style);

    int style() const { return m_Style; }
    const orvex::ui::Color& barColor() const { return m_BarColor; }
    void setBarColor(const orvex::ui::Color& color) { m_BarColor = color; }
    bool timeRemainingDecrements() const { return m_TimeRemaining; }
    void setTimeRemainingDecrements(bool remaining) { m_TimeRemaining = remaining; }
    double fadeDelay() const { return m_FadeDelay; }
    void setFadeDelay(double seconds) { m_FadeDelay = seconds; }
    double barHeight() const { return m_BarHeight; }
    void setBarHeight(double height);

    // Shows the bar and fades it out after the delay without a touch.
    void show();

private:
    int m_Style;
    orvex::ui::Color m_BarColor;
    bool m_TimeRemaining = false;
    double m_FadeDelay = 3;
    double m_BarHeight = 44;
    uint64_t m_ShowGeneration = 0;
};

class MoviePlayerDelegate
{
public:
    virtual ~MoviePlayerDelegate() = default;
    virtual void moviePlayerWillExitFullscreen(MoviePlayer&) {}
    virtual void moviePlayerDidTimeOutLoading(MoviePlayer&) {}
};

class MoviePlayer
{
public:
    explicit MoviePlayer(const orvex::ui::Rect& frame);

    const std::shared_ptr<orvex::ui::View>& view() const { return m_View; }
    orvex::ui::Rect frame() const { return m_View->GetFrame(); }
    // The bar of controls stays along the bottom.
    void setFrame(const orvex::ui::Rect& frame);
    MoviePlayerDelegate* delegate() const { return m_Delegate; }
    void setDelegate(MoviePlayerDelegate* delegate) { m_Delegate = delegate; }
    const std::shared_ptr<MovieControlBar>& controls() const { return m_Controls; }
    void setControls(const std::shared_ptr<MovieControlBar>& controls);

    // The file address of the movie; playback needs one.
    const std::string& contentURL() const { return m_URL; }
    void setContentURL(const std::string& url);
    void play();
    void pause();
    void stop();
    orvex::media::MoviePlaybackState playbackState() const;

    // Full screen moves the view into the key window; leaving it tells the
    // delegate first (the view then stays wherever the delegate put it).
    bool isFullscreen() const { return m_Fullscreen; }
    void setFullscreen(bool fullscreen);
    // The platform gave up loading the movie (tests).
    void loadingTimedOut();

private:
    std::shared_ptr<orvex::ui::View> m_View;
    std::shared_ptr<MovieControlBar> m_Controls;
    std::shared_ptr<orvex::media::MoviePlayerController> m_Player;
    std::string m_URL;
    MoviePlayerDelegate* m_Delegate = nullptr;  // not retained
    bool m_Fullscreen = false;
};
