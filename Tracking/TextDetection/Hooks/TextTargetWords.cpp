/*
 * Decides what a fresh reading does to a stored word. ReadingOverlapsWord is the geometric test
 * that pairs a box with a word, and JudgeReading steps the word's replaceState, so that one
 * deviating reading cannot replace a text by itself.
 */
#include "Tracking/TextDetection/Hooks/TextTargetWords.h"

#include <algorithm>

#include "Tracking/TextClassification/Hooks/PolygonOverlap.h"

namespace VRIX::TextDetection
{
namespace
{
constexpr double kMinWordArea = 1e-4;
constexpr double kMinSharedFraction = 0.1;
}

ReadingVerdict JudgeReading(TextTargetWord& word, const KitWideString& text, uint64_t sequence)
{
    if (word.outsideDetection)
        return ReadingVerdict::kIgnored;
    if (text.equals(word.text))
    {
        word.replaceState = TextTargetWord::kConfirmed;
        return ReadingVerdict::kConfirmed;
    }
    if (word.replaceState == TextTargetWord::kConfirmed)
    {
        word.replaceState = TextTargetWord::kReadOnceOtherwise;
        word.candidateText = text;
        word.candidateSource = sequence;
        return ReadingVerdict::kMarked;
    }
    if (text.equals(word.candidateText))
    {
        // With "CAT" stored, a first "CAR" gives state 1 and kMarked, a second gives state 2 and
        // kReplacementDue. Further ones count on and stay due.
        ++word.replaceState;
        word.candidateSource = sequence;
        return word.replaceState > TextTargetWord::kReadOnceOtherwise ? ReadingVerdict::kReplacementDue
                                                                       : ReadingVerdict::kMarked;
    }
    // The third text is not kept as a candidate; it must be read again to be marked.
    word.replaceState = TextTargetWord::kConfirmed;
    return ReadingVerdict::kCleared;
}

bool ReadingOverlapsWord(const int32_t box[4], const Vec2F corners[4])
{
    ConvexPolygon reading, stored;
    const float x0 = float(box[0]), x1 = float(box[1]), y0 = float(box[2]), y1 = float(box[3]);
    for (const Vec2F& p : {Vec2F{{x0, y0}}, Vec2F{{x1, y0}}, Vec2F{{x1, y1}}, Vec2F{{x0, y1}}})
        reading.points.pushBack(p);
    for (int i = 0; i < 4; ++i)
        stored.points.pushBack(corners[i]);
    // Each outline's winding from its own signed area: a pose may mirror
    // the stored corners.
    reading.counterClockwise = SignedPolygonArea(reading.points) > 0.0f;
    stored.counterClockwise = SignedPolygonArea(stored.points) > 0.0f;
    const double readingArea = PolygonArea(reading.points), storedArea = PolygonArea(stored.points);
    // Keeps the division below from an area near zero, as when the corners fall on one line.
    if (readingArea < kMinWordArea || storedArea < kMinWordArea)
        return false;
    const double shared = ConvexPolygonOverlapArea(stored, reading);
    // Areas of 200 and 20 need more than 2 shared.
    return shared / std::min(readingArea, storedArea) > kMinSharedFraction;
}
}
