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
        ++word.replaceState;
        word.candidateSource = sequence;
        return word.replaceState > TextTargetWord::kReadOnceOtherwise ? ReadingVerdict::kReplacementDue
                                                                       : ReadingVerdict::kMarked;
    }
    word.replaceState = TextTargetWord::kConfirmed;
    return ReadingVerdict::kCleared;
}

bool ReadingOverlapsWord(const int32_t box[4], const Vec2F corners[4])
{
    const float reading[8] = {float(box[0]), float(box[2]), float(box[1]), float(box[2]),
                              float(box[1]), float(box[3]), float(box[0]), float(box[3])};
    float stored[8];
    for (int i = 0; i < 4; ++i)
    {
        stored[2 * i] = corners[i].data[0];
        stored[2 * i + 1] = corners[i].data[1];
    }
    const double readingArea = PolygonArea(reading, 4), storedArea = PolygonArea(stored, 4);
    if (readingArea < kMinWordArea || storedArea < kMinWordArea)
        return false;
    const double shared = ConvexPolygonOverlapArea(stored, 4, reading, 4);
    return shared / std::min(readingArea, storedArea) > kMinSharedFraction;
}
}
