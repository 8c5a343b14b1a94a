#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "Classes/Orvex/CMVideoSampling.h"
#include "Platform/Media/MediaPlayback.h"
#include "Platform/Media/MoviePlayer.h"
#include "Platform/Services/UIKit.h"

// Movies for the engine, on the main thread: full screen with the platform's
// movie player over the engine view (the engine paused meanwhile), and a
// player that plays a movie file into a view or frame by frame into a
// texture.

// ---- full screen

// Holds the movie player's view over the root view; touches stop here, and
// one that ends here finishes the movie when cancelOnTouch is set.
class MovieHolderView : public orvex::ui::View
{
public:
    MovieHolderView(const std::shared_ptr<orvex::ui::View>& movieView, bool cancelOnTouch);
    void TouchesBegan(const orvex::ui::TouchSet&, const orvex::ui::TouchEvent&) override {}
    void TouchesMoved(const orvex::ui::TouchSet&, const orvex::ui::TouchEvent&) override {}
    void TouchesEnded(const orvex::ui::TouchSet&, const orvex::ui::TouchEvent&) override;
    void TouchesCancelled(const orvex::ui::TouchSet&, const orvex::ui::TouchEvent&) override {}
    // The root view's bounds again, centred on it.
    void onOrvexUpdateViewLayout();

    std::shared_ptr<orvex::ui::View> movieView;
    bool cancelOnTouch;
};

class MPVideoContext : public std::enable_shared_from_this<MPVideoContext>
{
public:
    // The context of the movie playing now; null when none plays.
    static std::shared_ptr<MPVideoContext> Current();

    ~MPVideoContext();
    // Pauses the engine and starts the movie on the next run-loop turn.
    void initAndPlay(const std::string& url, const std::string& bgColor, int64_t control, int64_t scaling,
                     bool cancelOnTouch);
    void actuallyStartTheMovie(const std::string& url);
    void moviePlayBackDidFinish();
    void audioRouteChanged();
    // Removes the movie, clears the current context and resumes a paused engine.
    void finish();

    std::shared_ptr<orvex::media::MoviePlayerController> moviePlayer;
    std::shared_ptr<MovieHolderView> movieHolderView;
    int64_t controlMode = 0;
    int64_t scalingMode = 0;
    std::string bgColor;
    bool cancelOnTouch = false;
};

// Plays a movie full screen; the context becomes the current one (a movie
// still playing is finished first).
void OrvexPlayFullscreenMovie(const std::string& url, const std::string& bgColor, int64_t control, int64_t scaling,
                              bool cancelOnTouch);
// Finishes the current full-screen movie, when there is one.
void OrvexFinishFullscreenMovie();

// ---- playing into a view or a texture

class VideoPlayerDelegate
{
public:
    virtual ~VideoPlayerDelegate() = default;
    virtual void onPlayerReady() = 0;
    virtual void onPlayerDidFinishPlayingVideo() = 0;
};

// A view whose layer shows a player.
class VideoPlayerView : public orvex::ui::View
{
public:
    const orvex::media::PlayerRef& player() const { return m_Player; }
    void setPlayer(const orvex::media::PlayerRef& player) { m_Player = player; }

private:
    orvex::media::PlayerRef m_Player;
};

class VideoPlayer
{
public:
    struct VideoSize
    {
        double width = 0;
        double height = 0;
    };

    // Only file URLs play into a texture.
    static bool CanPlayToTexture(const std::string& url);

    VideoPlayer();
    ~VideoPlayer();

    // Starts loading; false when no asset can be made for the URL.
    bool loadVideo(const std::string& url);
    bool playToView(VideoPlayerView* view);
    bool playToTexture();
    bool isPlaying() const;
    void pause();
    void resume();
    void rewind();
    void seekTo(float seconds);
    void seekToTimestamp(const orvex::media::MediaTime& time);
    // The texture of the frame due at the player's time (0 without reader).
    intptr_t curFrameTexture();
    bool setAudioVolume(float volume);
    void unloadPlayer();
    bool readyToPlay() const { return _playerReady; }
    VideoSize videoSize() const { return _videoSize; }
    orvex::media::MediaTime duration() const { return _duration; }
    double durationSeconds() const;

    void reportError(const orvex::media::MediaErrorRef& error, const char* category);
    void reportErrorWithString(const char* error, const char* category);

    VideoPlayerDelegate* delegate = nullptr;

private:
    void prepareAsset(const orvex::media::URLAssetRef& asset);
    void observeItemStatus(orvex::media::PlayerItem& item);
    void observeCurrentItem(orvex::media::Player& player);
    void checkReady();
    bool play(VideoPlayerView* view);
    void prepareReader();
    void stopObserving();

    orvex::media::PlayerItemRef _playerItem;
    orvex::media::PlayerRef _player;
    orvex::media::AssetReaderRef _reader;
    std::shared_ptr<orvex::media::AssetReaderTrackOutput> _videoOut;
    orvex::media::SampleBufferRef _cmSampleBuffer;
    CMVideoSampling _videoSampling;
    orvex::media::MediaTime _duration, _curTime, _curFrameTimestamp, _lastFrameTimestamp;
    VideoSize _videoSize;
    bool _playerReady = false;
    bool _assetReady = false;
    bool _itemReady = false;

    orvex::media::URLAssetRef _loadingAsset;
    // Work queued by the asset's loader finds the player gone once this is.
    std::shared_ptr<int> _lifetime;
};

// Whether the audio route changed since a texture player last resumed for it.
bool OrvexVideoAudioRouteChanged();
