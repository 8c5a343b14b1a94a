// The application walked as a user walks it, headless, the shell launched in
// this process on the fixed-step run loop with OpenGL ES on Mesa: the home
// screen, both lists, a details page and the help screen; the camera tile
// (the guide closed, the toolbar after a second over the engine's frame, as
// its reference image shows, one warm-up); a 2 s
// recording of the engine view's frames with the microphone's sound; the
// dialog's save; back to the home screen. The album then holds a movie of
// picture and sound, and "allVideoInfo" one "video.mov".
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>

#include "Classes/Orvex/DisplayManager.h"
#include "Classes/Orvex/RenderingGLES.h"
#include "Classes/OrvexAppController.h"
#include "Classes/OrvexInterface.h"
#include "Classes/ShellEnvironment.h"
#include "Classes/UI/OrvexView.h"
#include "NativeIOS/DetailsViewController.h"
#include "NativeIOS/HelpViewController.h"
#include "NativeIOS/ListViewControllers.h"
#include "NativeIOS/MainViewController.h"
#include "NativeIOS/OrvexAppControllerCamera.h"
#include "NativeIOS/Tools/Recorder/ZQCapture.h"
#include "Platform/Folders.h"
#include "Platform/Graphics/EAGL.h"
#include "Platform/Media/MediaAsset.h"
#include "Platform/Media/PhotoAlbum.h"
#include "Platform/Services/AlertView.h"
#include "Platform/Services/Compositor.h"
#include "Platform/Services/Screen.h"
#include "Platform/Services/Device.h"
#include "Platform/Services/GestureRecognizer.h"
#include "Platform/Services/ScrollView.h"
#include "Platform/UserDefaults.h"
#include "Runtime/Mono/InternalCalls.h"
#include "Runtime/Mono/ManagedRuntime.h"
#include "Runtime/Player/PlayerStartup.h"
#include "tools/AppResources/AppResources.h"
#include "tests/support/GoldenImage.h"
#include "tests/support/TestApp.h"
#include "tests/support/TestFolders.h"

using namespace orvex;

namespace app_walk_tests
{
void ThrowOnExit(int status)
{
    throw status;
}

void Turn(int turns = 1)
{
    for (int i = 0; i < turns; ++i)
        ui::RunLoop::Main().RunOnce();
}

// Turns the run loop for the seconds of its clock, each recorded frame
// written before the next turn.
void TurnFor(double seconds, OrvexAppController* recorder = nullptr)
{
    const double end = ui::RunLoop::Main().Now() + seconds;
    while (ui::RunLoop::Main().Now() < end - 1e-9)
    {
        ui::RunLoop::Main().RunOnce();
        // Between looks the turn sleeps (a queued block, the frame's
        // snapshot among them, wakes it) rather than spinning beside the writer.
        while (recorder != nullptr && recorder->capture.load() != nullptr && recorder->capture.load()->isWriting())
            net::RunMainLoopOnce(0.001);
    }
}

void Tap(ui::View& tile)
{
    ASSERT_FALSE(tile.GetGestureRecognizers().empty());
    tile.GetGestureRecognizers()[0]->Tap();
}

TEST(AppWalk, HomeListsDetailsHelpAndARecordingSavedToTheAlbum)
{
    const std::string root = test::GetTestFolders().root;
    ASSERT_TRUE(test::WriteTestApp(root));
    // The toolbar's pictures, as the application's resources draw them.
    for (const char* name : {"back", "unlock", "vstart", "vstop", "photo"})
    {
        std::string error;
        ASSERT_TRUE(tools::WriteAppPicture(root + "/" + name + ".png", name, 100, 100, &error)) << error;
    }
    ::mkdir((root + "/Documents").c_str(), 0700);
    media::SetPhotoAlbumPath(root + "/Album");
    ui::DeviceSettings device;
    device.microphone = "tone";
    ui::SetDeviceSettings(device);
    ui::SetAssertionHandler(&ui::ThrowingAssertionHandler);
    SetOrvexExitHandlerForTests(&ThrowOnExit);
    ui::RunLoop::Main().SetFixedStep(true);
    ui::SetMainBundlePath(root);
    InitShellEnvironment();
    static char arg0[] = "app-walk";
    static char* argv[] = {arg0, nullptr};
    OrvexParseCommandLine(1, argv);
    AddInternalCallRegistration(&RegisterPlayerInternalCalls);
    InitializeScriptingRuntime();
    std::shared_ptr<ui::ApplicationDelegate> delegate = ui::CreateApplicationDelegate(GetOrvexControllerClassName());
    ui::application::SetDelegate(delegate);
    delegate->WillFinishLaunchingWithOptions(nullptr);
    delegate->DidFinishLaunchingWithOptions(nullptr);
    ui::SendApplicationDidBecomeActive();
    auto app = std::dynamic_pointer_cast<OrvexAppController>(delegate);
    ASSERT_NE(app, nullptr);
    Turn();

    // The home screen, paused behind it.
    auto navigation = std::dynamic_pointer_cast<ui::NavigationController>(GetAppMainWindow()->GetRootViewController());
    ASSERT_NE(navigation, nullptr);
    auto home = std::dynamic_pointer_cast<MainViewController>(navigation->GetTopViewController());
    ASSERT_NE(home, nullptr);
    EXPECT_TRUE(_pausedByApp);
    TurnFor(0.5);

    // Both lists, a toy's details from the banner, and help.
    Tap(*home->rankTile());
    EXPECT_NE(std::dynamic_pointer_cast<RankViewController>(navigation->GetTopViewController()), nullptr);
    navigation->PopViewController(true);
    Tap(*home->recommendTile());
    EXPECT_NE(std::dynamic_pointer_cast<RecommendViewController>(navigation->GetTopViewController()), nullptr);
    navigation->PopViewController(true);
    home->mainScorllView()->setCurrentPageIndex(1);
    home->mainScorllView()->contentViewTapAction();
    auto details = std::dynamic_pointer_cast<DetailsViewController>(navigation->GetTopViewController());
    ASSERT_NE(details, nullptr);
    EXPECT_EQ(details->video(), (*home->vs().videos())[4]);
    TurnFor(0.5);
    details->backVC();
    TurnFor(0.2);
    EXPECT_EQ(navigation->GetTopViewController(), home);
    static_cast<ui::Button&>(*home->GetNavigationItem().rightBarButtonItem->GetCustomView()).SendTouchDown();
    EXPECT_NE(std::dynamic_pointer_cast<HelpViewController>(navigation->GetTopViewController()), nullptr);
    navigation->PopViewController(true);
    navigation->SetNavigationBarHidden(false, false);

    // The camera view: the engine runs, its frames kept for snapshots.
    auto* surface = static_cast<OrvexDisplaySurfaceGLES*>(app->GetMainDisplay()->GetSurface());
    ASSERT_NE(surface, nullptr);
    ASSERT_NE(surface->layer, nullptr);
    surface->layer->SetCapturePresentedPixels(true);
    Tap(*home->goAR());
    EXPECT_FALSE(_pausedByApp);
    EXPECT_EQ(navigation->GetTopViewController(), app->GetRootViewController());
    std::shared_ptr<ui::View> guide = GetAppMainWindow()->ViewWithTag(204);
    ASSERT_NE(guide, nullptr);
    auto& guidePages = static_cast<ui::ScrollView&>(*guide->GetSubviews()[0]);
    static_cast<ui::Button&>(*guidePages.GetSubviews()[5]->GetSubviews()[0]).SendTouchUpInside();
    EXPECT_TRUE(guide->IsHidden());
    TurnFor(1.05);
    std::shared_ptr<ui::View> toolbar = GetAppMainWindow()->ViewWithTag(102);
    ASSERT_NE(toolbar, nullptr);
    EXPECT_FALSE(toolbar->IsHidden());
    OrvexAppCamera::WaitForWarmUp();
    // The camera view as it shows: the toolbar over the engine's presented frame.
    TurnFor(0.2);
    const ui::Canvas shown = ui::Composite(*GetAppMainWindow(), ui::Screen::Main()->GetScale());
    ExpectMatchesGolden("app_camera_view", shown.rgba, shown.width, shown.height);
    OrvexAppController& camera = *home->orvexController();
    ASSERT_NE(camera.capture.load(), nullptr) << "the warm-up ran once";
    platform::UserDefaultValue none;
    EXPECT_FALSE(platform::UserDefaultsGet("allVideoInfo", none)) << "the warm-up lists no movie";

    // Record 2 s, stop, save.
    auto& record = static_cast<ui::Button&>(*toolbar->ViewWithTag(1013));
    record.SendTouchUpInside();
    ASSERT_TRUE(OrvexAppCamera::IsRecording());
    EXPECT_EQ(camera.capture.load()->vsize().width, 640);
    TurnFor(2.0, &camera);
    record.SendTouchUpInside();
    std::shared_ptr<ui::View> dialog = GetAppMainWindow()->ViewWithTag(103);
    ASSERT_NE(dialog, nullptr);
    const ui::View& panel = *dialog->GetSubviews()[0];
    const size_t alerts = ui::AlertView::EverShown().size();
    static_cast<ui::Button&>(*panel.GetSubviews()[2]).SendTouchUpInside();
    ASSERT_TRUE(net::RunMainLoopUntil([] { return media::PhotoAlbumContents().size() == 1; }, 60));
    // The confirmation is queued for the main thread after the album's file is written.
    ASSERT_TRUE(net::RunMainLoopUntil([&] { return ui::AlertView::EverShown().size() > alerts; }, 60));
    TurnFor(0.2);
    ASSERT_FALSE(ui::AlertView::EverShown().empty());
    EXPECT_EQ(ui::AlertView::EverShown().back()->GetMessage(), "视频保存成功！");
    static_cast<ui::Button&>(*panel.GetSubviews()[1]).SendTouchUpInside();
    EXPECT_EQ(GetAppMainWindow()->ViewWithTag(103), nullptr);
    static_cast<ui::Button&>(*toolbar->GetSubviews()[0]).SendTouchUpInside();
    EXPECT_EQ(navigation->GetTopViewController(), home);
    EXPECT_TRUE(_pausedByApp);

    // The album's movie: picture and sound, about as long as the recording.
    media::URLAssetRef movie = media::URLAsset::Create("file://" + media::PhotoAlbumPath() + "/" + media::PhotoAlbumContents()[0]);
    movie->LoadValues();
    const std::vector<media::AssetTrack> pictures = movie->GetTracksWithMediaType(media::kMediaTypeVideo);
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_EQ(pictures[0].naturalWidth, 640);
    EXPECT_EQ(pictures[0].naturalHeight, 1136);
    EXPECT_EQ(movie->GetTracksWithMediaType(media::kMediaTypeAudio).size(), 1u);
    EXPECT_NEAR(movie->GetDuration().Seconds(), 1.8, 0.3);
    media::AssetReaderRef reader = media::AssetReader::Create(movie, nullptr);
    auto output = media::AssetReaderTrackOutput::Create(pictures[0], media::kPixelFormat32BGRA);
    reader->AddOutput(output);
    ASSERT_TRUE(reader->StartReading());
    int frames = 0;
    while (output->CopyNextSampleBuffer() != nullptr)
        ++frames;
    EXPECT_NEAR(frames, 21, 2);
    platform::UserDefaultValue list;
    ASSERT_TRUE(platform::UserDefaultsGet("allVideoInfo", list));
    EXPECT_EQ(list.items, std::vector<std::string>{"video.mov"});

    testing::internal::CaptureStdout();
    ui::SendApplicationWillTerminate();
    testing::internal::GetCapturedStdout();
    ui::application::ResetForTests();
    ui::RunLoop::Main().Reset();
}
}
