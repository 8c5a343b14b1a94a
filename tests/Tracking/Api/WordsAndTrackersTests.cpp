#include <gtest/gtest.h>

#include <memory>

#include <string>
#include <utility>
#include <vector>

#include "Tracking/Api/StateUpdater.h"
#include "Tracking/Api/TrackerManager.h"
#include "Tracking/Api/Trackables.h"
#include "Tracking/Api/Trackers.h"
#include "Tracking/Platform/Core/PlatformCore.h"
#include "Tracking/Services/Diagnostics.h"
#include "Tracking/TextDetection/Detector/WordListFiles.h"
#include "tests/support/DiagSession.h"
#include "tests/support/KitLogCapture.h"
#include "tests/support/SignedFiles.h"
#include "tests/support/TrackingFakes.h"

namespace
{
using namespace VRIX;

constexpr int32_t kWordListAbsolute = 2;  // STORAGE_ABSOLUTE

// The numbered events recorded so far with their integer values.
std::vector<std::pair<int32_t, std::vector<int64_t>>> RecordedEvents()
{
    std::vector<std::pair<int32_t, std::vector<int64_t>>> events;
    for (const DiagRecord& record : GetDiagRecorder().records())
    {
        std::vector<int64_t> values;
        for (const DiagValue& value : record.values)
            if (value.type != kDiagString)
                values.push_back(value.value);
        events.emplace_back(record.id, values);
    }
    return events;
}

// The lines logged while f runs, without their prefix, with their levels.
template<class F>
std::vector<std::pair<int, std::string>> LinesLogged(F&& f)
{
    orvex::test::KitLogCapture capture;
    f();
    std::vector<std::pair<int, std::string>> lines;
    for (const auto& line : capture.Lines())
    {
        const size_t at = line.text.find(": ");
        lines.emplace_back(line.level, at == std::string::npos ? line.text : line.text.substr(at + 2));
    }
    return lines;
}

class KitWordsAndTrackers : public ::testing::Test
{
protected:
    std::unique_ptr<orvex::test::DiagSession> m_Diagnostics;
    void SetUp() override
    {
        ASSERT_TRUE(orvex::test::ResetTrackingApi());
        // The text node's class, as the kit's start-up installs it.
        InstallTextDetectionHooks();
        ASSERT_TRUE(orvex::test::InstallDataSetKey());
        m_Diagnostics = std::make_unique<orvex::test::DiagSession>(orvex::test::DiagSession::Roomy(), false);
        ASSERT_TRUE(m_Diagnostics->started());
    }
    void TearDown() override
    {
        m_Diagnostics.reset();
        orvex::test::RemoveDataSetKey();
        orvex::test::ResetTrackingApi();
    }

    TextTracker* Text()
    {
        auto* text = static_cast<TextTracker*>(TrackerManager::instance().initTracker(TextTracker::getClassType()));
        EXPECT_NE(text, nullptr);
        return text;
    }
    static TextDetection::TextTrackerImpl* ImplOf(TextTracker* text)
    {
        return TypeCast<TextDetection::TextTrackerBridge>(text->bridge())->tracker();
    }

    orvex::test::SignedDataSetFolder m_Folder;
};

TEST_F(KitWordsAndTrackers, WordsAreLoweredAndNonAsciiWordsAreNotAdded)
{
    TextTracker* text = Text();
    ASSERT_NE(text, nullptr);
    WordList& words = text->getWordList();
    const TextDetection::WordListImpl& inner = ImplOf(text)->wordList();

    // Before a word list is loaded only the load is taken.
    EXPECT_FALSE(words.addWordU(u"hello"));
    EXPECT_FALSE(words.setFilterMode(1));
    EXPECT_EQ(words.getFilterListWordCount(), -1);
    const std::string list = m_Folder.writeWordList("list", {u"alpha", u"beta"});
    ASSERT_TRUE(words.loadWordList(list.c_str(), kWordListAbsolute));
    ASSERT_TRUE(inner.loaded());
    EXPECT_TRUE(words.containsWordU(u"Alpha"));

    EXPECT_TRUE(words.addWordU(u"HeLLo"));
    EXPECT_TRUE(words.containsWordU(u"HELLO"));
    EXPECT_FALSE(words.addWordU(u"caf\u00e9"));  // never reaches the tracker
    EXPECT_EQ(ImplOf(text)->wordList().getWordCount(), 1);
    EXPECT_FALSE(words.addWordU(nullptr));
    EXPECT_FALSE(words.containsWordU(nullptr));
    EXPECT_TRUE(words.removeWordU(u"Hello"));
    EXPECT_FALSE(words.containsWordU(u"hello"));

    // The filter list: lowered too; its words read back as units.
    EXPECT_TRUE(words.addWordToFilterListU(u"STOP"));
    EXPECT_EQ(words.getFilterListWordCount(), 1);
    EXPECT_EQ(std::u16string(words.getFilterListWordU(0)), u"stop");
    EXPECT_EQ(words.getFilterListWordU(1), nullptr);
    EXPECT_EQ(words.getFilterListWordU(-1), nullptr);
    EXPECT_TRUE(words.removeWordFromFilterListU(u"Stop"));
    EXPECT_TRUE(words.clearFilterList());

    // Modes 0-2 pass, any other becomes 0.
    const std::pair<int32_t, int32_t> modes[] = {{1, 1}, {2, 2}, {0, 0}, {2, 2}, {5, 0}, {-1, 0}};
    for (const auto& [given, stored] : modes)
    {
        EXPECT_TRUE(words.setFilterMode(given)) << given;
        EXPECT_EQ(words.getFilterMode(), stored) << given;
    }

    // Null paths and storage types outside the public three.
    EXPECT_EQ(words.addWordsFromFile(nullptr, kWordListAbsolute), -1);
    EXPECT_EQ(words.addWordsFromFile("words.txt", 7), -1);
    EXPECT_FALSE(words.loadFilterList(nullptr, kWordListAbsolute));
    EXPECT_FALSE(words.loadWordList(nullptr, kWordListAbsolute));

    // Without an implementation: false, -1 and null.
    WordList none(nullptr);
    EXPECT_FALSE(none.addWordU(u"a"));
    EXPECT_FALSE(none.setFilterMode(1));
    EXPECT_EQ(none.getFilterListWordCount(), -1);
    EXPECT_EQ(none.addWordsFromFile("w", kWordListAbsolute), -1);
    EXPECT_EQ(none.getFilterListWordU(0), nullptr);
}

TEST_F(KitWordsAndTrackers, OnlySignedWordListsLoad)
{
    TextTracker* text = Text();
    ASSERT_NE(text, nullptr);
    WordList& words = text->getWordList();
    const TextDetection::WordListImpl& inner = ImplOf(text)->wordList();

    const std::string good = m_Folder.writeWordList("good", {u"alpha", u"beta"});
    const std::string wrong = m_Folder.writeWordList("wrong", {u"alpha", u"beta"}, true);
    ASSERT_FALSE(good.empty());
    ASSERT_FALSE(wrong.empty());
    const std::string shortFile = m_Folder.path("short.zip");
    orvex::test::WriteBytes(shortFile, std::vector<uint8_t>(255, 7));
    const std::string unsignedZip = m_Folder.path("plain.zip");
    orvex::test::WriteKitZip(unsignedZip, {{"words.lst", std::string(300, 'a'), false}});
    // The good list with one byte of its entry's data changed, signature kept.
    const std::string tampered = m_Folder.path("tampered.zip");
    std::vector<uint8_t> bytes = orvex::test::ReadBytes(good);
    bytes[orvex::test::KitZipDirectoryStart(std::vector<uint8_t>(bytes.begin(), bytes.end() - 256)) - 1] ^= 1;
    orvex::test::WriteBytes(tampered, bytes);

    for (const std::string& refused : {wrong, shortFile, unsignedZip, tampered, m_Folder.path("missing.zip")})
    {
        const auto lines =
            LinesLogged([&] { EXPECT_FALSE(words.loadWordList(refused.c_str(), kWordListAbsolute)) << refused; });
        EXPECT_TRUE(lines.empty()) << refused;
    }
    EXPECT_FALSE(inner.loaded());

    // A running tracker takes no list; stopped, it does.
    ASSERT_TRUE(text->start());
    EXPECT_FALSE(words.loadWordList(good.c_str(), kWordListAbsolute));
    text->stop();
    EXPECT_TRUE(words.loadWordList(good.c_str(), kWordListAbsolute));
    EXPECT_TRUE(inner.loaded());
    EXPECT_TRUE(words.containsWordU(u"beta"));
    // A second list is refused and the first stays loaded (it can still be
    // unloaded, and another loaded after it).
    const std::string other = m_Folder.writeWordList("other", {u"gamma", u"delta"});
    EXPECT_FALSE(words.loadWordList(other.c_str(), kWordListAbsolute));
    EXPECT_TRUE(inner.loaded());
    EXPECT_TRUE(words.containsWordU(u"beta"));
    EXPECT_TRUE(words.unloadAllLists());
    EXPECT_FALSE(inner.loaded());
    EXPECT_TRUE(words.loadWordList(other.c_str(), kWordListAbsolute));
    EXPECT_TRUE(words.containsWordU(u"gamma"));
    EXPECT_TRUE(words.unloadAllLists());

    // Another key: the same file no longer loads.
    orvex::test::RemoveDataSetKey();
    EXPECT_FALSE(words.loadWordList(good.c_str(), kWordListAbsolute));
}

TEST_F(KitWordsAndTrackers, TextTrackerRegionsModesAndEvents)
{
    TextTracker* text = Text();
    ASSERT_NE(text, nullptr);
    TextDetection::TextTrackerImpl* impl = ImplOf(text);

    // Regions go in as left x, right x, top y, bottom y and come back.
    RectangleInt detection, tracking;
    int32_t up = -1;
    text->getRegionOfInterest(detection, tracking, up);
    EXPECT_EQ(detection.getRightBottomX(), 0);
    EXPECT_EQ(up, 0);
    EXPECT_TRUE(text->setRegionOfInterest(RectangleInt(10, 20, 110, 80), RectangleInt(0, 0, 200, 100),
                                          TextTracker::TEXTTRACKER_UP_IS_9_HRS));
    TextDetection::TextRegion inDetection{}, inTracking{};
    int32_t inUp = 0;
    impl->getRegionOfInterest(inDetection, inTracking, inUp);
    EXPECT_EQ(std::vector<int32_t>(inDetection.values, inDetection.values + 4),
              (std::vector<int32_t>{10, 110, 20, 80}));
    EXPECT_EQ(inUp, 3);
    text->getRegionOfInterest(detection, tracking, up);
    EXPECT_EQ(detection.getLeftTopX(), 10);
    EXPECT_EQ(detection.getLeftTopY(), 20);
    EXPECT_EQ(detection.getRightBottomX(), 110);
    EXPECT_EQ(detection.getRightBottomY(), 80);
    EXPECT_EQ(tracking.getRightBottomX(), 200);
    EXPECT_EQ(up, 3);
    // Right left of left, bottom above top, a negative corner.
    EXPECT_FALSE(text->setRegionOfInterest(RectangleInt(50, 0, 40, 10), RectangleInt(0, 0, 1, 1), 0));
    EXPECT_FALSE(text->setRegionOfInterest(RectangleInt(0, 0, 1, 1), RectangleInt(0, 20, 1, 10), 0));
    EXPECT_FALSE(text->setRegionOfInterest(RectangleInt(-1, 0, 1, 1), RectangleInt(0, 0, 1, 1), 0));

    // Recognition modes 0 and 1 are the tracker's 1 and 2.
    EXPECT_FALSE(text->getRecognitionMode());
    EXPECT_TRUE(text->setRecognitionMode(1));
    EXPECT_EQ(impl->getRecognitionMode(), 2);
    EXPECT_TRUE(text->getRecognitionMode());
    EXPECT_TRUE(text->setRecognitionMode(0));
    EXPECT_EQ(impl->getRecognitionMode(), 1);
    EXPECT_FALSE(text->setRecognitionMode(2));
    EXPECT_EQ(impl->getRecognitionMode(), 1);

    // Event 53: words, filter words under mode 2, under mode 1; 55 at each
    // stop. The lists answer only while the tracker is stopped.
    WordList& words = text->getWordList();
    const std::string list = m_Folder.writeWordList("list", {u"alpha", u"beta"});
    ASSERT_TRUE(words.loadWordList(list.c_str(), kWordListAbsolute));
    ASSERT_TRUE(text->start());
    EXPECT_FALSE(words.addWordU(u"one"));
    EXPECT_FALSE(words.setFilterMode(1));
    EXPECT_FALSE(words.containsWordU(u"alpha"));
    text->stop();
    EXPECT_TRUE(words.containsWordU(u"alpha"));
    EXPECT_TRUE(words.addWordU(u"one"));
    EXPECT_TRUE(words.addWordU(u"two"));
    EXPECT_TRUE(words.addWordToFilterListU(u"three"));
    EXPECT_TRUE(words.setFilterMode(1));
    ASSERT_TRUE(text->start());
    text->stop();
    EXPECT_TRUE(words.setFilterMode(2));
    ASSERT_TRUE(text->start());
    text->stop();
    impl->answers.start.ok = false;
    EXPECT_FALSE(text->start());
    // A refused start leaves the lists open.
    EXPECT_TRUE(words.addWordU(u"four"));
    const std::vector<std::pair<int32_t, std::vector<int64_t>>> expected{
        {53, {0, 0, 0}}, {55, {}}, {53, {2, 0, 1}}, {55, {}}, {53, {2, 1, 0}}, {55, {}}};
    EXPECT_EQ(RecordedEvents(), expected);

    // Without an implementation nothing is set or read.
    TextTracker none(nullptr);
    EXPECT_FALSE(none.start());
    EXPECT_FALSE(none.setRegionOfInterest(RectangleInt(0, 0, 1, 1), RectangleInt(0, 0, 1, 1), 0));
    RectangleInt kept(1, 2, 3, 4);
    int32_t keptUp = 9;
    none.getRegionOfInterest(kept, kept, keptUp);
    EXPECT_EQ(kept.getRightBottomY(), 4);
    EXPECT_EQ(keptUp, 9);
    EXPECT_FALSE(none.setRecognitionMode(0));
}

TEST_F(KitWordsAndTrackers, MarkerDestroyTextsAndEvents)
{
    auto* markers = static_cast<MarkerTracker*>(TrackerManager::instance().initTracker(MarkerTracker::getClassType()));
    ASSERT_NE(markers, nullptr);
    const Vec2F size{{10, 12}};
    MarkerLive* first = markers->createFrameMarker(3, "three", size);
    MarkerLive* second = markers->createFrameMarker(4, "four", size);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);

    // Both texts at the ERROR level, the success one too.
    const std::vector<std::pair<int, std::string>> destroyed{{kPLLogError, "Successfully destroyed frame marker."}};
    const std::vector<std::pair<int, std::string>> failed{{kPLLogError, "Failed to destroy frame marker."}};
    EXPECT_EQ(LinesLogged([&] { EXPECT_TRUE(markers->destroyMarker(first)); }), destroyed);
    // Twice: false and silent (the freed marker is never read).
    EXPECT_TRUE(LinesLogged([&] { EXPECT_FALSE(markers->destroyMarker(first)); }).empty());
    // A snapshot is no live marker.
    MarkerState snapshot(*second);
    EXPECT_EQ(LinesLogged([&] { EXPECT_FALSE(markers->destroyMarker(&snapshot)); }), failed);
    EXPECT_EQ(markers->getNumMarkers(), 1);
    EXPECT_EQ(markers->getMarker(markers->getNumMarkers()), nullptr);
    // A marker made later may take the freed address: it destroys normally.
    MarkerLive* third = markers->createFrameMarker(5, "five", size);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(LinesLogged([&] { EXPECT_TRUE(markers->destroyMarker(third)); }), destroyed);

    // Event 7 on start; event 8 with markers lost and the most at once, the
    // counters cleared after.
    ASSERT_TRUE(markers->start());
    StateUpdater& updater = StateUpdater::instance();
    {
        orvex::test::FakeCameraFrame seen(1);
        seen.add<FrameMarkers::MarkerResult>().markerId = 4;
        updater.update(seen.get());
        orvex::test::FakeCameraFrame gone(2);
        updater.update(gone.get());
    }
    markers->stop();
    markers->stop();
    const std::vector<std::pair<int32_t, std::vector<int64_t>>> expected{{7, {}}, {8, {1, 1}}, {8, {0, 0}}};
    std::vector<std::pair<int32_t, std::vector<int64_t>>> trackerEvents;
    for (const auto& event : RecordedEvents())
        if (event.first == 7 || event.first == 8)
            trackerEvents.push_back(event);
    EXPECT_EQ(trackerEvents, expected);

    MarkerTracker none(nullptr);
    EXPECT_FALSE(none.start());
    EXPECT_EQ(none.createFrameMarker(1, "x", size), nullptr);
    EXPECT_EQ(LinesLogged([&] { EXPECT_FALSE(none.destroyMarker(second)); }), failed);
}
}
