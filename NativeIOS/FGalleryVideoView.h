#pragma once
#include <memory>

#include "Platform/Media/MediaPlayback.h"
#include "Platform/Services/UIKit.h"

// The photo dialog's movie preview: a view whose layer shows a movie
// player, with a centred 64 x 64 play/pause button. Play starts the player
// and hides the button; pause stops it and shows the play picture; the end
// of the movie rewinds it and shows the button again; a single tap on the
// view shows or hides the button and tells the delegate.
class FGalleryVideoView;
class FGalleryVideoViewDelegate
{
public:
    virtual ~FGalleryVideoViewDelegate() = default;
    virtual void didTapVideoView(FGalleryVideoView& view) = 0;
};

class FGalleryVideoView : public orvex::ui::View
{
public:
    static std::shared_ptr<FGalleryVideoView> Make(const orvex::ui::Rect& frame);

    LayerKind GetLayerKind() const override { return LayerKind::kVideoPlayer; }
    const std::shared_ptr<orvex::media::Player>& player() const { return m_Player; }
    void setPlayer(std::shared_ptr<orvex::media::Player> player) { m_Player = std::move(player); }
    // Sets the frame and centres the button on it again.
    void setFrame(const orvex::ui::Rect& frame);
    bool isPlaying() const { return m_IsPlaying; }
    FGalleryVideoViewDelegate* videoDelegate() const { return m_VideoDelegate; }
    void setVideoDelegate(FGalleryVideoViewDelegate* delegate) { m_VideoDelegate = delegate; }
    const std::shared_ptr<orvex::ui::Button>& playbackButton() const { return m_PlaybackButton; }
    void setPlaybackButton(std::shared_ptr<orvex::ui::Button> button) { m_PlaybackButton = std::move(button); }

    void togglePlayback();
    void play();
    void pause();
    void toggleControls();
    void showControls(bool animated);
    void hideControls(bool animated);
    // The player's end-of-item notification (its user registers the view).
    void playerItemDidReachEnd();

    void TouchesEnded(const orvex::ui::TouchSet& touches, const orvex::ui::TouchEvent& event) override;
    // The player's frame at its current time (decoded once per time), null
    // without a player, an item or a readable movie.
    std::shared_ptr<const orvex::ui::Image> GetLayerContents() const override;

    FGalleryVideoView() = default;

private:
    void SetControlsAlpha(double alpha, bool animated);

    std::shared_ptr<orvex::media::Player> m_Player;
    bool m_IsPlaying = false;
    FGalleryVideoViewDelegate* m_VideoDelegate = nullptr;  // not retained
    std::shared_ptr<orvex::ui::Button> m_PlaybackButton;
    mutable std::string m_FrameURL;
    mutable double m_FrameTime = -1;
    mutable std::shared_ptr<const orvex::ui::Image> m_Frame;
};
