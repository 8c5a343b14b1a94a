// The "TextReco" node behind a camera feed in a graph: its interfaces,
// configuration and regions; printed words of a card read on a triggered
// frame and published as "WordResults" one frame later with their texts,
// boxes, letters and images; a region that leaves words out; frames that
// pass while the node is paused; the filter list's modes, and the
// tracker's filter list carried onto its node.
#include <gtest/gtest.h>

#include <tinyxml.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Tracking/Api/CameraDevice.h"
#include "Tracking/Base/KitStorage.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/TextDetection/Detector/TextEngine.h"
#include "Tracking/TextDetection/Detector/TextRecoNode.h"
#include "Tracking/TextDetection/Detector/WordListFiles.h"
#include "Tracking/TextDetection/Hooks/TextRecoInterfaces.h"
#include "Tracking/TextDetection/Hooks/TextTrackerImpl.h"
#include "tests/support/KitCameraFeeder.h"
#include "tests/support/TestFolders.h"
#include "tests/support/TextDetectorFrames.h"
#include "tests/support/WordVocabulary.h"

namespace text_reco_node_tests
{
using namespace VRIX;
using namespace VRIX::TextDetection;
using orvex::test::ParagraphFrame;
using Roi = VRIX::TextDetection::TextRegion;

namespace
{
std::u16string Units(const KitWideString& w)
{
    return std::u16string(w.units(), w.units() + w.length());
}

// A signed database of the builder's models with the words as its list.
std::string WriteDatabase(const std::vector<std::u16string>& words, const std::string& name)
{
    orvex::test::SetUpTestFolders();
    const std::unique_ptr<orvex::tools::DataSetSigner> signer = orvex::tools::DataSetSigner::Generate();
    const std::vector<uint8_t> bytes = orvex::test::RecognitionDatabaseBytes(words, *signer);
    const std::string path = orvex::test::TestPath(name + ".zip");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                               static_cast<std::streamsize>(bytes.size()));
    return path;
}

// The node behind a feed of one card frame, its camera calibrated.
struct NodeOnFeed
{
    explicit NodeOnFeed(uint32_t frameIndex)
        : card(orvex::test::MakeParagraphFrame(frameIndex, true, &orvex::test::MainRoadVocabulary().printed))
    {
        graph = SmartPtr<NodeGraph>(orvex::test::MakeTestGraph());
        graph->registerFactory(MakeTextRecoNodeFactory());
        feeder = std::make_unique<orvex::test::KitCameraFeeder>(
            *graph, "camera-back", KitSize{card.image.width, card.image.height},
            [this](uint8_t* pixels, int32_t width, int32_t height, int32_t stride, int64_t) {
                for (int32_t y = 0; y < height; ++y)
                    std::memcpy(pixels + static_cast<int64_t>(stride) * y, card.image.row(y), static_cast<size_t>(width));
            });
        inode = SmartPtr<INode>(graph->createNode("TextReco", nullptr));
        ConnectNodes(feeder->feedNode(), inode.get());
        node = static_cast<TextRecoNode*>(inode->node());
        const orvex::test::WarpCamera lens;
        const float size[2] = {static_cast<float>(lens.width), static_cast<float>(lens.height)};
        const float principal[2] = {lens.cx, lens.cy}, focal[2] = {lens.fx, lens.fy}, distortion[4] = {};
        publishCameraCalibration(graph.get(), size, principal, focal, distortion, "camera-back");
    }
    ~NodeOnFeed()
    {
        if (ITracker* tracker = node->findInterface<ITracker>())
            tracker->stop();
    }
    std::vector<std::u16string> printed() const
    {
        std::vector<std::u16string> out;
        for (const orvex::test::TrueLine& line : card.lines)
            for (const std::u16string& text : line.texts)
                out.push_back(text);
        return out;
    }
    // The trigger every later input finds in the store.
    void trigger()
    {
        auto* flag = graph->attributePool().acquire<AttributeBoolean>();
        flag->setName("start-text-reco");
        graph->store().publish(flag);
    }
    std::vector<SmartPtr<AttributeWord>> words()
    {
        std::vector<SmartPtr<AttributeWord>> out;
        const SmartPtr<AttributeList> all = graph->store().queryByName("WordResults");
        for (uint64_t i = 0; i < all->size(); ++i)
            if (auto* word = TypeCast<AttributeWord>(all->at(i)))
                out.push_back(SmartPtr<AttributeWord>(word));
        return out;
    }
    KitTimestamp frameTime() const
    {
        return KitTimestamp::fromNanoseconds(feeder->node().frames * feeder->node().frameInterval);
    }
    // The engine made, the card's words its list, the camera read; no
    // reading within 0.75 s of the start (a focus run's wait).
    void start()
    {
        ASSERT_TRUE(node->findInterface<ITracker>()->start());
        ASSERT_TRUE(node->findInterface<WordListInterface>()->loadPackage(
            StoragePath(WriteDatabase(printed(), "node-card").c_str(), kStorageFull)));
        ASSERT_TRUE(node->findInterface<IVisionTracker>()->setCalibration(nullptr));
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
    }

    ParagraphFrame card;
    SmartPtr<NodeGraph> graph;
    std::unique_ptr<orvex::test::KitCameraFeeder> feeder;
    SmartPtr<INode> inode;
    TextRecoNode* node = nullptr;
};

TiXmlElement NodeElement(const std::vector<std::pair<const char*, const char*>>& attributes)
{
    TiXmlElement element("Node");
    TiXmlElement config("Config");
    for (const auto& [name, value] : attributes)
        config.SetAttribute(name, value);
    element.InsertEndChild(config);
    return element;
}
}

TEST(TextRecoNode, InterfacesRegionsAndConfiguration)
{
    NodeOnFeed setup(700);
    TextRecoNode& node = *setup.node;
    // The five interfaces after INode, in their order.
    const char* const names[] = {"INode", "ITracker", "IVisionTracker", "IWordFilter", "IWordList", "IRecoControl"};
    ASSERT_EQ(node.interfaceCount(), 6u);
    for (uint64_t i = 0; i < 6; ++i)
        EXPECT_STREQ(node.interfaceName(i), names[i]);
    auto* vision = TypeCast<TextVisionTracker>(node.findInterface<IVisionTracker>());
    ASSERT_NE(vision, nullptr);
    EXPECT_STREQ(vision->getCameraName().c_str(), "camera-back");

    // No region before one is set or the camera read; formats only with a size.
    Roi region{{1, 2, 3, 4}};
    int32_t up = 0;
    EXPECT_FALSE(vision->getRegionOfInterest(region, up));
    KitVector<ImageFormatRecord> formats;
    EXPECT_FALSE(vision->getImageFormats(formats));
    // The camera's calibration gives the whole image as the region.
    ASSERT_TRUE(vision->setCalibration(nullptr));
    ASSERT_TRUE(vision->getRegionOfInterest(region, up));
    EXPECT_EQ((std::vector<int32_t>{0, 640, 0, 480}), std::vector<int32_t>(region.values, region.values + 4));
    EXPECT_EQ(up, 1);
    ASSERT_TRUE(vision->setImageSize(320, 240));
    ASSERT_TRUE(vision->getImageFormats(formats));
    ASSERT_EQ(formats.size(), 2u);
    EXPECT_EQ(formats[0].width, 640);
    EXPECT_EQ(formats[1].width, 320);
    EXPECT_EQ(formats[1].format, static_cast<uint32_t>(kPixelFormatGrayscale));

    // Up directions outside 1-4 keep the old region; a zero width is taken.
    EXPECT_FALSE(vision->setRegionOfInterest(Roi{{10, 20, 30, 40}}, 5));
    EXPECT_FALSE(vision->setRegionOfInterest(Roi{{10, 20, 30, 40}}, 0));
    EXPECT_TRUE(vision->setRegionOfInterest(Roi{{10, 10, 30, 40}}, 2));
    ASSERT_TRUE(vision->getRegionOfInterest(region, up));
    EXPECT_EQ((std::vector<int32_t>{10, 10, 30, 40}), std::vector<int32_t>(region.values, region.values + 4));
    EXPECT_EQ(up, 2);
    // A camera read later keeps a region that was set.
    ASSERT_TRUE(vision->setCalibration(nullptr));
    EXPECT_EQ(node.requestedRegion().x, 10);

    // Configuration: a region value that does not parse ends it, keeping
    // those before; without a word list it is refused; with one the region
    // is set (the package need not load).
    EXPECT_FALSE(node.configure(nullptr));
    TiXmlElement bad = NodeElement({{"ULx", "5"}, {"ULy", "x"}});
    EXPECT_FALSE(node.configure(&bad));
    EXPECT_EQ(node.requestedRegion().x, 5);
    EXPECT_EQ(node.requestedRegion().y, 30);
    TiXmlElement noList = NodeElement({{"ULx", "7"}});
    EXPECT_FALSE(node.configure(&noList));
    TiXmlElement good = NodeElement({{"ULx", "8"}, {"ULy", "9"}, {"width", "100"}, {"height", "50"},
                                     {"upDirection", "3"}, {"wordList", "/nonexistent/list.zip"}});
    EXPECT_TRUE(node.configure(&good));
    const RecoRegion requested = node.requestedRegion();
    EXPECT_EQ((std::vector<int32_t>{8, 9, 100, 50, 3}),
              (std::vector<int32_t>{requested.x, requested.y, requested.width, requested.height, requested.up}));
    // configure made the engine; a start uses it, the stop destroys what
    // the node made. One made elsewhere stays its maker's.
    EXPECT_TRUE(TextEngine::exists());
    EXPECT_TRUE(node.findInterface<ITracker>()->start());
    EXPECT_TRUE(node.findInterface<ITracker>()->stop());
    EXPECT_FALSE(TextEngine::exists());
    ASSERT_TRUE(TextEngine::create());
    EXPECT_TRUE(node.findInterface<ITracker>()->start());
    EXPECT_TRUE(node.findInterface<ITracker>()->stop());
    EXPECT_TRUE(TextEngine::exists());
    TextEngine::destroy();
}

// The adapters are the node's: a reference to one keeps the whole node
// alive after every other holder let go, and the last release takes node
// and adapters together (the sanitizers see a leak or a late read). The
// adapters' own refusals answer through it.
TEST(TextRecoNodeInterfaces, AnOutsideReferenceToTheWordListKeepsTheNode)
{
    auto* made = new TextRecoNode();
    SmartPtr<INode> inode(made->findInterface<INode>());
    SmartPtr<TextDetection::WordListInterface> words(made->findInterface<TextDetection::WordListInterface>());
    ASSERT_TRUE(inode && words);
    EXPECT_EQ(words->owner(), made);
    EXPECT_EQ(made->getRefCount(), 2);
    inode.reset();
    EXPECT_EQ(words->getRefCount(), 1);
    // Still the node's table behind it.
    EXPECT_EQ(words->interfaceCount(), 6u);
    EXPECT_NE(words->find<TextDetection::WordFilterInterface>(), nullptr);

    // Before the engine is loaded the mode is refused and stays 1; the
    // filter list answers null outside 0..count-1 and refuses a duplicate.
    ASSERT_FALSE(TextEngine::exists());
    auto* control = words->find<TextDetection::RecoControlInterface>();
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->setMode(2), 0);
    EXPECT_EQ(control->getMode(), 1);
    auto* filter = words->find<TextDetection::WordFilterInterface>();
    EXPECT_EQ(filter->wordAt(0), nullptr);
    ASSERT_TRUE(filter->add(KitWideString::fromUnits(u"quay")));
    EXPECT_FALSE(filter->add(KitWideString::fromUnits(u"quay")));
    EXPECT_EQ(filter->count(), 1);
    EXPECT_NE(filter->wordAt(0), nullptr);
    EXPECT_EQ(filter->wordAt(-1), nullptr);
    EXPECT_EQ(filter->wordAt(1), nullptr);
    words.reset();
}

TEST(TextRecoNode, TriggeredFrameIsReadAndItsWordsPublishedOneFrameLater)
{
    NodeOnFeed setup(700);
    setup.start();
    TextRecoNode& node = *setup.node;
    // Without the trigger a view the monitor has not judged still is not read.
    setup.feeder->step();
    EXPECT_EQ(node.recognitionCount(), 0u);
    setup.trigger();
    const KitTimestamp beforeReading = KitTimestamp::now();
    setup.feeder->step();
    const KitTimestamp afterReading = KitTimestamp::now();
    const KitTimestamp readTime = setup.frameTime();
    ASSERT_EQ(node.recognitionCount(), 1u);
    // The words wait for the next idle input.
    EXPECT_TRUE(setup.words().empty());
    setup.feeder->step();
    const std::vector<SmartPtr<AttributeWord>> words = setup.words();
    ASSERT_FALSE(words.empty());

    // Every printed word the engine reads is published with its frame's
    // time, its text and its box around the word's true quad.
    std::map<std::u16string, const orvex::test::Quad*> truth;
    for (const orvex::test::TrueLine& line : setup.card.lines)
        for (size_t k = 0; k < line.texts.size(); ++k)
            truth[line.texts[k]] = &line.words[k];
    int matched = 0;
    // One reading's words share one creation time, taken while it ran.
    const int64_t created = words[0]->creationTime().toNanoseconds();
    EXPECT_LE(beforeReading.toNanoseconds(), created);
    EXPECT_LE(created, afterReading.toNanoseconds());
    for (const SmartPtr<AttributeWord>& word : words)
    {
        EXPECT_STREQ(word->source().c_str(), "TextReco");
        EXPECT_STREQ(word->name().c_str(), "WordResults");
        EXPECT_EQ(word->creationTime().toNanoseconds(), created);
        EXPECT_TRUE(word->dataTime() == readTime);
        EXPECT_TRUE(word->getKind() == 1 || word->getKind() == 2);
        int32_t size[2];
        word->getImageSize(size);
        EXPECT_EQ(size[0], 640);
        EXPECT_EQ(size[1], 480);
        // The loupe is the frame's grey image nearest 320 wide: the frame
        // monitor's half-size level of the same frame.
        ASSERT_TRUE(word->getLoupe());
        EXPECT_EQ(word->getLoupe()->width(), 320);
        // A letter mask of the label image, a box a letter in [0, 1].
        ASSERT_NE(word->getLetterMask(), nullptr);
        EXPECT_EQ(word->getLetterBoxes().size(), word->getWord().length());
        for (const Vec4F& box : word->getLetterBoxes())
        {
            EXPECT_LE(0.0f, box.data[0]);
            EXPECT_LE(box.data[0], box.data[1]);
            EXPECT_LE(box.data[1], 1.0f);
            EXPECT_EQ(box.data[2], 0.0f);
            EXPECT_EQ(box.data[3], 1.0f);
        }
        const auto found = truth.find(Units(word->getWord()));
        if (found == truth.end())
            continue;
        ++matched;
        int32_t box[4];
        word->getBox(box);
        const orvex::test::Quad& q = *found->second;
        const float cx = (box[0] + box[1]) * 0.5f, cy = (box[2] + box[3]) * 0.5f;
        const float qx = (q.x[0] + q.x[1] + q.x[2] + q.x[3]) / 4, qy = (q.y[0] + q.y[1] + q.y[2] + q.y[3]) / 4;
        EXPECT_NEAR(cx, qx, 6.0f) << std::string(found->first.begin(), found->first.end());
        EXPECT_NEAR(cy, qy, 6.0f);
        // Pose: upright, at the box's centre from the image's centre (y up).
        EXPECT_FLOAT_EQ(word->getPose().data[0], 1.0f);
        EXPECT_NEAR(word->getPose().data[3], (box[0] + box[1]) * 0.5f - 320.0f, 1.0f);
        EXPECT_NEAR(word->getPose().data[7], 240.0f - (box[2] + box[3]) * 0.5f, 1.0f);
    }
    EXPECT_GE(matched * 2, static_cast<int>(truth.size())) << matched << " of " << truth.size();

    // The trigger stays: the next idle frame is read again, and its words
    // come a frame later still.
    EXPECT_EQ(node.recognitionCount(), 2u);
}

TEST(TextRecoNode, TheRegionBoundsTheReadingAndAPausedNodeReadsNothing)
{
    NodeOnFeed setup(700);
    setup.start();
    TextRecoNode& node = *setup.node;
    auto* vision = TypeCast<TextVisionTracker>(node.findInterface<IVisionTracker>());
    // The upper half of the card's first line, cut below its first word's top.
    const orvex::test::Quad& first = setup.card.lines[0].words[0];
    const int32_t bottom = static_cast<int32_t>(std::min(first.y[0], first.y[1])) - 2;
    ASSERT_GT(bottom, 16);
    ASSERT_TRUE(vision->setRegionOfInterest(Roi{{0, 640, 0, bottom}}, 1));
    setup.trigger();
    setup.feeder->step();
    ASSERT_EQ(node.recognitionCount(), 1u);
    const RecoRegion window = node.window();
    EXPECT_EQ(window.x, 0);
    EXPECT_EQ(window.width, 640);
    EXPECT_EQ(window.height, bottom / 8 * 8);
    setup.feeder->step();
    // Nothing of the card's words lies inside (a word's box must lie wholly in it).
    for (const SmartPtr<AttributeWord>& word : setup.words())
    {
        int32_t box[4];
        word->getBox(box);
        EXPECT_LT(box[3], bottom) << std::string(Units(word->getWord()).begin(), Units(word->getWord()).end());
    }

    // Paused: frames pass and nothing is read.
    const uint64_t readings = node.recognitionCount();
    ASSERT_TRUE(setup.inode->setPaused(kNodePaused));
    setup.feeder->step();
    setup.feeder->step();
    EXPECT_EQ(node.recognitionCount(), readings);
}

TEST(TextRecoNode, TheFilterListDecidesWhichWordsArePublished)
{
    NodeOnFeed setup(700);
    setup.start();
    TextRecoNode& node = *setup.node;
    setup.trigger();
    // The words of a reading made after a change: one frame reads them, the
    // next publishes them (the frame before flushes the last reading's).
    auto read = [&] {
        std::vector<std::u16string> texts;
        setup.feeder->step();
        const uint64_t before = setup.words().size();
        setup.feeder->step();
        const std::vector<SmartPtr<AttributeWord>> all = setup.words();
        for (size_t i = before; i < all.size(); ++i)
            texts.push_back(Units(all[i]->getWord()));
        return texts;
    };
    // Without a filter: the words the engine reads on this card.
    const std::vector<std::u16string> unfiltered = read();
    ASSERT_GE(unfiltered.size(), 2u);
    const std::u16string first = unfiltered[0];
    auto* filter = node.findInterface<WordFilterInterface>();
    ASSERT_TRUE(filter->add(KitWideString::fromUnits(first.c_str())));
    struct Case
    {
        int32_t mode;
        bool firstKept, othersKept;
    };
    for (const Case& c : {Case{1, false, true}, Case{2, true, false}, Case{0, true, true}})
    {
        filter->setMode(c.mode);
        const std::vector<std::u16string> texts = read();
        const bool hasFirst = std::find(texts.begin(), texts.end(), first) != texts.end();
        EXPECT_EQ(hasFirst, c.firstKept) << "mode " << c.mode;
        EXPECT_EQ(texts.size() > (hasFirst ? 1u : 0u), c.othersKept) << "mode " << c.mode;
    }
}

// The application's filter list, set while the tracker has no camera, is
// the one its text node judges by once the tracker reaches a camera; what is
// edited there stays when the tracker leaves the camera.
TEST(TextTrackerFilterList, FollowsTheTrackerOntoItsCameraAndBack)
{
    InstallTextDetectionHooks();
    auto tracker = std::make_unique<TextTrackerImpl>();
    WordListImpl& list = tracker->wordList();
    ASSERT_TRUE(list.loadWordList(StoragePath(WriteDatabase({u"garden", u"market"}, "tracker-list").c_str(), kStorageFull)));
    ASSERT_TRUE(list.setFilterMode(1));
    ASSERT_TRUE(list.addWordToFilterList(KitWideString::fromUnits(u"garden")));

    SmartPtr<NodeGraph> graph(orvex::test::MakeTestGraph());
    for (int32_t i = 0; i < tracker->nodeTypeCount(); ++i)
        graph->registerFactory(tracker->nodeType(i));
    orvex::test::KitCameraFeeder feeder(*graph, "camera-back", KitSize{640, 480}, nullptr);
    auto leases = std::make_unique<NodeHandleManager>(graph.get());
    ASSERT_TRUE(tracker->attach(graph.get(), feeder.feedNode(), leases.get()));
    IWordFilter* node = tracker->graphNode(2)->node()->findInterface<WordFilterInterface>();
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->getMode(), 1);
    ASSERT_EQ(node->count(), 1);
    EXPECT_EQ(Units(*node->wordAt(0)), u"garden");

    ASSERT_TRUE(list.addWordToFilterList(KitWideString::fromUnits(u"market")));
    ASSERT_TRUE(list.setFilterMode(2));
    tracker->detach();
    EXPECT_EQ(list.getFilterMode(), 2);
    EXPECT_EQ(list.getFilterListWordCount(), 2);
    tracker.reset();
    leases.reset();
    graph->tearDown();
}

// Regions and the recognition mode set while the tracker has no camera
// reach the text node when it comes, and come back when it goes.
TEST(TextTrackerSettings, RegionsAndModeFollowTheTrackerOntoItsCameraAndBack)
{
    InstallTextDetectionHooks();
    auto tracker = std::make_unique<TextTrackerImpl>();
    ASSERT_TRUE(tracker->wordList().loadWordList(
        StoragePath(WriteDatabase({u"garden", u"market"}, "tracker-settings").c_str(), kStorageFull)));
    const Roi detection{{10, 400, 20, 300}}, tracking{{0, 500, 10, 400}};
    ASSERT_TRUE(tracker->setRegionOfInterest(detection, tracking, 2));
    ASSERT_TRUE(tracker->setRecognitionMode(2));

    SmartPtr<NodeGraph> graph(orvex::test::MakeTestGraph());
    for (int32_t i = 0; i < tracker->nodeTypeCount(); ++i)
        graph->registerFactory(tracker->nodeType(i));
    orvex::test::KitCameraFeeder feeder(*graph, "camera-back", KitSize{640, 480}, nullptr);
    auto leases = std::make_unique<NodeHandleManager>(graph.get());
    ASSERT_TRUE(tracker->attach(graph.get(), feeder.feedNode(), leases.get()));
    auto* vision = TypeCast<TextVisionTracker>(tracker->graphNode(2)->node()->findInterface<IVisionTracker>());
    auto* control = tracker->graphNode(2)->node()->findInterface<RecoControlInterface>();
    ASSERT_NE(vision, nullptr);
    ASSERT_NE(control, nullptr);
    Roi region{};
    int32_t up = 0;
    ASSERT_TRUE(vision->getRegionOfInterest(region, up));
    EXPECT_EQ(std::vector<int32_t>(region.values, region.values + 4), std::vector<int32_t>({10, 400, 20, 300}));
    EXPECT_EQ(up, 2);
    EXPECT_EQ(control->getMode(), 2);
    Roi seen{}, seenTracking{};
    tracker->getRegionOfInterest(seen, seenTracking, up);
    EXPECT_EQ(std::vector<int32_t>(seenTracking.values, seenTracking.values + 4),
              std::vector<int32_t>({0, 500, 10, 400}));

    // Changed on the node, kept after it goes.
    ASSERT_TRUE(tracker->setRegionOfInterest(Roi{{0, 320, 0, 240}}, Roi{{5, 320, 5, 240}}, 1));
    ASSERT_TRUE(tracker->setRecognitionMode(1));
    tracker->detach();
    tracker->getRegionOfInterest(seen, seenTracking, up);
    EXPECT_EQ(std::vector<int32_t>(seen.values, seen.values + 4), std::vector<int32_t>({0, 320, 0, 240}));
    EXPECT_EQ(std::vector<int32_t>(seenTracking.values, seenTracking.values + 4), std::vector<int32_t>({5, 320, 5, 240}));
    EXPECT_EQ(up, 1);
    EXPECT_EQ(tracker->getRecognitionMode(), 1);
    tracker.reset();
    leases.reset();
    graph->tearDown();
}
}
