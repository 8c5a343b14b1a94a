/*
 * Copies, transposes and multiplies 4x4 matrices four floats at a time. The arithmetic is written
 * once, as a template over a set of vector operations, and instantiated twice: the global
 * functions forward to the native set, and the functions of the same names in PortableKernels
 * forward to the portable set. Storage is column-major, so each four-float load or store moves one
 * whole column. Nothing here keeps state, and pointers and counts are used as given.
 */
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/SimdFloat4.h"
#include "Runtime/Math/VectorKernels.h"

namespace
{
template<class Ops>
struct MatrixKernelsT
{
    typedef typename Ops::V V;

    static void Copy(const Matrix4x4f* src, Matrix4x4f* dst)
    {
        const float* s = src->m_Data;
        const V c0 = Ops::Load(s), c1 = Ops::Load(s + 4), c2 = Ops::Load(s + 8), c3 = Ops::Load(s + 12);
        float* d = dst->m_Data;
        Ops::Store(d, c0);
        Ops::Store(d + 4, c1);
        Ops::Store(d + 8, c2);
        Ops::Store(d + 12, c3);
    }

    static void Transpose(const Matrix4x4f* src, Matrix4x4f* dst)
    {
        // All four columns are loaded before the first store, so dst may be the same matrix as
        // src.
        const float* s = src->m_Data;
        V c0 = Ops::Load(s), c1 = Ops::Load(s + 4), c2 = Ops::Load(s + 8), c3 = Ops::Load(s + 12);
        Ops::Transpose(c0, c1, c2, c3);
        float* d = dst->m_Data;
        Ops::Store(d, c0);
        Ops::Store(d + 4, c1);
        Ops::Store(d + 8, c2);
        Ops::Store(d + 12, c3);
    }

    // One column of a product: the columns a0 to a3 weighted by x, y, z and w of b and summed.
    // With b = (2, 0, 0, 1) that is 2*a0 + a3. The terms are added from left to right; another
    // order can round differently and change the low bits.
    static V Column(V a0, V a1, V a2, V a3, V b)
    {
        V r = Ops::Mul(a0, Ops::SplatX(b));
        r = Ops::Add(r, Ops::Mul(a1, Ops::SplatY(b)));
        r = Ops::Add(r, Ops::Mul(a2, Ops::SplatZ(b)));
        return Ops::Add(r, Ops::Mul(a3, Ops::SplatW(b)));
    }

    static void Multiply(const float* a, const float* b, float* out)
    {
        // Both inputs are read completely before anything is written, so out may be a, b or both.
        const V a0 = Ops::Load(a), a1 = Ops::Load(a + 4), a2 = Ops::Load(a + 8), a3 = Ops::Load(a + 12);
        const V b0 = Ops::Load(b), b1 = Ops::Load(b + 4), b2 = Ops::Load(b + 8), b3 = Ops::Load(b + 12);
        const V o0 = Column(a0, a1, a2, a3, b0);
        const V o1 = Column(a0, a1, a2, a3, b1);
        const V o2 = Column(a0, a1, a2, a3, b2);
        const V o3 = Column(a0, a1, a2, a3, b3);
        Ops::Store(out, o0);
        Ops::Store(out + 4, o1);
        Ops::Store(out + 8, o2);
        Ops::Store(out + 12, o3);
    }

    static void MultiplyArray(const Matrix4x4f* a, const Matrix4x4f* b, Matrix4x4f* out, size_t count)
    {
        // Results are written in index order, so out may be exactly a or b, but not the same array
        // shifted forward: with out = a + 1, writing out[0] would replace a[1] before it is read.
        for (size_t i = 0; i < count; ++i)
            Multiply(a[i].m_Data, b[i].m_Data, out[i].m_Data);
    }

    static void MultiplyArrayWithBase(const Matrix4x4f* base, const Matrix4x4f* a, const Matrix4x4f* b,
                                      Matrix4x4f* out, size_t count)
    {
        const float* m = base->m_Data;
        // The base is loaded once, even when count is 0, and not read again, so out may overlap
        // it.
        const V m0 = Ops::Load(m), m1 = Ops::Load(m + 4), m2 = Ops::Load(m + 8), m3 = Ops::Load(m + 12);
        for (size_t i = 0; i < count; ++i)
        {
            const float* ai = a[i].m_Data;
            const float* bi = b[i].m_Data;
            // base * a[i], kept in registers
            const V t0 = Column(m0, m1, m2, m3, Ops::Load(ai));
            const V t1 = Column(m0, m1, m2, m3, Ops::Load(ai + 4));
            const V t2 = Column(m0, m1, m2, m3, Ops::Load(ai + 8));
            const V t3 = Column(m0, m1, m2, m3, Ops::Load(ai + 12));
            // This gives (base * a[i]) * b[i], so b[i] applies first and base last. b[i] is read
            // before the first store, so out[i] may be a[i] or b[i].
            const V o0 = Column(t0, t1, t2, t3, Ops::Load(bi));
            const V o1 = Column(t0, t1, t2, t3, Ops::Load(bi + 4));
            const V o2 = Column(t0, t1, t2, t3, Ops::Load(bi + 8));
            const V o3 = Column(t0, t1, t2, t3, Ops::Load(bi + 12));
            float* o = out[i].m_Data;
            Ops::Store(o, o0);
            Ops::Store(o + 4, o1);
            Ops::Store(o + 8, o2);
            Ops::Store(o + 12, o3);
        }
    }
};

typedef MatrixKernelsT<simd::NativeOps> NativeMatrixKernels;
typedef MatrixKernelsT<simd::PortableOps> PortableMatrixKernels;
}

void CopyMatrix4x4(const Matrix4x4f* src, Matrix4x4f* dst)
{
    NativeMatrixKernels::Copy(src, dst);
}

void TransposeMatrix4x4(const Matrix4x4f* src, Matrix4x4f* dst)
{
    NativeMatrixKernels::Transpose(src, dst);
}

void MultiplyMatrices4x4(const Matrix4x4f* a, const Matrix4x4f* b, Matrix4x4f* out)
{
    NativeMatrixKernels::Multiply(a->m_Data, b->m_Data, out->m_Data);
}

void MultiplyMatrixArray4x4(const Matrix4x4f* a, const Matrix4x4f* b, Matrix4x4f* out, size_t count)
{
    NativeMatrixKernels::MultiplyArray(a, b, out, count);
}

void MultiplyMatrixArrayWithBase4x4(const Matrix4x4f* base, const Matrix4x4f* a, const Matrix4x4f* b,
                                    Matrix4x4f* out, size_t count)
{
    NativeMatrixKernels::MultiplyArrayWithBase(base, a, b, out, count);
}

namespace PortableKernels
{
// The signatures match the global functions, so a caller selects this set by qualifying the name.
void CopyMatrix4x4(const Matrix4x4f* src, Matrix4x4f* dst)
{
    PortableMatrixKernels::Copy(src, dst);
}

void TransposeMatrix4x4(const Matrix4x4f* src, Matrix4x4f* dst)
{
    PortableMatrixKernels::Transpose(src, dst);
}

void MultiplyMatrices4x4(const Matrix4x4f* a, const Matrix4x4f* b, Matrix4x4f* out)
{
    PortableMatrixKernels::Multiply(a->m_Data, b->m_Data, out->m_Data);
}

void MultiplyMatrixArray4x4(const Matrix4x4f* a, const Matrix4x4f* b, Matrix4x4f* out, size_t count)
{
    PortableMatrixKernels::MultiplyArray(a, b, out, count);
}

void MultiplyMatrixArrayWithBase4x4(const Matrix4x4f* base, const Matrix4x4f* a, const Matrix4x4f* b,
                                    Matrix4x4f* out, size_t count)
{
    PortableMatrixKernels::MultiplyArrayWithBase(base, a, b, out, count);
}
}
