#pragma once
#include <cstdint>

namespace VRIX
{
// The kit's small dense matrix {row stride, columns, rows, row-major data}.
class FloatMatrix
{
public:
    FloatMatrix() = default;
    FloatMatrix(int32_t rows, int32_t columns);
    ~FloatMatrix() { delete[] data; }
    FloatMatrix(const FloatMatrix&) = delete;
    FloatMatrix& operator=(const FloatMatrix&) = delete;
    void setZero();
    // rows x columns (stride = columns) of zeros; the data reallocated only
    // when the element count changes.
    void resize(int32_t rows, int32_t columns);
    // Takes other's size (allocating) when this one is empty; else the
    // sizes must agree (false otherwise).
    bool assign(const FloatMatrix& other);
    float& at(int32_t row, int32_t column) { return data[row * rowStride + column]; }

    int32_t rowStride = 0, columns = 0, rows = 0;
    float* data = nullptr;
};
}
