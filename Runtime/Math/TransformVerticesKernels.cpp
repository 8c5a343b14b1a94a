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

    static float LoadFloat(const uint8_t* p)
    {
        float f;
        std::memcpy(&f, p, 4);
        return f;
    }

    static V Point(V c0, V c1, V c2, V c3, const uint8_t* p)
    {
        V r = Ops::Add(c3, Ops::Mul(c0, Ops::Splat(LoadFloat(p))));
        r = Ops::Add(r, Ops::Mul(c1, Ops::Splat(LoadFloat(p + 4))));
        return Ops::Add(r, Ops::Mul(c2, Ops::Splat(LoadFloat(p + 8))));
    }

    static V Direction(V c0, V c1, V c2, const uint8_t* p)
    {
        V r = Ops::Mul(c0, Ops::Splat(LoadFloat(p)));
        r = Ops::Add(r, Ops::Mul(c1, Ops::Splat(LoadFloat(p + 4))));
        return Ops::Add(r, Ops::Mul(c2, Ops::Splat(LoadFloat(p + 8))));
    }

    template<int kChannels, int kExtraBytes>
    static void Kernel(const void* inV, const void* inEndV, const void* extraV, const Matrix4x4f& matrix, void* outV,
                       int stride, const void* tangentsV)
    {
        const uint8_t* in = static_cast<const uint8_t*>(inV);
        const uint8_t* const inEnd = static_cast<const uint8_t*>(inEndV);
        const uint8_t* extra = static_cast<const uint8_t*>(extraV);
        const uint8_t* tangents = static_cast<const uint8_t*>(tangentsV);
        uint8_t* out = static_cast<uint8_t*>(outV);

        const float* m = matrix.m_Data;
        const V c0 = Ops::Load(m), c1 = Ops::Load(m + 4), c2 = Ops::Load(m + 8), c3 = Ops::Load(m + 12);

        while (in != inEnd)
        {
            Ops::Store3(reinterpret_cast<float*>(out), Point(c0, c1, c2, c3, in));
            out += 12;
            if (kChannels >= kTransformChannelsPositionNormal)
            {
                Ops::Store3(reinterpret_cast<float*>(out), Direction(c0, c1, c2, in + 12));
                out += 12;
            }
            if (kExtraBytes > 0)
            {
                std::memcpy(out, extra, kExtraBytes);
                out += kExtraBytes;
                extra += stride;
            }
            if (kChannels >= kTransformChannelsPositionNormalTangent)
            {
                Ops::Store3(reinterpret_cast<float*>(out), Direction(c0, c1, c2, tangents));
                std::memcpy(out + 12, tangents + 12, 4);  // the handedness, unchanged
                out += 16;
                tangents += stride;
            }
            in += stride;
        }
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
