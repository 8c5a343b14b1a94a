/*
 * Packs floats, integers, quaternions, meshes and animation curves into bit streams and checks
 * what comes back. A packed vector holds an item count, a bit size and bytes, and for floats also
 * a start and a range: a code decodes to start + code * range / (2^bits - 1). Compressed meshes
 * and curves are made of such vectors, so the first tests settle the number format that the later
 * ones build on. The mesh tests fill a mesh, compress it and decompress it into another one.
 * Damaged streams must be refused with a logged message; a mesh then stays as it was, while a
 * curve ends up empty.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "Runtime/Math/Color.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshRegistration.h"
#include "Runtime/SkinnedMesh/CompressedMesh.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MeshWriter.h"
#include "tests/support/TransferRoundTrip.h"

namespace
{
using orvex::test::LogCapture;
using orvex::test::ScopedObject;

// The comma expression registers the mesh classes while the file's globals are initialised, so it
// is done before a test creates a Mesh.
const bool g_Registered = (RegisterMeshClasses(), true);

std::vector<float> Unpacked(const PackedBitVector& v)
{
    std::vector<float> out(v.m_NumItems);
    // The 1 and 4 mean one float per group and four bytes from group to group, that is, tightly
    // packed output.
    UnpackFloats(v, out.data(), 1, 4);
    return out;
}

TEST(PackedBitVectorTest, FloatQuantisation)
{
    // Equal values have a range of 0, so no bits are stored and all 1000 items decode to the start
    // value.
    std::vector<float> equal(1000, 3.5f);
    PackedBitVector v;
    PackFloats(v, equal.data(), 1, 4, 1000, 16, false);
    EXPECT_EQ(0, v.m_BitSize);
    EXPECT_TRUE(v.m_Data.empty());
    EXPECT_EQ(equal, Unpacked(v));

    const float values[] = {0.0f, 0.5f, 1.0f};
    PackFloats(v, values, 1, 4, 3, 20, false);
    ASSERT_EQ(20, v.m_BitSize);
    uint32_t codes[3];
    PackedBitVector asCodes = v;
    UnpackUInt32s(asCodes, codes);
    // With 20 bits the top code is 1048575. Half of it is 524287.5, which rounds up to 524288 and
    // decodes to 524288 / 1048575 = 0.50000048.
    EXPECT_EQ(524288u, codes[1]);
    EXPECT_EQ(0.50000048f, Unpacked(v)[1]);

    // The range adjusts texture-coordinate bits: 0..0.5 at 16 takes 15.
    const float uvs[] = {0.0f, 0.5f, 0.25f};
    // Half the range with one bit less keeps about the same step: 0.5 / 32767 against 1 / 65535.
    PackFloats(v, uvs, 3, 0, 1, 16, true);
    EXPECT_EQ(15, v.m_BitSize);
    // A tiny range would go below 0 bits: none then.
    const float tiny[] = {0.0f, 1e-12f};
    // The logarithm of 1e-12 to base 2 is about -40, so 8 bits plus that is far below zero and has
    // to be clamped.
    PackFloats(v, tiny, 2, 0, 1, 8, true);
    EXPECT_EQ(0, v.m_BitSize);

    // Start -1, range 2, 8 bits: 255 is 1 and 0 is -1.
    PackedBitVector stored;
    stored.m_NumItems = 2, stored.m_Start = -1, stored.m_Range = 2, stored.m_BitSize = 8;
    stored.m_Data.push_back(255);
    stored.m_Data.push_back(0);
    EXPECT_EQ((std::vector<float>{1.0f, -1.0f}), Unpacked(stored));
    // Items the bytes do not hold are not read.
    stored.m_NumItems = 5;
    std::vector<float> out(5, 7.0f);
    // Two bytes at 8 bits hold two items, though five are claimed. The return value is the number
    // really read, and the rest of the output keeps its 7.
    EXPECT_EQ(2, UnpackFloats(stored, out.data(), 1, 4));
    EXPECT_EQ(7.0f, out[2]);

    // Packed floats from whole-byte items and spaced ones from the bit
    // reader agree, from any first item.
    std::vector<float> ramp(301);
    // The ramp spans 300 * 0.37 = 111, so one 16-bit step is 111 / 65535, the tolerance used
    // below.
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = float(i) * 0.37f - 20.0f;
    PackFloats(v, ramp.data(), 1, 4, int(ramp.size()), 16, false);
    ASSERT_EQ(16, v.m_BitSize);
    std::vector<float> packed(300), spaced(600);
    EXPECT_EQ(300, UnpackFloats(v, packed.data(), 1, 4, 1));
    // A stride of 8 bytes writes every other float, hence the index 2 * i. The last argument skips
    // the first item, so packed[i] belongs to ramp[i + 1].
    EXPECT_EQ(300, UnpackFloats(v, spaced.data(), 1, 8, 1));
    for (size_t i = 0; i < 300; ++i)
    {
        EXPECT_EQ(spaced[2 * i], packed[i]) << i;
        EXPECT_NEAR(ramp[i + 1], packed[i], 111.0f / 65535.0f) << i;
    }
}

// Stored meshes and curves are outside data: NaN, infinite and huge values
// must pack to some code, never through an undefined conversion.
TEST(PackedBitVectorTest, NonFiniteAndHugeValuesPackToCodesInRange)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    PackedBitVector v;
    // The NaN must not enter the minimum or the maximum, or the range would be lost for its
    // neighbours too. Here 0 and 1 still come back exactly.
    const float withNaN[] = {0.0f, nan, 1.0f};
    PackFloats(v, withNaN, 1, 4, 3, 8, false);
    ASSERT_EQ(8, v.m_BitSize);
    EXPECT_EQ((std::vector<float>{0.0f, 0.0f, 1.0f}), Unpacked(v)) << "NaN is stored as the start";

    // The largest float minus its negative overflows to infinity. The adjusted bit size must then
    // stop at 32, the width of a code.
    const float wide[] = {-std::numeric_limits<float>::max(), std::numeric_limits<float>::max(), 0.0f};
    PackFloats(v, wide, 3, 0, 1, 16, true);
    EXPECT_EQ(32, v.m_BitSize) << "an infinite range takes every bit";
    // Without the range adjustment the requested bit size stands, whatever the values are. Only
    // that size is checked here.
    const float infinite[] = {0.0f, inf, nan, -inf};
    PackFloats(v, infinite, 1, 4, 4, 10, false);
    EXPECT_EQ(10, v.m_BitSize);

    const Quaternionf odd[] = {Quaternionf(nan, 0, 0, 1), Quaternionf(nan, nan, nan, nan)};
    PackQuaternions(v, odd, 2);
    Quaternionf decoded[2];
    UnpackQuaternions(v, decoded);
    for (const Quaternionf& q : decoded)
        EXPECT_TRUE(std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w));

    QuaternionCurve curve;
    // Key times are stored as whole hundredths, and neither NaN nor 1e30 * 100 fits an integer.
    // The test asks only that the streams still decompress, not for particular times.
    for (float time : {nan, 1e30f, -1e30f})
        curve.curve.AddKey(KeyframeTpl<Quaternionf>(time, Quaternionf(0, 0, 0, 1)));
    CompressedAnimationCurve compressed;
    compressed.Compress(curve);
    QuaternionCurve back;
    EXPECT_TRUE(compressed.Decompress(back));
}

TEST(PackedBitVectorTest, IntegersAndQuaternions)
{
    const uint32_t values[] = {0, 5, 1023, 7};
    PackedBitVector v;
    PackUInt32s(v, values, 4);
    // The largest value, 1023, sets the width for all items: 10 bits. Four items make 40 bits, or
    // 5 bytes.
    EXPECT_EQ(10, v.m_BitSize);
    EXPECT_EQ(5u, v.m_Data.size());
    uint32_t out[4];
    UnpackUInt32s(v, out);
    EXPECT_EQ((std::vector<uint32_t>(values, values + 4)), std::vector<uint32_t>(out, out + 4));

    const Quaternionf quaternions[] = {Quaternionf(0, 0, 0, -1), Quaternionf(0.5f, -0.5f, 0.5f, 0.5f),
                                       Quaternionf(0.1f, 0.9f, -0.3f, 0.3f)};
    PackQuaternions(v, quaternions, 3);
    // A quaternion takes 32 bits, so three take 12 bytes. The low three bits hold the index of the
    // largest component, 3 for w, and 4 when that component is negative, which leaves 29 bits for
    // the rest.
    EXPECT_EQ(12u, v.m_Data.size());
    EXPECT_EQ(3u | 4u, v.m_Data[0] & 7u) << "largest w, negative";
    Quaternionf decoded[3];
    UnpackQuaternions(v, decoded);
    for (int i = 0; i < 3; ++i)
    {
        const float norm = std::sqrt(quaternions[i].x * quaternions[i].x + quaternions[i].y * quaternions[i].y +
                                     quaternions[i].z * quaternions[i].z + quaternions[i].w * quaternions[i].w);
        // The signs are compared as well: a decoder returning the negated quaternion, though it is
        // the same rotation, would fail.
        EXPECT_NEAR(quaternions[i].x / norm, decoded[i].x, 0.005f) << i;
        EXPECT_NEAR(quaternions[i].y / norm, decoded[i].y, 0.005f) << i;
        EXPECT_NEAR(quaternions[i].z / norm, decoded[i].z, 0.005f) << i;
        EXPECT_NEAR(quaternions[i].w / norm, decoded[i].w, 0.005f) << i;
    }
}

class CompressedMeshTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(g_Registered); }
    // Four vertices with normals, tangents, uv, colours and the skin given.
    void Fill(Mesh& mesh, const std::vector<BoneInfluence>& skin)
    {
        orvex::test::BuildMesh(mesh,
                               {Vector3f(-1, 0, 0), Vector3f(1, 0, 0), Vector3f(1, 2, 0), Vector3f(-1, 2, 0.5f)},
                               {0, 1, 2, 0, 2, 3},
                               {Vector3f(0, 0, 1), Vector3f(0, 0, -1), Vector3f(0.6f, 0, 0.8f), Vector3f(0, 1, 0)},
                               {Vector2f(0, 0), Vector2f(0.5f, 0), Vector2f(0.5f, 0.25f), Vector2f(0, 0.25f)});
        // The channels the mesh already has are kept in the mask, as only tangents and colours are
        // being added here.
        ASSERT_TRUE(mesh.ResizeVertices(4, mesh.GetAvailableChannels() | (1u << kShaderChannelTangent) |
                                               (1u << kShaderChannelColor)));
        VertexData& data = mesh.GetWritableSharedMeshData().vertexData;
        for (uint32_t v = 0; v < 4; ++v)
        {
            // The fourth component alternates between 1 and -1, so the tangents do not all share
            // one sign.
            const float tangent[4] = {1, 0, 0, v % 2 == 0 ? 1.0f : -1.0f};
            std::memcpy(data.GetChannelDataPtr(kShaderChannelTangent) + v * data.GetChannelStride(kShaderChannelTangent),
                        tangent, sizeof(tangent));
            // Red is 0, 80, 160 and 240, which fits a byte and tells the vertices apart.
            const uint8_t color[4] = {uint8_t(v * 80), 255, 0, 255};
            std::memcpy(data.GetChannelDataPtr(kShaderChannelColor) + v * data.GetChannelStride(kShaderChannelColor),
                        color, 4);
        }
        mesh.GetWritableSharedMeshData().skin.assign(skin.begin(), skin.end());
    }
};

TEST_F(CompressedMeshTest, ARoundTripKeepsTheMeshWithinItsQuantisation)
{
    ScopedObject<Mesh> mesh, back;
    const std::vector<BoneInfluence> skin = {BoneInfluence{{0.5f, 0.5f, 0, 0}, {3, 1, 0, 0}},
                                             BoneInfluence{{0.4f, 0.3f, 0.2f, 0.1f}, {0, 1, 2, 3}},
                                             BoneInfluence{{0, 0, 0, 0}, {2, 0, 0, 0}},
                                             BoneInfluence{{1, 0, 0, 0}, {1, 0, 0, 0}}};
    Fill(*mesh, skin);
    CompressedMesh compressed;
    compressed.Compress(*mesh, GetMeshCompressionBits(1));
    EXPECT_EQ(20, compressed.m_Vertices.m_BitSize);
    // One hex digit describes one channel, the lowest digit being channel 0: 5 means 2 components
    // and 7 means 4.
    EXPECT_EQ(0x5u, compressed.m_UVInfo) << "uv0 with 2 components";
    // Weights (0.5, 0.5): 15 and 16; (0.4, 0.3, 0.2, 0.1): 12, 9, 6 and four bones.
    uint32_t weights[16] = {}, bones[16] = {};
    UnpackUInt32s(compressed.m_Weights, weights);
    UnpackUInt32s(compressed.m_BoneIndices, bones);
    // Weights are counted in 31sts, and a vertex ends once its sum reaches 31. For the second
    // vertex 12 + 9 + 6 = 27, so the fourth weight is the missing 4 and is not stored. That is why
    // there are seven weights but eight bone indices.
    EXPECT_EQ((std::vector<uint32_t>{15, 16, 12, 9, 6, 31, 31}), std::vector<uint32_t>(weights, weights + 7));
    EXPECT_EQ((std::vector<uint32_t>{3, 1, 0, 1, 2, 3, 2, 1}), std::vector<uint32_t>(bones, bones + 8));

    ASSERT_TRUE(compressed.Decompress(*back));
    ASSERT_EQ(4u, back->GetVertexCount());
    std::vector<Vector3f> positions(4);
    back->GetVertices(positions.data());
    // All coordinates share one range, -1 to 2, so a 20-bit step is 3 / 1048575, about 0.000003,
    // well inside the tolerance.
    EXPECT_NEAR(0.5f, positions[3].z, 1e-5f);
    EXPECT_NEAR(2.0f, positions[2].y, 1e-5f);
    const VertexData& data = back->GetVertexData();
    // Finds the first normal by hand: the start of the data, plus the stream's offset, plus the
    // channel's offset within a vertex. The stride is then divided by 4 because n counts floats,
    // not bytes.
    const float* n = reinterpret_cast<const float*>(data.GetDataPtr() + data.GetStream(0).offset +
                                                    data.GetChannel(kShaderChannelNormal).offset);
    const uint32_t stride = data.GetChannelStride(kShaderChannelNormal) / 4;
    EXPECT_NEAR(-1.0f, n[stride * 1 + 2], 0.02f) << "the sign keeps a normal pointing away";
    EXPECT_NEAR(0.8f, n[stride * 2 + 2], 0.02f);
    const dynamic_array<BoneInfluence>& decoded = back->GetSharedMeshData().skin;
    ASSERT_EQ(4u, decoded.size());
    // An input of 0.5 comes back as 16 / 31, about 0.516, because the two halves are stored as 15
    // and 16.
    EXPECT_FLOAT_EQ(16.0f / 31.0f, decoded[0].weight[1]);
    EXPECT_FLOAT_EQ(4.0f / 31.0f, decoded[1].weight[3]);
    EXPECT_EQ(3, decoded[1].boneIndex[3]);
    EXPECT_FLOAT_EQ(1.0f, decoded[2].weight[0]) << "all-zero weights: full weight on the first bone";
    EXPECT_EQ(2, decoded[2].boneIndex[0]);
    std::vector<ColorRGBA32> colors(4);
    back->GetColors32(colors.data());
    EXPECT_EQ(ColorRGBA32(160, 255, 0, 255), colors[2]);
    EXPECT_EQ(kChannelFormatColor, data.GetChannel(kShaderChannelColor).format);
    std::vector<float> uv(8);
    back->GetUv(0, uv.data(), 2);
    // Index 5 is the second coordinate of vertex 2, which Fill sets to 0.25.
    EXPECT_NEAR(0.25f, uv[5], 1e-4f);
}

TEST_F(CompressedMeshTest, NonFiniteAndHugeWeightsStoreWeightsInRange)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    ScopedObject<Mesh> mesh, back;
    Fill(*mesh, {BoneInfluence{{nan, 0.5f, 0, 0}, {1, 2, 0, 0}}, BoneInfluence{{1e30f, 0, 0, 0.5f}, {0, 1, 2, 3}},
                 BoneInfluence{{-1e30f, 1, 0, 0}, {3, 2, 0, 0}}, BoneInfluence{{1, 0, 0, 0}, {1, 0, 0, 0}}});
    CompressedMesh compressed;
    compressed.Compress(*mesh, GetMeshCompressionBits(1));
    ASSERT_TRUE(compressed.Decompress(*back));
    for (const BoneInfluence& influence : back->GetSharedMeshData().skin)
        for (float w : influence.weight)
            EXPECT_TRUE(w >= 0.0f && w <= 1.0f) << w;
}

TEST_F(CompressedMeshTest, ChannelsAndFormatsTheStreamsImply)
{
    ScopedObject<Mesh> mesh;
    CompressedMesh compressed;
    const float positions[6] = {0, 0, 0, 1, 1, 1};
    PackFloats(compressed.m_Vertices, positions, 3, 12, 2, 16, false);
    // Colours below 0 take the float format.
    const float colors[8] = {-0.1f, 0, 0, 1, 1, 1, 1, 1};
    PackFloats(compressed.m_FloatColors, colors, 4, 16, 2, 8, false);
    // Old data: m_UVInfo 0 and 4n values are two 2-component channels.
    const float uv[8] = {0, 0, 1, 1, 0.5f, 0.5f, 1, 0};
    // Eight values over two vertices make four per vertex, which is read as two channels of 2.
    PackFloats(compressed.m_UV, uv, 8, 0, 1, 16, true);
    ASSERT_TRUE(compressed.Decompress(*mesh));
    const VertexData& data = mesh->GetVertexData();
    EXPECT_EQ(kChannelFormatFloat, data.GetChannel(kShaderChannelColor).format);
    EXPECT_EQ(2, data.GetChannel(kShaderChannelTexCoord0).dimension);
    EXPECT_EQ(2, data.GetChannel(kShaderChannelTexCoord1).dimension);

    // m_UVInfo 0x75: channel 0 with 2 components, channel 1 with 4.
    compressed.m_UVInfo = 0x75;
    // Two vertices with 2 + 4 components need 12 values. The count must match the info, or the
    // mesh is refused.
    const float uv6[12] = {0, 0, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1};
    PackFloats(compressed.m_UV, uv6, 12, 0, 1, 16, true);
    ASSERT_TRUE(compressed.Decompress(*mesh));
    EXPECT_EQ(2, data.GetChannel(kShaderChannelTexCoord0).dimension);
    EXPECT_EQ(4, data.GetChannel(kShaderChannelTexCoord1).dimension);
}

TEST_F(CompressedMeshTest, ACorruptMeshIsRefusedAndLeavesTheMeshAlone)
{
    ScopedObject<Mesh> mesh, target;
    Fill(*mesh, {});
    CompressedMesh good;
    good.Compress(*mesh, GetMeshCompressionBits(2));
    struct Case
    {
        const char* what;
        void (*spoil)(CompressedMesh&);
    };
    // Each entry damages one thing in a good four-vertex mesh. Four vertices need 12 position
    // values, so 13 cannot be split, and uv info 0x7 would call for 16 uv values where 8 are
    // stored.
    const Case cases[] = {
        {"positions not in threes", [](CompressedMesh& c) { c.m_Vertices.m_NumItems = 13; }},
        {"fewer normal signs", [](CompressedMesh& c) { c.m_NormalSigns.m_NumItems = 3; }},
        {"a stream short of its bytes", [](CompressedMesh& c) { c.m_Triangles.m_Data.resize_uninitialized(1); }},
        {"a bit size past 32", [](CompressedMesh& c) { c.m_Triangles.m_BitSize = 40; }},
        {"uv items the info does not imply", [](CompressedMesh& c) { c.m_UVInfo = 0x7; }},
        {"a count without bytes", [](CompressedMesh& c) {
             // Items of zero bits need no bytes, so checking the byte length alone would accept
             // this huge count.
             c.m_Triangles.m_BitSize = 0;
             c.m_Triangles.m_NumItems = 0xFFFFFFF0u;
         }},
        {"weights past the vertices", [](CompressedMesh& c) {
             // A weight of 31 completes a vertex by itself, so six of them describe six vertices
             // where the mesh has four.
             const uint32_t many[12] = {31, 31, 31, 31, 31, 31};
             const uint32_t bones[12] = {};
             PackUInt32s(c.m_Weights, many, 6);
             PackUInt32s(c.m_BoneIndices, bones, 6);
         }},
    };
    // The target starts with one vertex and no indices, so a partly written result would show in
    // its counts.
    orvex::test::BuildMesh(*target, {Vector3f(7, 7, 7)}, {});
    for (const Case& c : cases)
    {
        // Works on a new copy, so that damage from one case does not carry over into the next.
        CompressedMesh bad = good;
        c.spoil(bad);
        LogCapture log;
        EXPECT_FALSE(bad.Decompress(*target)) << c.what;
        EXPECT_TRUE(log.Contains("Corrupt compressed mesh")) << c.what;
        EXPECT_EQ(1u, target->GetVertexCount()) << c.what;
        EXPECT_EQ(0u, target->GetTotalIndexCount()) << c.what;
    }
}

TEST(CompressedCurveTest, KeysComeBackInHundredthsAndBadStreamsLeaveItEmpty)
{
    QuaternionCurve curve;
    curve.path = "Hips/Spine";
    KeyframeTpl<Quaternionf> a(0.0f, Quaternionf(0, 0, 0, 1)), b(0.5f, Quaternionf(0, 0.7071068f, 0, 0.7071068f));
    // In and out slopes are equal on both keys, the case in which the out-slopes need not be
    // stored.
    a.inSlope = a.outSlope = Quaternionf(0, 1, 0, 0);
    b.inSlope = b.outSlope = Quaternionf(0, 0, 1, 0);
    curve.curve.AddKey(a);
    curve.curve.AddKey(b);
    curve.curve.SetPostInfinity(2);
    CompressedAnimationCurve compressed;
    compressed.Compress(curve);
    QuaternionCurve back;
    ASSERT_TRUE(compressed.Decompress(back));
    ASSERT_EQ(2, back.curve.GetKeyCount());
    EXPECT_EQ("Hips/Spine", back.path);
    // Half a second is stored as 50 hundredths, so this time survives exactly. The value and the
    // slopes are quantised and need a tolerance.
    EXPECT_FLOAT_EQ(0.5f, back.curve.GetKey(1).time);
    EXPECT_NEAR(0.7071068f, back.curve.GetKey(1).value.y, 0.005f);
    EXPECT_NEAR(1.0f, back.curve.GetKey(1).inSlope.z, 0.02f);
    EXPECT_NEAR(1.0f, back.curve.GetKey(1).outSlope.z, 0.02f) << "no out-slopes stored: the in-slope again";
    EXPECT_EQ(2, back.curve.GetPostInfinity());

    CompressedAnimationCurve bad = compressed;
    // Three values cannot belong to two keys.
    bad.m_Values.m_NumItems = 3;
    LogCapture log;
    EXPECT_FALSE(bad.Decompress(back));
    EXPECT_TRUE(log.Contains("Corrupt compressed animation curve"));
    // The curve still held two keys from the good run above, so a failed call empties its target.
    EXPECT_EQ(0, back.curve.GetKeyCount());
}
}
