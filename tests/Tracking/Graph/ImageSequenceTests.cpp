/*
 * Runs an image sequence node over small files written to a test folder and checks what each
 * processing step publishes. A test writes frames and side files, makes a node from an XML
 * snippet, then steps it; the step helper sorts the store's attributes by type into a record and
 * clears the store, so steps do not mix. Frames are told apart by their flat grey value. The cases
 * cover the end of the data, looping, reversed order, time stamps, image pyramids, depth, pose and
 * sensor files, and refused configurations. A last test checks the file name pattern by itself,
 * without a graph.
 */
#include <gtest/gtest.h>

#include <limits>

#include <tinyxml.h>

#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Base/SharedImage.h"
#include "Tracking/Graph/Attribute.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/ImageSequence.h"
#include "tests/support/HostilePaths.h"
#include "tests/support/KitGraphFixtures.h"
#include "tests/support/KitImageFixtures.h"
#include "tests/support/TestFolders.h"

using namespace VRIX;
using orvex::test::TestPath;
using orvex::test::WriteTestFile;

namespace
{
// A flat image: any one pixel tells which frame was read, also after halving or rotating.
std::string Grey(int width, int height, uint8_t value)
{
    return orvex::test::PgmBytes(width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height, value));
}

// Gives the same names as the pattern the tests put into the configuration: index 2 becomes
// "/frame_00002.color.pgm".
std::string Frame(const std::string& folder, int index)
{
    char name[64];
    std::snprintf(name, sizeof name, "/frame_%05d.color.pgm", index);
    return folder + name;
}

// A ".zt" depth file: an 8-byte header (width at byte 3, height at byte 5)
// and big-endian floats.
std::string DepthZt(int width, int height, std::initializer_list<float> values)
{
    std::string zt(8, '\0');
    zt[0] = 8;
    zt[3] = static_cast<char>(width);
    zt[5] = static_cast<char>(height);
    for (float value : values)
    {
        // The float's bits are copied into an integer and shifted out from the top, which gives
        // big-endian bytes on any host: 2.0f is 0x40000000 and is written as 40 00 00 00.
        uint32_t bits;
        std::memcpy(&bits, &value, 4);
        for (int shift = 24; shift >= 0; shift -= 8)
            zt.push_back(static_cast<char>((bits >> shift) & 0xFF));
    }
    return zt;
}

// What one step published.
struct Step
{
    // Counts the boolean attributes, so a step that published no flag (0) differs from one whose
    // flag is false (1).
    int flags = 0;
    bool endOfData = false;
    std::vector<std::pair<int, int>> grey;  // pyramid level sizes
    std::vector<SmartPtr<SharedImage>> colour;
    std::vector<SmartPtr<SharedImage>> depth;
    // Plain pointers, here and in the next field; the lists kept in held are what keeps them valid
    // after the store is cleared.
    std::vector<AttributePose*> poses;
    std::vector<AttributeVec3F*> accelerometer;
    int64_t dataTime = 0;
    uint8_t firstGrey = 0;
    std::vector<SmartPtr<AttributeList>> held;
};
}

// Keeps the nodes a test makes alive next to the graph of the base fixture. The test folder is
// made once for the whole suite, so each test uses folder names of its own.
class ImageSequenceTest : public orvex::test::KitGraphTest
{
protected:
    static void SetUpTestSuite() { orvex::test::SetUpTestFolders(); }
    static void TearDownTestSuite() { orvex::test::RemoveTestFolders(); }
    // Releases the nodes while the base fixture and its graph still exist.
    ~ImageSequenceTest() override { held.clear(); }

    // Wraps the snippet in a Node element and checks that configuring succeeds or fails as
    // expected. The pointer returned is borrowed from held, which lets a test work with several
    // nodes at once.
    ImageSequence* Make(const std::string& config, bool expectConfigured = true)
    {
        INode* node = graph->createNode("ImageSequence", nullptr);
        EXPECT_NE(node, nullptr);
        node->setInstanceName("seq");
        held.pushBack(SmartPtr<INode>(node));
        TiXmlDocument document;
        document.Parse(("<Node>" + config + "</Node>").c_str());
        EXPECT_EQ(node->configure(document.RootElement()), expectConfigured) << config;
        return TypeCast<ImageSequence>(node->node());
    }

    // A folder of count grey frames (value 10 x index), with side files made by
    // the callback.
    std::string Folder(const char* name, int count, int width = 8, int height = 6)
    {
        const std::string folder = TestPath(name);
        // The values fit a byte for indices up to 25; index 26 would wrap round to 4.
        for (int i = 0; i < count; ++i)
            EXPECT_TRUE(WriteTestFile(Frame(folder, i), Grey(width, height, static_cast<uint8_t>(10 * i))));
        return folder;
    }

    // Steps the node directly, without the graph running, and collects what it left in the store.
    Step Run(ImageSequence& node)
    {
        node.process();
        Step step;
        // Queries one type and stores the list in the step before returning plain pointers, which
        // would otherwise dangle once the store is cleared. A null list counts as empty.
        auto all = [&](TypeId type) {
            SmartPtr<AttributeList> list = graph->store().queryByType(type);
            std::vector<BaseAttribute*> out;
            for (uint64_t i = 0; list && i < list->size(); ++i)
                out.push_back(list->at(i));
            step.held.push_back(list);
            return out;
        };
        for (BaseAttribute* a : all(AttributeBoolean::typeId()))
        {
            ++step.flags;
            step.endOfData = TypeCast<AttributeBoolean>(a)->get();
            // The end flag carries the node type's name as its source, while the images below
            // carry the instance name "seq".
            EXPECT_STREQ(a->source().c_str(), "ImageSequence");
        }
        for (BaseAttribute* a : all(AttributeImage::typeId()))
        {
            SharedImage* shared = TypeCast<AttributeImage>(a)->getImage();
            EXPECT_STREQ(a->source().c_str(), "seq");
            if (shared->format() == kPixelFormatGrayscale)
            {
                // The first grey image is the full-size level, and its time and first pixel stand
                // for the whole step.
                if (step.grey.empty())
                {
                    step.dataTime = a->dataTime().toNanoseconds();
                    step.firstGrey = shared->pixels()[0];
                }
                step.grey.emplace_back(shared->width(), shared->height());
            }
            else if (shared->format() == kPixelFormatDepthFloat || shared->format() == kPixelFormatDepthUShort)
                step.depth.emplace_back(shared);
            else
                step.colour.emplace_back(shared);
        }
        for (BaseAttribute* a : all(AttributePose::typeId()))
            step.poses.push_back(TypeCast<AttributePose>(a));
        for (BaseAttribute* a : all(AttributeVec3F::typeId()))
            step.accelerometer.push_back(TypeCast<AttributeVec3F>(a));
        // Emptying the store here is what makes the next step's counts its own.
        graph->store().clear();
        return step;
    }

    KitVector<SmartPtr<INode>> held;
};

TEST_F(ImageSequenceTest, PatternRunEndsWithOnlyTheFlag)
{
    const std::string folder = Folder("seq3", 3);
    ImageSequence* node = Make("<Config file='" + folder + "/frame_%05d.color.pgm'/>");
    for (int i = 0; i < 3; ++i)
    {
        Step step = Run(*node);
        EXPECT_EQ(step.flags, 1);
        EXPECT_FALSE(step.endOfData);
        ASSERT_EQ(step.grey.size(), 2u) << i;  // 8 x 6, then 4 x 3
        EXPECT_EQ(step.firstGrey, 10 * i);
        EXPECT_EQ(step.colour.size(), 1u);
    }
    // Stepping past the end is repeatable: the flag comes again with no images, and the index
    // stays at 3.
    for (int i = 0; i < 2; ++i)
    {
        Step step = Run(*node);
        EXPECT_EQ(step.flags, 1);
        EXPECT_TRUE(step.endOfData);
        EXPECT_TRUE(step.grey.empty());
        EXPECT_TRUE(step.colour.empty());
    }
    EXPECT_EQ(node->currentIndex(), 3);
}

TEST_F(ImageSequenceTest, ListRunEndsWithNothingAndLoopingReplays)
{
    const std::string folder = Folder("list3", 3);
    // The list mixes a comment line, a CRLF ending, an indented line and a blank one. Three
    // entries remain, so the carriage return is stripped and the indented line is skipped.
    std::string list = "# frames\n";
    for (int i = 0; i < 3; ++i)
        list += Frame(folder, i) + (i == 1 ? "\r\n" : "\n");
    list += " indented.pgm\n\n";
    ASSERT_TRUE(WriteTestFile(folder + "/list.txt", list));
    ImageSequence* listed = Make("<Config imageList='" + folder + "/list.txt'/>");
    EXPECT_EQ(listed->imageList().size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Run(*listed).firstGrey, 10 * i);
    Step end = Run(*listed);
    // A list that has run out publishes nothing at all, unlike a pattern, which keeps publishing
    // its end flag.
    EXPECT_EQ(end.flags, 0);
    EXPECT_TRUE(end.grey.empty());

    ImageSequence* looped = Make("<Config file='" + folder + "/frame_%05d.color.pgm' loop='TRUE'/>");
    // The fourth step is index 3, and 3 % 3 takes it back to the frame of value 0.
    for (int i = 0; i < 4; ++i)
    {
        Step step = Run(*looped);
        EXPECT_FALSE(step.endOfData);
        EXPECT_EQ(step.firstGrey, 10 * (i % 3)) << i;
    }
}

TEST_F(ImageSequenceTest, InvertedTimeRunsDownToTheFirstFrame)
{
    const std::string folder = Folder("invert", 3);
    ImageSequence* node = Make("<Config file='" + folder + "/frame_%05d.color.pgm' invert-time='true'/>");
    // The end index is exclusive: going up it is one past the last frame, going down it is -1, one
    // before frame 0.
    EXPECT_EQ(node->startIndex(), 2);
    EXPECT_EQ(node->endIndex(), -1);
    for (int expected : {20, 10, 0})
        EXPECT_EQ(Run(*node).firstGrey, expected);
    EXPECT_TRUE(Run(*node).endOfData);
}

TEST_F(ImageSequenceTest, PyramidLevelsHalveWhileBothSidesDivide)
{
    // 1280 x 720 ends at 80 x 45 and 642 x 482 at 321 x 241, where a side is odd. The 640 x 480
    // row ends at 80 x 60, whose sides are still even, so an odd side is not the only thing that
    // ends a pyramid.
    struct Case
    {
        int width, height;
        std::vector<std::pair<int, int>> levels;
    } cases[] = {
        {1280, 720, {{1280, 720}, {640, 360}, {320, 180}, {160, 90}, {80, 45}}},
        {640, 480, {{640, 480}, {320, 240}, {160, 120}, {80, 60}}},
        {642, 482, {{642, 482}, {321, 241}}},
    };
    int n = 0;
    for (const Case& c : cases)
    {
        const std::string folder = TestPath("pyramid" + std::to_string(n++));
        ASSERT_TRUE(WriteTestFile(Frame(folder, 0), Grey(c.width, c.height, 77)));
        ImageSequence* node = Make("<Config file='" + folder + "/frame_%05d.color.pgm'/>");
        EXPECT_EQ(Run(*node).grey, c.levels) << c.width;
    }
}

TEST_F(ImageSequenceTest, SimulatedRateStampsStepsUnlessTimeFilesSay)
{
    const std::string folder = Folder("simulated", 3);
    // Only frame 2 gets a time file; its value replaces the simulated time for that step.
    ASSERT_TRUE(WriteTestFile(Frame(folder, 2) + ".ts", "123456789\n"));
    ImageSequence* node = Make("<Config file='" + folder + "/frame_%05d.color.pgm' simulatedFPS='10'/>");
    EXPECT_EQ(Run(*node).dataTime, static_cast<int64_t>(1000.0 * 1e9));
    // The expected value repeats the float sum on purpose: 1000.1 as a float is about 1000.09998,
    // so a sum made in double would differ in the nanoseconds.
    EXPECT_EQ(Run(*node).dataTime, static_cast<int64_t>(static_cast<double>(1.0f / 10 + 1000.0f) * 1e9));
    EXPECT_EQ(Run(*node).dataTime, 123456789);

    // A rate so small that the second step lies past the nanosecond range:
    // its time saturates.
    const std::string slow = Folder("simulated_slow", 2);
    // One step at this rate lasts 1e30 seconds, while a signed 64-bit count of nanoseconds ends at
    // about 9.2e9 seconds.
    ImageSequence* crawling = Make("<Config file='" + slow + "/frame_%05d.color.pgm' simulatedFPS='1e-30'/>");
    EXPECT_EQ(Run(*crawling).dataTime, static_cast<int64_t>(1000.0 * 1e9));
    EXPECT_EQ(Run(*crawling).dataTime, INT64_MAX);
}

TEST_F(ImageSequenceTest, DepthIndexFollowsTheOffset)
{
    // The depth index is the frame index less the offset: 4 - 2 = 2, and 3 - (-1) = 4 looks ahead.
    // Index 5 with offset 2 has no depth frame and gives -1.
    struct Case
    {
        int64_t index;
        int32_t offset;
        int64_t depth;
    } cases[] = {{4, 2, 2}, {5, 2, -1}, {6, 2, 4}, {7, 0, 7}, {3, -1, 4}};
    for (const Case& c : cases)
        EXPECT_EQ(ImageSequence::DepthIndex(c.index, c.offset), c.depth) << c.index << "/" << c.offset;
}

TEST_F(ImageSequenceTest, SideFilesGiveDepthPoseAndAccelerometer)
{
    const std::string folder = Folder("side", 2, 4, 2);
    // The PNG holds millimetres in 16 bits; the first sample, 1500, must come out as 1.5 metres.
    const std::vector<uint8_t> png = orvex::test::EncodeGrey16Png(4, 2, {1500, 0, 1, 2, 3, 4, 5, 6});
    ASSERT_TRUE(WriteTestFile(folder + "/frame_00000.depth.png", std::string(png.begin(), png.end())));
    // Frame 1: a float depth file (two rows stored bottom-up) and no PNG.
    ASSERT_TRUE(WriteTestFile(folder + "/frame_00001.depth.zt", DepthZt(1, 2, {2.0f, 0.25f})));
    ASSERT_TRUE(WriteTestFile(folder + "/frame_00000.pose.txt", "# ground truth\nP 1 2 3 0 0 1.5707963\n"));
    ASSERT_TRUE(WriteTestFile(folder + "/frame_00000.sensors.txt", "A 0.5 -9.81 0.25\n"));

    // Both conversions are on, yet one image comes out, as float: the result of one conversion is
    // not fed into the other.
    ImageSequence* node =
        Make("<Config file='" + folder + "/frame_%05d.color.pgm' convertDepthToFloat='True' convertDepthToUShort='true'/>");
    Step first = Run(*node);
    ASSERT_EQ(first.depth.size(), 1u);
    EXPECT_EQ(first.depth[0]->format(), kPixelFormatDepthFloat);
    float metres;
    std::memcpy(&metres, first.depth[0]->pixels(), 4);
    EXPECT_FLOAT_EQ(metres, 1.5f);
    EXPECT_FALSE(node->probingDepthZt());  // a PNG was found

    ASSERT_EQ(first.poses.size(), 2u);
    const float* pose = first.poses[0]->pose();
    // A quarter turn about z: x goes to y; V takes (1, 2, 3) to (-2/pi, 6/pi, 3).
    EXPECT_NEAR(pose[0], 0, 1e-5);
    // The first nine values are the rotation row by row, and the translation follows at 9 to 11.
    EXPECT_NEAR(pose[1], -1, 1e-5);
    EXPECT_NEAR(pose[3], 1, 1e-5);
    EXPECT_NEAR(pose[11], 3, 1e-5);
    // For a quarter turn, sin(a)/a and (1 - cos(a))/a are both 2/pi, so x is 2/pi x (1 - 2) and y
    // is 2/pi x (1 + 2); z lies on the axis and stays 3.
    EXPECT_NEAR(pose[9], -2 / 3.14159265f, 1e-5);
    EXPECT_NEAR(pose[10], 6 / 3.14159265f, 1e-5);
    // Checks the two poses' flags or-ed together; which pose carries which flag is left open.
    EXPECT_EQ(first.poses[0]->flags() | first.poses[1]->flags(), 1u | 4u | 32u);
    EXPECT_STREQ(first.poses[0]->source().c_str(), "DuridazAZO5");

    ASSERT_EQ(first.accelerometer.size(), 1u);
    EXPECT_FLOAT_EQ(first.accelerometer[0]->get()[1], -9.81f);
    EXPECT_STREQ(first.accelerometer[0]->source().c_str(), "Accelerometer");

    // Frame 1 has no pose file: probing stops. Its float depth file is not
    // read: the PNG of frame 0 switched that probe off.
    Step second = Run(*node);
    EXPECT_TRUE(second.poses.empty());
    EXPECT_FALSE(node->probingPose());
    EXPECT_TRUE(second.depth.empty());
    // The one depth frame is the PNG of frame 0; the unread float file does not count.
    EXPECT_EQ(node->depthFramesFound(), 1);
}

TEST_F(ImageSequenceTest, FloatDepthBecomesMillimetres)
{
    const std::string folder = Folder("zt", 1, 4, 2);
    // Metres as floats: 1.25 must become 1250 and 0.5 must become 500.
    ASSERT_TRUE(WriteTestFile(folder + "/frame_00000.depth.zt", DepthZt(2, 1, {1.25f, 0.5f})));
    ImageSequence* node = Make("<Config file='" + folder + "/frame_%05d.color.pgm' convertDepthToUShort='TRUE'/>");
    Step step = Run(*node);
    ASSERT_EQ(step.depth.size(), 1u);
    EXPECT_EQ(step.depth[0]->format(), kPixelFormatDepthUShort);
    uint16_t mm[2];
    std::memcpy(mm, step.depth[0]->pixels(), 4);
    EXPECT_EQ(mm[0], 1250);
    EXPECT_EQ(mm[1], 500);

    // Stored values whose millimetres pass int saturate before the 16 bits
    // are taken (NaN is 0); 70 m keeps its low 16 bits as before.
    const std::string odd = Folder("zt_odd", 1, 4, 2);
    ASSERT_TRUE(WriteTestFile(odd + "/frame_00000.depth.zt",
                              DepthZt(4, 1, {std::numeric_limits<float>::quiet_NaN(), 1e30f, -1e30f, 70.0f})));
    Step oddStep = Run(*Make("<Config file='" + odd + "/frame_%05d.color.pgm' convertDepthToUShort='true'/>"));
    ASSERT_EQ(oddStep.depth.size(), 1u);
    uint16_t oddMm[4];
    std::memcpy(oddMm, oddStep.depth[0]->pixels(), 8);
    // 1e30 saturates to the largest int, 0x7FFFFFFF, whose low half is 0xFFFF; -1e30 saturates to
    // the smallest, 0x80000000, whose low half is 0. 70000 is 65536 + 4464, so 4464 is left.
    EXPECT_EQ(oddMm[0], 0);
    EXPECT_EQ(oddMm[1], 0xFFFF);
    EXPECT_EQ(oddMm[2], 0);
    EXPECT_EQ(oddMm[3], static_cast<uint16_t>(70000));

    // A depth file of width but no rows publishes no image.
    const std::string empty = Folder("zt_empty", 1, 4, 2);
    ASSERT_TRUE(WriteTestFile(empty + "/frame_00000.depth.zt", DepthZt(16, 0, {})));
    EXPECT_TRUE(Run(*Make("<Config file='" + empty + "/frame_%05d.color.pgm'/>")).depth.empty());
}

TEST_F(ImageSequenceTest, ColourFramesGiveRgb565AndGrey)
{
    const std::string folder = TestPath("colour");
    // A flat red RGB frame (JPEG: the decoder gives 8-bit channels).
    std::vector<uint8_t> red;
    for (int i = 0; i < 16 * 16; ++i)
        red.insert(red.end(), {255, 0, 0});
    const std::vector<uint8_t> jpeg = orvex::test::EncodeJpeg(16, 16, 3, red);
    ASSERT_TRUE(WriteTestFile(folder + "/frame_00000.color.jpg", std::string(jpeg.begin(), jpeg.end())));
    ImageSequence* node = Make("<Config file='" + folder + "/frame_%05d.color.jpg'/>");
    Step step = Run(*node);
    ASSERT_EQ(step.colour.size(), 1u);
    ASSERT_EQ(step.colour[0]->format(), kPixelFormatRGB565);
    uint16_t pixels[2];
    std::memcpy(pixels, step.colour[0]->pixels(), 4);
    // The top five bits are red and must be full. JPEG is lossy, so the rest gets a little room:
    // 0x0041 is green 2 and blue 1.
    EXPECT_EQ(pixels[0] & 0xF800, 0xF800);
    EXPECT_LE(pixels[0] & 0x07FF, 0x0041);  // green and blue near zero
    EXPECT_NEAR(step.firstGrey, 76, 2);     // (int)(0.299 x 255)

    // A grey frame rotated: the last pixel comes first; colour from the grey.
    const std::string rotated = TestPath("rotated");
    ASSERT_TRUE(WriteTestFile(Frame(rotated, 0), orvex::test::PgmBytes(2, 2, {8, 50, 90, 200})));
    ImageSequence* turned = Make("<Config file='" + rotated + "/frame_%05d.color.pgm' rotate='180'/>");
    Step grey = Run(*turned);
    EXPECT_EQ(grey.firstGrey, 200);
    ASSERT_EQ(grey.colour.size(), 1u);
    // Copies the first pixel alone; the second array element keeps its value from the red frame
    // and is not checked.
    std::memcpy(pixels, grey.colour[0]->pixels(), 2);
    // Grey 200 gives 25 in the five-bit fields and 50 in the six-bit one, packed as 0xCE59.
    EXPECT_EQ(pixels[0], ((200 >> 3) << 11) | ((200 >> 2) << 5) | (200 >> 3));
}

// A list may name anything: "." or a folder used to reach the image decoder,
// whose read threw (the process ended); a FIFO blocked the step. Each ends
// the data like a missing frame, and side files that are no files are
// absent ones.
TEST_F(ImageSequenceTest, FramesAndSideFilesThatAreNoFilesAreMissingOnes)
{
    const std::string folder = Folder("hostile-seq", 1);
    // The current folder, its parent and the sequence's own folder join the special paths made by
    // the helper.
    std::vector<std::string> names = {".", "..", folder};
    for (const orvex::test::HostilePath& hostile : orvex::test::MakeHostilePaths(folder, ".png"))
        names.push_back(hostile.path);
    for (const std::string& name : names)
    {
        // The list file is rewritten for each name, and a new node is made to read it.
        ASSERT_TRUE(WriteTestFile(folder + "/list.txt", name + "\n"));
        ImageSequence* node = Make("<Config imageList='" + folder + "/list.txt'/>");
        const Step step = Run(*node);
        // An entry that cannot be read ends the data with the flag set to true, whereas a list
        // that has run out publishes no flag.
        EXPECT_EQ(step.flags, 1) << name;
        EXPECT_TRUE(step.endOfData) << name;
        EXPECT_TRUE(step.grey.empty()) << name;
    }
    orvex::test::RemoveHostilePaths(folder, ".png");

    // Folders and FIFOs now take the side file names of frame 0. Opening a FIFO for reading waits
    // for a writer, and there is none, so a test that hangs here points to a side file opened
    // without a look at its type.
    const std::string base = folder + "/frame_00000";
    ::mkdir((Frame(folder, 0) + ".ts").c_str(), 0755);
    ::mkfifo((base + ".pose.txt").c_str(), 0644);
    ::mkfifo((base + ".sensors.txt").c_str(), 0644);
    ::mkdir((base + ".depth.png").c_str(), 0755);
    ::mkfifo((base + ".depth.zt").c_str(), 0644);
    // The simulated rate gives the step a known time, 1000 s, which shows that the folder named
    // like a time file was passed over.
    ImageSequence* node = Make("<Config file='" + folder + "/frame_%05d.color.pgm' simulatedFPS='10'/>");
    const Step step = Run(*node);
    EXPECT_FALSE(step.endOfData);
    EXPECT_EQ(step.grey.size(), 2u);
    EXPECT_EQ(step.dataTime, 1000000000000);  // the simulated time, not the folder's
    EXPECT_TRUE(step.depth.empty());
    EXPECT_TRUE(step.poses.empty());
    EXPECT_TRUE(step.accelerometer.empty());
}

TEST_F(ImageSequenceTest, BadConfigurationsAreRefused)
{
    const std::string folder = Folder("bad", 1);
    const std::string file = "file='" + folder + "/frame_%05d.color.pgm'";
    // A source must be given, and a pattern needs exactly one integer conversion. The rest are
    // refused: no conversion or two, other types, one cut short, and widths or precisions that are
    // too large; 33 is just past the widest one accepted.
    const char* attributes[] = {
        "", "imageList='/no/such/list.txt'",
        "file='frame.pgm'", "file='frame_%d_%d.pgm'", "file='frame_%s.pgm'", "file='frame_%n.pgm'",
        "file='frame_%5'", "file='frame_%f.pgm'", "file='frame_%0999999999d.pgm'", "file='frame_%.999999999d.pgm'",
        "file='frame_%033d.pgm'",
    };
    for (const char* text : attributes)
        Make(std::string("<Config ") + text + "/>", false);
    // The file pattern is valid in these three, so the refusal comes from the switch value or from
    // the missing Config element.
    Make("<Config " + file + " loop='yes'/>", false);
    Make("<Config " + file + " invert-time='1'/>", false);
    Make("<Other " + file + "/>", false);
    // Values outside the lists fall back to their defaults.
    ImageSequence* node = Make("<Config file='" + folder + "/frame_%05d.color.pgm' rotate='90' maxFPS='x'/>");
    EXPECT_FALSE(Run(*node).grey.empty());
}

TEST(FramePattern, FormatsTheIndexOnlyAndCutsSideFileNames)
{
    FramePattern pattern;
    // A doubled percent sign stands for a single one, and the ll length is accepted. The width of
    // 6 includes the sign, so 42 becomes +00042 and -3 becomes -00003.
    ASSERT_TRUE(pattern.parse("/a.b/100%%_%+06lld.color.pgm"));
    EXPECT_STREQ(pattern.format(42).c_str(), "/a.b/100%_+00042.color.pgm");
    // The side file base ends before ".color.pgm", so both extensions go, while the dot in the
    // folder name is left alone.
    EXPECT_STREQ(pattern.sideFileBase().format(-3, ".pose.txt").c_str(), "/a.b/100%_-00003.pose.txt");
    ASSERT_TRUE(pattern.parse("/a.b/frame%x.pgm"));
    EXPECT_STREQ(pattern.sideFileBase().format(255, ".ts").c_str(), "/a.b/frameff.ts");
    ASSERT_TRUE(pattern.parse("/a/%032d"));
    // The widest field accepted: 3 characters of "/a/" and 32 digits make 35.
    EXPECT_EQ(pattern.format(7).length(), 35u);
    // No extension left to cut in the file name: the folder's dot stays.
    ASSERT_TRUE(pattern.parse("/a.b/frame%d"));
    EXPECT_STREQ(pattern.sideFileBase().format(1).c_str(), "/a.b/frame1");
}
