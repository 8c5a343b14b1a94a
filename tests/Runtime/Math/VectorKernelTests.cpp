/*
 * Runs the matrix, vertex transform, sprite and skinning kernels on generated data and compares
 * them with plain scalar code. The native and the portable kernels go through the same checks,
 * most of them by way of one table of function pointers. Matrix products are compared bit for bit
 * and transformed vectors with exact equality, so the order of the floating-point operations is
 * part of what is tested. Buffers of exact size and marker values show whether a kernel strays
 * outside its output. The dispatch functions are tested for the arguments they accept and refuse.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "Runtime/Math/Color.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/VectorKernels.h"

namespace
{
// A small repeatable generator. Each test creates its own, so its data does not depend on which
// other tests ran before it.
struct KernelRandom
{
    // The fixed seed makes a failure reproducible with the same numbers.
    uint32_t state = 0x12345678u;
    float Next(float lo, float hi)
    {
        // Unsigned arithmetic wraps modulo 2^32, which this generator depends on; a signed type
        // would overflow with undefined behaviour.
        state = state * 1664525u + 1013904223u;
        // The shift keeps the upper 24 bits, which a float holds exactly. Divided by 2^24 they
        // give a fraction from 0 up to but not including 1.
        return lo + (hi - lo) * static_cast<float>(state >> 8) / 16777216.0f;
    }
};

Matrix4x4f RandomMatrix(KernelRandom& rng)
{
    Matrix4x4f m;
    // All sixteen elements are random, the bottom row included, so a product that assumed an
    // affine matrix would fail.
    for (float& f : m.m_Data)
        f = rng.Next(-3.0f, 3.0f);
    return m;
}

// The reference: the scalar operations in the kernels' order.
Matrix4x4f ScalarProduct(const Matrix4x4f& a, const Matrix4x4f& b)
{
    Matrix4x4f out;
    // The four products are added from left to right. Float addition is not associative, so
    // another grouping could change the last bit and break the bitwise comparisons.
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            out.Get(r, c) = a.Get(r, 0) * b.Get(0, c) + a.Get(r, 1) * b.Get(1, c) + a.Get(r, 2) * b.Get(2, c) +
                            a.Get(r, 3) * b.Get(3, c);
    return out;
}

// Stricter than comparing floats: it tells -0 from +0, and it accepts a NaN only with the same
// bits.
void ExpectSameBits(const Matrix4x4f& expected, const Matrix4x4f& actual)
{
    EXPECT_EQ(0, std::memcmp(expected.m_Data, actual.m_Data, sizeof(expected.m_Data)));
}

// Copies the bytes because the vertex buffers are byte arrays, and reading floats through a cast
// pointer would break the aliasing rules. Needs twelve readable bytes at p.
Vector3f ReadVector3(const uint8_t* p)
{
    Vector3f v;
    std::memcpy(&v, p, 12);
    return v;
}

// One set of kernel tables, so that a test can loop over implementations. Transform kernels are
// indexed by channel set and then by extra bytes divided by 4, skin kernels by bone variant and
// then by channel set. The pointers refer to global tables and own nothing.
struct KernelPaths
{
    const char* name;
    const TransformVerticesFunc (*transform)[kTransformExtraSizeCount];
    const TransformSpriteVerticesFunc* sprite;
    const SkinVerticesFunc (*skin)[kSkinChannelVariantCount];
};

// Both entries are held to the same scalar reference with exact comparisons, so passing also means
// that they agree with each other. The name appears in failure messages.
const KernelPaths kPaths[] = {
    {"native", TransformVerticesKernels, TransformSpriteVertices, SkinVertices},
    {"portable", PortableKernels::TransformVerticesKernels, PortableKernels::TransformSpriteVertices,
     PortableKernels::SkinVertices},
};
}

TEST(MatrixKernels, ProductsEqualTheScalarProduct)
{
    KernelRandom rng;
    typedef void (*Multiply)(const Matrix4x4f*, const Matrix4x4f*, Matrix4x4f*);
    const Multiply multiplies[] = {&MultiplyMatrices4x4, &PortableKernels::MultiplyMatrices4x4};
    for (Multiply multiply : multiplies)
    {
        for (int i = 0; i < 20; ++i)
        {
            const Matrix4x4f a = RandomMatrix(rng), b = RandomMatrix(rng);
            const Matrix4x4f expected = ScalarProduct(a, b);
            Matrix4x4f out;
            multiply(&a, &b, &out);
            ExpectSameBits(expected, out);

            // The output may be the same object as either input. Each side is tried separately,
            // since a kernel that stored a column before it had read everything it needs could
            // fail for one side and pass for the other.
            Matrix4x4f aliasA = a, aliasB = b;
            multiply(&aliasA, &b, &aliasA);
            multiply(&a, &aliasB, &aliasB);
            ExpectSameBits(expected, aliasA);
            ExpectSameBits(expected, aliasB);
        }
    }
    Matrix4x4f m = RandomMatrix(rng);
    const Matrix4x4f original = m;
    // Pins the operand order of the compound product: the old value is the left factor.
    m *= original;
    ExpectSameBits(ScalarProduct(original, original), m);
}

TEST(MatrixKernels, ArraysCopyAndTranspose)
{
    KernelRandom rng;
    // Seven is not a multiple of 2 or 4, so a loop that handled several matrices at a time would
    // also have to deal with a remainder.
    const size_t n = 7;
    std::vector<Matrix4x4f> a(n), b(n), out(n), withBase(n), expected(n);
    for (size_t i = 0; i < n; ++i)
    {
        a[i] = RandomMatrix(rng);
        b[i] = RandomMatrix(rng);
    }
    const Matrix4x4f base = RandomMatrix(rng);

    MultiplyMatrixArray4x4(a.data(), b.data(), out.data(), n);
    MultiplyMatrixArrayWithBase4x4(&base, a.data(), b.data(), withBase.data(), n);
    for (size_t i = 0; i < n; ++i)
    {
        ExpectSameBits(ScalarProduct(a[i], b[i]), out[i]);
        // The base is multiplied with a[i] first and the result with b[i]. The other grouping is
        // equal in algebra but rounds differently.
        ExpectSameBits(ScalarProduct(ScalarProduct(base, a[i]), b[i]), withBase[i]);
    }
    PortableKernels::MultiplyMatrixArrayWithBase4x4(&base, a.data(), b.data(), expected.data(), n);
    for (size_t i = 0; i < n; ++i)
        ExpectSameBits(expected[i], withBase[i]);

    // With the identity as base it is the plain array product.
    MultiplyMatrixArrayWithBase4x4(&Matrix4x4f::identity, a.data(), b.data(), withBase.data(), n);
    // Multiplying by 1 and adding products with 0 leaves non-zero finite values unchanged, so even
    // this comparison can be bitwise.
    for (size_t i = 0; i < n; ++i)
        ExpectSameBits(out[i], withBase[i]);

    // Only count matrices are written.
    std::vector<Matrix4x4f> partial(3, Matrix4x4f::identity);
    // The third matrix is an identity beforehand and must still be one afterwards.
    MultiplyMatrixArray4x4(a.data(), b.data(), partial.data(), 2);
    ExpectSameBits(Matrix4x4f::identity, partial[2]);

    for (auto transpose : {&TransposeMatrix4x4, &PortableKernels::TransposeMatrix4x4})
    {
        // The transpose overwrites its input, so it works on a copy and a[0] stays intact as the
        // reference for both implementations.
        Matrix4x4f m = a[0];
        transpose(&m, &m);  // in place
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                EXPECT_EQ(a[0].Get(c, r), m.Get(r, c));
    }
    for (auto copy : {&CopyMatrix4x4, &PortableKernels::CopyMatrix4x4})
    {
        Matrix4x4f m;
        copy(&a[1], &m);
        ExpectSameBits(a[1], m);
    }
}

TEST(TransformVerticesKernels, EveryMemberMatchesTheScalarPathAndWritesOnlyItsOutput)
{
    KernelRandom rng;
    Matrix4x4f m = RandomMatrix(rng);
    // A bottom row other than (0, 0, 0, 1) would change the results if a kernel divided by w.
    m.SetRow(3, Vector4f(0.5f, -0.25f, 2, 1));  // the w lane is computed but never stored
    const size_t count = 5;
    for (const KernelPaths& path : kPaths)
        for (int channels = 0; channels < kTransformChannelSetCount; ++channels)
            for (int extraBytes = 0; extraBytes <= kTransformMaxExtraBytes; extraBytes += 4)
            {
                // Names the combination in each failure message, because the checks below are
                // shared by all of them.
                SCOPED_TRACE(testing::Message() << path.name << " channels " << channels << " extra " << extraBytes);
                // Each input vertex is position, normal, extra, tangent with no
                // gap, and the buffer ends with the last one: any read or write
                // past the end trips the address sanitizer.
                const int normalOffset = 12;
                const int extraOffset = 24;
                // With 8 extra bytes, for example, the tangent starts at 32 and a vertex takes 48
                // bytes. The input holds all channels even when the kernel under test uses fewer.
                const int tangentOffset = extraOffset + extraBytes;
                const int stride = tangentOffset + 16;
                std::vector<uint8_t> in(count * stride);
                for (size_t i = 0; i < in.size() / 4; ++i)
                {
                    // The extra bytes are filled from the same stream. They are compared as raw
                    // memory later, because a kernel has to copy them without interpreting them.
                    const float f = rng.Next(-10.0f, 10.0f);
                    std::memcpy(&in[i * 4], &f, 4);
                }
                // The output holds just the chosen channels. For channel set 0 with 8 extra bytes
                // it takes 20 bytes a vertex while the input stride is 48, so the two pointers
                // advance at different rates.
                const int outSize = GetTransformedVertexSize(channels, extraBytes);
                std::vector<uint8_t> out(count * outSize);
                // The second argument marks the end of the input. The extra and tangent pointers
                // address the first vertex, and the following ones are reached with the same
                // stride.
                path.transform[channels][extraBytes / 4](in.data(), in.data() + in.size(), in.data() + extraOffset, m,
                                                         out.data(), stride, in.data() + tangentOffset);

                for (size_t v = 0; v < count; ++v)
                {
                    const uint8_t* src = in.data() + v * stride;
                    const uint8_t* dst = out.data() + v * outSize;
                    EXPECT_EQ(m.MultiplyPoint3(ReadVector3(src)), ReadVector3(dst));
                    // dst moves through the packed output in its fixed order: position, normal if
                    // present, extra bytes, tangent if present.
                    dst += 12;
                    if (channels >= 1)
                    {
                        EXPECT_EQ(m.MultiplyVector3(ReadVector3(src + normalOffset)), ReadVector3(dst));
                        dst += 12;
                    }
                    EXPECT_EQ(0, std::memcmp(src + extraOffset, dst, extraBytes));
                    dst += extraBytes;
                    if (channels >= 2)
                    {
                        // The tangent's xyz turns like a direction, without translation. Its
                        // fourth float is copied bit for bit and not transformed.
                        EXPECT_EQ(m.MultiplyVector3(ReadVector3(src + tangentOffset)), ReadVector3(dst));
                        EXPECT_EQ(0, std::memcmp(src + tangentOffset + 12, dst + 12, 4));
                    }
                }
            }
}

TEST(TransformVerticesKernels, PackedStreamsReadAndWriteOnlyTheirBytes)
{
    // Tightly packed positions (stride 12) and positions with normals (24), in
    // exact-size buffers: the wide loads and stores used before the last vertex
    // must stay inside them.
    KernelRandom rng;
    Matrix4x4f m = RandomMatrix(rng);
    for (const KernelPaths& path : kPaths)
        for (int channels = 0; channels < 2; ++channels)
        {
            // Without extra bytes the output vertex is as large as the input vertex, so both
            // buffers can have the same size and be walked with the same offsets.
            const int stride = channels == 0 ? 12 : 24;
            const size_t count = 7;
            std::vector<float> in(count * stride / 4);
            for (float& f : in)
                f = rng.Next(-4.0f, 4.0f);
            std::vector<float> out(in.size());
            // With no extra bytes and a channel set below 2 there is nothing to read through the
            // extra and tangent pointers, so null is allowed for both.
            path.transform[channels][0](in.data(), in.data() + in.size(), nullptr, m, out.data(), stride, nullptr);
            for (size_t v = 0; v < count; ++v)
            {
                const float* src = in.data() + v * stride / 4;
                const float* dst = out.data() + v * stride / 4;
                EXPECT_EQ(m.MultiplyPoint3(Vector3f(src)), Vector3f(dst)) << path.name << " vertex " << v;
                if (channels == 1)
                {
                    EXPECT_EQ(m.MultiplyVector3(Vector3f(src + 3)), Vector3f(dst + 3)) << path.name << " vertex " << v;
                }
            }
        }
}

TEST(TransformVerticesKernels, SingleVertexWritesExactlyItsSize)
{
    // Channel set 2 with 20 extra bytes: 60 bytes and nothing after them.
    const float position[3] = {1, 2, 3}, normal[3] = {0, 1, 0};
    const uint8_t extra[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
    const float tangent[4] = {1, 0, 0, -1};
    // Position and normal take 24 bytes, then come 20 extra bytes and 16 for the tangent, 60 in
    // all. This is also the packed output order, which is why input and output can be compared
    // directly.
    uint8_t in[24 + 20 + 16];
    std::memcpy(in, position, 12);
    std::memcpy(in + 12, normal, 12);
    std::memcpy(in + 24, extra, 20);
    std::memcpy(in + 44, tangent, 16);
    for (const KernelPaths& path : kPaths)
    {
        uint8_t out[64];
        // The marker fills the four bytes behind the vertex too, so a 16-byte store that ran past
        // the end would be noticed.
        std::memset(out, 0xCD, sizeof(out));
        // The second index counts extra data in units of 4 bytes, so 5 stands for 20.
        path.transform[2][5](in, in + sizeof(in), in + 24, Matrix4x4f::identity, out, sizeof(in), in + 44);
        EXPECT_EQ(0, std::memcmp(in, out, 60)) << "the identity reproduces the input in the packed layout";
        for (int i = 60; i < 64; ++i)
            EXPECT_EQ(0xCD, out[i]) << path.name << " byte " << i;
    }
}

TEST(TransformVerticesKernels, TranslationAndScale)
{
    // Position and normal, 8 extra bytes.
    const float vertex[6] = {1, 2, 3, 1, 0, 0};
    uint8_t in[32];
    std::memcpy(in, vertex, 24);
    std::memset(in + 24, 0x5A, 8);

    Matrix4x4f translate;
    translate.SetTranslate(Vector3f(10, 20, 30));
    float out[8];
    // Index 2 selects the kernel for 8 extra bytes. The output is 12 + 12 + 8 = 32 bytes, exactly
    // the size of the array.
    TransformVerticesKernels[1][2](in, in + 32, in + 24, translate, out, 32, nullptr);
    EXPECT_EQ(Vector3f(11, 22, 33), Vector3f(out));
    EXPECT_EQ(Vector3f(1, 0, 0), Vector3f(out + 3)) << "normals ignore the translation";

    Matrix4x4f scale;
    scale.SetScale(Vector3f(2, 1, 1));
    // The normal goes through the same matrix as the position, not through its inverse transpose,
    // which would give 0.5 here and not 2.
    TransformVerticesKernels[1][2](in, in + 32, in + 24, scale, out, 32, nullptr);
    EXPECT_EQ(Vector3f(2, 0, 0), Vector3f(out + 3)) << "normals are not renormalised";
}

TEST(TransformVerticesKernels, DispatchRefusesWhatNoKernelHandles)
{
    const float vertex[3] = {1, 2, 3};
    // The value 7 marks the output as unwritten for the calls that must leave it alone.
    float out[3] = {7, 7, 7};
    EXPECT_TRUE(DispatchTransformVertices(vertex, 0, 12, nullptr, 0, nullptr, 0, Matrix4x4f::identity, out));
    EXPECT_EQ(7.0f, out[0]) << "a count of 0 writes nothing";
    // The next three calls each break one rule: 24 extra bytes exceed the largest size, 6 is not a
    // multiple of 4, and 3 lies beyond the last channel set. Each must be refused before an index
    // into the kernel table is formed.
    EXPECT_FALSE(DispatchTransformVertices(vertex, 1, 12, nullptr, 24, nullptr, 0, Matrix4x4f::identity, out));
    EXPECT_FALSE(DispatchTransformVertices(vertex, 1, 12, nullptr, 6, nullptr, 0, Matrix4x4f::identity, out));
    EXPECT_FALSE(DispatchTransformVertices(vertex, 1, 12, nullptr, 0, nullptr, 3, Matrix4x4f::identity, out));
    // The refused calls return without a partial write.
    EXPECT_EQ(7.0f, out[0]);
    EXPECT_TRUE(DispatchTransformVertices(vertex, 1, 12, nullptr, 0, nullptr, 0, Matrix4x4f::identity, out));
    EXPECT_EQ(Vector3f(1, 2, 3), Vector3f(out));
}

TEST(TransformSpriteVertices, ConstantNormalAndTangent)
{
    // Two vertices of five floats each, a position followed by two texture coordinates. Normal and
    // tangent are not part of the input, as the kernels derive them from the matrix.
    const float in[10] = {1, 2, 3, 0.25f, 0.75f, -1, 0, 4, 1, 0};
    const ColorRGBA32 color(10, 20, 30, 40);
    // Position, colour and texture coordinates take 12 + 4 + 8 = 24 bytes. A normal adds 12 and a
    // tangent 16 more, which gives 36 and 52.
    const int sizes[3] = {24, 36, 52};
    Matrix4x4f m;
    m.SetTRS(Vector3f(1, 1, 1), Normalize(Quaternionf(0.1f, 0.2f, 0.3f, 0.9f)), Vector3f(2, 2, 2));
    for (const KernelPaths& path : kPaths)
        for (int variant = 0; variant < kSpriteVerticesVariantCount; ++variant)
            for (const Matrix4x4f* matrix : {&Matrix4x4f::identity, static_cast<const Matrix4x4f*>(&m)})
            {
                SCOPED_TRACE(testing::Message() << path.name << " variant " << variant);
                const int size = sizes[variant];
                std::vector<uint8_t> out(2 * size);
                // The end pointer is ten floats on, after the second vertex.
                path.sprite[variant](in, in + 10, *matrix, out.data(), color);
                for (int v = 0; v < 2; ++v)
                {
                    const uint8_t* o = out.data() + v * size;
                    EXPECT_EQ(matrix->MultiplyPoint3(Vector3f(in + v * 5)), ReadVector3(o));
                    int offset = 12;
                    if (variant >= 1)
                    {
                        // The normal is the negated z axis of the matrix, the same for each
                        // vertex. It sits between position and colour, so it shifts what follows.
                        EXPECT_EQ(-matrix->GetAxisZ(), ReadVector3(o + offset));
                        offset += 12;
                    }
                    EXPECT_EQ(0, std::memcmp(&color, o + offset, 4));
                    EXPECT_EQ(0, std::memcmp(in + v * 5 + 3, o + offset + 4, 8));
                    // Covers the colour and the texture coordinates together, 4 + 8 bytes.
                    offset += 12;
                    if (variant == 2)
                    {
                        float tangent[4];
                        std::memcpy(tangent, o + offset, 16);
                        // The tangent is the x axis of the matrix with a constant w of -1.
                        EXPECT_EQ(matrix->GetAxisX(), Vector3f(tangent));
                        EXPECT_EQ(-1.0f, tangent[3]);
                    }
                }
            }

    // With the identity: normal (0, 0, -1), tangent (1, 0, 0, -1).
    float out[13];
    // The full layout is 13 floats. The tangent starts at float 9, behind three for the position,
    // three for the normal, one for the colour and two for the texture coordinates.
    DispatchTransformSpriteVertices(in, 1, true, true, Matrix4x4f::identity, out, color);
    EXPECT_EQ(Vector3f(0, 0, -1), Vector3f(out + 3));
    EXPECT_EQ(Vector4f(1, 0, 0, -1), Vector4f(out + 9));
    float untouched[6] = {5, 5, 5, 5, 5, 5};
    // A count of 0 must write nothing; the array has the size of one vertex in the smallest
    // layout.
    DispatchTransformSpriteVertices(in, 0, false, false, Matrix4x4f::identity, untouched, color);
    EXPECT_EQ(5.0f, untouched[0]);
}

namespace
{
// The reference blend: a weighted sum of the bone matrices, element by element, in index order.
// The weights are used as given and are not scaled to sum to 1, so the kernels are held to the
// same rule.
Matrix4x4f ScalarBlend(const Matrix4x4f* palette, const float* weights, const int32_t* indices, int bones)
{
    // A one-bone record has no weight, so the matrix is taken as it is and the weights are not
    // read.
    if (bones == 1)
        return palette[indices[0]];
    Matrix4x4f s;
    for (int e = 0; e < 16; ++e)
    {
        // Starts from the first product and not from 0, then adds one product at a time, so that
        // the rounding matches the kernels.
        float sum = palette[indices[0]][e] * weights[0];
        for (int k = 1; k < bones; ++k)
            sum = sum + palette[indices[k]][e] * weights[k];
        s[e] = sum;
    }
    return s;
}
}

TEST(SkinVertices, EveryMemberMatchesTheScalarBlend)
{
    KernelRandom rng;
    Matrix4x4f palette[6];
    for (Matrix4x4f& m : palette)
        m = RandomMatrix(rng);
    const int boneCounts[3] = {1, 2, 4};
    const size_t count = 4;
    for (const KernelPaths& path : kPaths)
        for (int b = 0; b < kSkinBoneVariantCount; ++b)
            for (int channels = 0; channels < kSkinChannelVariantCount; ++channels)
            {
                SCOPED_TRACE(testing::Message() << path.name << " bones " << boneCounts[b] << " channels " << channels);
                const int bones = boneCounts[b];
                const int size = GetSkinnedVertexSize(channels);
                // A one-bone record is just a 4-byte index. Otherwise each bone takes a 4-byte
                // weight and a 4-byte index, 16 bytes for two bones and 32 for four.
                const int influenceSize = bones == 1 ? 4 : 8 * bones;
                std::vector<uint8_t> in(count * size), out(count * size), influences(count * influenceSize);
                for (size_t i = 0; i < in.size() / 4; ++i)
                {
                    const float f = rng.Next(-5.0f, 5.0f);
                    std::memcpy(&in[i * 4], &f, 4);
                }
                // These arrays keep four slots for each vertex whatever the bone count, so the
                // reference can index them in one way. The packed records for the kernel are built
                // from them.
                std::vector<float> weights(count * 4);
                std::vector<int32_t> indices(count * 4);
                for (size_t v = 0; v < count; ++v)
                {
                    for (int k = 0; k < bones; ++k)
                    {
                        // The weights are independent and in general do not sum to 1, so a kernel
                        // that normalised them would be found out.
                        weights[v * 4 + k] = rng.Next(0.0f, 1.0f);
                        // Spreads the vertices over the six matrices and lets bones repeat. With
                        // four bones, vertex 3 gets the indices 5, 1, 3 and 5.
                        indices[v * 4 + k] = static_cast<int32_t>((v + 2 * k + b) % 6);
                    }
                    uint8_t* rec = influences.data() + v * influenceSize;
                    if (bones == 1)
                        std::memcpy(rec, &indices[v * 4], 4);
                    else
                    {
                        // All weights of a record come first, then all indices; they are not
                        // stored in pairs.
                        std::memcpy(rec, &weights[v * 4], 4 * bones);
                        std::memcpy(rec + 4 * bones, &indices[v * 4], 4 * bones);
                    }
                }

                // Input and output share one vertex layout, so a single size serves both, and the
                // influence records advance in step with the vertices.
                path.skin[b][channels](palette, in.data(), in.data() + in.size(), influences.data(), out.data());

                for (size_t v = 0; v < count; ++v)
                {
                    // Blending the matrices first and transforming once is the order to match.
                    // Transforming with each bone and blending the results would round
                    // differently.
                    const Matrix4x4f s = ScalarBlend(palette, &weights[v * 4], &indices[v * 4], bones);
                    const uint8_t* src = in.data() + v * size;
                    const uint8_t* dst = out.data() + v * size;
                    EXPECT_EQ(s.MultiplyPoint3(ReadVector3(src)), ReadVector3(dst));
                    if (channels >= 1)
                    {
                        EXPECT_EQ(s.MultiplyVector3(ReadVector3(src + 12)), ReadVector3(dst + 12));
                    }
                    if (channels >= 2)
                    {
                        // The tangent follows the normal at byte 24, and its w sits at byte 36,
                        // outside the transformed part.
                        EXPECT_EQ(s.MultiplyVector3(ReadVector3(src + 24)), ReadVector3(dst + 24));
                        EXPECT_EQ(0, std::memcmp(src + 36, dst + 36, 4)) << "tangent w is copied";
                    }
                }
            }
}

TEST(SkinVertices, WeightCases)
{
    Matrix4x4f palette[2];
    // The two translations run along different axes, so the share of each bone can be read
    // directly from the result.
    palette[0].SetTranslate(Vector3f(2, 0, 0));
    palette[1].SetTranslate(Vector3f(0, 4, 0));
    const float position[3] = {1, 1, 1};

    // Weights 1 and 0 give the one-bone result of the first index.
    const BoneInfluence2 firstOnly = {{1.0f, 0.0f}, {0, 1}};
    // With one bone the influence data is a bare index, not a structure with weights.
    const int32_t oneBone = 0;
    float two[3], one[3];
    ASSERT_TRUE(DispatchSkinVertices(palette, position, 1, &firstOnly, 2, false, false, two));
    ASSERT_TRUE(DispatchSkinVertices(palette, position, 1, &oneBone, 1, false, false, one));
    EXPECT_EQ(Vector3f(one), Vector3f(two));
    // The first matrix moves x by 2, from 1 to 3.
    EXPECT_EQ(Vector3f(3, 1, 1), Vector3f(one));

    // Half and half averages the two translations.
    const BoneInfluence2 half = {{0.5f, 0.5f}, {0, 1}};
    ASSERT_TRUE(DispatchSkinVertices(palette, position, 1, &half, 2, false, false, two));
    // The blended translation is (1, 2, 0), added to (1, 1, 1).
    EXPECT_EQ(Vector3f(2, 3, 1), Vector3f(two));

    // Four bones with weights not summing to 1 are not renormalised.
    const BoneInfluence four = {{0.5f, 0.5f, 0.5f, 0.5f}, {0, 1, 0, 1}};
    float fourOut[3];
    ASSERT_TRUE(DispatchSkinVertices(palette, position, 1, &four, 4, false, false, fourOut));
    // The weights sum to 2, so the blended matrix doubles the position to (2, 2, 2) and adds (2,
    // 4, 0).
    EXPECT_EQ(Vector3f(4, 6, 2), Vector3f(fourOut));

    float untouched[3] = {9, 9, 9};
    EXPECT_TRUE(DispatchSkinVertices(palette, position, 0, &half, 2, false, false, untouched));
    EXPECT_EQ(9.0f, untouched[0]) << "a count of 0 writes nothing";
    // There are kernels for 1, 2 and 4 bones, so 3 has to be refused and not rounded to a
    // neighbour.
    EXPECT_FALSE(DispatchSkinVertices(palette, position, 1, &half, 3, false, false, untouched));
    EXPECT_FALSE(DispatchSkinVertices(palette, position, 1, &half, 2, false, true, untouched))
        << "tangents need normals";
    EXPECT_EQ(9.0f, untouched[0]);
}
