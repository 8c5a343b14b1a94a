/*
 * Forwards a matrix-vector product to the kernel table, leaving out untouched when there are no
 * rows.
 */
#include "Tracking/Image/Core/MatrixVector.h"

#include "Tracking/Image/Core/LinAlgKernels.h"

namespace VRIX
{
void MatrixVectorProduct(const float* matrix, const float* vector, float* out, int32_t rows, int32_t rowStride)
{
    if (rows <= 0)
        return;
    linAlgKernels().matVec(matrix, vector, rows, rowStride, out);
}
}
