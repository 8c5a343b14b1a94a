// The bundle the writer makes, opened as the application opens it: every
// picture by its name at its size, every movie through the movie reader
// with its frames, and the details page sizing its introduction card from
// the written picture.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "NativeIOS/DetailsViewController.h"
#include "Platform/Media/MediaAsset.h"
#include "Platform/Services/Image.h"
#include "tests/support/FixedStepRunLoop.h"
#include "tools/AppResources/AppResources.h"

namespace
{
using namespace orvex::ui;

TEST(AppResources, TheWrittenBundleOpensAsTheScreensOpenIt)
{
    // The folder lies under the test framework's temporary directory, so the check runs on files
    // written just now and not on resources of the source tree.
    const std::string folder = ::testing::TempDir() + "/bundle";
    std::string error;
    ASSERT_TRUE(orvex::tools::WriteAppResources(folder, &error)) << error;
    // Pictures are looked up below by bare name, without a folder, so the bundle path has to be
    // set before the first Image::Named. It is process-wide state, which is why the test clears it
    // again at its end.
    SetMainBundlePath(folder);
    ASSERT_GE(orvex::tools::AppPictureNames().size(), 30u);
    for (const std::string& name : orvex::tools::AppPictureNames())
    {
        std::shared_ptr<Image> picture = Image::Named(name);
        // A missing picture ends the test here, since the next line would go through a null
        // pointer.
        ASSERT_NE(picture, nullptr) << name;
        EXPECT_GT(picture->GetWidth(), 0) << name;
    }
    EXPECT_EQ(Image::Named("bearC.jpg")->GetHeight(), 900);
    EXPECT_EQ(Image::Named("share")->GetWidth(), 64);

    ASSERT_EQ(orvex::tools::AppMovieNames().size(), 7u);
    for (const std::string& name : orvex::tools::AppMovieNames())
    {
        SCOPED_TRACE(name);
        auto asset = orvex::media::URLAsset::Create("file://" + folder + "/" + name);
        asset->LoadValues();
        EXPECT_TRUE(asset->IsPlayable());
        // Twenty frames over two seconds are 0.1 s each, so a tolerance of 0.11 lets the stated
        // duration be off by one frame but not by two.
        EXPECT_NEAR(asset->GetDuration().Seconds(), 2.0, 0.11);
        const auto tracks = asset->GetTracksWithMediaType(orvex::media::kMediaTypeVideo);
        ASSERT_EQ(tracks.size(), 1u);
        auto reader = orvex::media::AssetReader::Create(asset, nullptr);
        auto output = orvex::media::AssetReaderTrackOutput::Create(tracks[0], orvex::media::kPixelFormat32BGRA);
        // The reader has to accept the output before it is added, and the output has to be added
        // before reading starts, because the samples are then pulled from the output and not from
        // the reader.
        ASSERT_TRUE(reader != nullptr && output != nullptr && reader->CanAddOutput(output));
        reader->AddOutput(output);
        ASSERT_TRUE(reader->StartReading());
        // A null sample marks the end of the track. The exact count catches a movie that opens and
        // states the right length but loses frames on the way.
        int frames = 0;
        while (output->CopyNextSampleBuffer() != nullptr)
            ++frames;
        EXPECT_EQ(frames, 20);
    }

    // The details page of item 1 finds its movie and its 400 x 900 introduction.
    orvex::test::FixedStepRunLoop fixed;
    // Application state is global, so it is reset before the key window is set and once more at
    // the end, which keeps this window out of other tests.
    application::ResetForTests();
    application::SetKeyWindow(std::make_shared<Window>(Rect{0, 0, 320, 568}));
    Videos videos;
    videos.initRCVideos();
    auto page = std::make_shared<DetailsViewController>();
    // Position 2 of the list is the entry whose movie is bear.mov, as the URL check below
    // confirms.
    page->setVideo(videos.videos()->at(2));
    auto navigation = std::make_shared<NavigationController>(page);
    (void)page->GetView();
    // The card is 300 wide and keeps the picture's proportions: 900 / 400 * 300 gives a height of
    // 675. A card sized without reading the written picture would miss this value.
    EXPECT_DOUBLE_EQ(page->introductionCard()->GetFrame().height, 900.0 / 400.0 * 300);
    EXPECT_EQ(page->moviePlayer()->contentURL(), "file://" + folder + "/bear.mov");
    auto asset = orvex::media::URLAsset::Create(page->moviePlayer()->contentURL());
    asset->LoadValues();
    EXPECT_TRUE(asset->IsPlayable());
    SetMainBundlePath("");
    application::ResetForTests();
}
}
