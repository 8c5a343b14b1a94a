#pragma once
#include <cstdint>

#include "Tracking/Base/KitThread.h"
#include "Tracking/TextDetection/Engine/ByteImage.h"

namespace VRIX
{
struct TextBlock;

// One detected line rectified to text 48 pixels high and binarised into
// its block's regionMask, textMask and edgeImage (48 rows, one width), the
// geometry then mapping line-image points into the image. Writes only its
// block and reads the shared image; a line that cannot be rectified gets
// valid 0.
class TextLineNormalizeWorker final : public KitThread
{
public:
    static constexpr int32_t kLineHeight = 48;
    static constexpr int32_t kBorder = 3;
    static constexpr int32_t kMaxMargin = 16;
    static constexpr int32_t kMinHeight = 7;
    // Wider lines are not rectified (the classifier takes at most 2300
    // columns).
    static constexpr int32_t kMaxWidth = 4096;

    TextLineNormalizeWorker(TextBlock* block, const ByteImage* image) : m_Block(block), m_Image(image) {}
    void run() override;

private:
    TextBlock* m_Block;
    const ByteImage* m_Image;
};
}
