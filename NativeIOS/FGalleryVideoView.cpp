/*
 * Plays a movie in a view with one centred button and produces the layer's picture from the
 * player's current time. A tap on the button goes through togglePlayback to play or pause, while a
 * single tap on the view itself only changes the button's opacity. m_IsPlaying chooses between the
 * two and is set by these methods, not read back from the player. The player is optional
 * throughout, but the playback methods need the button that Make creates.
 */
#include "NativeIOS/FGalleryVideoView.h"

#include <algorithm>

#include "Platform/Media/MediaAsset.h"
#include "Platform/Services/Image.h"
#include "Platform/Services/Touch.h"
#include "Platform/Services/ViewAnimation.h"

using namespace orvex::ui;

namespace
{
constexpr double kButtonSide = 64;
constexpr double kControlsSeconds = 0.5;
const char kPlayPicture[] = "PlayButton.png";
const char kPausePicture[] = "PauseButton.png";

// The origin of the frame is left out because the button is placed in the view's own coordinates.
// A 320 x 200 view puts it at 160 - 32 = 128 across and 100 - 32 = 68 down.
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
    view->SetBackgroundColor(orvex::ui::Color{0, 0, 0, 1});
    auto button = std::make_shared<Button>(Button::kButtonTypeCustom);
    button->SetFrame(CentredButton(frame));
    button->SetBackgroundImage(kPlayPicture, Button::kControlStateNormal);
    // The view owns the button and the button owns this action, so a strong pointer here would
    // form a cycle that keeps both alive.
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

// The picture, the opacity and the flag change even when no player is set. The delegate is called
// last, so it already finds isPlaying true; pause makes no such call.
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
    // The button's alpha is the only record of whether the controls are shown, and any value but
    // zero counts as shown.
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

// Rewinding lets the next play start from the beginning. The button must be shown again here
// because play hid it.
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

// Finds the frame for the player's current time by reading the movie's file a second time through
// an asset reader, apart from the player. The result is cached by address and time, so repeated
// drawing of a paused movie costs one decode.
std::shared_ptr<const Image> FGalleryVideoView::GetLayerContents() const
{
    using namespace orvex::media;
    if (m_Player == nullptr || m_Player->GetCurrentItem() == nullptr || m_Player->GetCurrentItem()->GetAsset() == nullptr)
        return nullptr;
    const URLAssetRef& asset = m_Player->GetCurrentItem()->GetAsset();
    const double time = m_Player->GetCurrentTime().Seconds();
    if (asset->GetURL() == m_FrameURL && time == m_FrameTime)
        return m_Frame;
    // The key is stored and the old frame dropped before decoding starts. Any early return below
    // therefore leaves null cached for this address and time, and the decode is not tried again
    // until one of them changes.
    m_FrameURL = asset->GetURL();
    m_FrameTime = time;
    m_Frame = nullptr;
    asset->LoadValues();
    const std::vector<AssetTrack> tracks = asset->GetTracksWithMediaType(kMediaTypeVideo);
    AssetReaderRef reader = tracks.empty() ? nullptr : AssetReader::Create(asset, nullptr);
    std::shared_ptr<AssetReaderTrackOutput> output =
        reader != nullptr ? AssetReaderTrackOutput::Create(tracks.front(), kPixelFormat32BGRA) : nullptr;
    if (output == nullptr || !reader->CanAddOutput(output))
        return nullptr;
    reader->AddOutput(output);
    // The frame shown at a time is the last one that starts by then: read
    // from a second before and keep the latest (a bounded count of frames).
    reader->SetTimeRange(MediaTimeFromSeconds(std::max(0.0, time - 1.0)), asset->GetDuration());
    if (!reader->StartReading())
        return nullptr;
    SampleBufferRef sample;
    for (int k = 0; k < 600; ++k)
    {
        // With a time of 2.0 and frames starting at 1.96, 2.00 and 2.04, the third ends the loop
        // and the second is kept. The first frame read is accepted even if it starts late, so a
        // movie whose first frame begins just after zero still shows a picture. The small
        // tolerance absorbs rounding in the conversion to seconds.
        SampleBufferRef next = output->CopyNextSampleBuffer();
        if (next == nullptr || (sample != nullptr && next->presentationTime.Seconds() > time + 1e-6))
            break;
        sample = std::move(next);
    }
    if (sample == nullptr || sample->imageBuffer == nullptr)
        return nullptr;
    const PixelBuffer& buffer = *sample->imageBuffer;
    const int width = buffer.GetWidth(), height = buffer.GetHeight();
    // These checks keep the copy below inside the buffer: a width of 100 needs at least 400 bytes
    // per row, and the data must hold that row length times the height.
    if (width <= 0 || height <= 0 || buffer.GetBytesPerRow() < size_t(width) * 4 ||
        buffer.GetDataSize() < buffer.GetBytesPerRow() * size_t(height))
        return nullptr;
    auto frame = std::make_shared<Image>();
    frame->SetSize(width, height);
    uint8_t* out = frame->MutablePixels();
    for (int y = 0; y < height; ++y)
    {
        // Each row is found by the buffer's own row length, which may be longer than width * 4
        // when rows are padded.
        const uint8_t* row = buffer.GetBaseAddress() + size_t(y) * buffer.GetBytesPerRow();
        for (int x = 0; x < width; ++x, out += 4, row += 4)
        {
            // BGRA to RGBA.
            out[0] = row[2];
            out[1] = row[1];
            out[2] = row[0];
            out[3] = row[3];
        }
    }
    m_Frame = frame;
    return m_Frame;
}
