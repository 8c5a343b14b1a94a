// Construction and destruction of the detector's classifier objects.
#include <new>

#include "Tracking/TextDetection/Engine/WindowClassifier.h"

namespace VRIX
{
void MlpNetwork::init(MlpNetwork& network)
{
    release(network);
}

void MlpNetwork::destroy(MlpNetwork& network)
{
    release(network);
}

// Replaces the image by a zeroed one with all rows in a single block; a stride of 0 means the
// width. On failure the image is left empty, its former contents gone.
bool IntImage::create(IntImage& image, int32_t width, int32_t height, int32_t stride)
{
    image.release();
    if (stride == 0)
        stride = width;
    if (width <= 0 || height <= 0 || stride < width)
        return false;
    const uint64_t count = static_cast<uint64_t>(height) * static_cast<uint64_t>(stride);
    image.rows = new (std::nothrow) int32_t*[static_cast<size_t>(height)];
    image.block = new (std::nothrow) int32_t[static_cast<size_t>(count)]();
    // Either allocation may have succeeded alone; release frees whichever did, as deleting null
    // does nothing.
    if (image.rows == nullptr || image.block == nullptr)
    {
        image.release();
        return false;
    }
    // With a stride of 8, row 2 starts at element 16.
    for (int32_t i = 0; i < height; ++i)
        image.rows[i] = image.block + static_cast<uint64_t>(i) * static_cast<uint64_t>(stride);
    image.width = width;
    image.height = height;
    image.stride = stride;
    return true;
}

// Clearing the pointers makes a repeated release harmless, which create relies on when it releases
// before allocating.
void IntImage::release()
{
    delete[] rows;
    delete[] block;
    rows = nullptr;
    block = nullptr;
    width = height = stride = 0;
}

TextWindowClassifier::TextWindowClassifier()
{
    MlpNetwork::init(network);
}

TextWindowClassifier::~TextWindowClassifier()
{
    MlpNetwork::destroy(network);
    for (IntImage* image : {&columnSums, &rowSums, &scratch, &rising, &falling, &hRisingIntegral, &hFallingIntegral,
                            &vRisingIntegral, &vFallingIntegral})
        image->release();
    work.release();
}
}
