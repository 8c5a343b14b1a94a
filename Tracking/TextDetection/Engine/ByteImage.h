#pragma once
#include <cstdint>

namespace VRIX
{
// The text engine's 8-bit image: one 128-byte-aligned block of stride x
// height bytes (stride = width rounded up to 8) with a table of row
// pointers. Whole-image copies and fills happen only while zeroFill is set
// (1 after creation). Copies are deep.
struct ByteImage
{
    uint8_t** rows = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;
    int32_t zeroFill = 0;

    ByteImage() = default;
    ByteImage(const ByteImage& other);
    ByteImage& operator=(const ByteImage& other);
    ~ByteImage() { release(); }

    // Frees the previous pixels, sets the size, zeroFill 1 and the stride;
    // allocates and zeroes the block unless a side is 0 (false then, and
    // false with no pixels when the block cannot be had or a side is
    // negative).
    static bool create(ByteImage& image, int32_t width, int32_t height);
    void release();
    bool empty() const { return rows == nullptr; }
    uint8_t* row(int32_t y) { return rows[y]; }
    const uint8_t* row(int32_t y) const { return rows[y]; }
    uint8_t* pixels() { return rows != nullptr ? rows[0] : nullptr; }
    const uint8_t* pixels() const { return rows != nullptr ? rows[0] : nullptr; }
    // Every pixel := value (when zeroFill is set and there are pixels).
    void fill(uint8_t value);
};

// The decoder trees' 2-D float array: rows x stride floats in one zeroed
// block, rowPointers[i] = block + i x stride.
struct FloatRowMatrix
{
    int32_t cols = 0;
    int32_t rows = 0;
    int32_t stride = 0;
    float** rowPointers = nullptr;

    FloatRowMatrix() = default;
    FloatRowMatrix(const FloatRowMatrix&) = delete;
    FloatRowMatrix& operator=(const FloatRowMatrix&) = delete;
    ~FloatRowMatrix() { release(); }

    // Frees the previous block and table; stride 0 means cols. False (and
    // empty) for negative sizes, a stride below cols or a block that cannot
    // be had.
    static bool create(FloatRowMatrix& matrix, int32_t cols, int32_t rows, int32_t stride);
    void release();
    float* data() { return rowPointers != nullptr ? rowPointers[0] : nullptr; }
    const float* data() const { return rowPointers != nullptr ? rowPointers[0] : nullptr; }
};
}
