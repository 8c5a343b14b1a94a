#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Tracking/ImageTargets/Hooks/TargetImpl.h"
#include "tests/Tracking/ImageTargets/TargetFinderFixture.h"
#include "tests/support/KitLogCapture.h"
#include "tests/support/VisualSearchAnswers.h"

using namespace VRIX;
using namespace VRIX::ImageTargets;
using orvex::test::TargetFinderTest;

namespace
{
// The service's answer with these targets ("name-" and the id, 120 wide,
// rating 4, with a tracking image).
void Respond(VisualSearch& node, std::initializer_list<const char*> ids)
{
    std::vector<std::string> names;
    for (const char* id : ids)
        names.push_back(std::string("name-") + id);
    std::vector<orvex::test::CloudTarget> targets;
    size_t n = 0;
    for (const char* id : ids)
        targets.push_back({id, 1, names[n++].c_str(), 120});
    orvex::test::Answer(node, targets);
}
}

// Every way an initialisation can end, and what a failed one leaves: no
// recognition, colours, points, results or target activation.
TEST_F(TargetFinderTest, InitialisationEndsInTheStateOfItsFirstFailingStep)
{
    struct Case
    {
        const char* what;
        std::function<void(TargetFinderTest&)> arrange;
        int32_t state;
    };
    const Case cases[] = {
        {"not attached", [](TargetFinderTest&) {}, TargetFinder::kInitFailed},
        {"no source", [](TargetFinderTest& t) { t.Attach(); t.finder->setConfigSource(nullptr); },
         TargetFinder::kInitFailed},
        {"no DEFAULT record", [](TargetFinderTest& t) { t.Attach(); t.source.records[0].name = "other"; },
         TargetFinder::kInitFailed},
        {"invalid record", [](TargetFinderTest& t) { t.Attach(); t.source.records[0].valid = 0; },
         TargetFinder::kInitFailed},
        {"no network", [](TargetFinderTest& t) { t.Attach(); orvex::test::RecognitionIdentity::SetNetworkFlags(0); },
         TargetFinder::kInitNoNetwork},
        {"everything there", [](TargetFinderTest& t) { t.Attach(); }, TargetFinder::kInitSucceeded},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        EXPECT_EQ(finder->getInitState(), TargetFinder::kNotStarted);
        EXPECT_FALSE(finder->startRecognition());
        c.arrange(*this);
        ASSERT_EQ(finder->startInit("user", "secret"), 1);
        finder->waitUntilInitFinished();
        EXPECT_EQ(finder->getInitState(), c.state);
        const bool done = c.state == TargetFinder::kInitSucceeded;
        EXPECT_EQ(finder->initDone(), done);
        EXPECT_EQ(node().isInitialised(), done);
        if (done)
            continue;
        EXPECT_FALSE(finder->startRecognition());
        EXPECT_FALSE(finder->stop());
        EXPECT_FALSE(finder->isRequesting());
        EXPECT_EQ(finder->updateSearchResults(), 0);
        VisualSearchPoint points[4];
        EXPECT_EQ(finder->getFeaturePoints(points, 4), 0);
        EXPECT_EQ(finder->setCloudTargetActive(KitString("t"), 1, true), 0);
    }
    // The worker read the configuration asked for on the caller's thread.
    EXPECT_EQ(source.asked, 1);
    EXPECT_TRUE(node().userKey().equals("user"));
    EXPECT_TRUE(node().secretKey().equals("secret"));
    EXPECT_EQ(lease->trackingClientCount(), 1u);  // enabled for the client
}

// The keys reach the node and no log line; a second start while one runs
// changes nothing.
TEST_F(TargetFinderTest, TheKeysGoToTheNodeAndNowhereElse)
{
    orvex::test::KitLogCapture log;
    Initialise();
    EXPECT_TRUE(node().userKey().equals("user-key-1234"));
    EXPECT_TRUE(node().secretKey().equals("secret-key-5678"));
    ASSERT_TRUE(finder->startRecognition());
    Respond(node(), {"a"});
    finder->updateSearchResults();
    ASSERT_TRUE(finder->stop());
    ASSERT_TRUE(finder->deinit());
    for (const orvex::test::KitLogCapture::Line& line : log.Lines())
    {
        EXPECT_EQ(line.text.find("user-key-1234"), std::string::npos) << line.text;
        EXPECT_EQ(line.text.find("secret-key-5678"), std::string::npos) << line.text;
    }
}

TEST_F(TargetFinderTest, RecognitionRunsTheNodeForTheClientUntilStopped)
{
    Initialise();
    EXPECT_TRUE(finder->stop());  // not recognising: true at once
    EXPECT_EQ(lease->activeClientCount(), 0u);
    ASSERT_TRUE(finder->startRecognition());
    EXPECT_TRUE(finder->isRecognizing());
    EXPECT_TRUE(node().isRunning());
    EXPECT_EQ(lease->activeClientCount(), 1u);
    ASSERT_TRUE(node().submitImage(orvex::test::QueryCameraImage().get(), true));
    EXPECT_TRUE(finder->isRequesting());
    ASSERT_TRUE(finder->stop());
    EXPECT_FALSE(finder->isRecognizing());
    EXPECT_FALSE(node().isRunning());
    EXPECT_FALSE(finder->isRequesting());
    EXPECT_EQ(lease->activeClientCount(), 0u);

    // Detached, nothing reaches the node.
    finder->detach();
    EXPECT_FALSE(finder->startRecognition());
    EXPECT_EQ(finder->updateSearchResults(), 0);
}

// Each update deletes the previous handles, whatever it answers; a handle
// reads its node result, and a cloud target's activation reaches the node
// (its blacklist hides the target while its data set is active).
TEST_F(TargetFinderTest, UpdatesReplaceTheHandlesAndActivationReachesTheNode)
{
    Initialise();
    ASSERT_TRUE(finder->startRecognition());
    Respond(node(), {"a", "b", "c"});
    ASSERT_EQ(finder->updateSearchResults(), kVisualSearchResults);
    ASSERT_EQ(finder->getResultCount(), 3);
    EXPECT_EQ(finder->getResult(-1), nullptr);
    EXPECT_EQ(finder->getResult(3), nullptr);
    SearchResultHandle* first = finder->getResult(0);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->getTargetName(), "name-a");
    EXPECT_STREQ(first->getUniqueTargetId(), "a");
    EXPECT_FLOAT_EQ(first->getTargetSize(), 120);
    EXPECT_EQ(first->getTrackingRating(), 4);
    EXPECT_STREQ(first->getMetaData(), "meta");
    ASSERT_NE(first->getTrackableSource(), nullptr);
    EXPECT_EQ(first->getTrackableSource()->finder(), finder.get());
    EXPECT_EQ(first->getTrackableSource()->result()->number(), 1);

    EXPECT_EQ(finder->updateSearchResults(), kVisualSearchNothing);
    EXPECT_EQ(finder->getResultCount(), 0);
    EXPECT_EQ(finder->getResult(0), nullptr);

    // "b" made a target and its data set activated: the node hides it from
    // then on; deactivated, it comes back.
    CloudTargetRecord record(KitString("b"), finder.get(), 1);
    record.onActivated();
    Respond(node(), {"a", "b"});
    ASSERT_EQ(finder->updateSearchResults(), kVisualSearchResults);
    ASSERT_EQ(finder->getResultCount(), 1);
    EXPECT_STREQ(finder->getResult(0)->getUniqueTargetId(), "a");
    record.onDeactivated();
    Respond(node(), {"b"});
    ASSERT_EQ(finder->updateSearchResults(), kVisualSearchResults);
    EXPECT_STREQ(finder->getResult(0)->getUniqueTargetId(), "b");

    // A failed query's status is answered, and the handles are gone too.
    orvex::test::AnswerCode(node(), 8);
    EXPECT_EQ(finder->updateSearchResults(), -1);
    EXPECT_EQ(finder->getResultCount(), 0);
}

TEST_F(TargetFinderTest, FeaturePointsAreCopiedUpToTheCapacity)
{
    KitVector<VisualSearchPoint> scripted;
    for (int32_t i = 0; i < 100; ++i)
        scripted.pushBack(VisualSearchPoint{i, 2 * i});
    node().setScenePoints(scripted);
    VisualSearchPoint out[100] = {};
    EXPECT_EQ(finder->getFeaturePoints(out, 80), 0);  // not initialised
    Initialise();
    EXPECT_EQ(finder->getFeaturePoints(out, 80), 80);
    EXPECT_EQ(out[79].x, 79);
    EXPECT_EQ(out[79].y, 158);
    EXPECT_EQ(out[80].x, 0);  // untouched
    EXPECT_EQ(finder->getFeaturePoints(out, 100), 100);
    EXPECT_EQ(finder->getFeaturePoints(nullptr, 100), 0);
}

// A camera record that comes before the initialisation waits; after it the
// node's input is configured at once: the query format follows the
// configuration's colour format and the record's recognition format.
TEST_F(TargetFinderTest, CameraRecordsConfigureTheQueryInput)
{
    struct Case
    {
        const char* what;
        uint8_t colour;
        bool withRecord;
        uint32_t recordFormat;
        uint32_t expected;  // 0: no query format given
    };
    const Case cases[] = {
        {"grey without a record", 0, false, 0, 0x10001101},
        {"grey with a colour record", 0, true, 0x10001102, 0x10001101},
        {"colour from the record", 1, true, 0x10001102, 0x10001102},
        {"colour, unspecified format", 1, true, 0x10001100, 0},
        {"colour without a record", 1, false, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        source.records[0].colorFormat = c.colour;
        node().setQueryFormat(0);
        FinderCameraRecord record;
        record.recognitionSize[0] = 320;
        record.recognitionSize[1] = 240;
        record.recognitionFormat = c.recordFormat;
        finder->setCameraRecord(c.withRecord ? &record : nullptr);
        EXPECT_TRUE(finder->cameraRecordPending());
        EXPECT_TRUE(recordingCamera().outputs.empty());
        Initialise();
        EXPECT_FALSE(finder->cameraRecordPending());
        EXPECT_EQ(node().queryFormat(), c.expected);
        // The node asks for the record's recognition size (grey) first.
        const size_t sized = c.withRecord ? 1u : 0u;
        if (c.withRecord)
        {
            ASSERT_FALSE(recordingCamera().outputs.empty());
            const auto& first = recordingCamera().outputs[0];
            EXPECT_FALSE(first.scaled);
            EXPECT_EQ(first.x, 320.0f);
            EXPECT_EQ(first.y, 240.0f);
            EXPECT_EQ(first.format, 0x10001101u);
        }
        if (c.expected == 0)
        {
            EXPECT_EQ(recordingCamera().outputs.size(), sized);
            continue;
        }
        ASSERT_EQ(recordingCamera().outputs.size(), sized + 1);
        const auto& output = recordingCamera().outputs.back();
        EXPECT_TRUE(output.scaled);
        EXPECT_EQ(output.x, 1.0f);
        EXPECT_EQ(output.y, 1.0f);
        EXPECT_EQ(output.format, c.expected);
        // Once initialised, a new record configures at once.
        finder->setCameraRecord(&record);
        EXPECT_FALSE(finder->cameraRecordPending());
        EXPECT_EQ(recordingCamera().outputs.size(), sized + 3);
    }
}

// deinit stops recognition, deinitialises and disables the node, and a
// later initialisation starts from scratch.
TEST_F(TargetFinderTest, DeinitLeavesTheNodeAsBeforeTheInitialisation)
{
    Initialise();
    ASSERT_TRUE(finder->startRecognition());
    ASSERT_TRUE(finder->deinit());
    EXPECT_FALSE(finder->initDone());
    EXPECT_FALSE(finder->isRecognizing());
    EXPECT_FALSE(node().isInitialised());
    EXPECT_FALSE(node().isRunning());
    EXPECT_EQ(lease->trackingClientCount(), 0u);
    EXPECT_EQ(lease->activeClientCount(), 0u);
    EXPECT_EQ(finder->getInitState(), TargetFinder::kInitSucceeded);  // the last run's
    EXPECT_FALSE(finder->startRecognition());
    EXPECT_TRUE(finder->deinit());  // again: nothing to undo

    source.records[0].valid = 0;
    ASSERT_EQ(finder->startInit("u", "s"), 1);
    finder->waitUntilInitFinished();
    EXPECT_EQ(finder->getInitState(), TargetFinder::kInitFailed);
}
