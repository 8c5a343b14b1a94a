/*
 * Drives the user-defined target builder and the cloud target finder through the public tracker
 * API, with faked camera frames and a recording cloud client in place of real input. Both are
 * obtained from one ObjectTracker, which the fixture sets up afresh for each test together with a
 * diagnostics session. For the builder the path is scan, frames with a quality, build, a frame
 * with an image, then polling for the source. For the finder it is keys, update, results, then a
 * target made from a result. Log lines, recorded events and client calls are compared as whole
 * ordered lists, so an additional or misplaced entry fails a test.
 */
#include <gtest/gtest.h>

#include <memory>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Tracking/Api/DataSetImpl.h"
#include "Tracking/Api/ImageTargetBuilder.h"
#include "Tracking/Api/TargetFinder.h"
#include "Tracking/Api/TrackerManager.h"
#include "Tracking/Api/Trackables.h"
#include "Tracking/Api/Trackers.h"
#include "Tracking/Image/Core/ImageBuffer.h"
#include "Tracking/Platform/Core/PlatformCore.h"
#include "Tracking/Services/CloudReco.h"
#include "Tracking/Services/Diagnostics.h"
#include "tests/support/DiagSession.h"
#include "Tracking/Services/RemoteConfig.h"
#include "tests/support/KitLogCapture.h"
#include "tests/support/TrackingFakes.h"
#include "tests/support/UserTargetFrames.h"

namespace
{
using namespace VRIX;

// The lines logged while f runs, without their prefix.
template<class F>
std::vector<std::string> ErrorsOf(F&& f)
{
    orvex::test::KitLogCapture capture;
    f();
    std::vector<std::string> lines;
    for (const auto& line : capture.Lines())
    {
        // A line of another level fails the test here but still goes into the list, so the
        // comparison shows it too.
        EXPECT_EQ(line.level, kPLLogError) << line.text;
        // Only the first ": " ends the prefix. Texts such as kSceneSize hold a ": " of their own,
        // which stays because the search stops at the prefix's.
        const size_t at = line.text.find(": ");
        lines.push_back(at == std::string::npos ? line.text : line.text.substr(at + 2));
    }
    return lines;
}

// The events of the numbers with their integer values and texts.
std::vector<std::pair<int32_t, std::vector<std::string>>> EventsOf(std::initializer_list<int32_t> ids)
{
    std::vector<std::pair<int32_t, std::vector<std::string>>> events;
    // The outer loop runs over the records, so events come out in the order they were recorded,
    // whatever the order of the ids asked for.
    for (const DiagRecord& record : GetDiagRecorder().records())
    {
        bool wanted = false;
        for (int32_t id : ids)
            wanted = wanted || record.id == id;
        if (!wanted)
            continue;
        std::vector<std::string> values;
        // Text values are taken as they are and the others printed as decimals, so one list of
        // strings can hold both.
        for (const DiagValue& value : record.values)
            values.push_back(value.type == kDiagString ? std::string(value.text.c_str()) : std::to_string(value.value));
        events.emplace_back(record.id, values);
    }
    return events;
}

// The platform's unique-id query, answering a fixed id.
int FixedUniqueId(char* buffer, uint32_t* size)
{
    static const char kId[] = "0123456789ABCDEF0123456789ABCDEF";
    // A null buffer asks only for the size: 33 bytes, the 32 characters and the terminator. A null
    // size or too short a buffer answers -1 and writes nothing.
    if (size == nullptr || (buffer != nullptr && *size < sizeof(kId)))
        return -1;
    if (buffer != nullptr)
        std::memcpy(buffer, kId, sizeof(kId));
    *size = sizeof(kId);
    return 0;
}

// These texts are compared in full. The -1 in kQuality is the reading getFrameQuality also gives
// when no frame has been reported.
const char* const kRefused = "Could not initiate UserDef Target build process";
const char* const kQuality =
    "Not in scanning state or invalid frame quality reading of -1. Call build() again in scanning mode with valid "
    "frame quality values.";
const char* const kSceneSize = "Invalid parameters to build User Defined Target: Scene size must be greater than zero";
const char* const kEmptyName = "Invalid parameters to build User Defined Target: Target name must not be empty";
const char* const kNullName = "Invalid parameters to build User Defined Target: Target name must not be NULL";
const char* const kLongName = "Invalid parameters to build User Defined Target: Target name exceeds 64 character limit";

class KitBuilderAndFinder : public ::testing::Test
{
protected:
    std::unique_ptr<orvex::test::DiagSession> m_Diagnostics;
    void SetUp() override
    {
        ASSERT_TRUE(orvex::test::ResetTrackingApi());
        m_Tracker = static_cast<ObjectTracker*>(TrackerManager::instance().initTracker(ObjectTracker::getClassType()));
        ASSERT_NE(m_Tracker, nullptr);
        // The concrete tracker behind the public one. Frames and the cloud client are put in here,
        // while the tests read the outcome through m_Tracker.
        m_Impl = TypeCast<ImageTargets::ImageTrackerBridge>(m_Tracker->bridge())->tracker();
        m_Diagnostics = std::make_unique<orvex::test::DiagSession>(orvex::test::DiagSession::Roomy(), false);
        ASSERT_TRUE(m_Diagnostics->started());
    }
    void TearDown() override
    {
        // The session is closed first, while the API it was started on is still up.
        m_Diagnostics.reset();
        orvex::test::ResetTrackingApi();
    }

    // A frame the tracker collects, its builder reading it.
    void Frame(int64_t quality, bool withImage = false)
    {
        KitVector<SmartPtr<Internal::Result>> results;
        // The time is raised before it is passed, so the first frame of a test has time 1 and no
        // two frames share one. The collected results are dropped on return; what counts is what
        // the builder read on the way.
        orvex::test::CollectUserTargetFrame(*m_Impl, results, quality, withImage, ++m_Time);
    }

    ObjectTracker* m_Tracker = nullptr;
    ImageTargets::ImageTrackerImpl* m_Impl = nullptr;
    int64_t m_Time = 0;
};

TEST_F(KitBuilderAndFinder, BuildTextsAndTheirOrder)
{
    ImageTargetBuilder* builder = m_Tracker->getImageTargetBuilder();
    ASSERT_NE(builder, nullptr);
    EXPECT_EQ(m_Tracker->getImageTargetBuilder(), builder);  // kept

    // Before a scan: refused by the builder, the quality text follows.
    EXPECT_EQ(ErrorsOf([&] { EXPECT_FALSE(builder->build("early", 1.0f)); }),
              (std::vector<std::string>{kRefused, kQuality}));
    // build("", 0.0): the general text, quality, scene size, empty name.
    EXPECT_EQ(ErrorsOf([&] { EXPECT_FALSE(builder->build("", 0.0f)); }),
              (std::vector<std::string>{kRefused, kQuality, kSceneSize, kEmptyName}));
    // A null name is reported alone, even though no scan is running: neither the refusal nor the
    // quality text comes with it.
    EXPECT_EQ(ErrorsOf([&] { EXPECT_FALSE(builder->build(nullptr, 1.0f)); }), std::vector<std::string>{kNullName});

    // The scan has to run before the frame arrives. The frame's quality of 1 then replaces -1,
    // which is why kQuality is absent from the next list while kRefused stays for the bad size and
    // name.
    builder->startScan();
    Frame(1);
    // While scanning with a quality only what applies is said.
    EXPECT_EQ(ErrorsOf([&] { EXPECT_FALSE(builder->build("", -2.0f)); }),
              (std::vector<std::string>{kRefused, kSceneSize, kEmptyName}));
    // The two sides of the limit: 64 characters are accepted and 65 refused. Like the null name,
    // the long one yields its own text and nothing else.
    const std::string name64(64, 'n');
    const std::string name65(65, 'n');
    EXPECT_EQ(ErrorsOf([&] { EXPECT_FALSE(builder->build(name65.c_str(), 1.0f)); }),
              std::vector<std::string>{kLongName});
    EXPECT_EQ(ErrorsOf([&] { EXPECT_TRUE(builder->build(name64.c_str(), 1.0f)); }), std::vector<std::string>{});
    // An accepted build is only requested at this point, as no frame with an image has come since.
    EXPECT_EQ(ImageTargetBuilder::scanState(), ImageTargetBuilder::kBuildRequested);
}

TEST_F(KitBuilderAndFinder, ScanBuildFetchAndStop)
{
    // The builder looks the unique-id query up when it is made.
    ASSERT_STREQ(PLGetString(kPLStringExtensions), "AR_EXT_BX_VRIX AR_EXT_BX_CAMERASETTINGS");
    const PLExtensionPair table[] = {{"ariguuid", reinterpret_cast<PLExtensionFunction>(&FixedUniqueId)},
                                     {nullptr, nullptr}};
    // The swap must enclose the first getImageTargetBuilder call, the one that makes the builder.
    // The old table goes back at once, and the builder still answers the fixed id for both builds
    // below.
    const PLExtensionPair* previous = PLSwapExtensionTable(table);
    ImageTargetBuilder* builder = m_Tracker->getImageTargetBuilder();
    PLSwapExtensionTable(previous);
    ASSERT_NE(builder, nullptr);

    EXPECT_EQ(builder->getFrameQuality(), -1);
    EXPECT_EQ(builder->getTrackableSource(), nullptr);
    builder->startScan();
    EXPECT_EQ(ImageTargetBuilder::scanState(), ImageTargetBuilder::kScanning);
    EXPECT_EQ(builder->getFrameQuality(), -1);  // nothing reported yet
    Frame(1);
    EXPECT_EQ(builder->getFrameQuality(), 1);

    // The build waits for a frame with a camera image: polling answers null
    // until then.
    ASSERT_TRUE(builder->build("mine", 0.5f));
    EXPECT_EQ(builder->getTrackableSource(), nullptr);
    Frame(1);
    EXPECT_EQ(builder->getTrackableSource(), nullptr);
    Frame(1, true);
    TrackableSource* source = builder->getTrackableSource();
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->kind(), 3);
    auto* inner = static_cast<ImageTargets::TrackableSourceImpl*>(source->source());
    EXPECT_EQ(inner->name(), KitString("mine"));
    EXPECT_EQ(inner->identifier(), KitString("0123456789ABCDEF0123456789ABCDEF"));
    // The size given to build is the width. The height follows the 320 by 240 frame: 0.5 * 240 /
    // 320 = 0.375.
    EXPECT_FLOAT_EQ(inner->height(), 0.5f * 240 / 320);
    EXPECT_EQ(builder->getTrackableSource(), source);  // kept, no second event
    // Fetching the finished source has ended the scan; stopScan was not called.
    EXPECT_EQ(ImageTargetBuilder::scanState(), ImageTargetBuilder::kNoScan);

    // A dataset turns it into an image target of the user-defined origin.
    DataSet* dataSet = m_Tracker->createDataSet();
    Trackable* made = dataSet->createTrackable(source);
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(TypeRegistry::instance().isOfType(made->getType(), ImageTarget::getClassType()));

    // A second build: the same public source, now over the new build.
    ASSERT_TRUE(builder->build("again", 2.0f));
    // A new build sets the kept answer aside: polling gives null again until the next frame with
    // an image.
    EXPECT_EQ(builder->getTrackableSource(), nullptr);
    Frame(1, true);
    EXPECT_EQ(builder->getTrackableSource(), source);
    // The inner source is read again through the public one, since the public pointer is unchanged
    // while what lies behind it is now the second build.
    EXPECT_EQ(static_cast<ImageTargets::TrackableSourceImpl*>(source->source())->name(), KitString("again"));

    // Stopping a scan with nothing under way records nothing; the first scan
    // was number 1, the second counts 2.
    builder->stopScan();
    EXPECT_EQ(builder->getFrameQuality(), -1);
    // This scan gets a frame but no build, so that stopping it has something to record.
    builder->startScan();
    Frame(2);
    builder->stopScan();
    EXPECT_EQ(builder->getFrameQuality(), -1);

    // The first value is the scan's number. Each build adds a 51 and a 52, and the second build
    // ran without another startScan, so no 50 stands before it. The 52 of a fetched build has 1 in
    // second place and the target's id at the end; the scan stopped without a build has 0 and an
    // empty text.
    const std::vector<std::pair<int32_t, std::vector<std::string>>> expected{
        {50, {"1"}},
        {51, {"1", "1"}},
        {52, {"1", "1", "1", "0123456789ABCDEF0123456789ABCDEF"}},
        {51, {"1", "1"}},
        {52, {"1", "1", "1", "0123456789ABCDEF0123456789ABCDEF"}},
        {50, {"2"}}, {52, {"2", "0", "2", ""}}};
    EXPECT_EQ(EventsOf({50, 51, 52}), expected);
}

TEST_F(KitBuilderAndFinder, FinderPassesKeysClampsColoursAndKeepsOneCloudTarget)
{
    EXPECT_EQ(m_Tracker->getTargetFinder(), nullptr);  // no client yet
    CloudRecoRecorder client;
    // The tracker is given the address of a local object, so it must be detached before the test
    // body ends. TearDown would come too late, as it runs after the client is gone.
    m_Impl->setTargetFinder(&client);
    TargetFinder* finder = m_Tracker->getTargetFinder();
    ASSERT_NE(finder, nullptr);
    EXPECT_EQ(m_Tracker->getTargetFinder(), finder);

    // Null keys never reach the client.
    EXPECT_FALSE(finder->startInit(nullptr, "secret"));
    EXPECT_FALSE(finder->startInit("access", nullptr));
    EXPECT_TRUE(client.calls().empty());
    EXPECT_TRUE(finder->startInit("access", "secret"));
    EXPECT_TRUE(client.hasKeys());
    // The client is handed the shared provider itself, not a copy, and the access key can be read
    // from that provider as well.
    EXPECT_EQ(client.configurationProvider(), &RemoteConfigClient::instance().configProvider());
    EXPECT_EQ(RemoteConfigClient::instance().configProvider().accessKey(), KitString("access"));
    EXPECT_EQ(finder->getInitState(), 1);

    // Each channel is clamped to 0 to 1 by itself: 1.5 becomes 1, -0.2 becomes 0, and 0.25 passes
    // unchanged.
    finder->setUIScanlineColor(1.5f, -0.2f, 0.25f);
    EXPECT_EQ(std::vector<float>(client.scanlineColor(), client.scanlineColor() + 3),
              (std::vector<float>{1.0f, 0.0f, 0.25f}));
    finder->setUIPointColor(-3.0f, 0.5f, 7.0f);
    EXPECT_EQ(std::vector<float>(client.pointColor(), client.pointColor() + 3), (std::vector<float>{0.0f, 0.5f, 1.0f}));

    // Two results, one without an image (so without a source). The finder's
    // results copy the image: the record's buffer may go before the target
    // is made.
    ImageBuffer firstImage;
    firstImage.resize(KitSize{40, 30});
    ImageBuffer secondImage;
    secondImage.resize(KitSize{60, 30});
    // The record holds only a pointer to the image, so the buffer has to live until update has
    // read it.
    auto record = [](const char* name, const char* id, float size, const char* meta, int32_t rating,
                     const ImageBuffer* image, int32_t number) {
        CloudRecoResult r{KitString(name), KitString(id), size, KitString(meta), rating};
        r.image = image;
        r.number = number;
        return r;
    };
    client.answers.results.pushBack(record("first", "u1", 2.0f, "m1", 4, &firstImage, 71));
    client.answers.results.pushBack(record("plain", "u2", 1.0f, "", 1, nullptr, 72));
    // The finder returns the client's status as it is. The answer stays set, so the second update
    // below gives 7 again.
    client.answers.updateStatus = 7;
    EXPECT_EQ(finder->update(), 7);
    ASSERT_EQ(finder->getResultCount(), 2);
    // With two results the valid indexes are 0 and 1; one past the end and a negative index both
    // give null.
    EXPECT_EQ(finder->getResult(2), nullptr);
    EXPECT_EQ(finder->getResult(-1), nullptr);
    const TargetSearchResult* result = finder->getResult(0);
    EXPECT_STREQ(result->getTargetName(), "first");
    EXPECT_STREQ(result->getUniqueTargetId(), "u1");
    EXPECT_EQ(result->getTargetSize(), 2.0f);
    EXPECT_STREQ(result->getMetaData(), "m1");
    EXPECT_EQ(result->getTrackingRating(), 4);
    ASSERT_NE(result->getTrackableSource(), nullptr);
    EXPECT_EQ(result->getTrackableSource()->kind(), 2);
    EXPECT_EQ(finder->getResult(1)->getTrackableSource(), nullptr);
    EXPECT_EQ(finder->enableTracking(*finder->getResult(1)), nullptr);  // no source: no target
    firstImage.resize(KitSize{0, 0});

    // The target is the result's: name, unique id, meta data, the width and
    // the image's aspect; its activation reaches the client with the
    // result's number.
    ImageTarget* target = finder->enableTracking(*result);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(finder->getNumImageTargets(), 1);
    EXPECT_EQ(finder->getImageTarget(0), target);
    EXPECT_TRUE(finder->cloudDataSet()->isActive());
    EXPECT_STREQ(target->getName(), "first");
    EXPECT_STREQ(target->getUniqueTargetId(), "u1");
    EXPECT_STREQ(target->getMetaData(), "m1");
    EXPECT_EQ(target->getSize().data[0], 2.0f);
    // The 40 by 30 image gives 2.0 * 30 / 40 = 1.5, although firstImage was emptied before the
    // target was made.
    EXPECT_EQ(target->getSize().data[1], 1.5f);
    // Writes each call as id, number and + or - for its active flag. The list runs from the start
    // of the test, so later expectations repeat the earlier entries.
    auto calls = [&client] {
        std::vector<std::string> out;
        for (const CloudRecoRecorder::CloudTargetCall& call : client.cloudTargetCalls())
            out.push_back(std::string(call.uniqueTargetId.c_str()) + ":" + std::to_string(call.number) +
                          (call.active ? "+" : "-"));
        return out;
    };
    EXPECT_EQ(calls(), (std::vector<std::string>{"u1:71+"}));
    // A later result replaces the cloud target.
    client.answers.results.clear();
    client.answers.results.pushBack(record("second", "u3", 3.0f, "", 5, &secondImage, 73));
    ASSERT_EQ(finder->update(), 7);
    ImageTarget* replacing = finder->enableTracking(*finder->getResult(0));
    ASSERT_NE(replacing, nullptr);
    EXPECT_EQ(finder->getNumImageTargets(), 1);
    EXPECT_STREQ(finder->getImageTarget(0)->getName(), "second");
    EXPECT_EQ(m_Tracker->getActiveDataSetCount(), 1);
    // The old target is switched off before the new one is switched on, so the client never sees
    // two active at once.
    EXPECT_EQ(calls(), (std::vector<std::string>{"u1:71+", "u1:71-", "u3:73+"}));

    finder->clearTrackables();
    EXPECT_EQ(calls(), (std::vector<std::string>{"u1:71+", "u1:71-", "u3:73+", "u3:73-"}));
    EXPECT_EQ(finder->getNumImageTargets(), 0);
    EXPECT_FALSE(finder->cloudDataSet()->isActive());
    // Clearing removes the target but not the search results: result 0 can be enabled again
    // without another update.
    ASSERT_NE(finder->enableTracking(*finder->getResult(0)), nullptr);
    // Unlike clearTrackables, which leaves an inactive data set behind, deinit removes the cloud
    // data set as well.
    EXPECT_TRUE(finder->deinit());
    EXPECT_EQ(finder->getNumImageTargets(), 0);
    EXPECT_EQ(finder->cloudDataSet(), nullptr);
    EXPECT_EQ(m_Tracker->getActiveDataSetCount(), 0);
    m_Impl->setTargetFinder(nullptr);
}
}
