#pragma once
// Punctuation marks decided by rules on their size and place in the line
// and, when the mark's image is at hand, on its shape: they are too small
// and too plain for the character decoder.
#include <cstdint>

#include "Tracking/TextDetection/Engine/ByteImage.h"

namespace VRIX
{
struct PunctuationRules
{
    // The last call's arguments and measures; each call overwrites them and
    // the two shape rules read them.
    int32_t rows = 0, baseLine = 0, xLine = 0;
    int32_t width = 0, height = 0, top = 0, bottom = 0;
    int32_t components = 0;
    float fill = 0;
    float aspect = 0;  // height / width

    // Rows of the rectified line image: H rows, base line B, x-line X; the
    // mark's box and, when given, its glyph (ink non-zero). True with code
    // one of , . - ' ^ : ; (code is left alone when no rule decides).
    bool classify(const ByteImage* image, int32_t H, int32_t B, int32_t X, int32_t width, int32_t height, int32_t top,
                  int32_t bottom, uint16_t& code);
    // ':' or ';' for a mark of two parts, else 0.
    uint16_t colonOrSemicolon(const ByteImage& image) const;
    bool caret(const ByteImage& image) const;
};
}
