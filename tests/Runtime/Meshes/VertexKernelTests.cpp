/*
 * Runs the vertex kernels on one to five vertices at a time and compares the output with values
 * small enough to work out by hand. The skinning and blend shape tests fill a SkinMeshInfo, held
 * by Task, with raw pointers to local buffers plus strides and offsets, then call
 * DeformSkinnedMesh or ApplyBlendShapes; those buffers have to live until the call returns. The
 * other tests pass their buffers straight to CalculateVertexNormals, TransformVertices and
 * WriteSpriteVertices. Offsets are in bytes while the float arrays are indexed by element, so byte
 * 12 is element 3.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Runtime/Meshes/BlendShapes.h"
#include "Runtime/Meshes/VertexKernels.h"

// Skinning, blend shapes, normals and batch vertices against arithmetic done
// by hand.
namespace vertex_kernel_tests
{
namespace
{
// Packed position and normal.
struct PN
{
    // The tests pass 12 as normalOffset, so n has to follow p directly with no padding.
    Vector3f p, n;
};

// Owns one SkinMeshInfo for a scope. The counts given here size the boneMatrices and
// blendShapeWeights arrays that the tests then fill by index.
struct Task
{
    SkinMeshInfo* info;
    explicit Task(int bones, int shapes = 0) : info(SkinMeshInfo::Create(bones, shapes)) {}
    ~Task() { SkinMeshInfo::Destroy(info); }
};

Matrix4x4f Translation(const Vector3f& t)
{
    Matrix4x4f m;
    m.SetTranslate(t);
    return m;
}

TEST(VertexKernelTest, TwoBoneBlendMovesByTheWeightedTranslations)
{
    std::vector<PN> in = {{Vector3f(1, 1, 1), Vector3f(0, 0, 2)}}, out(1);
    // A packed layout (vector kernel) and a padded one (scalar kernel) agree.
    for (int stride : {int(sizeof(PN)), 32})
    {
        std::vector<uint8_t> src(static_cast<size_t>(stride)), dst(static_cast<size_t>(stride));
        std::memcpy(src.data(), &in[0], sizeof(PN));
        Task task(2);
        SkinMeshInfo& s = *task.info;
        s.boneMatrices[0] = Translation(Vector3f(2, 0, 0));
        s.boneMatrices[1] = Translation(Vector3f(0, 2, 0));
        // Half of each translation: (1,1,1) + 0.5 * (2,0,0) + 0.5 * (0,2,0) = (2,2,1). The
        // influence record has to match bonesPerVertex: this struct for 2, a plain int32_t index
        // for 1.
        const BoneInfluence2 influence{{0.5f, 0.5f}, {0, 1}};
        s.bonesPerVertex = 2;
        s.influences = &influence;
        s.source = src.data();
        s.destination = dst.data();
        s.sourceStride = s.destinationStride = stride;
        s.normalOffset = 12;
        s.hasNormals = true;
        s.vertexCount = 1;
        DeformSkinnedMesh(s);
        PN result;
        std::memcpy(&result, dst.data(), sizeof(PN));
        EXPECT_EQ(Vector3f(2, 2, 1), result.p) << stride;
        // A translation must not move a normal, and the length of 2 shows that the kernel does not
        // normalize its result.
        EXPECT_EQ(Vector3f(0, 0, 2), result.n) << stride;
    }
}

TEST(VertexKernelTest, TangentsWithoutNormalsMovePositionsOnly)
{
    // Position in floats 0 to 2, a filler of nines where a normal could sit, and the tangent from
    // float 6, which is byte 24 of the 40-byte stride.
    float in[10] = {1, 0, 0, 9, 9, 9, 1, 0, 0, 1}, out[10] = {};
    Task task(1);
    SkinMeshInfo& s = *task.info;
    Matrix4x4f scale;
    scale.SetScale(Vector3f(3, 3, 3));
    s.boneMatrices[0] = scale;
    const int32_t bone = 0;
    s.bonesPerVertex = 1;
    s.influences = &bone;
    s.source = in;
    s.destination = out;
    s.sourceStride = s.destinationStride = 40;
    s.tangentOffset = 24;
    s.hasTangents = true;
    s.vertexCount = 1;
    DeformSkinnedMesh(s);
    EXPECT_EQ(3.0f, out[0]);
    // out started as zeros, so a nine or a one here would mean that the filler or the tangent had
    // been copied. hasTangents alone, without hasNormals, must not cause that.
    for (int i = 3; i < 10; ++i)
        EXPECT_EQ(0.0f, out[i]) << i;
}

TEST(VertexKernelTest, NoBonesNoShapesCopies)
{
    const float in[6] = {1, 2, 3, 4, 5, 6};
    float out[6] = {};
    Task task(0);
    SkinMeshInfo& s = *task.info;
    s.source = in;
    s.destination = out;
    s.sourceStride = s.destinationStride = 12;
    s.vertexCount = 2;
    // The plain copy has to work without any matrices.
    s.boneMatrices = nullptr;
    DeformSkinnedMesh(s);
    EXPECT_EQ(0, std::memcmp(in, out, sizeof(in)));
}

TEST(VertexKernelTest, BlendShapeFramesAndWeights)
{
    BlendShapeData data;
    auto shape = [&](float dx, bool normals) {
        MeshBlendShape s;
        // Read before the push_back below, so it is the index of the vertex this call adds; the
        // third shape gets 2.
        s.firstVertex = uint32_t(data.vertices.size());
        s.vertexCount = 1;
        s.hasNormals = normals;
        data.shapes.push_back(s);
        BlendShapeVertex v;
        v.vertex = Vector3f(dx, 0, 0);
        // Filled in even when the shape says it has no normals, so the zero normals expected for
        // channel 1 prove that the flag decides, not the data.
        v.normal = Vector3f(0, dx, 0);
        data.vertices.push_back(v);
    };
    shape(2, true);   // channel 0: one frame at 100
    shape(4, false);  // channel 1: frames at 50 and 100
    shape(8, false);
    // One entry per shape, in the same order. A channel's frameIndex and frameCount select a run
    // of both arrays, so channel 1 uses entries 1 and 2.
    data.fullWeights.push_back(100);
    data.fullWeights.push_back(50);
    data.fullWeights.push_back(100);
    MeshBlendShapeChannel one, two;
    one.name.assign("one", kMemDynamicArray);
    one.frameIndex = 0, one.frameCount = 1;
    two.name.assign("two", kMemDynamicArray);
    // Set by hand and not computed from the name, so the lookup by hash has to compare this stored
    // value.
    two.nameHash = 77;
    two.frameIndex = 1, two.frameCount = 2;
    data.channels.push_back(one);
    data.channels.push_back(two);

    struct Case
    {
        float w0, w1;
        Vector3f position, normal;
    };
    // Weights are on the same scale as fullWeights. Weight 75 lies midway between the frames at 50
    // and 100, giving 0.5 * 4 + 0.5 * 8 = 6; weight 25 is half of the first frame, giving 2. The
    // last row would move x by 0.000001 if it were applied, but so small a weight is expected to
    // count as zero.
    const Case cases[] = {
        {50, 0, Vector3f(1, 0, 0), Vector3f(0, 1, 0)},   // half of the only frame, normal too
        {0, 75, Vector3f(6, 0, 0), Vector3f(0, 0, 0)},   // half of each frame, no normals in them
        {0, 25, Vector3f(2, 0, 0), Vector3f(0, 0, 0)},   // half of frame 0
        {0, 250, Vector3f(8, 0, 0), Vector3f(0, 0, 0)},  // past the last frame: the last fully
        {0.00005f, 0, Vector3f(0, 0, 0), Vector3f(0, 0, 0)},
    };
    for (const Case& c : cases)
    {
        // Starting from zero makes the output equal to the blended deltas.
        PN in{Vector3f(0, 0, 0), Vector3f(0, 0, 0)}, out{};
        Task task(0, 2);
        SkinMeshInfo& s = *task.info;
        s.source = &in;
        s.sourceStride = sizeof(PN);
        s.normalOffset = 12;
        s.hasNormals = true;
        s.vertexCount = 1;
        s.blendShapeWeights[0] = c.w0;
        s.blendShapeWeights[1] = c.w1;
        s.blendShapes = &data;
        ApplyBlendShapes(s, reinterpret_cast<uint8_t*>(&out));
        EXPECT_EQ(c.position, out.p) << c.w0 << " " << c.w1;
        EXPECT_EQ(c.normal, out.n) << c.w0 << " " << c.w1;
    }
    EXPECT_STREQ("two", data.GetChannelName(1));
    // An index out of range gives an empty string, not null, which EXPECT_STREQ would tell apart.
    EXPECT_STREQ("", data.GetChannelName(-1));
    EXPECT_EQ(1, data.FindChannelByName("two"));
    EXPECT_EQ(-1, data.FindChannelByName("three"));
    EXPECT_EQ(1, data.FindChannelByHash(77));
}

TEST(VertexKernelTest, FaceNormalsOfAQuad)
{
    // Four corners of a unit square, then a fifth vertex that no triangle uses.
    const float positions[] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 5, 5, 5};
    const int32_t triangles[] = {0, 1, 2, 0, 2, 3};
    float normals[15];
    CalculateVertexNormals(reinterpret_cast<const uint8_t*>(positions), 12, triangles, 5, 2,
                           reinterpret_cast<uint8_t*>(normals), 12);
    // Both triangles face +Z. Corners 0 and 2 belong to both, so their sum has to be brought back
    // to unit length.
    for (int v = 0; v < 4; ++v)
        EXPECT_EQ(Vector3f(0, 0, 1), Vector3f(normals[3 * v], normals[3 * v + 1], normals[3 * v + 2])) << v;
    // The unused vertex must get a written zero: normals was left uninitialized, and dividing by a
    // zero length would give NaN.
    EXPECT_EQ(Vector3f(0, 0, 0), Vector3f(normals[12], normals[13], normals[14]));
}

TEST(VertexKernelTest, BatchNormalsUseTheInverseTransposeOnlyWhenAsked)
{
    // A normal at 45 degrees in XY under a non-uniform scale (2, 1, 1).
    const float in[] = {1, 1, 0, 1, 1, 0, 0xAB, 1, 0, 0, 1};
    Matrix4x4f scale;
    scale.SetScale(Vector3f(2, 1, 1));
    struct Case
    {
        int flags;
        Vector3f normal;
    };
    // The inverse transpose of scale (2,1,1) is (0.5,1,1), which turns the normal (1,1,0) into
    // (0.5,1,0); the plain matrix gives (2,1,0). Neither result is normalized.
    const Case cases[] = {{0, Vector3f(2, 1, 0)}, {kTransformInverseTransposeNormals, Vector3f(0.5f, 1, 0)}};
    for (const Case& c : cases)
    {
        uint8_t out[44] = {};
        const size_t bytes = TransformVertices(out, scale, 1, reinterpret_cast<const uint8_t*>(in), 12, 28, 44,
                                               reinterpret_cast<const uint8_t*>(in + 6), 4, 44, c.flags);
        ASSERT_EQ(44u, bytes);
        float f[11];
        std::memcpy(f, out, sizeof(f));
        EXPECT_EQ(Vector3f(2, 1, 0), Vector3f(f[0], f[1], f[2]));
        EXPECT_EQ(c.normal, Vector3f(f[3], f[4], f[5])) << c.flags;
        EXPECT_EQ(0, std::memcmp(out + 24, in + 6, 4)) << "extra bytes copied";
        // The tangent goes through the plain matrix whatever the flag says, and its w is kept.
        EXPECT_EQ(Vector3f(2, 0, 0), Vector3f(f[7], f[8], f[9]));
        EXPECT_EQ(1.0f, f[10]);
    }
}

TEST(VertexKernelTest, SpriteVerticesGetTheMatrixAxes)
{
    const float sprite[5] = {1, 2, 0, 0.25f, 0.75f};
    Matrix4x4f m;
    m.SetTranslate(Vector3f(10, 0, 0));
    // Position 12 bytes, normal 12, colour 4, texture coordinates 8 and tangent 16 make 52.
    uint8_t out[52];
    WriteSpriteVertices(out, m, sizeof(sprite), sprite, ColorRGBA32(1, 2, 3, 4), true, true);
    float f[13];
    std::memcpy(f, out, sizeof(f));
    EXPECT_EQ(Vector3f(11, 2, 0), Vector3f(f[0], f[1], f[2]));
    // A translation leaves the axes as they are, so the normal is minus Z and the tangent below is
    // X with w = -1.
    EXPECT_EQ(Vector3f(0, 0, -1), Vector3f(f[3], f[4], f[5]));
    EXPECT_EQ(0, std::memcmp(out + 24, "\x01\x02\x03\x04", 4));
    EXPECT_EQ(0.25f, f[7]);
    // The extra parentheses keep the commas of the braced list from splitting the macro's
    // arguments.
    EXPECT_EQ((std::vector<float>{1, 0, 0, -1}), std::vector<float>(f + 9, f + 13));
}
}
}
