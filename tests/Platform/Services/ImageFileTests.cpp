#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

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

// Saves of one file from two threads at once (a recorder's and the main
// thread's) each succeed, and the file is one write's bytes whole.
TEST(ImageFiles, WritesOfOnePathFromTwoThreadsEachLeaveAWholeFile)
{
    const std::string path = ::testing::TempDir() + "/shared-write.bin";
    int failed[2] = {0, 0};
    auto writer = [&](int index) {
        const std::vector<uint8_t> bytes(1 << 15, static_cast<uint8_t>('a' + index));
        for (int i = 0; i < 200; ++i)
            failed[index] += orvex::ui::WriteFileAtomically(path, bytes) ? 0 : 1;
    };
    std::thread first(writer, 0), second(writer, 1);
    first.join();
    second.join();
    EXPECT_EQ(failed[0], 0);
    EXPECT_EQ(failed[1], 0);
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(kept.size(), size_t(1) << 15);
    EXPECT_TRUE(kept.front() == 'a' || kept.front() == 'b');
    EXPECT_EQ(std::count(kept.begin(), kept.end(), kept.front()), static_cast<long>(kept.size()));
    std::remove(path.c_str());
}
}
