#pragma once
#include <cstdint>

namespace VRIX
{
// out[i] = the sum over j < rowStride of matrix[i x rowStride + j] x
// vector[j], for i < rows, in single precision: the linear-algebra kernel
// table's product (its plain or vector form, chosen at kit start-up). The
// vector must hold rowStride values.
void MatrixVectorProduct(const float* matrix, const float* vector, float* out, int32_t rows, int32_t rowStride);
}
