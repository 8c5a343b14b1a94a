// The cloud-recognition node's run as the target finder sees it through
// IVisualSearch: initialisation, recognition started and stopped, queries
// answered with results, failures and nothing, the blacklist hiding targets
// it holds at least as new, the result cache, the scene's feature points,
// and the camera's name and query format it keeps.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/RecognitionIdentity.h"
#include "tests/support/VisualSearchAnswers.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/Services/CloudRecoConfig.h"
#include "tests/support/KitGraphFixtures.h"
#include "tests/support/KitLogCapture.h"
#include "tests/support/WaitUntil.h"
#include "Tracking/ImageTargets/CloudSupport/CloudRecoClient.h"
#include "Tracking/Platform/PlatformInfo.h"
#include "Tracking/Services/CloudRecoAnswer.h"
#include "Tracking/Services/VisualSearchNode.h"

using namespace VRIX;

namespace
{
SmartPtr<ImageTargets::TargetSearchResult> Result(const char* id, uint32_t timestamp = 1)
{
    SmartPtr<ImageTargets::TargetSearchResult> result(new ImageTargets::TargetSearchResult());
    result->setName(id);
    result->setTargetId(id);
    result->setTimestamp(timestamp);
    result->setTargetSize(2.5f);
    result->setTrackingRating(4);
    result->setMetadata("meta");
    return result;
}

std::vector<std::string> NewIds(IVisualSearch& search)
{
    std::vector<std::string> ids;
    for (int32_t i = 0; i < search.resultCount(); ++i)
        ids.push_back(search.result(i)->targetId().c_str());
    return ids;
}
}

static RecoClientParameters WithAddress()
{
    RecoClientParameters record;
    makeDefaultRecoConfig(record);
    record.base = KitString("https://reco.example.invalid");
    return record;
}

class VisualSearchNodeTest : public ::testing::Test
{
protected:
    orvex::test::RecognitionIdentity identity;
    orvex::test::RefusingTransport transport;  // outlives the node

protected:
    void SetUp() override
    {
        typed().setHttpClient(&transport);  // no request leaves the machine
        search = node->findInterface<IVisualSearch>();
        ASSERT_NE(search, nullptr);
    }
    VisualSearch& typed() { return *static_cast<VisualSearch*>(node.get()); }

    SmartPtr<BaseNode> node{new VisualSearch()};
    RecoClientParameters record = WithAddress();
    const RecoClientParameters* parameters = &record;
    IVisualSearch* search = nullptr;
};

namespace
{
int NoRealIdentifier(char* buffer, uint32_t* size)
{
    return PLAnswerText(CloudRecoClient::kNoDeviceIdentifier, buffer, size);
}
}

TEST_F(VisualSearchNodeTest, TheParametersNameTheClientAndAnyOtherNameFailsTheInitialisation)
{
    struct Case
    {
        const char* name;
        int32_t status;
    };
    for (const Case& c : {Case{"DEFAULT", 0}, Case{"ALPHA", -2}, Case{"BETA", -2}, Case{"default", -2}, Case{"", -2}})
    {
        record.name = c.name;
        EXPECT_EQ(search->init(parameters), c.status) << c.name;
        EXPECT_EQ(typed().isInitialised(), c.status == 0) << c.name;
        EXPECT_STREQ(typed().protocolName().c_str(), c.status == 0 ? c.name : "") << c.name;
        EXPECT_EQ(search->startRecognition(), c.status == 0) << c.name;
        // Stopped and without its client again.
        EXPECT_TRUE(search->deinit());
        EXPECT_TRUE(typed().protocolName().empty());
        EXPECT_EQ(typed().service(), nullptr);
    }

    // A device without a real identifier makes no request token, and so no
    // client.
    record.name = "DEFAULT";
    PLSetExtensionFunction("arigdid", reinterpret_cast<PLExtensionFunction>(&NoRealIdentifier));
    EXPECT_EQ(search->init(parameters), -2);
    EXPECT_FALSE(typed().isInitialised());
}

TEST_F(VisualSearchNodeTest, InitialisationAndRecognitionFollowTheirPreconditions)
{
    EXPECT_FALSE(search->startRecognition());
    // No connection: neither flag; the cellular flag alone is one.
    orvex::test::RecognitionIdentity::SetNetworkFlags(0);
    EXPECT_EQ(search->init(parameters), -1);
    orvex::test::RecognitionIdentity::SetNetworkFlags(1);
    ASSERT_EQ(search->init(parameters), 0);
    EXPECT_TRUE(search->deinit());
    orvex::test::RecognitionIdentity::SetNetworkFlags(2);
    EXPECT_EQ(search->init(nullptr), -2);
    ASSERT_EQ(search->init(parameters), 0);
    search->setKeys(KitString("access"), KitString("secret"));
    EXPECT_TRUE(typed().userKey().equals("access"));

    // A query is out from its submission; a stop ends it.
    ASSERT_TRUE(search->startRecognition());
    ASSERT_TRUE(typed().submitImage(orvex::test::QueryCameraImage().get(), true));
    EXPECT_TRUE(search->isRequesting());
    EXPECT_EQ(typed().queryNumber(), 1);
    EXPECT_TRUE(search->stopRecognition());
    EXPECT_FALSE(search->isRequesting());
    EXPECT_FALSE(typed().isRunning());
    EXPECT_TRUE(search->deinit());
    EXPECT_FALSE(typed().isInitialised());
    EXPECT_FALSE(search->startRecognition());

    // Parameters without a service address (the setting's default): no
    // query goes out, and the poll says why (once).
    RecoClientParameters unaddressed;
    makeDefaultRecoConfig(unaddressed);
    ASSERT_TRUE(unaddressed.base.empty());
    ASSERT_EQ(search->init(&unaddressed), 0);
    ASSERT_TRUE(search->startRecognition());
    ASSERT_TRUE(typed().submitImage(orvex::test::QueryCameraImage().get(), true));
    ASSERT_TRUE(orvex::test::WaitUntil([&] { return !typed().awaitingAnswer(); }));
    EXPECT_FALSE(search->isRequesting());
    EXPECT_EQ(search->updateResults(), -4);
    EXPECT_EQ(search->updateResults(), kVisualSearchNothing);
}

// Each poll answers what came since the last one, then starts afresh.
TEST_F(VisualSearchNodeTest, ThePollAnswersResultsStatusesOrNothing)
{
    ASSERT_EQ(search->init(parameters), 0);
    ASSERT_TRUE(search->startRecognition());
    EXPECT_EQ(search->updateResults(), kVisualSearchNothing);

    orvex::test::Answer(typed(), {{"a"}, {"b"}});
    EXPECT_FALSE(search->isRequesting());
    EXPECT_EQ(search->updateResults(), kVisualSearchResults);
    EXPECT_EQ(NewIds(*search), (std::vector<std::string>{"a", "b"}));
    SmartPtr<ImageTargets::TargetSearchResult> kept = search->result(1);
    EXPECT_EQ(search->result(-1).get(), nullptr);
    EXPECT_EQ(search->result(2).get(), nullptr);
    // The next poll drops them (the reference taken stays good).
    EXPECT_EQ(search->updateResults(), kVisualSearchNothing);
    EXPECT_EQ(search->resultCount(), 0);
    EXPECT_TRUE(kept->targetId().equals("b"));
    EXPECT_EQ(kept->trackingRating(), 4);

    orvex::test::Answer(typed(), {});
    EXPECT_EQ(search->updateResults(), kVisualSearchResponded);

    // A failed query's status, once.
    orvex::test::AnswerCode(typed(), 13);
    EXPECT_FALSE(search->isRequesting());
    EXPECT_EQ(search->updateResults(), -4);
    EXPECT_EQ(search->updateResults(), kVisualSearchNothing);
}

// A blacklisted target stays hidden while its entry is at least as new as
// the result; removing the entry shows it again.
TEST_F(VisualSearchNodeTest, TheBlacklistHidesTargetsItHoldsAtLeastAsNew)
{
    ASSERT_EQ(search->init(parameters), 0);
    ASSERT_TRUE(search->startRecognition());
    search->setResultFilter(KitString("b"), 5, true);
    search->setResultFilter(KitString("a"), 3, true);
    search->setResultFilter(KitString("a"), 1, true);  // replaces
    struct Case
    {
        const char* id;
        uint32_t timestamp;
        bool shown;
    } cases[] = {{"a", 1, false}, {"a", 2, true}, {"b", 5, false}, {"b", 6, true}, {"c", 0, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.id) + " " + std::to_string(c.timestamp));
        orvex::test::Answer(typed(), {{c.id, c.timestamp}});
        EXPECT_EQ(search->updateResults(), c.shown ? kVisualSearchResults : kVisualSearchResponded);
        EXPECT_EQ(search->resultCount(), c.shown ? 1 : 0);
    }
    search->setResultFilter(KitString("b"), 0, false);
    orvex::test::Answer(typed(), {{"b", 5}});
    EXPECT_EQ(search->updateResults(), kVisualSearchResults);
}

// The cache keeps the newest result of each target, ten at most.
TEST_F(VisualSearchNodeTest, TheCacheKeepsTheLastTenTargets)
{
    ASSERT_EQ(search->init(parameters), 0);
    ASSERT_TRUE(search->startRecognition());
    for (int32_t i = 0; i < 12; ++i)
    {
        const std::string id = "t" + std::to_string(i % 11);
        orvex::test::Answer(typed(), {{id.c_str()}});
    }
    EXPECT_EQ(typed().cachedResultCount(), VisualSearch::kCachedResults);
    EXPECT_TRUE(search->deinit());
    EXPECT_EQ(typed().cachedResultCount(), 0u);
}

TEST_F(VisualSearchNodeTest, ItKeepsTheScenePointsCameraNameAndQueryFormat)
{
    auto* vision = node->findInterface<IVisionTracker>();
    ASSERT_NE(vision, nullptr);
    KitVector<VisualSearchPoint> points, out;
    points.pushBack(VisualSearchPoint{3, 4});
    points.pushBack(VisualSearchPoint{5, 6});
    out.pushBack(VisualSearchPoint{9, 9});
    typed().setScenePoints(KitVector<VisualSearchPoint>());
    EXPECT_FALSE(search->framePoints(out));
    EXPECT_TRUE(out.empty());
    typed().setScenePoints(points);
    EXPECT_TRUE(search->framePoints(out));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].x, 5);
    EXPECT_EQ(out[1].y, 6);

    EXPECT_EQ(typed().queryFormat(), 0x10001101u);
    search->setQueryPixelFormat(0x10001102);
    EXPECT_EQ(typed().queryFormat(), 0x10001102u);
    search->setCameraName(KitString("front"));
    EXPECT_TRUE(vision->getCameraName().equals("front"));
    vision->setCameraName(KitString("back"));
    EXPECT_TRUE(typed().cameraName().equals("back"));
    EXPECT_TRUE(vision->setCalibration(nullptr));
    EXPECT_NE(search->client(), nullptr);
}

TEST_F(VisualSearchNodeTest, ItsInterfacesAreRegisteredInOrderAndFoundByTheirTypeIdsOnly)
{
    auto* vision = node->findInterface<IVisionTracker>();
    ASSERT_NE(vision, nullptr);
    // After the graph's own face of every node.
    ASSERT_EQ(search->interfaceCount(), 3u);
    EXPECT_EQ(search->interfaceTypeAt(0), INode::typeId());
    EXPECT_EQ(search->interfaceTypeAt(1), IVisualSearch::typeId());
    EXPECT_EQ(search->interfaceTypeAt(2), IVisionTracker::typeId());
    EXPECT_STREQ(vision->interfaceNameAt(1), "IVisualSearch");
    Interface* found = nullptr;
    ASSERT_TRUE(vision->queryInterface(IVisualSearch::typeId(), &found));
    EXPECT_EQ(found, search);
    // The same text at another address is another type.
    const std::string lookAlike = "IVisualSearch";
    found = nullptr;
    EXPECT_FALSE(vision->queryInterface(lookAlike.c_str(), &found));
    EXPECT_EQ(found, nullptr);
    // Holding an adapter holds the node.
    const int32_t held = node->getRefCount();
    {
        SmartPtr<IVisualSearch> adapter(search);
        EXPECT_EQ(node->getRefCount(), held + 1);
    }
    EXPECT_EQ(node->getRefCount(), held);
}

TEST_F(VisualSearchNodeTest, TheRunningFlagGatesTheQueryValue)
{
    ASSERT_EQ(search->init(parameters), 0);
    EXPECT_FALSE(search->isRecognitionRunning());
    search->setQueryValue(7);
    EXPECT_EQ(typed().queryValue(), 0);
    ASSERT_TRUE(search->startRecognition());
    EXPECT_TRUE(search->isRecognitionRunning());
    search->setQueryValue(7);
    EXPECT_EQ(typed().queryValue(), 7);
    EXPECT_TRUE(search->stopRecognition());
    EXPECT_FALSE(search->isRecognitionRunning());
    search->setQueryValue(9);
    EXPECT_EQ(typed().queryValue(), 7);
}

TEST_F(VisualSearchNodeTest, TheFormatItWantsIsTheInitialSizeElseTheRequestedElseTheCameras)
{
    auto* vision = node->findInterface<IVisionTracker>();
    ASSERT_NE(vision, nullptr);
    KitVector<ImageFormatRecord> formats;
    EXPECT_FALSE(vision->getImageFormats(formats));
    CameraCalibration calibration;
    calibration.width = 1280;
    calibration.height = 720;
    EXPECT_TRUE(vision->setCalibration(&calibration));
    const auto named = [&](int32_t width, int32_t height) {
        if (!vision->getImageFormats(formats) || formats.size() != 1u)
            return false;
        EXPECT_EQ(formats[0].format, 0x10001101u);  // grey
        EXPECT_EQ(formats[0].first, 1);
        return formats[0].width == width && formats[0].height == height;
    };
    EXPECT_TRUE(named(1280, 720));
    // The first size asked for becomes the initial one and stays it.
    EXPECT_TRUE(vision->setImageSize(640, 480));
    EXPECT_EQ(typed().requestedSize(), (KitSize{640, 480}));
    EXPECT_TRUE(named(640, 480));
    EXPECT_TRUE(vision->setImageSize(320, 240));
    EXPECT_EQ(typed().requestedSize(), (KitSize{320, 240}));
    EXPECT_EQ(typed().initialImageSize(), (KitSize{640, 480}));
    EXPECT_TRUE(named(640, 480));
    typed().setInitialImageSize(160, 120);
    EXPECT_TRUE(named(160, 120));
    // Without an initial size the requested one answers, then the camera's;
    // with none of them, none.
    typed().setInitialImageSize(-1, -1);
    EXPECT_TRUE(named(320, 240));
    EXPECT_TRUE(vision->setImageSize(-1, -1));
    EXPECT_TRUE(named(1280, 720));
    EXPECT_TRUE(vision->setCalibration(nullptr));
    EXPECT_FALSE(vision->getImageFormats(formats));
}

// Asked first for no size, the node's initial size is the camera's then.
TEST_F(VisualSearchNodeTest, AFirstRequestForNoSizeFixesTheCamerasAsInitial)
{
    auto* vision = node->findInterface<IVisionTracker>();
    ASSERT_NE(vision, nullptr);
    CameraCalibration calibration;
    calibration.width = 800;
    calibration.height = 600;
    EXPECT_TRUE(vision->setCalibration(&calibration));
    EXPECT_TRUE(vision->setImageSize(-1, -1));
    EXPECT_TRUE(vision->setCalibration(nullptr));
    EXPECT_EQ(typed().initialImageSize(), (KitSize{800, 600}));
    KitVector<ImageFormatRecord> formats;
    ASSERT_TRUE(vision->getImageFormats(formats));
    EXPECT_EQ(formats[0].width, 800);
}

namespace
{
// A match as the client reads it; with data, its tracking image bytes.
CloudRecoMatch* Match(const char* id, uint8_t confidence, uint32_t timestamp, const std::string* image = nullptr)
{
    auto* match = new CloudRecoMatch();
    match->targetId = KitString(id);
    match->confidence = confidence;
    match->timestamp = timestamp;
    if (image != nullptr)
    {
        match->targetData = new CloudRecoTargetData();
        match->targetData->name = KitString(id);
        match->targetData->width = 12.5;
        match->targetData->trackingRating = 3;
        match->targetData->applicationMetadata = KitString("app text");
        SmartPtr<KitMemoryBuffer> bytes(new KitMemoryBuffer(image->size(), 16));
        std::memcpy(bytes->data(), image->data(), image->size());
        match->targetData->trackingImage = bytes;
    }
    return match;
}

CloudRecoQuery* Query(std::initializer_list<CloudRecoMatch*> matches)
{
    auto* query = new CloudRecoQuery();
    for (CloudRecoMatch* match : matches)
        query->addMatch(match);
    return query;
}

}

// What the client reports becomes the poll's answer: each client code its
// status (the service's texts logged), once; matches with data results
// whose tracking image is decoded and padded to multiples of 8.
TEST_F(VisualSearchNodeTest, TheClientsReportsBecomeResultsOrStatuses)
{
    ASSERT_EQ(search->init(parameters), 0);
    ASSERT_TRUE(search->startRecognition());
    CloudRecoListener& listener = *typed().responseListener();
    const struct
    {
        int32_t code;
        int32_t update;
        const char* logged;  // null: nothing
    } cases[] = {
        {8, -1, nullptr},
        {3, -2, "VisualSearch error: Project suspended. Contact Vesprin Reco Admin."},
        {6, -4, "VisualSearch error: Format not supported."},
        {7, -4, "VisualSearch error: Wrong request."},
        {9, -4, "VisualSearch error: Server does not understand request."},
        {10, -4, "VisualSearch error: Request too large."},
        {11, -4, "VisualSearch error: Server error."},
        {12, -4, "VisualSearch error: Server overload."},
        {13, -4, nullptr},
        {14, -4, nullptr},
        {16, -4, nullptr},
        {4, -6, nullptr},
        {1, -7, nullptr},
        {15, -8, nullptr},
        {2, kVisualSearchResponded, nullptr},
        {5, kVisualSearchResponded, nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.code);
        orvex::test::KitLogCapture log;
        listener.onCloudRecoResponse(c.code, Query({Match("x", 90, 4)}));
        EXPECT_EQ(search->updateResults(), c.update);
        EXPECT_EQ(search->updateResults(), kVisualSearchNothing);
        const std::vector<orvex::test::KitLogCapture::Line> lines = log.Lines();
        ASSERT_EQ(lines.size(), c.logged != nullptr ? 1u : 0u);
        if (c.logged != nullptr)
        {
            EXPECT_NE(lines[0].text.find(c.logged), std::string::npos) << lines[0].text;
        }
    }

    // Code 0: a match with data is a result (its image 13 x 9 padded to
    // 16 x 16, its rating kept); one whose image does not decode keeps no
    // rating; a match without data is none.
    const std::string jpeg = orvex::test::GreyJpeg(13, 9);
    ASSERT_FALSE(jpeg.empty());
    const std::string broken = "not a jpeg";
    listener.onCloudRecoResponse(0, Query({Match("a", 90, 4, &jpeg), Match("b", 80, 5, &broken), Match("c", 70, 6)}));
    EXPECT_FALSE(search->isRequesting());
    ASSERT_EQ(search->updateResults(), kVisualSearchResults);
    ASSERT_EQ(NewIds(*search), (std::vector<std::string>{"a", "b"}));
    const SmartPtr<ImageTargets::TargetSearchResult> a = search->result(0);
    EXPECT_STREQ(a->name().c_str(), "a");
    EXPECT_FLOAT_EQ(a->targetSize(), 12.5f);
    EXPECT_STREQ(a->metadata().c_str(), "app text");
    EXPECT_EQ(a->timestamp(), 4);
    EXPECT_EQ(a->trackingRating(), 3);
    ASSERT_NE(a->trackingImage(), nullptr);
    EXPECT_EQ(a->trackingImage()->width(), 16);
    EXPECT_EQ(a->trackingImage()->height(), 16);
    EXPECT_EQ(search->result(1)->trackingRating(), 0);
    EXPECT_EQ(search->result(1)->trackingImage(), nullptr);
    EXPECT_EQ(typed().cachedResultCount(), 2u);

    // A first match without data but with confidence is its cached result
    // again; a later one is not.
    listener.onCloudRecoResponse(0, Query({Match("a", 50, 4), Match("b", 50, 5)}));
    ASSERT_EQ(search->updateResults(), kVisualSearchResults);
    EXPECT_EQ(NewIds(*search), (std::vector<std::string>{"a"}));
    EXPECT_EQ(search->result(0).get(), a.get());
    listener.onCloudRecoResponse(0, Query({Match("unknown", 50, 4)}));
    EXPECT_EQ(search->updateResults(), kVisualSearchResponded);
}

// The blacklist a query goes with: the cached targets first, then the
// blacklist's other entries; made again only after a change.
TEST_F(VisualSearchNodeTest, TheBlacklistSnapshotListsTheCacheFirstAndIsRemadeOnlyAfterAChange)
{
    CloudRecoTargetCache& cache = typed().targetCache();
    cache.setBlacklisted(KitString("m"), 9, true);
    cache.setBlacklisted(KitString("b"), 2, true);
    cache.put(Result("z", 7));
    cache.put(Result("b", 1));
    const SmartPtr<BlacklistSnapshot> first = cache.snapshot();
    std::vector<std::string> listed;
    for (const CloudRecoBlacklistEntry& entry : first->entries)
        listed.push_back(std::string(entry.targetId.c_str()) + "," + std::to_string(entry.timestamp));
    EXPECT_EQ(listed, (std::vector<std::string>{"z,7", "b,1", "m,9"}));
    EXPECT_EQ(cache.snapshot().get(), first.get());
    cache.setBlacklisted(KitString("m"), 0, false);
    const SmartPtr<BlacklistSnapshot> second = cache.snapshot();
    EXPECT_NE(second.get(), first.get());
    EXPECT_EQ(second->entries.size(), 2u);
    EXPECT_EQ(first->entries.size(), 3u);  // the one a query holds stays as it was
}

// A match without target data and without a timestamp names a target the
// graph's trackers may hold: each tracker is told its id and confidence.
TEST_F(VisualSearchNodeTest, MatchesWithoutDataOrTimestampGoToTheGraphsTrackers)
{
    SmartPtr<NodeGraph> graph(orvex::test::MakeTestGraph());
    {
        orvex::test::Chain chain = orvex::test::BuildChain(*graph, {"FakeTracker"}, false);
        ASSERT_TRUE(node->attachToGraph(graph.get(), "test"));
        typed().responseListener()->onCloudRecoResponse(0, Query({Match("held-1", 80, 0), Match("later", 60, 9)}));
        auto* tracker = orvex::test::NodeOf<orvex::test::FakeTrackerNode>(chain.nodes[0].get());
        EXPECT_EQ(tracker->cloudMatches, (std::vector<std::string>{"held-1:80"}));
        EXPECT_EQ(search->updateResults(), kVisualSearchResponded);
    }
    graph->tearDown();
}
