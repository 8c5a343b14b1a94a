// The camera view's recording control and dialog on a controller with an
// engine view and a main window, the fixed-step run loop turning: tablets
// and the refused model only alert; a recording of a 375 x 667 view is a
// 750 x 1334 movie at 12 frames a second merged with its sound into
// "video.mov" and listed in "allVideoInfo"; the warm-up leaves no movie;
// the dialog's layout, saves, share and close.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <thread>

#include "Classes/OrvexAppController.h"
#include "Classes/UI/OrvexView.h"
#include "NativeIOS/FGalleryVideoView.h"
#include "NativeIOS/OrvexAppControllerCamera.h"
#include "NativeIOS/Tools/Recorder/NerimAudioRecordAndTransCoding.h"
#include "NativeIOS/Tools/Recorder/ZQCapture.h"
#include "Platform/Folders.h"
#include "Platform/Media/MediaAsset.h"
#include "Platform/Media/MoviePlayer.h"
#include "Platform/Media/PhotoAlbum.h"
#include "Platform/Services/AlertView.h"
#include "Platform/Services/Device.h"
#include "Platform/Services/Screen.h"
#include "Platform/UserDefaults.h"
#include "tests/NativeIOS/Camera/CameraTestController.h"
#include "tests/support/FixedStepRunLoop.h"

namespace
{
using namespace orvex;

bool Exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

std::vector<std::string> MovieList()
{
    platform::UserDefaultValue value;
    return platform::UserDefaultsGet("allVideoInfo", value) ? value.items : std::vector<std::string>{};
}

std::vector<std::string> AlertMessages()
{
    std::vector<std::string> messages;
    for (const std::shared_ptr<ui::AlertView>& alert : ui::AlertView::EverShown())
    {
        EXPECT_EQ(alert->GetTitle(), "提示");
        EXPECT_EQ(alert->GetButtonTitleAtIndex(0), "OK");
        messages.push_back(alert->GetMessage());
    }
    return messages;
}

// The movie's pictures of the track, in BGRA, in order.
std::vector<media::SampleBufferRef> Pictures(const media::URLAssetRef& movie, const media::AssetTrack& track)
{
    std::vector<media::SampleBufferRef> samples;
    media::AssetReaderRef reader = media::AssetReader::Create(movie, nullptr);
    auto output = media::AssetReaderTrackOutput::Create(track, media::kPixelFormat32BGRA);
    reader->AddOutput(output);
    EXPECT_TRUE(reader->StartReading());
    for (media::SampleBufferRef sample; (sample = output->CopyNextSampleBuffer()) != nullptr;)
        samples.push_back(std::move(sample));
    return samples;
}

class RecordingControl : public test::CameraViewTest
{
protected:
    void SetUp() override { Prepare(ui::kUserInterfaceIdiomPhone, "iPhone7,2"); }

    void Prepare(int idiom, const std::string& model)
    {
        CameraViewTest::Prepare(idiom, 375, 667, model);
        // The camera image: its top half red, its bottom half blue.
        auto top = std::make_shared<ui::View>(ui::Rect{0, 0, 375, 333.5});
        top->SetBackgroundColor(ui::Color::FromBytes(220, 40, 40));
        auto bottom = std::make_shared<ui::View>(ui::Rect{0, 333.5, 375, 333.5});
        bottom->SetBackgroundColor(ui::Color::FromBytes(40, 60, 220));
        controller->GetOrvexView()->AddSubview(top);
        controller->GetOrvexView()->AddSubview(bottom);
    }

    // Turns the main loop, each frame written before the next turn; beforeTurn
    // (when given) runs at the start of every turn.
    void Run(double seconds, const std::function<void()>& beforeTurn = nullptr)
    {
        const double end = ui::RunLoop::Main().Now() + seconds;
        while (ui::RunLoop::Main().Now() < end - 1e-9)
        {
            if (beforeTurn)
                beforeTurn();
            ui::RunLoop::Main().RunOnce();
            // A frame may wait for the snapshot it asked the main thread for:
            // the turn runs it, and between looks the turn sleeps (a queued
            // block wakes it) rather than spinning beside the writer.
            while (controller->capture.load() != nullptr && controller->capture.load()->isWriting())
                net::RunMainLoopOnce(0.001);
        }
    }

    // Turns the main loop until the merge has ended and its notices have run.
    void FinishMerge()
    {
        ASSERT_TRUE(net::RunMainLoopUntil([] { return OrvexAppCamera::WaitForMergeEnd(0); }, 30));
        Run(0.05);
    }

    void Record(double seconds)
    {
        OrvexAppCamera::videoClick(*controller);
        Run(seconds);
        OrvexAppCamera::videoClick(*controller);
        FinishMerge();
    }

};

TEST_F(RecordingControl, TabletsAndTheRefusedModelOnlyAlert)
{
    struct Case
    {
        int idiom;
        const char* model;
        const char* message;
    };
    const Case cases[] = {
        {ui::kUserInterfaceIdiomPad, "iPad4,1", "视频录制功能目前仅支持ipone"},
        {ui::kUserInterfaceIdiomPhone, "iPhone7,1", "视频录制功能暂不支持ipone6 plus"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.model);
        Prepare(c.idiom, c.model);
        OrvexAppCamera::videoClick(*controller);
        Run(0.5);
        EXPECT_EQ(AlertMessages(), std::vector<std::string>{c.message});
        EXPECT_FALSE(OrvexAppCamera::IsRecording());
        EXPECT_EQ(controller->capture.load(), nullptr);
        EXPECT_FALSE(Exists(caches + "/output.mov"));
        EXPECT_EQ(controller->GetWindow()->ViewWithTag(103), nullptr);
    }
}

TEST_F(RecordingControl, RecordingsBecomeOneListedMovieOfPictureAndSound)
{
    OrvexAppCamera::videoClick(*controller);
    ASSERT_TRUE(OrvexAppCamera::IsRecording());
    ASSERT_NE(controller->capture.load(), nullptr);
    EXPECT_EQ(controller->capture.load()->frameRate(), 12u);
    EXPECT_EQ(controller->capture.load()->vsize().width, 750);
    EXPECT_EQ(controller->capture.load()->vsize().height, 1334);
    Run(1.5);
    EXPECT_TRUE(controller->audioRecord->recorder() != nullptr && controller->audioRecord->recorder()->IsRecording());
    OrvexAppCamera::videoClick(*controller);
    EXPECT_FALSE(OrvexAppCamera::IsRecording());
    EXPECT_NE(controller->GetWindow()->ViewWithTag(103), nullptr) << "the dialog opens at the stop";
    FinishMerge();
    EXPECT_FALSE(Exists(caches + "/export2.mov")) << "moved";
    ASSERT_TRUE(Exists(documents + "/video.mov"));
    EXPECT_EQ(MovieList(), std::vector<std::string>{"video.mov"});

    media::URLAssetRef movie = media::URLAsset::Create("file://" + documents + "/video.mov");
    movie->LoadValues();
    const std::vector<media::AssetTrack> pictures = movie->GetTracksWithMediaType(media::kMediaTypeVideo);
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_EQ(pictures[0].naturalWidth, 750);
    EXPECT_EQ(pictures[0].naturalHeight, 1334);
    EXPECT_EQ(movie->GetTracksWithMediaType(media::kMediaTypeAudio).size(), 1u);
    // Ticks every 1/12 s for 1.5 s, less the 0.25 s shift: about 1.25 s of both.
    EXPECT_NEAR(movie->GetDuration().Seconds(), 1.35, 0.2);
    int frames = 0;
    for (const media::SampleBufferRef& sample : Pictures(movie, pictures[0]))
    {
        ++frames;
        const media::PixelBuffer& frame = *sample->imageBuffer;
        const uint8_t* top = frame.GetBaseAddress() + 200 * frame.GetBytesPerRow() + 300 * 4;
        const uint8_t* bottom = frame.GetBaseAddress() + 1100 * frame.GetBytesPerRow() + 300 * 4;
        EXPECT_NEAR(top[2], 220, 12) << "upright: red on top";
        EXPECT_NEAR(bottom[0], 220, 12) << "blue below";
    }
    EXPECT_NEAR(frames, 15, 1) << "12 frames a second";

    // The photo button switches the dialog to the photo; the next recording back.
    OrvexAppCamera::pictureClick(*controller);
    EXPECT_TRUE(OrvexAppCamera::IsPhotoMode());
    Record(0.6);
    EXPECT_FALSE(OrvexAppCamera::IsPhotoMode());
    EXPECT_TRUE(Exists(documents + "/video.mov"));
    EXPECT_EQ(MovieList(), (std::vector<std::string>{"video.mov", "video.mov"}));
}

// Each frame is the picture of its own tick: the engine view's colour
// changes at every tick, and frame n (shown at n/12 s less the recorder's
// 0.25 s shift) must carry tick n's colour, not the one before it.
TEST_F(RecordingControl, EachFrameHoldsThePictureOfItsOwnTick)
{
    auto cover = std::make_shared<ui::View>(ui::Rect{0, 0, 375, 667});
    controller->GetOrvexView()->AddSubview(cover);
    const auto tickColour = [](int tick) { return 20 + 10 * tick; };
    const double clicked = ui::RunLoop::Main().Now();
    const auto paint = [&] {
        const int tick = int(std::floor((ui::RunLoop::Main().Now() - clicked) * 12 + 1e-6));
        cover->SetBackgroundColor(ui::Color::FromBytes(uint8_t(tickColour(tick)), 128, 128));
    };
    paint();
    OrvexAppCamera::videoClick(*controller);
    Run(1.5, paint);
    OrvexAppCamera::videoClick(*controller);
    FinishMerge();

    media::URLAssetRef movie = media::URLAsset::Create("file://" + documents + "/video.mov");
    movie->LoadValues();
    const std::vector<media::AssetTrack> pictures = movie->GetTracksWithMediaType(media::kMediaTypeVideo);
    ASSERT_EQ(pictures.size(), 1u);
    int frames = 0;
    for (const media::SampleBufferRef& sample : Pictures(movie, pictures[0]))
    {
        ++frames;
        const int tick = int(std::lround((sample->presentationTime.Seconds() + 0.25) * 12));
        const media::PixelBuffer& frame = *sample->imageBuffer;
        const uint8_t* pixel = frame.GetBaseAddress() + 667 * frame.GetBytesPerRow() + 375 * 4;
        EXPECT_NEAR(pixel[2], tickColour(tick), 4) << "frame at tick " << tick;
    }
    EXPECT_GE(frames, 12);
}

// A stop tapped before the microphone's delayed start: the microphone never
// starts, no movie is made, and the dialog's save says that it failed
// rather than nothing; the next recording is a whole one.
TEST_F(RecordingControl, AStopRightAfterTheStartLeavesNoMicrophoneOnAndTheSaveSaysItFailed)
{
    OrvexAppCamera::videoClick(*controller);
    Run(0.05);
    OrvexAppCamera::videoClick(*controller);
    EXPECT_FALSE(OrvexAppCamera::IsRecording());
    Run(0.5);
    FinishMerge();
    const auto microphoneOn = [&] {
        return controller->audioRecord != nullptr && controller->audioRecord->recorder() != nullptr &&
               controller->audioRecord->recorder()->IsRecording();
    };
    EXPECT_FALSE(microphoneOn()) << "the pending start was cancelled";
    EXPECT_FALSE(Exists(documents + "/video.mov"));
    EXPECT_TRUE(MovieList().empty());

    std::shared_ptr<ui::View> dialog = controller->GetWindow()->ViewWithTag(103);
    ASSERT_NE(dialog, nullptr);
    static_cast<ui::Button&>(*dialog->GetSubviews()[0]->GetSubviews()[2]).SendTouchUpInside();
    ASSERT_TRUE(net::RunMainLoopUntil([] { return !ui::AlertView::EverShown().empty(); }, 30));
    EXPECT_EQ(AlertMessages(), std::vector<std::string>{"视频保存失败！"});
    EXPECT_TRUE(media::PhotoAlbumContents().empty());
    OrvexAppCamera::dialogCancel(*controller);

    Record(0.6);
    EXPECT_TRUE(Exists(documents + "/video.mov"));
    EXPECT_EQ(MovieList(), std::vector<std::string>{"video.mov"});
    EXPECT_FALSE(microphoneOn());
}

// An album that cannot be written: neither the photo nor the movie is
// confirmed, each tap after a failure tries again, and once the album can
// be written the save is confirmed with the file in it.
TEST_F(RecordingControl, ASaveThatFailedIsNotConfirmedAndCanBeTriedAgain)
{
    ASSERT_TRUE(std::ofstream(root + "/blocked") << "a file where the album's folder would go");
    media::SetPhotoAlbumPath(root + "/blocked/album");
    const auto saveAndAnswer = [&] {
        const size_t shown = ui::AlertView::EverShown().size();
        std::shared_ptr<ui::View> dialog = controller->GetWindow()->ViewWithTag(103);
        EXPECT_NE(dialog, nullptr);
        if (dialog == nullptr)
            return std::string();
        static_cast<ui::Button&>(*dialog->GetSubviews()[0]->GetSubviews()[2]).SendTouchUpInside();
        EXPECT_TRUE(net::RunMainLoopUntil([&] { return ui::AlertView::EverShown().size() > shown; }, 30));
        return AlertMessages().back();
    };
    struct Case
    {
        const char* mode;
        const char* failed;
        const char* saved;
    };
    for (const Case& c : {Case{"photo", "照片保存失败！", "照片保存成功！"}, Case{"movie", "视频保存失败！", "视频保存成功！"}})
    {
        SCOPED_TRACE(c.mode);
        media::SetPhotoAlbumPath(root + "/blocked/album");
        if (std::string(c.mode) == "photo")
            OrvexAppCamera::pictureClick(*controller);
        else
            Record(0.6);
        EXPECT_EQ(saveAndAnswer(), c.failed);
        EXPECT_EQ(saveAndAnswer(), c.failed) << "tried again, failed again";
        media::SetPhotoAlbumPath(root + "/album");
        EXPECT_EQ(saveAndAnswer(), c.saved);
        EXPECT_EQ(media::PhotoAlbumContents().size(), std::string(c.mode) == "photo" ? 1u : 2u);
        OrvexAppCamera::dialogCancel(*controller);
    }
}

TEST_F(RecordingControl, TheWarmUpMakesNoMovieAndEndsItsSound)
{
    // The warm-up needs nothing of the main thread.
    std::thread warmUp([this] { OrvexAppCamera::recordInit(*controller); });
    warmUp.join();
    FinishMerge();
    ASSERT_NE(controller->capture.load(), nullptr);
    EXPECT_EQ(controller->capture.load()->vsize().width, 375 * 2.3);
    ASSERT_NE(controller->audioRecord, nullptr);
    EXPECT_EQ(controller->audioRecord->recorder(), nullptr) << "the sound ended with the empty movie";
    EXPECT_EQ(media::AudioSession::Shared().GetCategory(), media::AudioSession::kCategoryPlayAndRecord);
    EXPECT_FALSE(Exists(documents + "/video.mov"));
    EXPECT_FALSE(Exists(caches + "/export2.mov"));
    EXPECT_TRUE(MovieList().empty());
}

TEST_F(RecordingControl, TheDialogLaysOutSavesOnceAndCloses)
{
    OrvexAppCamera::pictureClick(*controller);
    std::shared_ptr<ui::View> dialog = controller->GetWindow()->ViewWithTag(103);
    ASSERT_NE(dialog, nullptr);
    ASSERT_EQ(dialog->GetSubviews().size(), 1u);
    const ui::View& panel = *dialog->GetSubviews()[0];
    EXPECT_NEAR(panel.GetFrame().y, 80, 1e-4);
    EXPECT_NEAR(panel.GetFrame().height, 507, 1e-4);
    EXPECT_NEAR(panel.GetFrame().width, 291.3, 0.05);
    ASSERT_EQ(panel.GetSubviews().size(), 5u);
    EXPECT_NEAR(panel.GetSubviews()[0]->GetFrame().width, 251.3, 0.05);
    EXPECT_NEAR(panel.GetSubviews()[0]->GetFrame().height, 447, 1e-4);
    const double xs[] = {20, 89.1, 158.2, 227.3};
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_NEAR(panel.GetSubviews()[1 + i]->GetFrame().x, xs[i], 0.05);
        EXPECT_EQ(panel.GetSubviews()[1 + i]->GetFrame().y, 460);
    }
    auto tap = [&](int button) {
        static_cast<ui::Button&>(*panel.GetSubviews()[size_t(1 + button)]).SendTouchUpInside();
    };

    // Both saves are confirmed once the album has the picture.
    tap(1);
    tap(1);
    tap(2);
    tap(3);
    ASSERT_TRUE(net::RunMainLoopUntil([] { return ui::AlertView::EverShown().size() == 4; }, 30));
    Run(0.2);
    EXPECT_EQ(media::PhotoAlbumContents().size(), 1u) << "one picture for two saves";
    EXPECT_EQ(AlertMessages(), (std::vector<std::string>{"分享功能暂未开放！", "分享功能暂未开放！", "照片保存成功！",
                                                         "照片保存成功！"}));
    tap(1);
    EXPECT_EQ(AlertMessages().back(), "照片保存成功！") << "a saved dialog says so at once";
    EXPECT_EQ(media::PhotoAlbumContents().size(), 1u);
    tap(0);
    EXPECT_EQ(controller->GetWindow()->ViewWithTag(103), nullptr);

    // A movie saved before its merge has ended is saved once it has, then confirmed.
    ui::AlertView::ResetForTests();
    OrvexAppCamera::videoClick(*controller);
    Run(0.6);
    OrvexAppCamera::videoClick(*controller);
    dialog = controller->GetWindow()->ViewWithTag(103);
    ASSERT_NE(dialog, nullptr);
    auto* movieView = dynamic_cast<FGalleryVideoView*>(dialog->GetSubviews()[0]->GetSubviews()[0].get());
    ASSERT_NE(movieView, nullptr);
    static_cast<ui::Button&>(*dialog->GetSubviews()[0]->GetSubviews()[2]).SendTouchUpInside();
    ASSERT_TRUE(net::RunMainLoopUntil([] { return media::PhotoAlbumContents().size() == 2; }, 30));
    // The album's file is written before its completion is queued for the
    // main thread, so the confirmation is waited for on its own. The merge's
    // end queued the movie view's player before the save could go on, so the
    // view has it by the confirmation, however the threads were scheduled.
    ASSERT_TRUE(net::RunMainLoopUntil([] { return !ui::AlertView::EverShown().empty(); }, 30));
    EXPECT_NE(movieView->player(), nullptr) << "the movie view got its player at the merge's end";
    Run(0.2);
    EXPECT_EQ(AlertMessages(), std::vector<std::string>{"视频保存成功！"});
}
}
