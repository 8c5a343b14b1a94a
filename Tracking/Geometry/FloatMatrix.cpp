/*
 * Allocates, clears, resizes and copies a heap-held float matrix whose shape fields and data
 * pointer have to change together.
 */
#include "Tracking/Geometry/FloatMatrix.h"

#include <cstddef>
#include <cstring>

namespace VRIX
{
FloatMatrix::FloatMatrix(int32_t r, int32_t c) : rowStride(c), columns(c), rows(r)
{
    data = new float[static_cast<size_t>(r) * static_cast<size_t>(c)]();
}

void FloatMatrix::setZero()
{
    if (data != nullptr)
        std::memset(data, 0, sizeof(float) * static_cast<size_t>(rows) * static_cast<size_t>(rowStride));
}

void FloatMatrix::resize(int32_t r, int32_t c)
{
    const size_t count = static_cast<size_t>(r) * static_cast<size_t>(c);
    // Going from 2 x 6 to 3 x 4 keeps the storage of 12 elements. setZero comes after the new
    // shape is set, as it takes its size from rows and rowStride.
    if (count != static_cast<size_t>(rows) * static_cast<size_t>(rowStride) || data == nullptr)
    {
        delete[] data;
        data = new float[count]();
    }
    rows = r;
    columns = c;
    rowStride = c;
    setZero();
}

bool FloatMatrix::assign(const FloatMatrix& other)
{
    if (rows == 0 || columns == 0)
    {
        delete[] data;
        rows = other.rows;
        columns = other.columns;
        rowStride = other.columns;
        data = new float[static_cast<size_t>(rows) * static_cast<size_t>(columns)]();
    }
    else if (rows != other.rows || columns != other.columns)
        return false;
    // Copied row by row because the two strides may differ; a size mismatch has returned earlier
    // with nothing changed.
    for (int32_t r = 0; r < rows; ++r)
        std::memcpy(data + r * rowStride, other.data + r * other.rowStride, sizeof(float) * static_cast<size_t>(columns));
    return true;
}
}
