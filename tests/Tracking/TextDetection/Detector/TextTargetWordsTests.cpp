// A stored word judged by new readings over it, and the overlap test of a
// reading's box against a stored word's projected corners.
#include <gtest/gtest.h>

#include <vector>

#include "Tracking/TextClassification/Hooks/PolygonOverlap.h"
#include "Tracking/TextDetection/Hooks/TextTargetWords.h"

using namespace VRIX;
using namespace VRIX::TextDetection;

namespace
{
KitWideString Wide(const char* text)
{
    return KitWideString::fromChars(text);
}
}

// Each case starts from a fresh word holding EXIT and feeds it readings in order, since a verdict
// depends on the mark that earlier readings left.
TEST(TextTargetWords, ReadingsConfirmMarkAndReplaceAStoredWord)
{
    struct Step
    {
        const char* reading;
        ReadingVerdict verdict;
        // replaceState after this reading: 0 with no candidate text, 1 after one differing
        // reading, 2 once the same differing text has come again.
        int32_t state;
    };
    struct Case
    {
        const char* what;
        std::vector<Step> steps;
    };
    // In the last case FXIT matches neither EXIT nor the candidate EXTT, so it only drops the
    // mark. It needs two further readings to become due, four in all.
    const Case cases[] = {
        {"the same text keeps it", {{"EXIT", ReadingVerdict::kConfirmed, 0}, {"EXIT", ReadingVerdict::kConfirmed, 0}}},
        {"another text twice replaces it",
         {{"EXTT", ReadingVerdict::kMarked, 1}, {"EXTT", ReadingVerdict::kReplacementDue, 2}}},
        {"the stored text between forgets the mark",
         {{"EXTT", ReadingVerdict::kMarked, 1}, {"EXIT", ReadingVerdict::kConfirmed, 0},
          {"EXTT", ReadingVerdict::kMarked, 1}}},
        {"a third text clears the mark, then marks anew",
         {{"EXTT", ReadingVerdict::kMarked, 1}, {"FXIT", ReadingVerdict::kCleared, 0},
          {"FXIT", ReadingVerdict::kMarked, 1}, {"FXIT", ReadingVerdict::kReplacementDue, 2}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        TextTargetWord word;
        word.text = Wide("EXIT");
        uint64_t sequence = 10;
        for (const Step& step : c.steps)
        {
            // JudgeReading changes the word, so the state is compared only after the verdict.
            EXPECT_EQ(JudgeReading(word, Wide(step.reading), ++sequence), step.verdict) << step.reading;
            EXPECT_EQ(word.replaceState, step.state) << step.reading;
        }
        // A pending candidate carries the number of its latest reading, not its first: EXTT read
        // as 11 and 12 leaves 12.
        if (word.replaceState != 0)
        {
            EXPECT_EQ(word.candidateSource, sequence);
        }
    }

    // Beyond the detection region a word takes no reading at all.
    TextTargetWord outside;
    outside.text = Wide("EXIT");
    // EXTT would mark the word if this flag were unset.
    outside.outsideDetection = true;
    EXPECT_EQ(JudgeReading(outside, Wide("EXTT"), 1), ReadingVerdict::kIgnored);
    EXPECT_EQ(outside.replaceState, 0);
    EXPECT_TRUE(outside.candidateText.empty());
}

TEST(TextTargetWords, ReadingsOverlapWhenTheyShareATenthOfTheSmallerArea)
{
    struct Case
    {
        const char* what;
        int32_t box[4];  // x0, x1, y0, y1
        bool overlaps;
    };
    // The word covers 100 by 30, an area of 3000. A box from x = 190 shares 10 by 30 = 300,
    // exactly a tenth, which is not enough; from 189 it shares 330.
    const Vec2F corners[4] = {{{100, 50}}, {{200, 50}}, {{200, 80}}, {{100, 80}}};
    const Case cases[] = {
        {"the same place", {100, 200, 50, 80}, true},
        {"a small box inside", {150, 160, 60, 70}, true},
        {"a tenth of the smaller exactly", {190, 290, 50, 80}, false},
        {"just over a tenth", {189, 289, 50, 80}, true},
        {"beside it", {200, 300, 50, 80}, false},
        {"an empty box", {150, 150, 60, 70}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReadingOverlapsWord(c.box, corners), c.overlaps) << c.what;
    // All corners lie on y = 50, so the word has no area, and a box crossing that line still
    // shares nothing with it.
    const Vec2F flat[4] = {{{100, 50}}, {{200, 50}}, {{200, 50}}, {{100, 50}}};
    const int32_t box[4] = {100, 200, 40, 60};
    EXPECT_FALSE(ReadingOverlapsWord(box, flat));
}
