// The data-set tool: a target image made into a signed data set that the
// kit's loaders take, and a target so built found by the detector node from
// far and near and at a slant, in frames warped by known poses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Tracking/Api/CameraDevice.h"
#include "Tracking/Base/KitTime.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/ImageTargets/DetectionEngine.h"
#include "Tracking/ImageTargets/DetectionKeypointExtractor.h"
#include "Tracking/ImageTargets/DetectorDatabase.h"
#include "Tracking/ImageTargets/FeatureMatch.h"
#include "Tracking/ImageTargets/DetectorNode.h"
#include "Tracking/ImageTargets/TargetFeatures.h"
#include "Tracking/Platform/PlatformKeys.h"
#include "Platform/Services/Image.h"
#include "Tracking/NaturalFeatureTracker/TrackerDataSet.h"
#include "tests/support/ChildProgram.h"
#include "tests/support/DetectorTextures.h"
#include "tests/support/DetectorOnFeed.h"
#include "tests/support/SignedFiles.h"
#include "tests/support/TestPaths.h"
#include "tests/support/WarpedFrames.h"
#include "tools/DatasetBuilder/DatasetBuilder.h"

using namespace VRIX;

namespace
{
// A 400 x 300 drawn card (its height padded to 304 in the texture), 1 unit
// wide: a camera of focal length 500 shows it 400 pixels wide, its design
// width, at a distance of 1.25.
constexpr int32_t kWidth = 400, kHeight = 300;
// The distance at which one texture pixel covers one frame pixel, 500 / 400 = 1.25. Dividing it by
// a scale gives the distance for that scale: 1.25 / 0.5 = 2.5 shows the card 200 pixels wide.
constexpr float kDesignDistance = 500.0f / kWidth;

// Builds the card and writes it as the signed set "cards" before each test, under a key made for
// that test. The tests then read the built target directly, load the written files, or build
// variants from the same image and signer.
class DataSetTool : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Only the public half of the new key goes into the kit's key slot. This has to happen
        // before a test loads a set, as the files are signed with the matching private half.
        signer = orvex::tools::DataSetSigner::Generate();
        ASSERT_NE(signer, nullptr);
        const std::vector<uint8_t> key = signer->PublicKeyDer();
        ASSERT_EQ(PLSetPublicKey(kPLDataSetKeyIndex, key.data(), static_cast<uint32_t>(key.size())), 0);
        image.name = "card";
        image.width = kWidth;
        image.height = kHeight;
        image.grey = orvex::test::DrawTexture(kWidth, kHeight, 31);
        image.printedWidth = 1.0f;
        std::string error;
        // The assertion stops SetUp here on failure, so that an unbuilt target is not passed on to
        // the writer.
        ASSERT_TRUE(orvex::tools::BuildTarget(image, orvex::tools::DataSetBuildOptions(), built, error)) << error;
        ASSERT_TRUE(orvex::tools::WriteDataSet(folder.path(""), "cards", {built}, orvex::tools::DataSetBuildOptions(),
                                               *signer, error))
            << error;
    }
    // The key slot is global to the process, so it is emptied again and the next test starts
    // without this key.
    void TearDown() override { PLSetPublicKey(kPLDataSetKeyIndex, nullptr, 0); }

    // Kept for the whole test, since tests sign further sets with it and these have to match the
    // public key installed in SetUp.
    std::unique_ptr<orvex::tools::DataSetSigner> signer;
    // The source image stays available after the build: tests copy it to make variants, and the
    // detection tests draw their frames from its grey pixels.
    orvex::tools::DataSetImage image;
    orvex::tools::BuiltTarget built;
    orvex::test::SignedDataSetFolder folder;
};

TEST_F(DataSetTool, TheTargetCarriesFeaturesOfEveryScaleAndItsFilesAreWhatTheReadersTake)
{
    // The printed width of 1 sets the unit and the height follows from the unpadded pixels: 300 /
    // 400 = 0.75. Had the padded height been used, it would be 304 / 400 = 0.76.
    EXPECT_FLOAT_EQ(built.size[0], 1.0f);
    EXPECT_FLOAT_EQ(built.size[1], 0.75f);
    EXPECT_EQ(built.paddedWidth, 400);
    EXPECT_EQ(built.paddedHeight, 304);
    ASSERT_GT(built.keypoints.size(), 100u);
    // Every feature lies on the card (the padding holds none), and some
    // come from each level down to the smallest: a level's features are
    // told by their descriptors' scale only, so count those that the
    // smallest level's detection finds again.
    for (const DetectorFeature& f : built.features)
    {
        // Feature positions are in printed units from the card's centre, so the limits are half of
        // 1 and half of 0.75.
        EXPECT_LE(std::fabs(f.x), 0.5f);
        EXPECT_LE(std::fabs(f.y), 0.375f);
    }
    KitVector<DetectorFeature> levels;
    // The view needs the padded size and the padded width as its row stride, because that is how
    // the built texture is laid out.
    const ImageBuffer texture(built.texture.data(), KitSize{built.paddedWidth, built.paddedHeight}, built.paddedWidth);
    ASSERT_TRUE(ExtractTargetFeatures(texture, nullptr, 2, 40, levels));
    // The built target must hold over 100 features more than this single extraction finds, which
    // it could not if its features came from the smallest level alone.
    EXPECT_GT(built.features.size(), levels.size() + 100);

    // The description names the card with its printed size; the archive is
    // signed with the key the kit's key folder holds.
    const std::string xml = orvex::tools::DescriptionText({built});
    EXPECT_NE(xml.find("<ImageTarget name=\"card\" size=\"1 0.75\"/>"), std::string::npos) << xml;
    EXPECT_NE(orvex::tools::TargetInfoText({built}).find("<UnpaddedImage size=\"400 300\"/>"), std::string::npos);
    const std::vector<uint8_t> data = orvex::test::ReadBytes(folder.path("cards.dat"));
    // The last 256 bytes are the signature. The size is asserted first because the iterator
    // arithmetic below would otherwise step before the start of the data.
    ASSERT_GT(data.size(), 256u);
    const std::vector<uint8_t> archive(data.begin(), data.end() - 256);
    // Signing the bare archive again has to give the whole file byte for byte. This relies on the
    // signature being the same each time for the same bytes and key.
    EXPECT_EQ(orvex::tools::SignedBytes(archive, *signer), data);

    // What the tool refuses.
    std::string error;
    orvex::tools::BuiltTarget refused;
    // Each case spoils one thing: an empty name, one that climbs out of the folder, one with a
    // space, a printed width of zero, one that is not a number, and an image of 8 pixels a side.
    const struct
    {
        const char* name;
        float width;
        int32_t side;
    } cases[] = {{"", 1, 64}, {"../up", 1, 64}, {"a b", 1, 64}, {"ok", 0, 64}, {"ok", NAN, 64}, {"ok", 1, 8}};
    for (const auto& c : cases)
    {
        orvex::tools::DataSetImage bad;
        bad.name = c.name;
        bad.width = bad.height = c.side;
        bad.grey.assign(static_cast<size_t>(c.side) * c.side, 128);
        bad.printedWidth = c.width;
        EXPECT_FALSE(orvex::tools::BuildTarget(bad, orvex::tools::DataSetBuildOptions(), refused, error)) << c.name;
        EXPECT_FALSE(error.empty());
    }
    // The same target given twice means two targets of one name in a set, where a lookup by name
    // could not tell them apart.
    EXPECT_FALSE(orvex::tools::WriteDataSet(folder.path(""), "twice", {built, built},
                                            orvex::tools::DataSetBuildOptions(), *signer, error));
}

// A card of soft shading has few corners at the usual thresholds: the
// detector's features come from a lowered corner threshold and the
// tracker's keypoints from a coarser level, so that both have some.
TEST_F(DataSetTool, ACardOfSoftShadingStillGetsFeaturesAndKeypoints)
{
    orvex::tools::DataSetImage soft;
    soft.name = "soft";
    soft.width = 640;
    soft.height = 480;
    soft.grey = orvex::test::DrawLowTextureCard(640, 480, 7);
    soft.printedWidth = 1.0f;
    std::string error;
    orvex::tools::BuiltTarget usual, adapted;
    // The comparison build with adapting switched off: each lowest threshold equals its starting
    // one, which leaves no room to go down, and zero keypoints count as enough.
    orvex::tools::DataSetBuildOptions fixed;
    fixed.minFeatureThreshold = fixed.featureThreshold;
    fixed.minCornerThreshold = fixed.cornerThreshold;
    fixed.enoughKeypoints = 0;
    fixed.slantedViews = false;
    ASSERT_TRUE(orvex::tools::BuildTarget(soft, fixed, usual, error)) << error;
    // The default options are the ones under test, so only this build may lower its thresholds.
    ASSERT_TRUE(orvex::tools::BuildTarget(soft, orvex::tools::DataSetBuildOptions(), adapted, error)) << error;
    EXPECT_LT(usual.features.size(), 100u);
    // The comparison is relative, so it tests what adapting gains on this card rather than a fixed
    // number of features.
    EXPECT_GT(adapted.features.size(), 5 * usual.features.size());
    // Keypoints are stored as a flat run of coordinates, two to a point, so 100 stored values make
    // the 50 points asked for.
    EXPECT_GE(adapted.keypoints.size() / 2, 50u);
    // Keypoints of a coarser level sit on its pixels, at full-size positions.
    for (size_t i = 0; i < adapted.keypoints.size(); ++i)
        EXPECT_EQ(adapted.keypoints[i] % 4, 0u) << i;
}

// A card with two virtual buttons and a multi target of it and a second
// card: the kit's tracker reads the buttons with their rectangles,
// sensitivities and switches, and the multi target with both parts.
TEST_F(DataSetTool, ButtonsAndMultiTargetsAreWhatTheTrackerReads)
{
    orvex::tools::DataSetImage withButtons = image;
    orvex::tools::DataSetButton red;
    red.name = "red";
    // Rectangles are left, top, right, bottom in printed units from the card's centre with y
    // upwards, so the top is the larger number: 0.3 above 0.1.
    const float redArea[4] = {-0.4f, 0.3f, -0.2f, 0.1f};
    std::copy(redArea, redArea + 4, red.rectangle);
    red.sensitivity = "HIGH";
    // Blue starts as a copy of red, so whatever has to differ is set again below: name, rectangle,
    // sensitivity and the switch.
    orvex::tools::DataSetButton blue = red;
    blue.name = "blue";
    // The right and bottom edges equal the card's own limits, 0.5 and -0.375, so this also tests
    // that a button touching the edge is accepted.
    const float blueArea[4] = {0.2f, -0.1f, 0.5f, -0.375f};  // on the card's corner
    std::copy(blueArea, blueArea + 4, blue.rectangle);
    blue.sensitivity = "MEDIUM";
    blue.enabled = false;
    withButtons.buttons = {red, blue};
    orvex::tools::DataSetImage second = image;
    second.name = "back";
    second.grey = orvex::test::DrawTexture(kWidth, kHeight, 32);
    std::vector<orvex::tools::BuiltTarget> targets(2);
    std::string error;
    ASSERT_TRUE(orvex::tools::BuildTarget(withButtons, orvex::tools::DataSetBuildOptions(), targets[0], error)) << error;
    ASSERT_TRUE(orvex::tools::BuildTarget(second, orvex::tools::DataSetBuildOptions(), targets[1], error)) << error;
    orvex::tools::MultiTargetSpec box;
    box.name = "box";
    box.parts.resize(2);
    box.parts[0].target = "card";
    box.parts[1].target = "back";
    // The second part sits 0.5 behind the first and is turned by half a circle about the y axis,
    // like the back of a box. The x component is cleared so that the axis is y alone.
    box.parts[1].translation[2] = -0.5f;
    box.parts[1].axis[0] = 0;
    box.parts[1].axis[1] = 1;
    box.parts[1].degrees = 180;
    ASSERT_TRUE(orvex::tools::WriteDataSet(folder.path(""), "box", targets, {box}, orvex::tools::DataSetBuildOptions(),
                                           *signer, error))
        << error;

    SmartPtr<DuridazAZO5_DataSet> set(new DuridazAZO5_DataSet());
    // Loading goes through the kit's own reader, with the key SetUp installed, so the signature
    // and the description are both put to use here.
    ASSERT_TRUE(set->findInterface<IDataSet>()->load(StoragePath(folder.path("box.xml").c_str(), kStorageFull)));
    TrackerImageTarget* card = set->imageTargetNamed("card");
    ASSERT_NE(card, nullptr);
    // The count is asserted and not just expected, because the loop below fetches buttons 0 and 1.
    ASSERT_EQ(card->buttons().getVirtualButtonCount(), 2);
    // The buttons are expected in the order they were given to the builder. HIGH is read back as 0
    // and MEDIUM as 1.
    const struct
    {
        const orvex::tools::DataSetButton& written;
        int32_t sensitivity;
    } expected[] = {{red, 0}, {blue, 1}};
    for (int32_t i = 0; i < 2; ++i)
    {
        auto* button = card->buttons().getVirtualButton(i);
        SCOPED_TRACE(expected[i].written.name);
        EXPECT_STREQ(button->getName().c_str(), expected[i].written.name.c_str());
        float area[4];
        ASSERT_TRUE(button->getRectangle(area));
        for (int k = 0; k < 4; ++k)
            EXPECT_FLOAT_EQ(area[k], expected[i].written.rectangle[k]) << k;
        EXPECT_EQ(button->getSensitivity(), expected[i].sensitivity);
        EXPECT_EQ(button->isEnabled(), expected[i].written.enabled);
    }
    // The second card was copied from the plain image, so a button found here would have leaked
    // over from the first target.
    EXPECT_EQ(set->imageTargetNamed("back")->buttons().getVirtualButtonCount(), 0);
    ASSERT_EQ(set->multiTargets().size(), 1u);
    EXPECT_EQ(set->multiTargets()[0]->partCount(), 2u);

    // What the tool refuses, by the button or the part at fault.
    const auto button = [](const char* name, float l, float t, float r, float b, const char* sensitivity = "LOW") {
        // Sensitivity defaults to a valid LOW, so a case that leaves it out can only be refused
        // for its name or its rectangle.
        orvex::tools::DataSetButton made;
        made.name = name;
        const float area[4] = {l, t, r, b};
        std::copy(area, area + 4, made.rectangle);
        made.sensitivity = sensitivity;
        return made;
    };
    // On a card reaching 0.5 and -0.375, "out" ends at 0.6 and "below" at -0.4. "flat" has equal
    // left and right edges, and "upside" has its top at 0 under its bottom at 0.1. NaN makes every
    // ordering comparison false, so a check that only looks for wrong order would let it pass.
    const struct
    {
        orvex::tools::DataSetButton button;
        const char* said;
    } badButtons[] = {
        {button("out", 0.3f, 0.2f, 0.6f, 0.1f), "lies outside its target"},
        {button("below", -0.1f, -0.3f, 0.1f, -0.4f), "lies outside its target"},
        {button("flat", 0.1f, 0.1f, 0.1f, 0.0f), "is no rectangle"},
        {button("upside", 0.0f, 0.0f, 0.1f, 0.1f), "is no rectangle"},
        {button("nan", NAN, 0.1f, 0.1f, 0.0f), "is no rectangle"},
        {button("", 0.0f, 0.1f, 0.1f, 0.0f), "has no name"},
        {button("loud", 0.0f, 0.1f, 0.1f, 0.0f, "extreme"), "sensitivity"},
        {button("red", 0.0f, 0.1f, 0.1f, 0.0f), "is named twice"},
    };
    for (const auto& c : badButtons)
    {
        orvex::tools::DataSetImage bad = image;
        // Red comes first and is valid by itself, as shown above, so the refusal is due to the
        // second button. It also gives the case named "red" something to clash with.
        bad.buttons = {red, c.button};
        orvex::tools::BuiltTarget refused;
        EXPECT_FALSE(orvex::tools::BuildTarget(bad, orvex::tools::DataSetBuildOptions(), refused, error)) << c.said;
        EXPECT_NE(error.find(c.said), std::string::npos) << error;
        // The message has to name the target as well as the fault, so that a user with many
        // targets knows where to look.
        EXPECT_NE(error.find("\"card\""), std::string::npos) << error;
    }
    const auto multi = [](const char* name, std::vector<const char*> parts, float degrees = 0) {
        orvex::tools::MultiTargetSpec made;
        made.name = name;
        for (const char* part : parts)
        {
            // The part is added empty and then filled through back(), so the fields not set here
            // keep their defaults.
            made.parts.emplace_back();
            made.parts.back().target = part;
            made.parts.back().degrees = degrees;
        }
        return made;
    };
    // The set holds "card" and "back". Multi targets share names with image targets, so "card" is
    // taken, while a part has to name a target that exists, so "front" is refused. An infinite
    // angle would give no usable rotation.
    const struct
    {
        orvex::tools::MultiTargetSpec multi;
        const char* said;
    } badMultis[] = {
        {multi("none", {}), "has no part"},
        {multi("card", {"back"}), "the name is taken"},
        {multi("../up", {"back"}), "the name is not"},
        {multi("lost", {"front"}), "is no target of the set"},
        {multi("twice", {"back", "back"}), "is in it twice"},
        {multi("wild", {"back"}, INFINITY), "not finite"},
    };
    for (const auto& c : badMultis)
    {
        EXPECT_FALSE(orvex::tools::WriteDataSet(folder.path(""), "bad", targets, {c.multi},
                                                orvex::tools::DataSetBuildOptions(), *signer, error))
            << c.said;
        EXPECT_NE(error.find(c.said), std::string::npos) << error;
    }
    // The box was written without complaint above, so giving it twice is refused for the repeated
    // name alone.
    EXPECT_FALSE(orvex::tools::WriteDataSet(folder.path(""), "bad", targets, {box, box},
                                            orvex::tools::DataSetBuildOptions(), *signer, error));
    // All the refused sets used the name "bad", so one look at the end shows that none of them
    // left a description behind.
    EXPECT_FALSE(std::filesystem::exists(folder.path("bad.xml")));
}

// The command as its user runs it: a target image file with a button and
// a multi target of it, the set and the kit's key written; an image it
// cannot read and a button outside its target refused, naming the file.
TEST_F(DataSetTool, TheCommandWritesTheSetAndRefusesNamingTheFile)
{
    // The encoder takes three bytes a pixel, so each grey value is repeated for red, green and
    // blue. A row is then 400 * 3 = 1200 bytes.
    std::vector<uint8_t> rgb;
    for (uint8_t grey : image.grey)
        rgb.insert(rgb.end(), {grey, grey, grey});
    std::vector<uint8_t> png;
    ASSERT_TRUE(orvex::ui::EncodePng24(rgb.data(), kWidth, kHeight, kWidth * 3, png));
    const std::string card = folder.path("card.png");
    ASSERT_TRUE(orvex::ui::WriteFileAtomically(card, png));
    const std::string broken = folder.path("broken.png");
    // A PNG begins with 8 bytes of signature and a 25-byte header chunk, 33 in all. Cut at 40, the
    // file still looks like a PNG of the right size but has no picture data to decode.
    ASSERT_TRUE(orvex::ui::WriteFileAtomically(broken, std::vector<uint8_t>(png.begin(), png.begin() + 40)));
    const std::string tool = orvex::test::DatasetBuilderProgram(orvex::test::SupportBuildDir());
    const std::string out = folder.path("out");
    // The command's output goes to this file, which saidText reads back, so saidText speaks of a
    // run that has already ended.
    const std::string said = folder.path("said.txt");

    const auto run = [&](const std::vector<std::string>& arguments) {
        return orvex::test::RunChildProgram(tool, arguments, said);
    };
    const auto saidText = [&] {
        const std::vector<uint8_t> bytes = orvex::test::ReadBytes(said);
        return std::string(bytes.begin(), bytes.end());
    };
    std::filesystem::create_directories(out);
    // The target gets no name here, yet the part refers to "card": the name comes from the file
    // card.png. At 0.25 wide the card is 0.1875 high, so its limits are 0.125 and 0.09375 and the
    // button fits. The sensitivity applies to the button before it, and the turn to the part
    // before it.
    ASSERT_EQ(run({"--out", out, "--name", "toys", "--make-key", folder.path("key.pem"), "--public-key",
                   folder.path("key1.der"), "--target", card, "0.25", "--button", "go", "-0.1", "0.05", "0", "-0.05",
                   "--sensitivity", "HIGH", "--part", "box", "card", "0", "0", "0", "--turn", "0", "0", "1", "90"}),
              0)
        << saidText();
    const std::vector<uint8_t> description = orvex::test::ReadBytes(out + "/toys.xml");
    const std::string xml(description.begin(), description.end());
    EXPECT_NE(xml.find("<VirtualButton name=\"go\" rectangle=\"-0.1 0.05 0 -0.05\" enabled=\"true\" "
                       "sensitivity=\"HIGH\"/>"),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find("<Part name=\"card\" translation=\"0 0 0\" rotation=\"AD: 0 0 1 90\"/>"), std::string::npos)
        << xml;
    const std::vector<uint8_t> key = orvex::test::ReadBytes(folder.path("key1.der"));
    ASSERT_FALSE(key.empty());
    // The command signed with a key of its own, so its public half has to replace the one from
    // SetUp before the load. TearDown clears the slot whichever key is in it.
    ASSERT_EQ(PLSetPublicKey(kPLDataSetKeyIndex, key.data(), static_cast<uint32_t>(key.size())), 0);
    SmartPtr<DuridazAZO5_DataSet> set(new DuridazAZO5_DataSet());
    ASSERT_TRUE(set->findInterface<IDataSet>()->load(StoragePath((out + "/toys.xml").c_str(), kStorageFull)));
    EXPECT_EQ(set->imageTargetNamed("card")->buttons().getVirtualButtonCount(), 1);
    EXPECT_EQ(set->multiTargets().size(), 1u);

    // The first image is cut short, the second has a button ending at 0.6 on a card that reaches
    // 0.5, and the third has a negative printed width. Each message is expected to contain the
    // path of the image concerned.
    const struct
    {
        std::vector<std::string> arguments;
        std::string named;
    } refused[] = {
        {{"--target", broken, "1"}, broken},
        {{"--target", card, "1", "--button", "far", "0.4", "0.1", "0.6", "0"}, card},
        {{"--target", card, "-1"}, card},
    };
    for (const auto& c : refused)
    {
        // These runs sign with the key.pem that the first run made, so they have to come after it.
        std::vector<std::string> arguments = {"--out", out, "--name", "bad", "--key", folder.path("key.pem")};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        // The exact status matters: a command that could not be started or that crashed would not
        // pass for an orderly refusal.
        EXPECT_EQ(run(arguments), 1) << c.named;
        EXPECT_NE(saidText().find(c.named), std::string::npos) << saidText();
        // Checked after each run, so a leftover description is blamed on the case that wrote it.
        EXPECT_FALSE(std::filesystem::exists(out + "/bad.xml"));
    }
}

// The detector node in a graph, a camera feed of 640 x 480 frames (focal
// length 500) and the tool's data set loaded and active.
class DataSetToolDetection : public DataSetTool, protected orvex::test::DetectorOnFeed
{
protected:
    void SetUp() override
    {
        // The base fixture goes first because it writes cards.xml and installs the key, both
        // needed by the load below. A failed assertion only leaves the function it stands in, so
        // this one has to ask before going on.
        DataSetTool::SetUp();
        if (HasFatalFailure())
            return;
        // A fixed seed makes the kit's random draws repeat from run to run, so a pose near the
        // error limit does not pass one time and fail the next.
        VRIX::SeedRandom(5);
        build();
        if (HasFatalFailure())
            return;
        publishCalibration();
        set = detector->createDataSet(0);
        ASSERT_NE(set, nullptr);
        // The set is loaded before it is activated, so the detector never gets an empty one.
        ASSERT_TRUE(set->load(StoragePath(folder.path("cards.xml").c_str(), kStorageFull)));
        ASSERT_TRUE(detector->activateDataSet(set));
    }
    // Takes things down in the reverse order: the set leaves the detector before it is released,
    // the last result list is let go before the graph, and the base clears the key at the end. The
    // set is null when SetUp stopped early.
    void TearDown() override
    {
        if (set != nullptr)
        {
            detector->deactivateDataSet(set);
            set->release();
        }
        held = nullptr;
        tearDown();
        DataSetTool::TearDown();
    }
    // The detector's pose of the card in a frame showing it at the pose,
    // or false.
    bool Detect(const orvex::test::WarpPose& pose, float out[12])
    {
        orvex::test::WarpOptions options;
        options.seed = 40;
        // The frame shows the same grey pixels the target was built from, warped by the pose, so
        // the pose handed in is the exact answer to compare with.
        frame = orvex::test::RenderTargets({{&image.grey, kWidth, kHeight, pose}}, camera, options);
        // One step sends the new frame through the graph. The results are queried only after it,
        // or they would belong to the frame before.
        feeder->step();
        SmartPtr<AttributeList> list = graph->store().querySource("DetectorNFT5");
        // The reference outlives this call and is replaced by the next one, or dropped in TearDown
        // before the graph goes.
        held = list;
        for (uint64_t i = 0; i < list->size(); ++i)
            if (auto* found = TypeCast<AttributePose>(list->at(i)))
                if (found->dataTime() == detector->newestImageTime() && found->name().equals("card"))
                {
                    // Twelve floats: nine of rotation and three of translation. The output is
                    // written on success only, so a caller must not read it after false.
                    std::memcpy(out, found->pose(), 12 * sizeof(float));
                    return true;
                }
        return false;
    }

    // A plain pointer from the detector's createDataSet, given back by release() in TearDown. Null
    // means there is nothing to undo.
    IDataSet* set = nullptr;
    SmartPtr<AttributeList> held;
};

TEST_F(DataSetToolDetection, TheCardIsFoundFromFarAndNearAndAtASlant)
{
    // The card's width in the frame is 400 times the scale: 140 pixels at 0.35, and 560 at 1.4,
    // where its height of 420 still fits into the 480 rows.
    const float scales[] = {0.35f, 0.5f, 0.7f, 1.0f, 1.4f};
    const float tilts[] = {0, 30, 45};
    for (float scale : scales)
        for (float tilt : tilts)
        {
            SCOPED_TRACE(testing::Message() << scale << "x, " << tilt << " degrees");
            // The scale becomes a distance: 1.25 / 0.35 is about 3.57 for the farthest card and
            // 1.25 / 1.4 about 0.89 for the nearest.
            const orvex::test::WarpPose pose = orvex::test::TargetPose(10, tilt, kDesignDistance / scale);
            float found[12];
            const bool detected = Detect(pose, found);
            // A miss is recorded without ending the test, so the other combinations still run. The
            // loop skips the comparison, as the found pose holds no values then.
            EXPECT_TRUE(detected);
            if (!detected)
                continue;
            // The card's corners where the found pose puts them, within
            // 2 pixels of where they are (a small card's slant is poorly
            // seen: its corners are what counts).
            const float corners[4][2] = {{-0.5f, 0.375f}, {0.5f, 0.375f}, {0.5f, -0.375f}, {-0.5f, -0.375f}};
            float error = 0;
            for (const float* corner : corners)
            {
                float at[2][2];
                for (int k = 0; k < 2; ++k)
                {
                    // Both poses go through the same projection, first the found one and then the
                    // true one, so the difference comes from the poses alone.
                    const float* m = k == 0 ? found : pose.m;
                    // The corners lie in the card's plane, where z is 0, so the third column of
                    // the rotation drops out. Elements 9 to 11 are the translation.
                    const float x = m[0] * corner[0] + m[1] * corner[1] + m[9];
                    const float y = m[3] * corner[0] + m[4] * corner[1] + m[10];
                    const float z = m[6] * corner[0] + m[7] * corner[1] + m[11];
                    // Facing the camera at 1.25, a corner 0.5 from the centre lands 500 * 0.5 /
                    // 1.25 = 200 pixels from the image centre, which gives the 400 pixels of the
                    // design width.
                    at[k][0] = camera.fx * x / z + camera.cx;
                    at[k][1] = camera.fy * y / z + camera.cy;
                }
                // A quarter of each corner's distance is added, so the sum is the mean over the
                // four. One corner may be off by 6 pixels if the others are exact, as that makes
                // 1.5.
                error += std::hypot(at[0][0] - at[1][0], at[0][1] - at[1][1]) / 4;
            }
            EXPECT_LT(error, 2.0f);
        }
}
}
