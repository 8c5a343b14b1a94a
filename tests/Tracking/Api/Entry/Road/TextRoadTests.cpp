// Printed words read and followed as an application runs the kit: the
// stand-in phone's back camera sees a card of six printed words, held still
// and then panned; the kit is started, the text tracker made, a signed
// recognition database loaded as its word list and its regions set through
// the C interface, and the frame states report the words. Nothing is
// installed by the test beyond what a phone and an application have.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <array>
#include <chrono>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Folders.h"
#include "Platform/Media/Capture.h"
#include "Platform/Services/Image.h"
#include "Platform/Services/Device.h"
#include "Tracking/Api/Entry/CInterface.h"
#include "tests/support/KitRoadFrames.h"
#include "tests/support/StandInPhone.h"
#include "tests/support/TextRendering.h"
#include "tests/support/WarpedFrames.h"
#include "tools/DatasetBuilder/DatasetBuilder.h"
#include "tools/DeviceProfileTool/DeviceProfileTool.h"
#include "tools/TextDatabaseBuilder/TextDatabaseBuilder.h"

// A named namespace: the fixture's test classes derive from it.
namespace text_road_tests
{
using namespace VRIX::capi;
namespace media = orvex::media;
constexpr int32_t kAbsolute = 2;
constexpr int32_t kTextTrackerCode = 9;

// Readings run on the text node's worker while frames pass, so how many
// frames one spans depends on the machine's load: a wait for what readings
// give is bounded by time, never by a count of frames.
class ReadingDeadline
{
public:
    bool passed() const { return std::chrono::steady_clock::now() >= m_End; }

private:
    std::chrono::steady_clock::time_point m_End = std::chrono::steady_clock::now() + std::chrono::seconds(100);
};

// A card of printed lines: its pixels, and per word its text and its ink's
// columns and rows in the card.
struct TextCard
{
    struct Word
    {
        std::u16string text;
        int32_t left, right, top, bottom;  // ink, inclusive
        std::vector<std::pair<int32_t, int32_t>> letters;  // each letter's ink columns, inclusive
    };
    int32_t width = 0, height = 0;
    std::vector<uint8_t> pixels;
    std::vector<Word> words;
};

// At least minWidth wide, so that cards differing in a word share a layout.
TextCard MakeCard(const std::vector<std::vector<std::u16string>>& lines, int32_t pixelSize, int32_t minWidth = 0)
{
    TextCard card;
    card.width = minWidth;
    std::vector<orvex::test::RenderedText> rendered;
    std::vector<std::vector<std::pair<size_t, size_t>>> spans;
    for (const std::vector<std::u16string>& words : lines)
    {
        std::u16string text;
        spans.emplace_back();
        for (const std::u16string& word : words)
        {
            if (!text.empty())
                text += u' ';
            spans.back().emplace_back(text.size(), text.size() + word.size());
            text += word;
        }
        rendered.push_back(orvex::test::RenderTextLine(text, "DejaVuSans.ttf", pixelSize));
    }
    for (const orvex::test::RenderedText& r : rendered)
        card.width = std::max(card.width, r.width + 60);
    const int32_t lineHeight = rendered[0].height + pixelSize / 2;
    card.height = static_cast<int32_t>(lines.size()) * lineHeight + 60;
    card.pixels.assign(static_cast<size_t>(card.width) * card.height, 235);
    for (size_t l = 0; l < rendered.size(); ++l)
    {
        const orvex::test::RenderedText& r = rendered[l];
        const int32_t ox = 30, oy = 30 + static_cast<int32_t>(l) * lineHeight;
        for (int32_t y = 0; y < r.height; ++y)
            for (int32_t x = 0; x < r.width; ++x)
                card.pixels[static_cast<size_t>(oy + y) * card.width + ox + x] =
                    static_cast<uint8_t>(30 + r.pixels[static_cast<size_t>(y) * r.width + x] * 205 / 255);
        for (size_t w = 0; w < spans[l].size(); ++w)
        {
            TextCard::Word word;
            word.text = lines[l][w];
            word.left = INT32_MAX;
            word.right = INT32_MIN;
            for (size_t c = spans[l][w].first; c < spans[l][w].second; ++c)
            {
                const auto [a, b] = r.glyphColumns[c];
                if (a < b)
                {
                    word.left = std::min(word.left, ox + a);
                    word.right = std::max(word.right, ox + b - 1);
                }
                // The letter's dark columns (ink over half the pixel).
                int32_t first = INT32_MAX, last = INT32_MIN;
                for (int32_t x = a; x < b; ++x)
                    for (int32_t y = 0; y < r.height; ++y)
                        if (r.pixels[static_cast<size_t>(y) * r.width + x] < 128)
                        {
                            first = std::min(first, ox + x);
                            last = std::max(last, ox + x);
                        }
                word.letters.emplace_back(first, last);
            }
            // The word's own ink rows (a line's descenders are not every word's).
            word.top = INT32_MAX;
            word.bottom = INT32_MIN;
            for (int32_t y = 0; y < r.height; ++y)
                for (int32_t x = word.left - ox; x <= word.right - ox; ++x)
                    if (r.pixels[static_cast<size_t>(y) * r.width + x] < 128)
                    {
                        word.top = std::min(word.top, oy + y);
                        word.bottom = std::max(word.bottom, oy + y);
                    }
            card.words.push_back(word);
        }
    }
    return card;
}

class TextRoad : public ::testing::Test
{
protected:
    void SetUp() override { phone.plugIn("text-road-"); }
    void TearDown() override { phone.unplug(); }
    // The phone's lens as its camera reports it.
    void CalibrateCamera() { phone.calibrate(lensOfFrames); }
    // The recognition database (the builder's models and the words as its
    // list), signed, its key in the kit's key folder; its path.
    std::string WriteWordList(const std::vector<std::u16string>& words)
    {
        const std::unique_ptr<orvex::tools::DataSetSigner> signer = orvex::tools::DataSetSigner::Generate();
        const std::vector<uint8_t> bytes = orvex::test::RecognitionDatabaseBytes(words, *signer);
        const std::string path = (root / "words.zip").string();
        EXPECT_TRUE(orvex::ui::WriteFileAtomically(path, bytes));
        EXPECT_TRUE(orvex::ui::WriteFileAtomically((root / "VRIX" / "keys" / "key1.der").string(), signer->PublicKeyDer()));
        return path;
    }
    void StartCamera()
    {
        ASSERT_EQ(cameraDeviceInitCamera(0), 1);
        ASSERT_EQ(cameraDeviceSelectVideoMode(0), 1);
        ASSERT_EQ(cameraDeviceStartCamera(), 1);
    }
    // The card at the pose, its words' true boxes (x0, x1, y0, y1) in the frame.
    struct Frame
    {
        orvex::test::GreyFrame grey;
        std::vector<std::array<float, 4>> boxes;
        // Per word, its letters' first and last ink columns in the frame.
        std::vector<std::vector<std::pair<float, float>>> letters;
    };
    Frame Draw(const TextCard& card, float offsetX, uint32_t seed, bool clutter = true) const
    {
        const double side = std::max(card.width, card.height);
        const float distance = static_cast<float>(lensOfFrames.fx / (side * 1.2));
        const orvex::test::WarpPose pose = orvex::test::TargetPose(0, 0, distance, offsetX, 0);
        orvex::test::WarpOptions options;
        options.seed = seed;
        options.clutter = clutter;
        Frame frame;
        frame.grey = orvex::test::RenderTargets({{&card.pixels, card.width, card.height, pose}}, lensOfFrames, options);
        const float* m = pose.m;
        auto project = [&](double px, double py, float& fx, float& fy) {
            const double X = (px - card.width / 2.0) / side, Y = (card.height / 2.0 - py) / side;
            const double xc = m[0] * X + m[1] * Y + m[9], yc = m[3] * X + m[4] * Y + m[10], zc = m[6] * X + m[7] * Y + m[11];
            fx = static_cast<float>(lensOfFrames.fx * xc / zc + lensOfFrames.cx);
            fy = static_cast<float>(lensOfFrames.fy * yc / zc + lensOfFrames.cy);
        };
        for (const TextCard::Word& word : card.words)
        {
            float x0, y0, x1, y1;
            project(word.left, word.top, x0, y0);
            project(word.right + 1, word.bottom + 1, x1, y1);
            frame.boxes.push_back({std::min(x0, x1), std::max(x0, x1), std::min(y0, y1), std::max(y0, y1)});
            frame.letters.emplace_back();
            for (const auto& [first, last] : word.letters)
            {
                float a, b, y;
                project(first, (word.top + word.bottom) / 2.0, a, y);
                project(last, (word.top + word.bottom) / 2.0, b, y);
                frame.letters.back().emplace_back(a, b);
            }
        }
        return frame;
    }
    // The kit started and the text tracker reading the card's words with
    // the whole frame as both regions; `beforeCamera` runs once the list is
    // loaded, before the camera is initialised.
    void StartReading(const TextCard& card, const std::function<void()>& beforeCamera = {})
    {
        CalibrateCamera();
        std::vector<std::u16string> list;
        for (const TextCard::Word& word : card.words)
            list.push_back(word.text);
        const std::string words = WriteWordList(list);
        setPlatFormNative();
        ASSERT_EQ(initVRIXiOS(3), 0);
        ASSERT_EQ(trackerManagerInitTracker(kTextTrackerCode), 1);
        ASSERT_EQ(wordListLoadWordList(words.c_str(), kAbsolute), 1);
        ASSERT_EQ(textTrackerSetRegionOfInterest(0, 0, 640, 480, 0, 0, 640, 480, 1), 1);
        if (beforeCamera)
            beforeCamera();
        initFrameState(&records);
        StartCamera();
        ASSERT_EQ(textTrackerStart(), 1);
    }
    void StopReading()
    {
        EXPECT_EQ(textTrackerStop(), 1);
        EXPECT_EQ(cameraDeviceStopCamera(), 1);
        EXPECT_EQ(cameraDeviceDeinitCamera(), 1);
        deinitFrameState(&records);
        EXPECT_EQ(trackerManagerDeinitTracker(kTextTrackerCode), 1);
        vrixDeinit();
    }
    bool NextState(const Frame& frame)
    {
        frames->Push(orvex::test::GreyCameraFrame(frame.grey.pixels.data(), static_cast<size_t>(frame.grey.width),
                                                  frame.grey.width, frame.grey.height));
        return orvex::test::NextFrameState(records);
    }

    const orvex::test::WarpCamera lensOfFrames;
    orvex::test::StandInPhone phone;
    std::filesystem::path& root = phone.root;
    std::shared_ptr<media::InjectedFrameSource>& frames = phone.frames;
    media::CaptureDeviceRef& camera = phone.camera;
    FrameState records{};
};

TEST_F(TextRoad, PrintedWordsAreReadAndFollowedThroughTheTextTracker)
{
    CalibrateCamera();
    const TextCard card = MakeCard({{u"harbour", u"market", u"garden"}, {u"bridge", u"castle", u"forest"}}, 34);
    ASSERT_EQ(card.words.size(), 6u);
    std::vector<std::u16string> list;
    for (const TextCard::Word& word : card.words)
        list.push_back(word.text);
    for (const char16_t* other : {u"window", u"yellow", u"orange", u"summer", u"winter"})
        list.emplace_back(other);
    const std::string words = WriteWordList(list);

    setPlatFormNative();
    ASSERT_EQ(initVRIXiOS(3), 0);
    ASSERT_EQ(trackerManagerInitTracker(kTextTrackerCode), 1);
    // No start before a list is loaded.
    EXPECT_EQ(textTrackerStart(), 0);
    ASSERT_EQ(wordListLoadWordList(words.c_str(), kAbsolute), 1);
    ASSERT_EQ(textTrackerSetRegionOfInterest(0, 0, 640, 480, 0, 0, 640, 480, 1), 1);
    initFrameState(&records);
    StartCamera();
    ASSERT_EQ(textTrackerStart(), 1);
    // Changes to the lists wait for a stop.
    EXPECT_EQ(wordListAddWordU(u"quay"), 0);

    // Held still for at least kStill frames and until all six were read,
    // then panned for kPanned frames.
    constexpr int32_t kStill = 60, kPanned = 90;
    std::map<int32_t, std::u16string> texts;  // word id -> text, as the new words give them
    std::map<std::u16string, int32_t> firstSeen;
    std::vector<float> centreErrors;
    int32_t panReported = 0, panExpected = 0;
    auto allRead = [&] {
        return std::all_of(card.words.begin(), card.words.end(),
                           [&](const TextCard::Word& word) { return firstSeen.count(word.text) != 0; });
    };
    const ReadingDeadline deadline;
    int32_t still = 0;
    for (int32_t i = 0; i < still + kPanned; ++i)
    {
        if (still == i && (i < kStill || !allRead()) && !deadline.passed())
            ++still;
        // Panned: the card moves left by a quarter of a pixel a frame.
        const float offset = i < still ? 0.0f : -0.0005f * static_cast<float>(i - still);
        // The card on a plain ground: the text targets are whole camera
        // images, so a drawn background that stays while the card moves
        // loses them every few pixels, and how many frames the re-reading
        // then spans depends on the machine's load, not on the kit.
        const Frame frame = Draw(card, offset, 300, false);
        ASSERT_TRUE(NextState(frame)) << i;
        for (int32_t k = 0; k < records.numNewWords; ++k)
        {
            const WordData& word = records.newWordDataArray[k];
            texts[word.id] = word.stringValue;
        }
        std::map<std::u16string, int32_t> reportedNow;
        for (int32_t k = 0; k < records.numWordResults; ++k)
        {
            const WordResultData& result = records.wordResultArray[k];
            ASSERT_TRUE(texts.count(result.id)) << "frame " << i << ": word " << result.id;
            const std::u16string& text = texts[result.id];
            ++reportedNow[text];
            firstSeen.emplace(text, i);
            for (size_t w = 0; w < card.words.size(); ++w)
                if (card.words[w].text == text)
                {
                    const std::array<float, 4>& box = frame.boxes[w];
                    centreErrors.push_back(std::hypot(result.orientedBoundingBox.center[0] - (box[0] + box[1]) / 2,
                                                      result.orientedBoundingBox.center[1] - (box[2] + box[3]) / 2));
                }
        }
        // Each word reported at most once a frame.
        for (const auto& [text, count] : reportedNow)
            EXPECT_EQ(count, 1) << "frame " << i;
        if (i >= still)
        {
            panExpected += 6;
            panReported += static_cast<int32_t>(reportedNow.size());
        }
    }
    // All six words are read while the card is held still, each with its text.
    for (const TextCard::Word& word : card.words)
    {
        ASSERT_TRUE(firstSeen.count(word.text)) << std::string(word.text.begin(), word.text.end());
        EXPECT_LT(firstSeen[word.text], still) << std::string(word.text.begin(), word.text.end());
    }
    for (const auto& [text, first] : firstSeen)
        EXPECT_TRUE(std::find(list.begin(), list.end(), text) != list.end());
    ASSERT_FALSE(centreErrors.empty());
    std::nth_element(centreErrors.begin(), centreErrors.begin() + centreErrors.size() / 2, centreErrors.end());
    EXPECT_LT(centreErrors[centreErrors.size() / 2], 4.0f);
    // The tracker follows the targets through the pan.
    EXPECT_GE(panReported, panExpected * 8 / 10) << panReported << " of " << panExpected;

    EXPECT_EQ(textTrackerStop(), 1);
    EXPECT_EQ(wordListAddWordU(u"quay"), 1);
    EXPECT_EQ(cameraDeviceStopCamera(), 1);
    EXPECT_EQ(cameraDeviceDeinitCamera(), 1);
    deinitFrameState(&records);
    EXPECT_EQ(trackerManagerDeinitTracker(kTextTrackerCode), 1);
    vrixDeinit();
}
// The word's box as its four corners, nearest-first matched against the
// true box's: the farthest corner's distance.
float CornerError(const Obb2DData& obb, const std::array<float, 4>& box)
{
    const float c = std::cos(obb.rotation), s = std::sin(obb.rotation);
    float worst = 0;
    for (const auto& [u, v] : {std::pair{-1, -1}, std::pair{1, -1}, std::pair{1, 1}, std::pair{-1, 1}})
    {
        const float dx = u * obb.halfExtents[0], dy = v * obb.halfExtents[1];
        const float x = obb.center[0] + c * dx - s * dy, y = obb.center[1] + s * dx + c * dy;
        float nearest = INFINITY;
        for (const float tx : {box[0], box[1]})
            for (const float ty : {box[2], box[3]})
                nearest = std::min(nearest, std::hypot(x - tx, y - ty));
        worst = std::max(worst, nearest);
    }
    return worst;
}

// The filter list and its mode as the application sets them before the
// camera is initialised (its usual order) decide the words reported.
struct FilterCase
{
    int32_t mode;  // 1 black list, 2 white list
    const char16_t* listed;
};

class TextRoadFilter : public TextRoad, public ::testing::WithParamInterface<FilterCase>
{
};

TEST_P(TextRoadFilter, ListSetBeforeTheCameraDecidesTheWordsReported)
{
    const TextCard card = MakeCard({{u"harbour", u"market", u"garden"}, {u"bridge", u"castle", u"forest"}}, 34);
    StartReading(card, [this] {
        ASSERT_EQ(wordListSetFilterMode(GetParam().mode), 1);
        ASSERT_EQ(wordListAddWordToFilterListU(GetParam().listed), 1);
    });
    // A running tracker's list answers nothing.
    EXPECT_EQ(wordListGetFilterListWordCount(), -1);
    EXPECT_EQ(wordListGetFilterListWordU(0), nullptr);

    std::map<int32_t, std::u16string> texts;
    std::map<std::u16string, int32_t> reported;
    std::vector<float> cornerErrors;
    const bool white = GetParam().mode == 2;
    auto wantedRead = [&] {
        for (const TextCard::Word& word : card.words)
            if ((word.text == GetParam().listed) == white && !reported.count(word.text))
                return false;
        return true;
    };
    // At least 60 frames, and until every wanted word was read.
    const ReadingDeadline deadline;
    const Frame frame = Draw(card, 0, 300);
    for (int32_t i = 0; i < 60 || (!wantedRead() && !deadline.passed()); ++i)
    {
        ASSERT_TRUE(NextState(frame)) << i;
        for (int32_t k = 0; k < records.numNewWords; ++k)
            texts[records.newWordDataArray[k].id] = records.newWordDataArray[k].stringValue;
        for (int32_t k = 0; k < records.numWordResults; ++k)
        {
            const WordResultData& result = records.wordResultArray[k];
            ASSERT_TRUE(texts.count(result.id));
            ++reported[texts[result.id]];
            for (size_t w = 0; w < card.words.size(); ++w)
                if (card.words[w].text == texts[result.id])
                    cornerErrors.push_back(CornerError(result.orientedBoundingBox, frame.boxes[w]));
        }
    }
    for (const TextCard::Word& word : card.words)
    {
        const bool wanted = (word.text == GetParam().listed) == white;
        EXPECT_EQ(reported.count(word.text) != 0, wanted) << std::string(word.text.begin(), word.text.end());
    }
    // The words' boxes lie on the printed words, corner by corner.
    ASSERT_FALSE(cornerErrors.empty());
    std::nth_element(cornerErrors.begin(), cornerErrors.begin() + cornerErrors.size() / 2, cornerErrors.end());
    EXPECT_LT(cornerErrors[cornerErrors.size() / 2], 4.0f);
    // Stopped, the list is the one set before the camera came.
    EXPECT_EQ(textTrackerStop(), 1);
    EXPECT_EQ(wordListGetFilterMode(), GetParam().mode);
    ASSERT_EQ(wordListGetFilterListWordCount(), 1);
    EXPECT_EQ(std::u16string(wordListGetFilterListWordU(0)), GetParam().listed);
    StopReading();
}

INSTANTIATE_TEST_SUITE_P(Modes, TextRoadFilter,
                         ::testing::Values(FilterCase{1, u"garden"}, FilterCase{2, u"garden"}),
                         [](const ::testing::TestParamInfo<FilterCase>& info) {
                             return info.param.mode == 1 ? std::string("BlackList") : std::string("WhiteList");
                         });
}

namespace text_road_tests
{
// The words reported in the frame state: text -> id.
std::map<std::u16string, int32_t> ReportedWords(const FrameState& records, std::map<int32_t, std::u16string>& texts)
{
    for (int32_t k = 0; k < records.numNewWords; ++k)
        texts[records.newWordDataArray[k].id] = records.newWordDataArray[k].stringValue;
    std::map<std::u16string, int32_t> reported;
    for (int32_t k = 0; k < records.numWordResults; ++k)
    {
        const auto found = texts.find(records.wordResultArray[k].id);
        if (found != texts.end())
            reported[found->second] = found->first;
    }
    return reported;
}

// A word outside the tracking region is kept for 14 frames and dropped at
// the 15th: kept, it is reported again on the first frame back; dropped, it
// comes back only when it is read anew. The detection region leaves the
// line out too, so it is not read again while out.
TEST_F(TextRoad, AWordOutOfTheTrackingRegionForFifteenFramesIsDropped)
{
    const TextCard card = MakeCard({{u"harbour", u"market", u"garden"}, {u"bridge", u"castle", u"forest"}}, 34);
    StartReading(card);
    const Frame frame = Draw(card, 0, 300);
    // Between the two lines.
    const int32_t split = static_cast<int32_t>((frame.boxes[0][3] + frame.boxes[3][2]) / 2);
    std::map<int32_t, std::u16string> texts;
    auto reportedNow = [&] {
        std::set<std::u16string> reported;
        for (const auto& [text, id] : ReportedWords(records, texts))
            reported.insert(text);
        return reported;
    };
    const std::set<std::u16string> all{u"harbour", u"market", u"garden", u"bridge", u"castle", u"forest"};
    const std::set<std::u16string> secondLine{u"bridge", u"castle", u"forest"};
    auto readUntilAll = [&] {
        const ReadingDeadline deadline;
        while (!deadline.passed())
        {
            if (!NextState(frame))
                return false;
            if (reportedNow() == all)
                return true;
        }
        return false;
    };
    ASSERT_TRUE(readUntilAll());
    for (const auto& [outFor, kept] : {std::pair{14, true}, std::pair{15, false}})
    {
        ASSERT_EQ(textTrackerSetRegionOfInterest(0, split, 640, 480, 0, split, 640, 480, 1), 1);
        // A reading begun before the regions narrowed may still be running;
        // ending after the drop, it would store the first line anew. Let it
        // end while the words are still kept.
        ASSERT_EQ(waitForTrackingPasses(30000), 1);
        for (int32_t i = 0; i < outFor; ++i)
        {
            ASSERT_TRUE(NextState(frame));
            EXPECT_EQ(reportedNow(), secondLine) << outFor << " frames out, frame " << i;
        }
        ASSERT_EQ(textTrackerSetRegionOfInterest(0, 0, 640, 480, 0, 0, 640, 480, 1), 1);
        ASSERT_TRUE(NextState(frame));
        EXPECT_EQ(reportedNow() == all, kept) << outFor << " frames out";
        // Dropped words are read again.
        EXPECT_TRUE(readUntilAll()) << outFor << " frames out";
    }
    StopReading();
}

// A card whose last word of the first line is swapped for another: the old
// word is reported until the new one was read twice at its place, then only
// the new one; the other words stay.
TEST_F(TextRoad, ASwappedWordIsReplacedAfterTwoReadings)
{
    const std::vector<std::vector<std::u16string>> linesBefore{{u"harbour", u"market", u"garden"},
                                                               {u"bridge", u"castle", u"forest"}};
    const std::vector<std::vector<std::u16string>> linesAfter{{u"harbour", u"market", u"summer"},
                                                              {u"bridge", u"castle", u"forest"}};
    const int32_t width = std::max(MakeCard(linesBefore, 34).width, MakeCard(linesAfter, 34).width);
    const TextCard before = MakeCard(linesBefore, 34, width), after = MakeCard(linesAfter, 34, width);
    ASSERT_EQ(after.height, before.height);
    StartReading(before, [] { ASSERT_EQ(wordListAddWordU(u"summer"), 1); });
    std::map<int32_t, std::u16string> texts;
    auto reportedNow = [&] {
        std::set<std::u16string> reported;
        for (const auto& [text, id] : ReportedWords(records, texts))
            reported.insert(text);
        return reported;
    };
    const std::set<std::u16string> was{u"harbour", u"market", u"garden", u"bridge", u"castle", u"forest"};
    const std::set<std::u16string> is{u"harbour", u"market", u"summer", u"bridge", u"castle", u"forest"};
    const Frame first = Draw(before, 0, 300), second = Draw(after, 0, 300);
    const ReadingDeadline readAll;
    while (reportedNow() != was && !readAll.passed())
        ASSERT_TRUE(NextState(first));
    ASSERT_EQ(reportedNow(), was);
    // One reading marks the old word; it is still reported meanwhile.
    ASSERT_TRUE(NextState(second));
    EXPECT_EQ(reportedNow(), was);
    // Then the old word goes; the new one's target is followed from the
    // next frame on, so one frame may have neither.
    std::set<std::u16string> between = is;
    between.erase(u"summer");
    // At least 90 frames, and until the new word is reported.
    int32_t goneAt = -1, replacedAt = -1;
    const ReadingDeadline replaced;
    for (int32_t i = 1; i < 90 || (replacedAt < 0 && !replaced.passed()); ++i)
    {
        ASSERT_TRUE(NextState(second));
        const std::set<std::u16string> reported = reportedNow();
        if (goneAt < 0 && !reported.count(u"garden"))
            goneAt = i;
        if (replacedAt < 0 && reported.count(u"summer"))
            replacedAt = i;
        if (replacedAt >= 0)
            EXPECT_EQ(reported, is) << "frame " << i;
        else
            EXPECT_EQ(reported, goneAt >= 0 ? between : was) << "frame " << i;
    }
    EXPECT_LE(replacedAt - goneAt, 1);
    EXPECT_GT(replacedAt, 0);
    StopReading();
}

// Each reported word's letter boxes, laid on its box through its letter
// mask's width, fall on the printed letters' ink columns.
TEST_F(TextRoad, LetterBoxesLieOnThePrintedLetters)
{
    const TextCard card = MakeCard({{u"harbour", u"market", u"garden"}, {u"bridge", u"castle", u"forest"}}, 34);
    StartReading(card);
    const Frame frame = Draw(card, 0, 300);
    std::map<int32_t, std::u16string> texts;
    std::vector<float> errors;
    std::set<std::u16string> checked;
    const ReadingDeadline deadline;
    while (checked.size() < card.words.size() && !deadline.passed())
    {
        ASSERT_TRUE(NextState(frame));
        ReportedWords(records, texts);
        for (int32_t k = 0; k < records.numWordResults; ++k)
        {
            const WordResultData& result = records.wordResultArray[k];
            const std::u16string& text = texts[result.id];
            size_t w = 0;
            while (w < card.words.size() && card.words[w].text != text)
                ++w;
            if (w == card.words.size() || !checked.insert(text).second)
                continue;
            ImageHeaderData mask{};
            ASSERT_EQ(wordGetLetterMask(result.id, &mask), 1);
            std::vector<RectangleData> boxes(text.size());
            ASSERT_EQ(wordGetLetterBoundingBoxes(result.id, boxes.data()), 1);
            const Obb2DData& obb = result.orientedBoundingBox;
            ASSERT_LT(std::fabs(obb.rotation), 0.01f);
            // The mask's columns run from the box's left edge.
            const float left = obb.center[0] - obb.halfExtents[0];
            for (size_t l = 0; l < text.size(); ++l)
            {
                const auto [first, last] = frame.letters[w][l];
                errors.push_back(std::fabs(left + boxes[l].leftTopX * mask.width - first));
                errors.push_back(std::fabs(left + boxes[l].rightBottomX * mask.width - last));
            }
        }
    }
    EXPECT_EQ(checked.size(), card.words.size());
    ASSERT_FALSE(errors.empty());
    std::sort(errors.begin(), errors.end());
    // The followed box sits about half a pixel left of the read one (the
    // tracker's target counts pixel areas, the reading pixel indices).
    EXPECT_LE(errors[errors.size() / 2], 1.0f);
    StopReading();
}

// Words the application adds from its own word-list file are read: two of
// the card's words are not in the loaded list and are never reported; once
// the tracker is stopped and the file adds them, they are. While the
// tracker runs, its list answers nothing and takes nothing.
TEST_F(TextRoad, WordsAddedFromTheApplicationsFileAreRead)
{
    CalibrateCamera();
    const TextCard card = MakeCard({{u"harbour", u"market", u"garden"}, {u"bridge", u"castle", u"forest"}}, 34);
    const std::string words = WriteWordList({u"harbour", u"market", u"garden", u"bridge", u"window", u"yellow"});
    const std::string added = (root / "added.txt").string();
    const std::string text = "UTF-8\n\nCastle\nforest\n";
    ASSERT_TRUE(orvex::ui::WriteFileAtomically(added, std::vector<uint8_t>(text.begin(), text.end())));
    setPlatFormNative();
    ASSERT_EQ(initVRIXiOS(3), 0);
    ASSERT_EQ(trackerManagerInitTracker(kTextTrackerCode), 1);
    ASSERT_EQ(wordListLoadWordList(words.c_str(), kAbsolute), 1);
    ASSERT_EQ(textTrackerSetRegionOfInterest(0, 0, 640, 480, 0, 0, 640, 480, 1), 1);
    ASSERT_EQ(wordListSetFilterMode(1), 1);  // a black list, empty
    initFrameState(&records);
    StartCamera();
    ASSERT_EQ(textTrackerStart(), 1);
    const std::vector<std::pair<const char*, std::function<int32_t()>>> refused{
        {"wordListLoadWordList", [&] { return wordListLoadWordList(words.c_str(), kAbsolute); }},
        {"wordListAddWordsFromFile", [&] { return wordListAddWordsFromFile(added.c_str(), kAbsolute); }},
        {"wordListAddWordU", [] { return wordListAddWordU(u"castle"); }},
        {"wordListRemoveWordU", [] { return wordListRemoveWordU(u"garden"); }},
        {"wordListContainsWordU", [] { return wordListContainsWordU(u"garden"); }},
        {"wordListUnloadAllLists", [] { return wordListUnloadAllLists(); }},
        {"wordListSetFilterMode", [] { return wordListSetFilterMode(2); }},
        {"wordListGetFilterMode", [] { return wordListGetFilterMode(); }},
        {"wordListAddWordToFilterListU", [] { return wordListAddWordToFilterListU(u"garden"); }},
        {"wordListRemoveWordFromFilterListU", [] { return wordListRemoveWordFromFilterListU(u"garden"); }},
        {"wordListClearFilterList", [] { return wordListClearFilterList(); }},
        {"wordListLoadFilterList", [&] { return wordListLoadFilterList(added.c_str(), kAbsolute); }},
        {"wordListGetFilterListWordU", [] { return wordListGetFilterListWordU(0) != nullptr ? 1 : 0; }},
    };
    for (const auto& [name, call] : refused)
        EXPECT_EQ(call(), 0) << name;
    EXPECT_EQ(wordListGetFilterListWordCount(), -1);
    const Frame frame = Draw(card, 0, 300);
    std::map<int32_t, std::u16string> texts;
    const std::set<std::u16string> listed{u"harbour", u"market", u"garden", u"bridge"};
    std::set<std::u16string> reported;
    // Ten frames past the one by which every listed word was read.
    const ReadingDeadline deadline;
    for (int32_t after = 0; after < 10 && !deadline.passed();)
    {
        ASSERT_TRUE(NextState(frame));
        for (const auto& [word, id] : ReportedWords(records, texts))
            reported.insert(word);
        after += std::includes(reported.begin(), reported.end(), listed.begin(), listed.end()) ? 1 : 0;
    }
    EXPECT_EQ(reported, listed);

    ASSERT_EQ(textTrackerStop(), 1);
    // Nothing the running tracker refused had changed the lists.
    EXPECT_EQ(wordListGetFilterMode(), 1);
    EXPECT_EQ(wordListGetFilterListWordCount(), 0);
    EXPECT_EQ(wordListContainsWordU(u"garden"), 1);
    EXPECT_EQ(wordListContainsWordU(u"forest"), 0);
    ASSERT_EQ(wordListAddWordsFromFile(added.c_str(), kAbsolute), 2);
    EXPECT_EQ(wordListContainsWordU(u"castle"), 1);
    ASSERT_EQ(textTrackerStart(), 1);
    reported.clear();
    const ReadingDeadline again;
    while (reported.size() < card.words.size() && !again.passed())
    {
        ASSERT_TRUE(NextState(frame));
        for (const auto& [word, id] : ReportedWords(records, texts))
            reported.insert(word);
    }
    EXPECT_TRUE(reported.count(u"castle"));
    EXPECT_TRUE(reported.count(u"forest"));
    StopReading();
}
}
