#pragma once
// Resamples a grey image to another size with smoothing: each destination
// pixel is a tent-weighted mean of the source about its position, the tent
// about `width` destination steps of source pixels wide, the source border
// mirrored into a padded copy. The state (the copy and the weights) is
// reused between calls.
#include <cstdint>
#include <vector>

#include "Tracking/Image/Core/ImageBuffer.h"

namespace VRIX
{
class ImageResampler
{
public:
    // Fills destination (sized by the caller) from source; false when
    // either is empty.
    bool resample(const ImageBuffer& source, ImageBuffer& destination, float width = 3.0f);

private:
    std::vector<float> m_Rows;     // the horizontal pass, destination width x source height
    std::vector<int32_t> m_Taps;   // per destination column: first source column, count
    std::vector<float> m_Weights;
};
}
