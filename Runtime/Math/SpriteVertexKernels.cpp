/*
 * Transforms sprite positions by a matrix and writes them interleaved with a single colour and, by
 * variant, a normal and tangent that are computed once per call. DispatchTransformSpriteVertices
 * picks the variant from two flags and finds the end of the input, then the native table's kernel
 * runs over that range. The portable table holds the same template on plain floats.
 */
#include <cstring>

#include "Runtime/Math/Color.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/SimdFloat4.h"
#include "Runtime/Math/VectorKernels.h"

namespace
{
template<class Ops>
struct SpriteVerticesT
{
    typedef typename Ops::V V;

    static float LoadSpriteFloat(const uint8_t* p)
    {
        float f;
        std::memcpy(&f, p, 4);
        return f;
    }

    // Each output vertex is position, optional normal, colour, 8 bytes copied from the input, then
    // optional tangent: 24, 36 or 52 bytes.
    template<bool kNormal, bool kTangent>
    static void Kernel(const void* inV, const void* inEndV, const Matrix4x4f& matrix, void* outV, ColorRGBA32 color)
    {
        const uint8_t* in = static_cast<const uint8_t*>(inV);
        const uint8_t* const inEnd = static_cast<const uint8_t*>(inEndV);
        uint8_t* out = static_cast<uint8_t*>(outV);

        const float* m = matrix.m_Data;
        const V c0 = Ops::Load(m), c1 = Ops::Load(m + 4), c2 = Ops::Load(m + 8), c3 = Ops::Load(m + 12);
        // Every vertex of a sprite shares its normal and tangent.
        float normal[4], tangent[4];
        // The normal is the negated third column, which is where (0, 0, -1) lands; the tangent is
        // the first column. Neither is normalised. Store writes 16 bytes, hence four floats even
        // for the normal.
        Ops::Store(normal, Ops::Neg(c2));
        Ops::Store(tangent, c0);
        // Replaces the fourth lane of c0 that Store just put here.
        tangent[3] = -1.0f;

        while (in < inEnd)
        {
            V p = Ops::Add(c3, Ops::Mul(c0, Ops::Splat(LoadSpriteFloat(in))));
            p = Ops::Add(p, Ops::Mul(c1, Ops::Splat(LoadSpriteFloat(in + 4))));
            p = Ops::Add(p, Ops::Mul(c2, Ops::Splat(LoadSpriteFloat(in + 8))));
            Ops::Store3(reinterpret_cast<float*>(out), p);
            out += 12;
            if (kNormal)
            {
                std::memcpy(out, normal, 12);
                out += 12;
            }
            // The colour comes from the argument, while bytes 12 to 19 of the input vertex follow
            // it unchanged.
            std::memcpy(out, &color, 4);
            std::memcpy(out + 4, in + 12, 8);
            out += 12;
            if (kTangent)
            {
                std::memcpy(out, tangent, 16);
                out += 16;
            }
            in += kSpriteInputVertexSize;
        }
    }
};

typedef SpriteVerticesT<simd::NativeOps> NativeSpriteVertices;
typedef SpriteVerticesT<simd::PortableOps> PortableSpriteVertices;
}

const TransformSpriteVerticesFunc TransformSpriteVertices[kSpriteVerticesVariantCount] = {
    &NativeSpriteVertices::Kernel<false, false>,
    &NativeSpriteVertices::Kernel<true, false>,
    &NativeSpriteVertices::Kernel<true, true>,
};

namespace PortableKernels
{
const TransformSpriteVerticesFunc TransformSpriteVertices[kSpriteVerticesVariantCount] = {
    &PortableSpriteVertices::Kernel<false, false>,
    &PortableSpriteVertices::Kernel<true, false>,
    &PortableSpriteVertices::Kernel<true, true>,
};
}

void DispatchTransformSpriteVertices(const void* in, size_t count, bool normals, bool tangents,
                                     const Matrix4x4f& matrix, void* out, ColorRGBA32 color)
{
    if (count == 0)
        return;
    // Tangents without normals select the plain variant, so the output stride is then 24 bytes.
    const int variant = (normals && tangents) ? kSpriteVerticesNormalTangent
                        : normals            ? kSpriteVerticesNormal
                                             : kSpriteVerticesPlain;
    const void* inEnd = static_cast<const uint8_t*>(in) + count * kSpriteInputVertexSize;
    TransformSpriteVertices[variant](in, inEnd, matrix, out, color);
}
