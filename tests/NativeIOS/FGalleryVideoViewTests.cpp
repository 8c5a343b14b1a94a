// The movie preview: its centred button, play and pause through it, the
// movie's end, and single taps (a double tap does nothing), with the
// delegate's counts.
#include <gtest/gtest.h>

#include <memory>

#include "NativeIOS/FGalleryVideoView.h"
#include "Platform/Services/Touch.h"
#include "tests/support/FixedStepRunLoop.h"

namespace
{
using namespace orvex::ui;

struct Taps : FGalleryVideoViewDelegate
{
    int count = 0;
    void didTapVideoView(FGalleryVideoView&) override { ++count; }
};

TEST(FGalleryVideoView, PlayPauseTheEndAndSingleTapsDriveTheButtonAndThePlayer)
{
    orvex::test::FixedStepRunLoop fixed;
    std::shared_ptr<FGalleryVideoView> view = FGalleryVideoView::Make(Rect{0, 0, 320, 240});
    EXPECT_EQ(view->GetLayerKind(), View::LayerKind::kVideoPlayer);
    const std::shared_ptr<Button>& button = view->playbackButton();
    EXPECT_EQ(button->GetFrame().x, 128);
    EXPECT_EQ(button->GetFrame().y, 88);
    EXPECT_EQ(button->GetBackgroundImage(Button::kControlStateNormal), "PlayButton.png");
    view->setFrame(Rect{0, 0, 640, 480});
    EXPECT_EQ(button->GetFrame().x, 288) << "centred again";
    EXPECT_EQ(button->GetFrame().width, 64);

    auto player = orvex::media::Player::Create(nullptr);
    view->setPlayer(player);
    Taps taps;
    view->setVideoDelegate(&taps);
    button->SendTouchUpInside();  // play
    EXPECT_TRUE(view->isPlaying());
    EXPECT_EQ(player->GetRate(), 1.0f);
    EXPECT_EQ(button->GetBackgroundImage(Button::kControlStateNormal), "PauseButton.png");
    EXPECT_EQ(button->GetAlpha(), 0) << "the controls hide";
    EXPECT_EQ(taps.count, 1);
    button->SendTouchUpInside();  // pause
    EXPECT_FALSE(view->isPlaying());
    EXPECT_EQ(player->GetRate(), 0.0f);
    EXPECT_EQ(button->GetBackgroundImage(Button::kControlStateNormal), "PlayButton.png");
    EXPECT_EQ(taps.count, 1);

    // Single taps show and hide the button and tell the delegate; a double
    // tap does nothing.
    auto touch = std::make_shared<Touch>(view, Point{10, 10}, 0);
    const TouchEvent event;
    view->TouchesEnded(TouchSet{touch}, event);
    EXPECT_EQ(button->GetAlpha(), 1);
    touch->SetTapCount(2);
    view->TouchesEnded(TouchSet{touch}, event);
    EXPECT_EQ(button->GetAlpha(), 1);
    EXPECT_EQ(taps.count, 2);

    // The end: rewound, the play picture, the button shown.
    view->play();
    orvex::test::FixedStepRunLoop::RunFor(1);
    view->playerItemDidReachEnd();
    EXPECT_FALSE(view->isPlaying());
    EXPECT_EQ(player->GetCurrentTime().Seconds(), 0);
    EXPECT_EQ(button->GetBackgroundImage(Button::kControlStateNormal), "PlayButton.png");
    EXPECT_EQ(button->GetAlpha(), 1);
}
}
