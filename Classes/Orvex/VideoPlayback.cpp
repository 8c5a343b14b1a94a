/*
 * Plays movies in two ways. The first covers the root view: one context at a time sits in
 * g_CurrentMovieContext, pauses the engine, starts its player on a later turn of the main queue,
 * and ends through finish, whoever asks for it. The second is VideoPlayer, which loads an asset
 * asynchronously, reports readiness once both the item and the asset are in place, and then plays
 * into a view or feeds frames to a texture through curFrameTexture. Both capture plain this
 * pointers in their observers, so those are removed before the object goes away.
 */
#include "Classes/Orvex/VideoPlayback.h"

#include <cstdio>

#include "Classes/OrvexAppController.h"
#include "Classes/OrvexInterface.h"
#include "Platform/Net/URLConnection.h"
#include "Platform/Services/FoundationValue.h"

using namespace orvex::media;
using orvex::foundation::Notification;
using orvex::foundation::NotificationCenter;

namespace
{
std::shared_ptr<MPVideoContext> g_CurrentMovieContext;
// Shared by all VideoPlayer objects: set on a route change, cleared by a curFrameTexture call that
// resumes its player.
bool g_AudioRouteChanged = false;

// The application's root view; the key window while there is no controller.
std::shared_ptr<orvex::ui::View> MovieRootView()
{
    if (OrvexAppController* controller = GetAppController())
        if (controller->GetRootView())
            return controller->GetRootView();
    return orvex::ui::application::KeyWindow();
}
}

// ---- full screen

MovieHolderView::MovieHolderView(const std::shared_ptr<orvex::ui::View>& view, bool cancel)
    : movieView(view), cancelOnTouch(cancel)
{
    const orvex::ui::Rect bounds = MovieRootView()->GetBounds();
    SetFrame(bounds);
    movieView->SetFrame(bounds);
    SetBackgroundColor(orvex::ui::Color::Named("clear"));
}

void MovieHolderView::TouchesEnded(const orvex::ui::TouchSet&, const orvex::ui::TouchEvent&)
{
    if (cancelOnTouch)
        if (std::shared_ptr<MPVideoContext> current = MPVideoContext::Current())
            current->finish();
}

void MovieHolderView::onOrvexUpdateViewLayout()
{
    const std::shared_ptr<orvex::ui::View> root = MovieRootView();
    SetFrame(root->GetBounds());
    SetCenter(root->GetCenter());
}

std::shared_ptr<MPVideoContext> MPVideoContext::Current()
{
    return g_CurrentMovieContext;
}

MPVideoContext::~MPVideoContext()
{
    // After finish both members are null, so a destructor that follows it does nothing more.
    if (moviePlayer || movieHolderView)
        finish();
}

void MPVideoContext::initAndPlay(const std::string& url, const std::string& color, int64_t control, int64_t scaling,
                                 bool cancel)
{
    OrvexSetPause(true);
    // Clears out what an earlier start on this context left, so that its observers and views are
    // not doubled.
    NotificationCenter::Default().RemoveObserver(this);
    if (movieHolderView)
        movieHolderView->RemoveFromSuperview();
    moviePlayer.reset();
    movieHolderView.reset();
    controlMode = control;
    scalingMode = scaling;
    bgColor = color;
    cancelOnTouch = cancel;
    // If the context is finished and released before the queued call runs, the lock fails and no
    // movie starts.
    std::weak_ptr<MPVideoContext> weak = weak_from_this();
    orvex::net::DispatchAsyncMain([weak, url] {
        if (std::shared_ptr<MPVideoContext> context = weak.lock())
            context->actuallyStartTheMovie(url);
    });
}

void MPVideoContext::actuallyStartTheMovie(const std::string& url)
{
    moviePlayer = MoviePlayerController::Create(url);
    if (!moviePlayer)
        return;
    moviePlayer->GetBackgroundView()->SetBackgroundColor(orvex::ui::Color::Named(bgColor));
    moviePlayer->PrepareToPlay();
    moviePlayer->SetControlStyle(static_cast<MovieControlStyle>(controlMode));
    moviePlayer->SetScalingMode(static_cast<MovieScalingMode>(scalingMode));

    NotificationCenter& center = NotificationCenter::Default();
    // Other players may send the same notifications, so the handler compares the sender with this
    // address; the pointer is never followed.
    const void* player = moviePlayer.get();
    auto finishOnOwnPlayer = [this, player](const Notification& notification) {
        if (notification.object == player)
            moviePlayBackDidFinish();
    };
    center.AddObserver(this, kMoviePlayerPlaybackDidFinishNotification, finishOnOwnPlayer);
    center.AddObserver(this, kMoviePlayerDidExitFullscreenNotification, finishOnOwnPlayer);
    center.AddObserver(this, kAudioSessionRouteChangeNotification, [this](const Notification&) { audioRouteChanged(); });

    movieHolderView = std::make_shared<MovieHolderView>(moviePlayer->GetView(), cancelOnTouch);
    // Added once the holder is owned: a view adopts its subviews through its
    // own shared pointer, which a constructor does not have yet (the movie's
    // touches would then reach no holder).
    movieHolderView->AddSubview(moviePlayer->GetView());
    MovieRootView()->AddSubview(movieHolderView);
    moviePlayer->Play();
}

void MPVideoContext::moviePlayBackDidFinish()
{
    finish();
}

void MPVideoContext::audioRouteChanged()
{
    // A route change such as unplugging headphones can pause the movie; this starts it again.
    if (moviePlayer)
        moviePlayer->Play();
}

void MPVideoContext::finish()
{
    // Finishing may drop the last reference to this context.
    std::shared_ptr<MPVideoContext> keep = g_CurrentMovieContext.get() == this ? g_CurrentMovieContext : nullptr;
    // Observers go first: stopping the player below could otherwise send its finished notification
    // back into this method.
    NotificationCenter::Default().RemoveObserver(this);
    if (movieHolderView)
        movieHolderView->RemoveFromSuperview();
    if (moviePlayer)
    {
        moviePlayer->Pause();
        moviePlayer->Stop();
    }
    moviePlayer.reset();
    movieHolderView.reset();
    // Cleared before the engine resumes, so code running then finds no current movie. A context
    // already replaced leaves the global alone.
    if (g_CurrentMovieContext.get() == this)
        g_CurrentMovieContext.reset();
    if (OrvexIsPaused())
        OrvexSetPause(false);
}

void OrvexPlayFullscreenMovie(const std::string& url, const std::string& bgColor, int64_t control, int64_t scaling,
                              bool cancelOnTouch)
{
    if (g_CurrentMovieContext)
        g_CurrentMovieContext->finish();
    // Owned before initAndPlay runs, because weak_from_this yields an empty pointer without an
    // owner.
    g_CurrentMovieContext = std::make_shared<MPVideoContext>();
    g_CurrentMovieContext->initAndPlay(url, bgColor, control, scaling, cancelOnTouch);
}

void OrvexFinishFullscreenMovie()
{
    if (std::shared_ptr<MPVideoContext> current = g_CurrentMovieContext)
        current->finish();
}

// ---- playing into a view or a texture

bool OrvexVideoAudioRouteChanged()
{
    return g_AudioRouteChanged;
}

bool VideoPlayer::CanPlayToTexture(const std::string& url)
{
    return IsFileURL(url);
}

// _lifetime carries no data; weak references to it expire with the player, which tells a late
// loading callback that the object is gone.
VideoPlayer::VideoPlayer()
    : _duration(MediaTime::Zero()), _curTime(MediaTime::Zero()), _curFrameTimestamp(MediaTime::Zero()),
      _lastFrameTimestamp(MediaTime::Zero()), _lifetime(std::make_shared<int>(0))
{
}

VideoPlayer::~VideoPlayer()
{
    unloadPlayer();
}

void VideoPlayer::reportError(const MediaErrorRef& error, const char* category)
{
    std::printf("[%s]Error: %s\n", category, error ? error->localizedDescription.c_str() : "");
    std::printf("%s\n", error ? error->localizedFailureReason.c_str() : "");
}

void VideoPlayer::reportErrorWithString(const char* error, const char* category)
{
    std::printf("[%s]Error: %s\n", category, error);
}

bool VideoPlayer::loadVideo(const std::string& url)
{
    URLAssetRef asset = URLAsset::Create(url);
    if (!asset)
        return false;
    // The newest load wins: a callback for an asset no longer stored here is ignored.
    _loadingAsset = asset;
    std::weak_ptr<int> alive = _lifetime;
    URLAsset* loading = asset.get();
    asset->LoadValuesAsynchronously({"tracks", "playable"}, [this, alive, loading] {
        // Hops to the main queue before touching the player. The expiry test has to come first,
        // since _loadingAsset may be read only while the player exists.
        orvex::net::DispatchAsyncMain([this, alive, loading] {
            if (alive.expired() || _loadingAsset.get() != loading)
                return;
            prepareAsset(_loadingAsset);
        });
    });
    // True means only that loading began; later failures are printed, and success reaches the
    // delegate as onPlayerReady.
    return true;
}

void VideoPlayer::prepareAsset(const URLAssetRef& asset)
{
    for (const char* key : {"tracks", "playable"})
    {
        MediaErrorRef error;
        if (asset->StatusOfValueForKey(key, &error) == KeyValueStatus::kFailed)
        {
            reportError(error, "prepareAsset");
            return;
        }
    }
    if (!asset->IsPlayable())
    {
        reportErrorWithString("Item cannot be played", "prepareAsset");
        return;
    }

    if (_playerItem)
    {
        _playerItem->RemoveStatusObserver(this);
        // Drops both notification observers of this object; they are added again below for the new
        // item.
        NotificationCenter::Default().RemoveObserver(this);
    }
    _playerItem = PlayerItem::Create(asset);
    _playerItem->ObserveStatus(this, [this](PlayerItem& item) { observeItemStatus(item); });
    const void* item = _playerItem.get();
    NotificationCenter::Default().AddObserver(this, kPlayerItemDidPlayToEndTimeNotification,
                                              [this, item](const Notification& notification) {
                                                  if (notification.object == item && delegate != nullptr)
                                                      delegate->onPlayerDidFinishPlayingVideo();
                                              });
    NotificationCenter::Default().AddObserver(this, kAudioSessionRouteChangeNotification,
                                              [](const Notification&) { g_AudioRouteChanged = true; });

    if (!_player)
    {
        _player = Player::Create(_playerItem);
        _player->ObserveCurrentItem(this, [this](Player& player) { observeCurrentItem(player); });
        _player->SetAllowsExternalPlayback(false);
        AudioSession::Shared().SetActive(true);
    }
    if (_player->GetCurrentItem() != _playerItem)
        _player->ReplaceCurrentItem(_playerItem);
    else
        _player->SeekToTime(MediaTime::Zero());
}

void VideoPlayer::observeCurrentItem(Player& player)
{
    if (player.GetCurrentItem())
    {
        _itemReady = true;
        checkReady();
    }
}

void VideoPlayer::observeItemStatus(PlayerItem& item)
{
    if (item.GetStatus() == PlayerItemStatus::kReadyToPlay)
    {
        const std::vector<AssetTrack> video = item.GetAsset()->GetTracksWithMediaType(kMediaTypeVideo);
        // Only the first video track gives the size; an asset without one leaves it unchanged.
        if (!video.empty())
            _videoSize = {video[0].naturalWidth, video[0].naturalHeight};
        _duration = item.GetDuration();
        _assetReady = true;
        checkReady();
    }
    else if (item.GetStatus() == PlayerItemStatus::kFailed)
        reportError(item.GetError(), "prepareAsset");
}

void VideoPlayer::checkReady()
{
    // The item and status callbacks may come in either order, so both call here and the second one
    // reports. _playerReady keeps it to one report until unloadPlayer clears the flags.
    if (_itemReady && _assetReady && !_playerReady)
    {
        _playerReady = true;
        if (delegate != nullptr)
            delegate->onPlayerReady();
    }
}

bool VideoPlayer::play(VideoPlayerView* view)
{
    if (!_playerReady)
        return false;
    // A view shows the player directly; without one, frames are decoded by a reader for
    // curFrameTexture.
    if (view != nullptr)
        view->setPlayer(_player);
    else
        prepareReader();
    _curFrameTimestamp = _lastFrameTimestamp = MediaTime::Zero();
    _player->Play();
    return true;
}

bool VideoPlayer::playToView(VideoPlayerView* view)
{
    return play(view);
}

bool VideoPlayer::playToTexture()
{
    return play(nullptr);
}

void VideoPlayer::prepareReader()
{
    if (!_playerReady)
        return;
    // A reader runs through its range once, so each texture playback builds a new one and cancels
    // the old.
    if (_reader)
        _reader->CancelReading();
    _videoOut.reset();
    _reader.reset();

    const URLAssetRef& asset = _playerItem->GetAsset();
    // Asset readers work on local files only, so a streamed URL plays without a texture.
    if (!IsFileURL(asset->GetURL()))
    {
        reportErrorWithString("non-file url. no video to texture.", "prepareReader");
        return;
    }
    MediaErrorRef error;
    _reader = AssetReader::Create(asset, &error);
    if (!_reader)
    {
        reportError(error, "prepareReader");
        return;
    }
    _reader->SetTimeRange(MediaTime::Zero(), _duration);
    const std::vector<AssetTrack> video = asset->GetTracksWithMediaType(kMediaTypeVideo);
    if (!video.empty())
        _videoOut = AssetReaderTrackOutput::Create(video[0], kPixelFormat32BGRA);
    // Without copying, the buffers may be shared with the reader and are to be treated as
    // read-only.
    if (_videoOut)
        _videoOut->SetAlwaysCopiesSampleData(false);
    if (!_reader->CanAddOutput(_videoOut))
    {
        reportErrorWithString("canAddOutput returned false", "prepareReader");
        _videoOut.reset();
        _reader.reset();
        return;
    }
    _reader->AddOutput(_videoOut);
    if (!_reader->StartReading())
    {
        reportError(_reader->GetError(), "prepareReader");
        return;
    }
    ReleaseVideoSampling(&_videoSampling);
    InitVideoSampling(&_videoSampling);
}

intptr_t VideoPlayer::curFrameTexture()
{
    if (!_reader)
        return 0;
    intptr_t texture = LastSampledVideoTexture(&_videoSampling);
    const MediaTime now = _player ? _player->GetCurrentTime() : MediaTime::Zero();
    // One resume per route change: a player paused afterwards stays paused.
    if (g_AudioRouteChanged && _player && _player->GetRate() == 0.0f)
    {
        _player->SetRate(1.0f);
        g_AudioRouteChanged = false;
    }
    // Nothing new is decoded while the clock stands still or the reader is no longer reading; the
    // last texture is repeated.
    if (CompareMediaTime(now, _curTime) == 0 || _reader->GetStatus() != AssetReaderStatus::kReading)
        return texture;

    _curTime = now;
    // Decodes until a frame lies past the player's time and drops those before it. With frames
    // 0.04 s apart and the clock at 0.10, it reads 0, 0.04, 0.08 and 0.12 and shows 0.12; a call
    // at 0.11 then reads nothing.
    while (_reader->GetStatus() == AssetReaderStatus::kReading && CompareMediaTime(_curFrameTimestamp, _curTime) <= 0)
    {
        // The old sample is released before the next is copied, so this object holds one decoded
        // frame at most.
        _cmSampleBuffer.reset();
        _cmSampleBuffer = _videoOut->CopyNextSampleBuffer();
        if (!_cmSampleBuffer)
        {
            // No further sample: the sampling state is released and 0 tells the caller there is no
            // picture.
            ReleaseVideoSampling(&_videoSampling);
            return 0;
        }
        _curFrameTimestamp = _cmSampleBuffer->presentationTime;
    }
    if (CompareMediaTime(_lastFrameTimestamp, _curFrameTimestamp) < 0)
    {
        _lastFrameTimestamp = _curFrameTimestamp;
        size_t width = 0, height = 0;
        texture = SampleVideoBuffer(&_videoSampling, _cmSampleBuffer, &width, &height);
        _videoSize = {static_cast<double>(width), static_cast<double>(height)};
    }
    return texture;
}

bool VideoPlayer::setAudioVolume(float volume)
{
    if (!_playerReady)
        return false;
    std::vector<AudioMixInputParameters> mix;
    for (const AssetTrack& track : _playerItem->GetAsset()->GetTracksWithMediaType(kMediaTypeAudio))
        mix.push_back({track.trackID, volume, MediaTime::Zero()});
    _playerItem->SetAudioMix(mix);
    return true;
}

bool VideoPlayer::isPlaying() const
{
    return _player && _player->GetRate() != 0.0f;
}

void VideoPlayer::pause()
{
    if (isPlaying())
        _player->Pause();
}

void VideoPlayer::resume()
{
    if (_player && !isPlaying())
        _player->Play();
}

void VideoPlayer::rewind()
{
    seekToTimestamp(MediaTime::Zero());
}

void VideoPlayer::seekTo(float seconds)
{
    // Whole seconds only, the fraction is cut off: 2.7 seeks to 2.
    seekToTimestamp(MediaTime::Make(static_cast<int64_t>(seconds), 1));
}

void VideoPlayer::seekToTimestamp(const MediaTime& time)
{
    if (_player)
        _player->SeekToTime(time);
    // Only the player and the timestamps move, not the reader. After a seek from 3 to 10 seconds
    // curFrameTexture drops the samples in between until one lies past the player's time.
    _curFrameTimestamp = _lastFrameTimestamp = time;
}

double VideoPlayer::durationSeconds() const
{
    return _duration.IsValid() ? _duration.Seconds() : 0.0;
}

void VideoPlayer::stopObserving()
{
    // Needs the item and the player still in place, so unloadPlayer calls it before releasing
    // them.
    if (_playerItem)
        _playerItem->RemoveStatusObserver(this);
    if (_player)
        _player->RemoveCurrentItemObserver(this);
    NotificationCenter::Default().RemoveObserver(this);
}

void VideoPlayer::unloadPlayer()
{
    // The decoded frame and its textures go first, then the reader is cancelled before its output
    // is released.
    _cmSampleBuffer.reset();
    ReleaseVideoSampling(&_videoSampling);
    if (_reader)
        _reader->CancelReading();
    _videoOut.reset();
    _reader.reset();
    stopObserving();
    if (_player)
        _player->Pause();
    _player.reset();
    _playerItem.reset();
    // Makes a loading callback still under way fail its comparison in loadVideo.
    _loadingAsset.reset();
    _videoSize = VideoSize();
    _duration = _curTime = _curFrameTimestamp = _lastFrameTimestamp = MediaTime::Zero();
    // Lets the next load report onPlayerReady again.
    _playerReady = _assetReady = _itemReady = false;
}
