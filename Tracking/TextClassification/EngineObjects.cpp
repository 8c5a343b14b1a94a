// The text engine's images and matrices, and the destructors and clones of
// its feature and normaliser classes.
#include <cstring>
#include <new>

#include "Tracking/Base/KitMemory.h"
#include "Tracking/TextDetection/Engine/ByteImage.h"
#include "Tracking/TextDetection/Engine/CharFeatures.h"

namespace VRIX
{
// ---- ByteImage ---------------------------------------------------------------------

void ByteImage::release()
{
    // The first row pointer is also the start of the pixel block, so the pixels must be freed
    // before the table that holds their address.
    if (rows != nullptr)
    {
        CountedAlignedFree(rows[0]);
        delete[] rows;
    }
    rows = nullptr;
    width = height = stride = 0;
}

// Makes a zeroed image whose rows lie back to back in one aligned block. Any earlier contents are
// released first, so a failure leaves the image empty.
bool ByteImage::create(ByteImage& image, int32_t width, int32_t height)
{
    image.release();
    image.zeroFill = 1;
    if (width <= 0 || height <= 0)
        return false;
    // Rounds the row length up to a multiple of 8: a width of 13 gives 16, and 16 stays 16.
    const int64_t stride = (static_cast<int64_t>(width) + 7) / 8 * 8;
    const uint64_t bytes = static_cast<uint64_t>(stride) * static_cast<uint64_t>(height);
    auto* block = static_cast<uint8_t*>(CountedAlignedAlloc(static_cast<size_t>(bytes), 128));
    // The table is tried only after the block, so a null table covers both failures.
    uint8_t** table = block != nullptr ? new (std::nothrow) uint8_t*[static_cast<size_t>(height)] : nullptr;
    if (table == nullptr)
    {
        CountedAlignedFree(block);
        return false;
    }
    std::memset(block, 0, static_cast<size_t>(bytes));
    for (int32_t y = 0; y < height; ++y)
        table[y] = block + static_cast<uint64_t>(y) * static_cast<uint64_t>(stride);
    image.rows = table;
    image.width = width;
    image.height = height;
    image.stride = static_cast<int32_t>(stride);
    return true;
}

ByteImage::ByteImage(const ByteImage& other)
{
    *this = other;
}

ByteImage& ByteImage::operator=(const ByteImage& other)
{
    if (this == &other)
        return *this;
    // An empty source has no rows to copy, yet its zeroFill is still taken over.
    if (other.empty())
    {
        release();
        zeroFill = other.zeroFill;
        return *this;
    }
    // If the allocation fails, the target ends up empty instead of keeping its old pixels, so
    // callers can tell from empty().
    if (!create(*this, other.width, other.height))
        return *this;
    // Copies only the visible width of each row, so the strides may differ and the padding stays
    // zero.
    for (int32_t y = 0; y < height; ++y)
        std::memcpy(rows[y], other.rows[y], static_cast<size_t>(width));
    return *this;
}

// Does nothing for any value when zeroFill is 0. Otherwise one memset covers the padding too,
// which needs the rows to be contiguous.
void ByteImage::fill(uint8_t value)
{
    if (zeroFill == 0 || rows == nullptr)
        return;
    std::memset(rows[0], value, static_cast<size_t>(stride) * static_cast<size_t>(height));
}

// ---- FloatRowMatrix ----------------------------------------------------------------

void FloatRowMatrix::release()
{
    if (rowPointers != nullptr)
    {
        delete[] rowPointers[0];
        delete[] rowPointers;
    }
    rowPointers = nullptr;
    cols = rows = stride = 0;
}

// Zeroed rows in one block, with a stride of 0 meaning cols. Zero rows is a valid matrix that has
// no row table, so rowPointers is then null although the result is true.
bool FloatRowMatrix::create(FloatRowMatrix& matrix, int32_t cols, int32_t rows, int32_t stride)
{
    matrix.release();
    if (stride == 0)
        stride = cols;
    if (cols < 0 || rows < 0 || stride < cols)
        return false;
    matrix.cols = cols;
    matrix.rows = rows;
    matrix.stride = stride;
    if (rows == 0)
        return true;
    const uint64_t count = static_cast<uint64_t>(rows) * static_cast<uint64_t>(stride);
    // Rows without columns still get one float, so the row pointers have storage behind them.
    float* block = new (std::nothrow) float[count > 0 ? count : 1]();
    float** table = block != nullptr ? new (std::nothrow) float*[static_cast<size_t>(rows)] : nullptr;
    if (table == nullptr)
    {
        delete[] block;
        matrix.cols = matrix.rows = matrix.stride = 0;
        return false;
    }
    for (int32_t i = 0; i < rows; ++i)
        table[i] = block + static_cast<uint64_t>(i) * static_cast<uint64_t>(stride);
    matrix.rowPointers = table;
    return true;
}

// ---- features and normalisers ------------------------------------------------------

CCharFeature::~CCharFeature() = default;
CTransitionCounter::~CTransitionCounter() = default;
CAspectMeshHogFeature::~CAspectMeshHogFeature() = default;

// Builds the copy anew through create from the stored parameters, so it shares no state with this
// object.
CCharFeature* CTransitionCounter::clone() const
{
    return create(width, height, blockW, blockH, directions, borderValue, featureName.c_str());
}

CCharFeature* CAspectMeshHogFeature::clone() const
{
    auto* copy = new CAspectMeshHogFeature();
    copy->dimension = 0;
    copy->featureName = featureName;
    return copy;
}

CImageNormalizer::~CImageNormalizer() = default;

CLinearNormalizer::~CLinearNormalizer()
{
    delete target;
}

// The target is not handed to the clone: each normaliser deletes its own, and a shared one would
// be freed twice.
CImageNormalizer* CLinearNormalizer::clone() const
{
    return new CLinearNormalizer();
}
}
