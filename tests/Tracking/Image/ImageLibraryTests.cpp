// The image library's start-up mode: the six processing modes of a device
// profile's preference, everything else refused without losing the mode.
#include <gtest/gtest.h>

#include "Platform/ImagePrimitives/ImageLibrary.h"
#include "Platform/ImagePrimitives/ImageScale.h"

namespace
{
TEST(ImageLibrary, AcceptsTheSixProcessingModes)
{
    for (uint32_t flag : {1u, 2u, 4u, 8u, 32u, 64u})
    {
        EXPECT_EQ(orvex::ipp::ImageLibraryInit(0x80000000u | flag), orvex::ipp::kOk) << flag;
        EXPECT_EQ(orvex::ipp::ImageLibraryMode(), 0x80000000u | flag);
    }
    // 16 is not a mode; the flag bit is required; one mode at a time.
    for (uint32_t refused : {0x80000010u, 0x80000000u, 0x00000001u, 0x80000003u, 0x80000080u, 0u})
    {
        EXPECT_EQ(orvex::ipp::ImageLibraryInit(refused), orvex::ipp::kBadArgument) << std::hex << refused;
        EXPECT_EQ(orvex::ipp::ImageLibraryMode(), 0x80000040u);
    }
}
}
