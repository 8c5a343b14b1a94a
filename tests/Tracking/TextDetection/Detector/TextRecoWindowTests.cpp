// The recognition node's configuration element and geometry: the window of
// a tracking region, the window turned upright, and a recognised word
// carried back into the camera image.
#include <gtest/gtest.h>

#include <tinyxml.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "Tracking/Base/KitXml.h"

#include "Tracking/TextDetection/Detector/TextEngine.h"
#include "Tracking/TextDetection/Detector/TextRecoConfig.h"
#include "Tracking/TextDetection/Detector/TextRecoWindow.h"

using namespace VRIX;

namespace
{
std::vector<int32_t> Values(const RecoRegion& r)
{
    return {r.x, r.y, r.width, r.height, r.up};
}
}

TEST(TextRecoWindow, TrackingRegionsBecomeClippedWindowsOfEights)
{
    struct Case
    {
        RecoRegion tracking;
        std::vector<int32_t> window, upright;
        bool whole;
    };
    const Case cases[] = {
        // x = 10: widened to -14, clipped to 0.
        {{10, 5, 100, 40, 1}, {0, 5, 128, 40, 1}, {0, 5, 128, 40, 1}, false},
        // A width of 103 is cut to 96.
        {{100, 100, 55, 48, 1}, {76, 100, 96, 48, 1}, {76, 100, 96, 48, 1}, false},
        // Up 2 widens along y; the upright window is the window turned.
        {{100, 100, 96, 0, 2}, {100, 76, 96, 48, 2}, {100, 76, 48, 96, 2}, false},
        {{100, 100, 48, 72, 4}, {100, 76, 48, 120, 4}, {100, 76, 120, 48, 4}, false},
        // At the image's right edge.
        {{600, 0, 100, 40, 3}, {576, 0, 64, 40, 3}, {576, 0, 64, 40, 3}, false},
        // Starting beyond the image: no width, so the whole image.
        {{700, 0, 50, 40, 1}, {676, 0, 0, 40, 1}, {676, 0, 0, 40, 1}, true},
        {{0, 500, 50, 40, 2}, {0, 476, 48, 0, 2}, {0, 476, 0, 48, 2}, true},
    };
    for (const Case& c : cases)
    {
        const RecoRegion window = RecoWindow(c.tracking, 640, 480);
        EXPECT_EQ(Values(window), c.window) << c.tracking.x << "," << c.tracking.y;
        EXPECT_EQ(Values(UprightWindow(window, true)), c.upright) << c.tracking.x;
        EXPECT_EQ(RecoWindowIsWholeImage(window, true), c.whole) << c.tracking.x;
        // Without the region: never turned, always the whole image.
        EXPECT_EQ(Values(UprightWindow(window, false)), c.window);
        EXPECT_TRUE(RecoWindowIsWholeImage(window, false));
    }
}

TEST(TextRecoWindow, WindowsAreTurnedUprightByTheirUpDirection)
{
    // A 7 x 5 image, every pixel its own value; the window is 3 x 2 at (2, 1).
    std::vector<uint8_t> image(7 * 5);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<uint8_t>(i + 1);
    const int32_t W = 3, H = 2;
    for (int32_t up = 1; up <= 4; ++up)
    {
        const RecoRegion window{2, 1, W, H, up};
        std::vector<uint8_t> out(W * H, 0);
        ASSERT_TRUE(CopyUprightWindow(image.data(), 7, 5, 7, window, out.data(), out.size())) << up;
        const int32_t rowLength = up == 2 || up == 4 ? H : W;
        for (int32_t i = 0; i < H; ++i)
            for (int32_t j = 0; j < W; ++j)
            {
                // Column j, row i of the window lands at (column, row).
                const int32_t column = up == 1 ? j : up == 2 ? i : up == 3 ? W - 1 - j : H - 1 - i;
                const int32_t row = up == 1 ? i : up == 2 ? W - 1 - j : up == 3 ? H - 1 - i : j;
                EXPECT_EQ(out[row * rowLength + column], image[(1 + i) * 7 + 2 + j]) << up << " " << i << "," << j;
            }
    }
    std::vector<uint8_t> out(64);
    // A window past the image's edge or bottom, or larger than the output.
    EXPECT_FALSE(CopyUprightWindow(image.data(), 7, 5, 7, RecoRegion{5, 0, 3, 2, 1}, out.data(), out.size()));
    EXPECT_FALSE(CopyUprightWindow(image.data(), 7, 5, 7, RecoRegion{0, 4, 3, 2, 1}, out.data(), out.size()));
    EXPECT_FALSE(CopyUprightWindow(image.data(), 7, 5, 7, RecoRegion{0, 0, 3, 2, 1}, out.data(), 5));
}

TEST(TextRecoWindow, RecognisedWordsArePlacedInTheCameraImage)
{
    // A word from (10, 4) to (40, 14) in the upright window; its quad leans
    // (TL, TR, BR, BL) so that the size averages two sides.
    RecognizedWord word;
    const int32_t corners[8] = {10, 4, 42, 2, 40, 14, 8, 16};
    std::copy(corners, corners + 8, word.corners);
    const RecoRegion tracking{100, 100, 200, 200, 1};
    struct Case
    {
        int32_t up;
        std::vector<int32_t> box;
        float angle;
    };
    // The window at (120, 130), 96 x 48 as cut (before turning).
    const Case cases[] = {
        {1, {130, 160, 134, 144}, 0},
        {2, {202, 212, 140, 170}, -static_cast<float>(M_PI) / 2},
        {3, {176, 206, 164, 174}, static_cast<float>(M_PI)},
        {4, {124, 134, 138, 168}, static_cast<float>(M_PI) / 2},
    };
    for (const Case& c : cases)
    {
        const RecoRegion window{120, 130, 96, 48, c.up};
        const RecoWordPlacement placed = PlaceRecognizedWord(word, window, tracking, 640, 480);
        EXPECT_EQ(std::vector<int32_t>(placed.box, placed.box + 4), c.box) << c.up;
        EXPECT_TRUE(placed.insideRegion) << c.up;
        EXPECT_NEAR(placed.pose.data[0], std::cos(c.angle), 1e-5f) << c.up;
        EXPECT_NEAR(placed.pose.data[4], std::sin(c.angle), 1e-5f) << c.up;
        // From the image's centre to the box's (the corners are whole pixels here).
        EXPECT_FLOAT_EQ(placed.pose.data[3], (c.box[0] + c.box[1]) / 2.0f - 320) << c.up;
        EXPECT_FLOAT_EQ(placed.pose.data[7], 240 - (c.box[2] + c.box[3]) / 2.0f) << c.up;
        EXPECT_EQ(placed.size.data[0], 32.0f);
        EXPECT_EQ(placed.size.data[1], 12.0f);
    }
    // A box whose right edge is the region's is dropped; one edge inside is kept.
    const RecoRegion window{120, 130, 96, 48, 1};
    EXPECT_FALSE(PlaceRecognizedWord(word, window, RecoRegion{100, 100, 60, 200, 1}, 640, 480).insideRegion);
    EXPECT_TRUE(PlaceRecognizedWord(word, window, RecoRegion{100, 100, 61, 200, 1}, 640, 480).insideRegion);
    EXPECT_FALSE(PlaceRecognizedWord(word, window, RecoRegion{131, 100, 100, 200, 1}, 640, 480).insideRegion);
}

TEST(TextRecoWindow, LetterMasksAndBoxesComeFromTheLabels)
{
    const uint8_t labels[] = {0, 1, 2, 2, 0, 3};
    uint8_t mask[6];
    LetterMaskOfLabels(labels, 6, mask);
    EXPECT_EQ(std::vector<uint8_t>(mask, mask + 6), (std::vector<uint8_t>{255, 0, 1, 1, 255, 2}));

    RecognizedWord word;
    ASSERT_TRUE(word.labelImage.resize(KitSize{40, 10}));
    word.letters.pushBack(RecognizedWord::Letter{'a', 0, 10});
    word.letters.pushBack(RecognizedWord::Letter{'b', 12, 30});
    const KitVector<Vec4F> boxes = LetterBoxesOf(word);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(std::vector<float>(boxes[1].data, boxes[1].data + 4), (std::vector<float>{0.3f, 0.75f, 0.0f, 1.0f}));
    EXPECT_TRUE(LetterBoxesOf(RecognizedWord()).empty());
}

TEST(TextRecoWindow, TheConfigElementGivesTheRegionAndTheWordList)
{
    struct Case
    {
        const char* xml;
        bool ok;
        std::vector<int32_t> region;  // from (1, 2, 3, 4, 1)
        const char* list;
    };
    const Case cases[] = {
        {"<Node/>", false, {1, 2, 3, 4, 1}, ""},
        // "ULx" alone: read, but no word list.
        {"<Node><Config ULx=\"10\"/></Node>", false, {10, 2, 3, 4, 1}, ""},
        // A value that does not parse ends the reading; those before it stay.
        {"<Node><Config ULx=\"10\" ULy=\"top\" width=\"50\" wordList=\"w.vwl\"/></Node>", false, {10, 2, 3, 4, 1}, ""},
        {"<Node><Config ULx=\"99999999999\" wordList=\"w.vwl\"/></Node>", false, {1, 2, 3, 4, 1}, ""},
        {"<Node><Config ULx=\" -4\" ULy=\"5px\" width=\"64\" height=\"32\" upDirection=\"2\" wordList=\"/d/w.vwl\"/></Node>",
         true, {-4, 5, 64, 32, 2}, "/d/w.vwl"},
        {"<Node><Config wordList=\"\"/></Node>", true, {1, 2, 3, 4, 1}, ""},
    };
    for (const Case& c : cases)
    {
        TiXmlDocument* document = ParseXmlText(c.xml, std::strlen(c.xml));
        ASSERT_NE(document, nullptr) << c.xml;
        RecoRegion region{1, 2, 3, 4, 1};
        KitString list;
        EXPECT_EQ(ReadTextRecoConfig(document->RootElement(), region, list), c.ok) << c.xml;
        EXPECT_EQ(Values(region), c.region) << c.xml;
        EXPECT_STREQ(list.c_str(), c.list) << c.xml;
        DeleteXmlDocument(&document);
    }
    RecoRegion region;
    KitString list;
    EXPECT_FALSE(ReadTextRecoConfig(nullptr, region, list));
}

TEST(TextRecoWindow, TheFrameIsTheNewestGreyImagesWidestAndNearest320)
{
    struct Case
    {
        const char* what;
        std::vector<RecoFrameImage> images;
        int32_t full, small;
        int64_t time;
    };
    const Case cases[] = {
        {"widest and nearest of the newest time",
         {{640, true, 5}, {1280, true, 7}, {320, true, 7}, {2560, true, 7}}, 3, 2, 7},
        {"a colour image newer than the grey ones", {{640, true, 5}, {1920, false, 9}, {160, true, 5}}, 0, 0, 5},
        {"by ratio: 480 nearer than 200", {{200, true, 1}, {480, true, 1}}, 1, 1, 1},
        {"ties go to the first", {{640, true, 1}, {160, true, 1}, {640, true, 1}}, 0, 0, 1},
        {"no grey image", {{640, false, 1}}, -1, -1, 0},
        {"nothing", {}, -1, -1, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const RecoFrameChoice choice = ChooseRecoFrameImages(c.images.data(), int32_t(c.images.size()));
        EXPECT_EQ(choice.full, c.full);
        EXPECT_EQ(choice.small, c.small);
        EXPECT_EQ(choice.dataTime, c.time);
    }
}
