/*
 * Feeds camera frames to a VirtualSensor node and checks which images it publishes, in which
 * order, sizes and formats. Make creates the node in the fixture's graph and keeps it referenced;
 * a test then calls setInput and Step, which processes once, collects the "camera-image"
 * attributes and empties the store. Step expects the source name that Make gives the node and a
 * timestamp of 77 nanoseconds, so a frame handed in with another time fails inside Step rather
 * than in the test body.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Base/SharedImage.h"
#include "Tracking/Graph/Attribute.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/VirtualSensor.h"
#include "tests/support/KitGraphFixtures.h"

using namespace VRIX;

class VirtualSensorTest : public orvex::test::KitGraphTest
{
protected:
    // Lets go of the node references before the base fixture's destructor runs.
    ~VirtualSensorTest() override { held.clear(); }

    // Returns a plain pointer; the reference stored in held keeps the node alive for the rest of
    // the test. The instance name matters because Step expects it back as the source of each
    // published image.
    VirtualSensor* Make()
    {
        INode* node = graph->createNode("VirtualSensor", nullptr);
        EXPECT_NE(node, nullptr);
        node->setInstanceName("virtual");
        held.pushBack(SmartPtr<INode>(node));
        return TypeCast<VirtualSensor>(node->node());
    }

    // The published images in publication order: {width, height, format}.
    struct Published
    {
        int width, height;
        uint32_t format;
        // Retained, because Step clears the store before it returns and the tests read the pixels
        // afterwards.
        SmartPtr<SharedImage> image;
    };
    std::vector<Published> Step(VirtualSensor& node)
    {
        node.process();
        std::vector<Published> out;
        SmartPtr<AttributeList> list = graph->store().queryByName("camera-image");
        // The query may give no list when nothing was published; the condition then ends the loop
        // at once and Step returns an empty vector.
        for (uint64_t i = 0; list && i < list->size(); ++i)
        {
            auto* attribute = TypeCast<AttributeImage>(list->at(i));
            EXPECT_STREQ(attribute->source().c_str(), "virtual");
            EXPECT_EQ(attribute->dataTime().toNanoseconds(), 77);
            SharedImage* image = attribute->getImage();
            out.push_back({image->width(), image->height(), image->format(), SmartPtr<SharedImage>(image)});
        }
        // Without this, the next Step would count these images again along with its own.
        graph->store().clear();
        return out;
    }

    KitVector<SmartPtr<INode>> held;
};

TEST_F(VirtualSensorTest, PublishesTheGreyPyramidThenTheColourImage)
{
    // The 1280 x 720 case halves four times to 80 x 45: five grey levels, so six images with the
    // colour one. 100 x 75 stays a single level and gives two images.
    struct Case
    {
        int width, height;
        std::vector<std::pair<int, int>> levels;
    } cases[] = {
        {640, 480, {{640, 480}, {320, 240}, {160, 120}, {80, 60}}},
        {1280, 720, {{1280, 720}, {640, 360}, {320, 180}, {160, 90}, {80, 45}}},
        {100, 75, {{100, 75}}},
    };
    VirtualSensor* node = Make();
    EXPECT_TRUE(Step(*node).empty());  // nothing handed in yet
    for (const Case& c : cases)
    {
        std::vector<uint8_t> pixels(static_cast<size_t>(c.width) * c.height, 9);
        node->setInput({c.width, c.height, kPixelFormatGrayscale, kARImageViewLeft, pixels.data(), pixels.size(),
                        static_cast<uint32_t>(c.width)},
                       KitTimestamp::fromNanoseconds(77));
        const std::vector<Published> images = Step(*node);
        ASSERT_EQ(images.size(), c.levels.size() + 1) << c.width;
        for (size_t i = 0; i < c.levels.size(); ++i)
        {
            EXPECT_EQ(images[i].width, c.levels[i].first);
            EXPECT_EQ(images[i].height, c.levels[i].second);
            EXPECT_EQ(images[i].format, kPixelFormatGrayscale);
        }
        EXPECT_EQ(images.back().format, kPixelFormatRGB565);
        EXPECT_EQ(images.back().width, c.width);
    }
}

TEST_F(VirtualSensorTest, ColourAndGreyValuesPerFormat)
{
    VirtualSensor* node = Make();
    // Rows padded to 8 bytes: the stride is in bytes for every format.
    struct Case
    {
        uint32_t format;
        std::vector<uint8_t> row;  // one row of two pixels, padded
        // Grey 128 becomes 128 >> 3 = 16 in the five-bit fields and 128 >> 2 = 32 in the six-bit
        // one.
        uint16_t colour;
        // White from RGB565 is expected as 250, not 255: full five-bit and six-bit fields shifted
        // up to bytes are only 248 and 252.
        uint8_t grey;
    } cases[] = {
        {kPixelFormatRGB888, {255, 255, 255, 255, 255, 255, 0, 0}, 0xFFFF, 255},
        {kPixelFormatRGB565, {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, 0xFFFF, 250},
        {kPixelFormatGrayscale, {128, 128, 0, 0, 0, 0, 0, 0}, (16 << 11) | (32 << 5) | 16, 128},
    };
    for (const Case& c : cases)
    {
        std::vector<uint8_t> pixels = c.row;
        pixels.insert(pixels.end(), c.row.begin(), c.row.end());
        node->setInput({2, 2, c.format, kARImageViewLeft, pixels.data(), pixels.size(), 8},
                       KitTimestamp::fromNanoseconds(77));
        const std::vector<Published> images = Step(*node);
        ASSERT_EQ(images.size(), 3u) << std::hex << c.format;  // 2 x 2, 1 x 1, colour
        EXPECT_EQ(images[0].image->pixels()[0], c.grey);
        uint16_t colour;
        // Reads the first pixel of the second row, so a wrong step over the row padding would
        // show. The copy avoids reading a 16-bit value through a byte pointer.
        std::memcpy(&colour, images[2].image->pixels() + images[2].image->stride(), 2);
        EXPECT_EQ(colour, c.colour);
    }

    // NV21 stays NV21, chroma and all; another format publishes nothing.
    std::vector<uint8_t> nv21 = {1, 2, 3, 4, 200, 100};
    // A 2 x 2 NV21 frame is four luma bytes followed by one chroma pair. In the published copy the
    // pair starts after two rows of the image's own stride.
    node->setInput({2, 2, kPixelFormatNV21, kARImageViewLeft, nv21.data(), nv21.size(), 2},
                   KitTimestamp::fromNanoseconds(77));
    std::vector<Published> images = Step(*node);
    ASSERT_EQ(images.size(), 3u);
    EXPECT_EQ(images[0].image->pixels()[3], 4);
    ASSERT_EQ(images[2].format, kPixelFormatNV21);
    const SharedImage& colour = *images[2].image;
    EXPECT_EQ(colour.pixels()[colour.stride() * 2], 200);
    EXPECT_EQ(colour.pixels()[colour.stride() * 2 + 1], 100);
    node->setInput({2, 2, kPixelFormatRGB565 + 0x1000, kARImageViewLeft, nv21.data(), nv21.size(), 2},
                   KitTimestamp::fromNanoseconds(77));
    EXPECT_TRUE(Step(*node).empty());
    // A record smaller than its sizes claim is refused, not read past.
    node->setInput({2, 2, kPixelFormatNV21, kARImageViewLeft, nv21.data(), 5, 2}, KitTimestamp::fromNanoseconds(77));
    // The frame needs 2 x 2 + 2 = 6 bytes and the record claims 5. The empty result also shows
    // that an earlier frame is not published again in its place.
    EXPECT_TRUE(Step(*node).empty());
}
