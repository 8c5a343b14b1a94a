#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "Platform/Services/Image.h"
#include "tests/support/HostilePaths.h"

namespace
{
// A folder as an image path used to throw from the stream that read it
// (libstdc++ throws from underflow on EISDIR), a FIFO to block: both image
// decoders' file roads, the system decoder's and the bundle images', answer
// false or null for every path that holds no image file.
TEST(ImageFiles, PathsThatAreNoFilesDecodeToNothing)
{
    char folder[] = "/tmp/orvex-images-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    for (const orvex::test::HostilePath& hostile : orvex::test::MakeHostilePaths(folder, ".png"))
    {
        orvex::ui::DecodedImage image;
        image.width = 7;
        EXPECT_FALSE(orvex::ui::DecodeImageFile(hostile.path, image, false)) << hostile.kind;
        EXPECT_FALSE(orvex::ui::DecodeImageFile(hostile.path, image, true)) << hostile.kind;
        EXPECT_EQ(image.width, 0);
        EXPECT_EQ(orvex::ui::Image::FromFile(hostile.path), nullptr) << hostile.kind;
    }
    orvex::test::RemoveHostilePaths(folder, ".png");
    rmdir(folder);
}
}
