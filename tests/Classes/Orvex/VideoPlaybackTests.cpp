/*
 * Tests two ways of showing a movie: decoding it into a texture and playing it full screen over
 * the engine. For the texture, a generated clip is loaded, the main loop runs until the delegate
 * hears that it is ready, and playToTexture starts it; the tests then set the clock by hand and
 * compare the texture's colour with the frame due. For the full screen, they turn the run loop
 * themselves and follow the holder view and the engine's pause state through four ways a movie can
 * end.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Classes/Orvex/RenderingShell.h"
#include "Classes/OrvexInterface.h"
#include "Classes/Orvex/VideoPlayback.h"
#include "Platform/Net/URLConnection.h"
#include "Platform/Services/UiDriver.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Settings/SettingsRegistration.h"
#include "tests/support/GLTestContext.h"
#include "tests/support/MovieFixtures.h"
#include "tests/support/TestFolders.h"

using namespace orvex::media;

namespace
{
// Time in seconds as the player sees it. It is global because the clock hook is a plain function
// without arguments, and it stands still until a test changes it.
double g_Clock = 0;
double TestClock()
{
    return g_Clock;
}

struct Delegate : VideoPlayerDelegate
{
    int ready = 0;
    int finished = 0;
    void onPlayerReady() override { ++ready; }
    void onPlayerDidFinishPlayingVideo() override { ++finished; }
};

class VideoPlayback : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(orvex::test::MakeTestGLContextCurrent());
        OrvexSetRenderingContext(orvex::test::GetTestEAGLContext());
        m_Path = orvex::test::TestPath("clip.mp4");
        std::string error;
        // Five frames at ten a second: frame n is due at n * 0.1 seconds and the clip lasts about
        // half a second.
        ASSERT_TRUE(orvex::test::WriteTestMovie(m_Path, 5, 10, true, &error)) << error;
        SetMediaClockForTesting(&TestClock);
        g_Clock = 1000;
        m_Player.delegate = &m_Delegate;
    }
    void TearDown() override
    {
        // The player goes first, while the GL context and the test clock are still in place.
        m_Player.unloadPlayer();
        OrvexSetRenderingContext(nullptr);
        SetMediaClockForTesting(nullptr);
        // A resolver set by a test may hold this fixture's pointer and must not outlive it.
        SetRemoteURLResolver(nullptr);
    }
    // Answers false at once if the player refuses the URL, otherwise waits up to ten seconds for
    // readiness. The ready count is not reset, so a second successful load in one test would not
    // wait.
    bool LoadAndWait(const std::string& url)
    {
        return m_Player.loadVideo(url) &&
               orvex::net::RunMainLoopUntil([&] { return m_Delegate.ready > 0; }, 10.0);
    }
    // The colour of the texture's middle texel.
    std::vector<int> Middle(intptr_t texture)
    {
        const std::vector<uint8_t> texels = orvex::test::ReadTextureRGBA(static_cast<uint32_t>(texture), 64, 48);
        if (texels.empty())
            return {};
        // Row 24, column 32 of 64 x 48 texels at four bytes each: (24 * 64 + 32) * 4 = byte 6272.
        const size_t at = (24 * 64 + 32) * 4;
        return {texels[at], texels[at + 1], texels[at + 2]};
    }
    static void ExpectFrameColor(const std::vector<int>& rgb, int frame)
    {
        uint8_t r, g, b;
        orvex::test::TestMovieFrameColor(frame, r, g, b);
        // Middle gives an empty list when no texels could be read; this stops before the indexing
        // below.
        ASSERT_EQ(rgb.size(), 3u);
        EXPECT_NEAR(rgb[0], r, 6) << "frame " << frame;
        EXPECT_NEAR(rgb[1], g, 6) << "frame " << frame;
        EXPECT_NEAR(rgb[2], b, 6) << "frame " << frame;
    }

    std::string m_Path;
    Delegate m_Delegate;
    // Declared after the delegate it points to, so it is destroyed before it.
    VideoPlayer m_Player;
};

TEST_F(VideoPlayback, PlaysAMovieIntoATextureFrameByFrame)
{
    EXPECT_TRUE(VideoPlayer::CanPlayToTexture(FileURLWithPath(m_Path)));
    EXPECT_FALSE(VideoPlayer::CanPlayToTexture("http://example.invalid/clip.mp4"));
    EXPECT_FALSE(m_Player.playToTexture()) << "not before the player is ready";
    ASSERT_TRUE(LoadAndWait(FileURLWithPath(m_Path)));
    EXPECT_EQ(m_Delegate.ready, 1);
    EXPECT_TRUE(m_Player.readyToPlay());
    EXPECT_EQ(m_Player.videoSize().width, 64);
    EXPECT_EQ(m_Player.videoSize().height, 48);
    EXPECT_GE(m_Player.durationSeconds(), 0.45);
    EXPECT_LE(m_Player.durationSeconds(), 0.7);

    ASSERT_TRUE(m_Player.playToTexture());
    EXPECT_TRUE(m_Player.isPlaying());
    EXPECT_EQ(m_Player.curFrameTexture(), 0) << "the player's time has not moved";

    // At each time the texture holds the first frame due after it.
    intptr_t previous = 0;
    for (int frame = 1; frame < 5; ++frame)
    {
        // The time lies half a frame early: for frame 1 the player is at 0.05 seconds and the next
        // frame is due at 0.1, for frame 4 it is at 0.35 and the next is due at 0.4.
        g_Clock = 1000 + 0.1 * frame - 0.05;
        const intptr_t texture = m_Player.curFrameTexture();
        ASSERT_NE(texture, 0) << frame;
        ExpectFrameColor(Middle(texture), frame);
        EXPECT_EQ(m_Player.curFrameTexture(), texture) << "the same time answers the same texture";
        previous = texture;
    }

    m_Player.pause();
    EXPECT_FALSE(m_Player.isPlaying());
    g_Clock += 1;
    EXPECT_EQ(m_Player.curFrameTexture(), previous) << "a paused player stays on its frame";
    m_Player.resume();
    // Playback stood at 0.35 seconds when paused, so one second more after resuming runs past the
    // end of the half-second clip.
    g_Clock += 1;
    EXPECT_EQ(m_Player.curFrameTexture(), 0) << "past the last frame";
    EXPECT_TRUE(orvex::net::RunMainLoopUntil([&] { return m_Delegate.finished > 0; }, 5.0));
    EXPECT_EQ(m_Delegate.finished, 1);
}

TEST_F(VideoPlayback, AudioRouteChangeResumesAPausedTexturePlayerOnce)
{
    ASSERT_TRUE(LoadAndWait(FileURLWithPath(m_Path)));
    ASSERT_TRUE(m_Player.playToTexture());
    ASSERT_TRUE(m_Player.setAudioVolume(0.25f));
    m_Player.pause();
    AudioSession::Shared().PostRouteChange();
    EXPECT_TRUE(OrvexVideoAudioRouteChanged());
    // The route change leaves a mark, and asking for the frame is what resumes the player. That
    // uses the mark up, so the second pause below holds.
    m_Player.curFrameTexture();
    EXPECT_TRUE(m_Player.isPlaying());
    m_Player.pause();
    m_Player.curFrameTexture();
    EXPECT_FALSE(m_Player.isPlaying()) << "a later pause holds";

    m_Player.rewind();
    g_Clock += 0.05;
    m_Player.resume();
    g_Clock += 0.01;
    // Just after the start of the rewound clip, the first frame still due is frame 1 at 0.1
    // seconds; frame 0 at zero has passed.
    const intptr_t texture = m_Player.curFrameTexture();
    ASSERT_NE(texture, 0);
    ExpectFrameColor(Middle(texture), 1);
}

TEST_F(VideoPlayback, RemoteAndUnplayableMoviesReportTheirErrors)
{
    // The remote address resolves to the local clip, so loading succeeds; the refusal comes when a
    // frame is asked for, because the URL itself is not a file URL.
    SetRemoteURLResolver([this](const std::string&) { return m_Path; });
    ASSERT_TRUE(LoadAndWait("http://example.invalid/clip.mp4"));
    testing::internal::CaptureStdout();
    EXPECT_TRUE(m_Player.playToTexture());
    g_Clock += 0.2;
    EXPECT_EQ(m_Player.curFrameTexture(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[prepareReader]Error: non-file url. no video to texture.\n");
    m_Player.unloadPlayer();

    const std::string junk = orvex::test::TestPath("junk.mp4");
    ASSERT_TRUE(orvex::test::WriteTestFile(junk, "no movie here"));
    Delegate other;
    m_Player.delegate = &other;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(m_Player.loadVideo(FileURLWithPath(junk)));
    // The condition is never true, so the loop runs its full second: a movie that fails gives no
    // ready call to wait for.
    orvex::net::RunMainLoopUntil([] { return false; }, 1.0);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed.rfind("[prepareAsset]Error: ", 0), 0u) << printed;
    EXPECT_EQ(other.ready, 0);
    EXPECT_FALSE(m_Player.loadVideo(""));
}

// The player keeps a pause state once its build settings are loaded.
const bool g_MovieSettingsRegistered = (RegisterSettingsClasses(), true);

class FullscreenMovie : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_BuildSettings = Object::Produce(ClassNameToID("BuildSettings"), 0, kMemBaseObject, kCreateDefault);
        SetManagerInContext(kBuildSettings, m_BuildSettings);
        OrvexSetPause(false);
        orvex::ui::application::KeyWindow()->SetBounds({0, 0, 320, 480});
    }
    void TearDown() override
    {
        // Ends a movie that a failed assertion may have left playing, so the next test starts
        // without one.
        OrvexFinishFullscreenMovie();
        OrvexSetPause(false);
        SetManagerInContext(kBuildSettings, nullptr);
        DestroySingleObject(m_BuildSettings);
    }
    Object* m_BuildSettings = nullptr;
    static size_t HolderCount()
    {
        size_t count = 0;
        for (const auto& view : orvex::ui::application::KeyWindow()->GetSubviews())
            count += dynamic_cast<MovieHolderView*>(view.get()) != nullptr ? 1 : 0;
        return count;
    }
};

TEST_F(FullscreenMovie, PausesTheEngineWhilePlayingAndResumesWhenItEnds)
{
    OrvexFinishFullscreenMovie();
    EXPECT_FALSE(OrvexIsPaused()) << "no movie, nothing to finish";

    // The endings are: 0, playback finishes; 1, a touch; 2, leaving full screen; 3, the engine's
    // own call, with the engine paused beforehand.
    for (int ending = 0; ending < 4; ++ending)
    {
        if (ending == 3)
            OrvexSetPause(true);  // already paused before the movie
        // The 2 comes back below as the full-screen control style and the 3 as the fill scaling
        // mode; the last argument lets a touch end the movie.
        OrvexPlayFullscreenMovie("file:///movie.mp4", "black", 2, 3, ending == 1);
        EXPECT_TRUE(OrvexIsPaused());
        std::shared_ptr<MPVideoContext> context = MPVideoContext::Current();
        ASSERT_TRUE(context);
        EXPECT_EQ(HolderCount(), 0u) << "the movie starts on the next run-loop turn";
        orvex::net::RunMainLoopOnce(0);
        ASSERT_TRUE(context->moviePlayer);
        EXPECT_EQ(HolderCount(), 1u);
        EXPECT_EQ(context->moviePlayer->GetPlaybackState(), MoviePlaybackState::kPlaying);
        EXPECT_EQ(context->moviePlayer->GetControlStyle(), MovieControlStyle::kFullscreen);
        EXPECT_EQ(context->moviePlayer->GetScalingMode(), MovieScalingMode::kFill);
        const orvex::ui::Color behind = context->moviePlayer->GetBackgroundView()->GetBackgroundColor();
        EXPECT_EQ(behind.red + behind.green + behind.blue, 0) << "black";
        EXPECT_EQ(behind.alpha, 1);
        EXPECT_EQ(context->movieHolderView->GetBounds().width, 320);
        std::shared_ptr<MoviePlayerController> player = context->moviePlayer;

        // A finger on the movie: the touch goes down the holder's tree and up
        // its responder chain, as a real touch does.
        ASSERT_TRUE(orvex::ui::UiDriver(context->movieHolderView).Tap({160, 240}));
        if (ending == 1)
            EXPECT_FALSE(MPVideoContext::Current()) << "a touch ends a movie that allows it";
        else
        {
            EXPECT_TRUE(MPVideoContext::Current()) << "touches stop at the holder";
            if (ending == 0)
                player->FinishPlayback();
            else if (ending == 2)
                player->ExitFullscreen();
            else
                OrvexFinishFullscreenMovie();
        }
        EXPECT_FALSE(MPVideoContext::Current());
        EXPECT_EQ(HolderCount(), 0u);
        EXPECT_EQ(player->GetPlaybackState(), MoviePlaybackState::kStopped);
        // Holds for ending 3 too: the pause from before the movie is not restored.
        EXPECT_FALSE(OrvexIsPaused()) << ending;
    }
}
}
