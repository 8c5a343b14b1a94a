#include <cstring>

#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/SimdFloat4.h"
#include "Runtime/Math/VectorKernels.h"

namespace
{
template<class Ops>
struct TransformVerticesT
{
    typedef typename Ops::V V;

    static V Point(V c0, V c1, V c2, V c3, V xyz)
    {
        V r = Ops::Add(c3, Ops::Mul(c0, Ops::SplatX(xyz)));
        r = Ops::Add(r, Ops::Mul(c1, Ops::SplatY(xyz)));
        return Ops::Add(r, Ops::Mul(c2, Ops::SplatZ(xyz)));
    }

    // Direction from the lanes y, z and w of v (a load 4 bytes before it).
    static V DirectionYZW(V c0, V c1, V c2, V v)
    {
        V r = Ops::Mul(c0, Ops::SplatY(v));
        r = Ops::Add(r, Ops::Mul(c1, Ops::SplatZ(v)));
        return Ops::Add(r, Ops::Mul(c2, Ops::SplatW(v)));
    }

    static V DirectionXYZ(V c0, V c1, V c2, V v)
    {
        V r = Ops::Mul(c0, Ops::SplatX(v));
        r = Ops::Add(r, Ops::Mul(c1, Ops::SplatY(v)));
        return Ops::Add(r, Ops::Mul(c2, Ops::SplatZ(v)));
    }

    // One vertex. Before the last one, loads and stores may be four lanes wide:
    // the extra bytes they touch belong to the next part of the vertex (or the
    // next vertex), which is read anyway or written afterwards. The last vertex
    // reads and writes exactly its own bytes.
    template<int kChannels, int kExtraBytes, bool kLast>
    static void Vertex(V c0, V c1, V c2, V c3, const uint8_t* in, const uint8_t* extra, const uint8_t* tangents,
                       uint8_t* out)
    {
        const bool hasNormal = kChannels >= kTransformChannelsPositionNormal;
        const float* src = reinterpret_cast<const float*>(in);
        // With a normal after it, the position's fourth lane is the normal's x.
        const V position = (hasNormal || !kLast) ? Ops::Load(src) : Ops::Load3(src);
        const V p = Point(c0, c1, c2, c3, position);
        // The wide store spills into the next part, written after it.
        const bool positionSpillsSafely = !kLast || hasNormal || kExtraBytes > 0;
        if (positionSpillsSafely)
            Ops::Store(reinterpret_cast<float*>(out), p);
        else
            Ops::Store3(reinterpret_cast<float*>(out), p);
        out += 12;
        if (hasNormal)
        {
            // z, nx, ny, nz: ends where the normal ends.
            const V n = DirectionYZW(c0, c1, c2, Ops::Load(src + 2));
            if (!kLast || kExtraBytes > 0 || kChannels >= kTransformChannelsPositionNormalTangent)
                Ops::Store(reinterpret_cast<float*>(out), n);
            else
                Ops::Store3(reinterpret_cast<float*>(out), n);
            out += 12;
        }
        if (kExtraBytes > 0)
        {
            std::memcpy(out, extra, kExtraBytes);
            out += kExtraBytes;
        }
        if (kChannels >= kTransformChannelsPositionNormalTangent)
        {
            const V t = DirectionXYZ(c0, c1, c2, Ops::Load(reinterpret_cast<const float*>(tangents)));
            Ops::Store(reinterpret_cast<float*>(out), t);
            std::memcpy(out + 12, tangents + 12, 4);  // the handedness, unchanged
        }
    }

    template<int kChannels, int kExtraBytes>
    static void Kernel(const void* inV, const void* inEndV, const void* extraV, const Matrix4x4f& matrix, void* outV,
                       int stride, const void* tangentsV)
    {
        const uint8_t* in = static_cast<const uint8_t*>(inV);
        const uint8_t* const inEnd = static_cast<const uint8_t*>(inEndV);
        if (in == inEnd)
            return;
        const uint8_t* extra = static_cast<const uint8_t*>(extraV);
        const uint8_t* tangents = static_cast<const uint8_t*>(tangentsV);
        uint8_t* out = static_cast<uint8_t*>(outV);
        const int outStride = 12 + (kChannels >= kTransformChannelsPositionNormal ? 12 : 0) + kExtraBytes +
                              (kChannels >= kTransformChannelsPositionNormalTangent ? 16 : 0);

        const float* m = matrix.m_Data;
        const V c0 = Ops::Load(m), c1 = Ops::Load(m + 4), c2 = Ops::Load(m + 8), c3 = Ops::Load(m + 12);

        const uint8_t* const last = inEnd - stride;
        while (in != last)
        {
            Vertex<kChannels, kExtraBytes, false>(c0, c1, c2, c3, in, extra, tangents, out);
            in += stride;
            // Streams a member does not use may be null: leave those pointers alone.
            if (kExtraBytes > 0)
                extra += stride;
            if (kChannels >= kTransformChannelsPositionNormalTangent)
                tangents += stride;
            out += outStride;
        }
        Vertex<kChannels, kExtraBytes, true>(c0, c1, c2, c3, in, extra, tangents, out);
    }
};

typedef TransformVerticesT<simd::NativeOps> NativeTransformVertices;
typedef TransformVerticesT<simd::PortableOps> PortableTransformVertices;

#define ORVEX_TRANSFORM_KERNEL_ROW(T, ch)                                                                       \
    {                                                                                                           \
        &T::Kernel<ch, 0>, &T::Kernel<ch, 4>, &T::Kernel<ch, 8>, &T::Kernel<ch, 12>, &T::Kernel<ch, 16>,        \
            &T::Kernel<ch, 20>                                                                                  \
    }
}

const TransformVerticesFunc TransformVerticesKernels[kTransformChannelSetCount][kTransformExtraSizeCount] = {
    ORVEX_TRANSFORM_KERNEL_ROW(NativeTransformVertices, 0),
    ORVEX_TRANSFORM_KERNEL_ROW(NativeTransformVertices, 1),
    ORVEX_TRANSFORM_KERNEL_ROW(NativeTransformVertices, 2),
};

namespace PortableKernels
{
const TransformVerticesFunc TransformVerticesKernels[kTransformChannelSetCount][kTransformExtraSizeCount] = {
    ORVEX_TRANSFORM_KERNEL_ROW(PortableTransformVertices, 0),
    ORVEX_TRANSFORM_KERNEL_ROW(PortableTransformVertices, 1),
    ORVEX_TRANSFORM_KERNEL_ROW(PortableTransformVertices, 2),
};
}

#undef ORVEX_TRANSFORM_KERNEL_ROW

int GetTransformedVertexSize(int channelSet, int extraBytes)
{
    int size = 12 + extraBytes;
    if (channelSet >= kTransformChannelsPositionNormal)
        size += 12;
    if (channelSet >= kTransformChannelsPositionNormalTangent)
        size += 16;
    return size;
}

bool DispatchTransformVertices(const void* in, size_t count, int stride, const void* extra, int extraBytes,
                               const void* tangents, int channelSet, const Matrix4x4f& matrix, void* out)
{
    if (channelSet < 0 || channelSet >= kTransformChannelSetCount || extraBytes < 0 ||
        extraBytes > kTransformMaxExtraBytes || (extraBytes & 3) != 0)
        return false;
    // The kernels run until the input pointer meets the end exactly: an empty
    // range must not reach them.
    if (count == 0)
        return true;
    const void* inEnd = static_cast<const uint8_t*>(in) + count * static_cast<size_t>(stride);
    TransformVerticesKernels[channelSet][extraBytes / 4](in, inEnd, extra, matrix, out, stride, tangents);
    return true;
}
