#pragma once
// A word stored in a text target, and how a new reading over it is judged:
// the same text confirms it, a different text marks it once, the same
// different text read again replaces it; a word reaching beyond the
// detection region neither takes a new reading nor is replaced by one.
#include <cstdint>

#include "Tracking/Api/Base/ApiTypes.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Base/KitWideString.h"
#include "Tracking/Base/SharedImage.h"
#include "Tracking/TextDetection/Hooks/TextTrackerImpl.h"

namespace VRIX::TextDetection
{
struct TextTarget;

struct TextTargetWord
{
    enum ReplaceState : int32_t
    {
        kConfirmed = 0,
        kReadOnceOtherwise = 1,
        kToBeReplaced = 2
    };

    int32_t id = -1;
    KitString targetName;
    TextTarget* target = nullptr;
    float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};  // the word inside the target
    Vec2F size{};
    KitWideString text;
    int32_t kind = 0;
    int32_t invisibleFrames = 0;
    bool visible = false;
    SmartPtr<SharedImage> letterMask;
    KitVector<Vec4F> letterBoxes;
    bool outsideDetection = false;
    int32_t replaceState = kConfirmed;
    KitWideString candidateText;
    uint64_t candidateSource = 0;  // publish sequence number of the marking reading
    // The word in the camera this frame (target o word), kept by the frame's
    // refresh for its results.
    float cameraPose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    WordBox cameraBox{};  // the result's box at cameraPose
};

// What a reading does to a stored word it overlaps.
enum class ReadingVerdict
{
    kIgnored,         // the word reaches beyond the detection region: the reading is dropped
    kConfirmed,       // same text
    kMarked,          // a different text, first time
    kReplacementDue,  // the marked text read again
    kCleared          // a third text: the mark is forgotten
};

// Updates the word's replacement state for a reading of text with the
// reading's publish sequence number.
ReadingVerdict JudgeReading(TextTargetWord& word, const KitWideString& text, uint64_t sequence);

// Whether a reading's box (x0, x1, y0, y1) overlaps a stored word's
// projected corners (four x, y pairs): both areas at least 1e-4 and the
// shared area above a tenth of the smaller one.
bool ReadingOverlapsWord(const int32_t box[4], const Vec2F corners[4]);
}
