// The photo album stand-in: pictures and movies saved under numbered names
// in its folder, from several threads at once without a clash; a file that
// is no movie is refused with its completion told why, on the main queue.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Media/PhotoAlbum.h"
#include "Platform/Services/Image.h"
#include "Platform/Services/UIKit.h"
#include "tests/support/MovieFixtures.h"

namespace
{
using namespace orvex::media;

TEST(PhotoAlbum, PicturesAndMoviesAreSavedUnderNumberedNames)
{
    // An empty album: the names count from what the folder holds.
    const std::string album = ::testing::TempDir() + "/album";
    std::filesystem::remove_all(album);
    SetPhotoAlbumPath(album);
    orvex::ui::Image picture;
    picture.SetSize(4, 3);
    picture.MutablePixels()[0] = 200;
    std::vector<std::thread> savers;
    for (int k = 0; k < 4; ++k)
        savers.emplace_back([&] { EXPECT_TRUE(SaveImageToPhotoAlbum(picture)); });
    for (std::thread& saver : savers)
        saver.join();
    orvex::ui::Image empty;
    EXPECT_FALSE(SaveImageToPhotoAlbum(empty));

    const std::string movie = ::testing::TempDir() + "/video.mov";
    std::string error;
    ASSERT_TRUE(orvex::test::WriteTestMovie(movie, 5, 10, true, &error)) << error;
    const std::string junk = ::testing::TempDir() + "/junk.mov";
    ASSERT_TRUE(orvex::ui::WriteFileAtomically(junk, std::vector<uint8_t>{'n', 'o', 'p', 'e'}));
    EXPECT_TRUE(IsVideoCompatibleWithSavedPhotosAlbum(movie));
    EXPECT_FALSE(IsVideoCompatibleWithSavedPhotosAlbum(junk));
    EXPECT_FALSE(IsVideoCompatibleWithSavedPhotosAlbum(::testing::TempDir()));

    std::vector<std::pair<std::string, std::optional<std::string>>> done;
    const auto heard = [&](const std::string& path, const std::optional<std::string>& failure) {
        done.emplace_back(path, failure);
    };
    SaveVideoToPhotoAlbum(movie, heard);
    SaveVideoToPhotoAlbum(junk, heard);
    EXPECT_TRUE(done.empty()) << "completions wait for the main queue";
    for (int turn = 0; turn < 3; ++turn)
        orvex::ui::RunLoop::Main().RunOnce();
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done[0].first, movie);
    EXPECT_FALSE(done[0].second.has_value());
    EXPECT_TRUE(done[1].second.has_value());
    EXPECT_EQ(PhotoAlbumContents(), (std::vector<std::string>{"IMG_0001.png", "IMG_0002.png", "IMG_0003.png",
                                                              "IMG_0004.png", "VID_0001.mov"}));
    std::shared_ptr<orvex::ui::Image> saved = orvex::ui::Image::FromFile(PhotoAlbumPath() + "/IMG_0003.png");
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->GetWidth(), 4);
    EXPECT_EQ(saved->GetPixels()[0], 200);
    SetPhotoAlbumPath("");
}
}
