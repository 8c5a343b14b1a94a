/*
 * Deforms a vertex stream by a bone palette: each vertex gets one matrix, taken or blended from
 * one, two or four palette entries, which then transforms its position and, by variant, its normal
 * and tangent. DispatchSkinVertices turns the bone count and channel flags into a table slot and
 * an end pointer, and the kernel in that slot walks vertices and influences in step. The kernel is
 * a template over the lane operations, so the native and portable tables run the same arithmetic
 * in the same order.
 */
#include <cstring>

#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/SimdFloat4.h"
#include "Runtime/Math/VectorKernels.h"

namespace
{
template<class Ops>
struct SkinVerticesT
{
    typedef typename Ops::V V;

    // Four matrix columns, c3 being the translation. Their fourth lanes are carried along, but
    // Store3 drops them.
    struct Blended
    {
        V c0, c1, c2, c3;
    };

    static float LoadSkinFloat(const uint8_t* p)
    {
        float f;
        std::memcpy(&f, p, 4);
        return f;
    }

    static int32_t LoadSkinInt(const uint8_t* p)
    {
        int32_t i;
        std::memcpy(&i, p, 4);
        return i;
    }

    // A lone bone has no stored weight, so its matrix is used unscaled. The index must lie within
    // the palette.
    static Blended Bone(const Matrix4x4f* palette, int32_t index)
    {
        const float* m = palette[index].m_Data;
        return Blended{Ops::Load(m), Ops::Load(m + 4), Ops::Load(m + 8), Ops::Load(m + 12)};
    }

    static void AddWeighted(Blended& s, const Matrix4x4f* palette, int32_t index, V w)
    {
        const float* m = palette[index].m_Data;
        s.c0 = Ops::Add(s.c0, Ops::Mul(Ops::Load(m), w));
        s.c1 = Ops::Add(s.c1, Ops::Mul(Ops::Load(m + 4), w));
        s.c2 = Ops::Add(s.c2, Ops::Mul(Ops::Load(m + 8), w));
        s.c3 = Ops::Add(s.c3, Ops::Mul(Ops::Load(m + 12), w));
    }

    // Starts the sum with the first bone's product, which saves adding to a zero matrix;
    // AddWeighted brings in the others.
    static Blended Weighted(const Matrix4x4f* palette, int32_t index, V w)
    {
        const float* m = palette[index].m_Data;
        return Blended{Ops::Mul(Ops::Load(m), w), Ops::Mul(Ops::Load(m + 4), w), Ops::Mul(Ops::Load(m + 8), w),
                       Ops::Mul(Ops::Load(m + 12), w)};
    }

    // The skinning matrix of one vertex: S = sum of palette[index_k] * weight_k in bone order.
    template<int kBones>
    static Blended Blend(const Matrix4x4f* palette, const uint8_t* influence)
    {
        // A one-bone influence is just a 4-byte index. Otherwise all weights precede all indices:
        // with four bones, weights fill bytes 0 to 15 and indices 16 to 31.
        if (kBones == 1)
            return Bone(palette, LoadSkinInt(influence));
        const uint8_t* weights = influence;
        const uint8_t* indices = influence + 4 * kBones;
        // Weights are used as stored, not rescaled to sum to 1.
        Blended s = Weighted(palette, LoadSkinInt(indices), Ops::Splat(LoadSkinFloat(weights)));
        for (int k = 1; k < kBones; ++k)
            AddWeighted(s, palette, LoadSkinInt(indices + 4 * k), Ops::Splat(LoadSkinFloat(weights + 4 * k)));
        return s;
    }

    // Leaves out c3, so translation does not affect directions. The result is not renormalised:
    // scale in the blended matrix shows in its length.
    static V Direction(const Blended& s, const uint8_t* p)
    {
        V r = Ops::Mul(s.c0, Ops::Splat(LoadSkinFloat(p)));
        r = Ops::Add(r, Ops::Mul(s.c1, Ops::Splat(LoadSkinFloat(p + 4))));
        return Ops::Add(r, Ops::Mul(s.c2, Ops::Splat(LoadSkinFloat(p + 8))));
    }

    template<int kBones, int kChannels>
    static void Kernel(const Matrix4x4f* palette, const void* inV, const void* inEndV, const void* influencesV,
                       void* outV)
    {
        // Input and output share this packed layout: 12 bytes for a position, 24 with a normal, 40
        // with a tangent too.
        const int vertexSize = 12 + (kChannels >= kSkinPositionNormal ? 12 : 0) +
                               (kChannels >= kSkinPositionNormalTangent ? 16 : 0);
        const int influenceSize = kBones == 1 ? 4 : 8 * kBones;
        const uint8_t* in = static_cast<const uint8_t*>(inV);
        const uint8_t* const inEnd = static_cast<const uint8_t*>(inEndV);
        const uint8_t* influence = static_cast<const uint8_t*>(influencesV);
        uint8_t* out = static_cast<uint8_t*>(outV);

        // Tests for equality, so inEnd must lie a whole number of vertices past in, or the loop
        // would step over it.
        while (in != inEnd)
        {
            const Blended s = Blend<kBones>(palette, influence);
            V p = Ops::Add(s.c3, Ops::Mul(s.c0, Ops::Splat(LoadSkinFloat(in))));
            p = Ops::Add(p, Ops::Mul(s.c1, Ops::Splat(LoadSkinFloat(in + 4))));
            p = Ops::Add(p, Ops::Mul(s.c2, Ops::Splat(LoadSkinFloat(in + 8))));
            // With positions only, a 16-byte store would run 4 bytes past the last vertex.
            Ops::Store3(reinterpret_cast<float*>(out), p);
            if (kChannels >= kSkinPositionNormal)
                Ops::Store3(reinterpret_cast<float*>(out + 12), Direction(s, in + 12));
            if (kChannels >= kSkinPositionNormalTangent)
            {
                Ops::Store3(reinterpret_cast<float*>(out + 24), Direction(s, in + 24));
                std::memcpy(out + 36, in + 36, 4);  // the handedness, unchanged
            }
            in += vertexSize;
            out += vertexSize;
            influence += influenceSize;
        }
    }
};

typedef SkinVerticesT<simd::NativeOps> NativeSkinVertices;
typedef SkinVerticesT<simd::PortableOps> PortableSkinVertices;

// Rows go one, two, four bones and columns add channels. DispatchSkinVertices indexes with the
// kSkin constants, so this order has to follow their values.
#define ORVEX_SKIN_KERNEL_TABLE(T)                                                       \
    {                                                                                    \
        {&T::Kernel<1, 0>, &T::Kernel<1, 1>, &T::Kernel<1, 2>},                          \
            {&T::Kernel<2, 0>, &T::Kernel<2, 1>, &T::Kernel<2, 2>},                      \
            {&T::Kernel<4, 0>, &T::Kernel<4, 1>, &T::Kernel<4, 2>},                      \
    }
}

const SkinVerticesFunc SkinVertices[kSkinBoneVariantCount][kSkinChannelVariantCount] =
    ORVEX_SKIN_KERNEL_TABLE(NativeSkinVertices);

namespace PortableKernels
{
const SkinVerticesFunc SkinVertices[kSkinBoneVariantCount][kSkinChannelVariantCount] =
    ORVEX_SKIN_KERNEL_TABLE(PortableSkinVertices);
}

#undef ORVEX_SKIN_KERNEL_TABLE

// Must agree with vertexSize in Kernel, because the end pointer is computed from it.
int GetSkinnedVertexSize(int channelVariant)
{
    return 12 + (channelVariant >= kSkinPositionNormal ? 12 : 0) + (channelVariant >= kSkinPositionNormalTangent ? 16 : 0);
}

bool DispatchSkinVertices(const Matrix4x4f* palette, const void* in, size_t count, const void* influences,
                          int bonesPerVertex, bool normals, bool tangents, void* out)
{
    int boneVariant;
    switch (bonesPerVertex)
    {
        case 1: boneVariant = kSkinOneBone; break;
        case 2: boneVariant = kSkinTwoBones; break;
        case 4: boneVariant = kSkinFourBones; break;
        default: return false;
    }
    // No variant has tangents without normals. This check precedes the count test, so even an
    // empty call with that combination returns false.
    if (tangents && !normals)
        return false;
    if (count == 0)
        return true;
    const int channels = tangents ? kSkinPositionNormalTangent : normals ? kSkinPositionNormal : kSkinPosition;
    // Three vertices with normals end 3 * 24 = 72 bytes past in.
    const void* inEnd = static_cast<const uint8_t*>(in) + count * static_cast<size_t>(GetSkinnedVertexSize(channels));
    SkinVertices[boneVariant][channels](palette, in, inEnd, influences, out);
    return true;
}
