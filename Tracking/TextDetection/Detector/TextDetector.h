#pragma once
#include <cstdint>

#include "Tracking/Base/KitVector.h"
#include "Tracking/TextClassification/RecognitionStage.h"
#include "Tracking/TextDetection/Engine/TextBlock.h"
#include "Tracking/TextDetection/Engine/TextLine.h"

namespace VRIX
{
class MserRegionExtractor;
class TextWindowClassifier;
class CharLevelVerifier;

// One text line's words, left to right.
struct TextLineGroup
{
    KitVector<TextLine*> lines;  // owned
    TextLineGroup() = default;
    TextLineGroup(const TextLineGroup&) = delete;
    TextLineGroup& operator=(const TextLineGroup&) = delete;
    ~TextLineGroup();
};

// The text engine's first stage: the text lines and words of a grey camera
// image, as groups of line records. Owns the region extractor (with the
// built-in region table), the line classifier (its network from the
// database's "TextDetector" model) and the character-level verifier. One
// detection at a time.
class TextDetector : public RecognitionStage
{
public:
    static TextDetector* create();
    ~TextDetector() override;

    // The classifier's network from a "TextDetector" model (false when the
    // model is refused; the name is not used).
    bool load(const void* data, uint64_t size, const char* name) override;
    bool unload() override;
    // Clears groups; the number of groups (one per line, possibly empty).
    virtual int32_t detect(const ByteImage& image, KitVector<TextLineGroup*>& groups);

    void runBlockJobs(const ByteImage& image, TextBlockList& blocks);
    void verifyBlocks(TextBlockList& blocks);
    void removeOverlapping(TextBlockList& blocks);
    void buildOutput(TextBlockList& blocks, KitVector<TextLineGroup*>& groups);

    MserRegionExtractor* extractor = nullptr;
    TextWindowClassifier* windowClassifier = nullptr;
    CharLevelVerifier* charVerifier = nullptr;
    int32_t imageWidth = 0, imageHeight = 0;
    int32_t processorCount = 1;

private:
    TextDetector() = default;
};

// Frees every group (and its records) and empties the list.
void DestroyGroups(KitVector<TextLineGroup*>& groups);
}
