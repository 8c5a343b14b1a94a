/*
 * Skins vertices through transform feedback and compares the captured floats with a reference
 * worked out on the CPU. Start fills one source vertex buffer and a set of bone matrices that the
 * meshes share; MakeMesh adds the influences, an output buffer and the expected floats for one
 * bone count and channel mask. Skin hands a request to the device, where it waits until one with
 * the flush flag runs the queue, and Error then maps the output and returns the worst difference.
 * Tests steer which bone-upload method is picked by overwriting the capability record after Start
 * and before the pose is updated.
 */
#include "GLESDeviceFixture.h"

#include <algorithm>
#include <cmath>
#include <list>

#include "Runtime/GfxDevice/GfxBuffer.h"
#include "Runtime/GfxDevice/opengles/DataBufferGLES.h"
#include "Runtime/GfxDevice/opengles/TransformFeedbackSkinningGLES.h"
#include "Runtime/Math/Matrix4x4.h"

using namespace orvex::test;

namespace
{
const int kSkinVertices = 61;
// Not a multiple of eight, so the rounding of capacities shows: 20 bones take room for 24.
const int kSkinBones = 20;
// Ten floats per vertex, 3 + 3 + 4, of four bytes each.
const uint32_t kSourceStride = 40;  // position, normal, tangent

// Skinning requests on the OpenGL ES 3 device, checked against the same
// blend computed here.
class GLESSkinning : public GLESDeviceTest
{
protected:
    struct Mesh
    {
        int bones;
        int mask;
        VertexBuffer* influences;
        VertexBuffer* destination;
        // Three floats for mask bit 1, three for bit 2 and four for 0x80. Mask 0x83 thus gives 10
        // floats per vertex, 610 for the 61 vertices.
        std::vector<float> expected;  // per vertex what the mask captures
    };

    // Has to succeed before MakeMesh or Skin is used, as both rely on the data made here.
    bool Start()
    {
        if (StartDevice(kGLES30) == nullptr)
            return false;
        // Affine bones with scale, shear and translation; vertices with a
        // unit normal and tangent each.
        for (int b = 0; b < kSkinBones; ++b)
        {
            Matrix4x4f& m = poses.emplace_back(Matrix4x4f::identity);
            // Only three rows are written, so the last stays 0, 0, 0, 1 and the bone affine. The
            // added term runs from -0.25 to 0.25: diagonal entries stay between 0.75 and 1.25 and
            // outweigh the other two in their row, so no normal or tangent collapses to zero
            // length before Normalize divides by it.
            for (int row = 0; row < 3; ++row)
                for (int column = 0; column < 4; ++column)
                    m.Get(row, column) = (row == column ? 1.0f : 0.0f) + 0.05f * float((b * 7 + row * 5 + column * 3) % 11) - 0.25f;
        }
        for (int v = 0; v < kSkinVertices; ++v)
        {
            // The normal (c, s, 0) and tangent (-s, c, 0) are perpendicular unit vectors. The
            // tangent's fourth component alternates between -1 and 1, so a lost sign would be
            // noticed.
            const float a = 0.37f * v, c = std::cos(a), s = std::sin(a);
            const float vertex[10] = {float(v % 7) - 3.0f, 0.5f * float(v % 5), -0.25f * v, c, s, 0.0f, -s, c, 0.0f,
                                      v % 2 ? 1.0f : -1.0f};
            source.insert(source.end(), vertex, vertex + 10);
        }
        sourceBuffer = device->CreateVertexBuffer();
        device->UpdateVertexBuffer(sourceBuffer, 0, 0, source.size() * 4, source.data());
        return true;
    }

    // One bone counts in full whatever its weight. With more, the first is always added and later
    // ones only if their weight is above zero. The sum is not divided by the total weight.
    Matrix4x4f Blend(int bones, const int* indices, const float* weights) const
    {
        Matrix4x4f sum;
        for (float& f : sum.m_Data)
            f = 0.0f;
        for (int i = 0; i < bones; ++i)
            if (i == 0 || weights[i] > 0.0f)
                for (int k = 0; k < 16; ++k)
                    sum.m_Data[k] += poses[size_t(indices[i])].m_Data[k] * (bones == 1 ? 1.0f : weights[i]);
        return sum;
    }

    // A w of 1 applies the translation, for positions; 0 leaves it out, for normals and tangents.
    // Normals go through the matrix itself rather than an inverse transpose, so the reference
    // agrees only with a shader that does the same.
    static void Transform(const Matrix4x4f& m, const float* v, float w, float* out)
    {
        for (int row = 0; row < 3; ++row)
            out[row] = m.Get(row, 0) * v[0] + m.Get(row, 1) * v[1] + m.Get(row, 2) * v[2] + m.Get(row, 3) * w;
    }
    static void Normalize(float* v)
    {
        const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        for (int i = 0; i < 3; ++i)
            v[i] /= length;
    }

    // Influences of the bone count (weights then indices) and the reference.
    Mesh& MakeMesh(int bones, int mask)
    {
        Mesh& mesh = meshes.emplace_back();
        mesh.bones = bones;
        mesh.mask = mask;
        std::vector<uint32_t> words;
        for (int v = 0; v < kSkinVertices; ++v)
        {
            int indices[4];
            float weights[4] = {1, 0, 0, 0};
            for (int i = 0; i < 4; ++i)
                indices[i] = (v * 3 + i * 7) % kSkinBones;
            if (bones == 2)
            {
                // Every fourth vertex has a zero second weight and a total below one: vertex 0 has
                // 0.25 and 0. This covers the skipped bone and shows up any renormalising. The
                // four-bone case does likewise, with a total of 0.8 on every third vertex.
                weights[0] = 0.25f + 0.5f * float(v % 3) / 3.0f;
                weights[1] = v % 4 == 0 ? 0.0f : 1.0f - weights[0];
            }
            else if (bones == 4)
            {
                weights[0] = 0.4f;
                weights[1] = 0.3f;
                weights[2] = v % 3 == 0 ? 0.0f : 0.2f;
                weights[3] = 0.1f;
            }
            // One-bone meshes store an index and no weight, so a vertex takes 1, 4 or 8 words for
            // 1, 2 or 4 bones. Weights go in as raw float bits so that one array can hold both
            // kinds.
            if (bones > 1)
                for (int i = 0; i < bones; ++i)
                {
                    uint32_t bits;
                    std::memcpy(&bits, &weights[i], 4);
                    words.push_back(bits);
                }
            for (int i = 0; i < bones; ++i)
                words.push_back(uint32_t(indices[i]));
            const Matrix4x4f m = Blend(bones, indices, weights);
            const float* in = &source[size_t(v) * 10];
            float out[3];
            // The order position, normal, tangent must match the order of capture, because Error
            // compares float by float at the same index.
            if (mask & 1)
            {
                Transform(m, in, 1.0f, out);
                mesh.expected.insert(mesh.expected.end(), out, out + 3);
            }
            if (mask & 2)
            {
                Transform(m, in + 3, 0.0f, out);
                Normalize(out);
                mesh.expected.insert(mesh.expected.end(), out, out + 3);
            }
            if (mask & 0x80)
            {
                Transform(m, in + 6, 0.0f, out);
                Normalize(out);
                mesh.expected.insert(mesh.expected.end(), out, out + 3);
                // The sign is passed on as it is, neither blended nor normalised.
                mesh.expected.push_back(in[9]);
            }
        }
        mesh.influences = device->CreateVertexBuffer();
        device->UpdateVertexBuffer(mesh.influences, 0, 0, words.size() * 4, words.data());
        mesh.destination = device->CreateVertexBuffer();
        // No initial data, since skinning writes the contents. The size equals that of the
        // reference, so Error can compare the buffer from end to end.
        device->UpdateVertexBuffer(mesh.destination, 0, 3, mesh.expected.size() * 4, nullptr);
        return mesh;
    }

    // Reports nothing back: a request may be queued, run or dropped, and tests tell which from the
    // queue count and the log.
    void Skin(const Mesh& mesh, GPUSkinPoseBuffer* pose, bool flush)
    {
        GfxSkinningInfo info;
        info.source.buffer = sourceBuffer;
        info.source.stride = kSourceStride;
        info.boneInfluences = mesh.influences;
        info.destination = mesh.destination;
        info.vertexCount = kSkinVertices;
        info.bonesPerVertex = mesh.bones;
        info.channelMask = mesh.mask;
        info.flush = flush;
        device->SkinOnGPU(info, pose);
    }

    // The largest difference between what the GPU wrote and the reference.
    float Error(const Mesh& mesh)
    {
        // The capture has to be complete before the buffer is mapped for reading.
        glFinish();
        DataBufferGLES* data = static_cast<VertexBufferGLES*>(mesh.destination)->GetDataBuffer();
        const size_t bytes = mesh.expected.size() * 4;
        const float* mapped = static_cast<const float*>(data->Map(0, bytes, GL_MAP_READ_BIT));
        // A failed map returns an error far above any tolerance, so the test fails instead of
        // passing on no data.
        if (mapped == nullptr)
            return 1e9f;
        float worst = 0.0f;
        for (size_t i = 0; i < mesh.expected.size(); ++i)
            worst = std::max(worst, std::fabs(mapped[i] - mesh.expected[i]));
        data->Unmap();
        return worst;
    }

    // The buffers are deleted through the device, so this has to come before the base class takes
    // it down. After a failed start there may be no device and nothing to delete.
    void TearDown() override
    {
        if (device != nullptr)
        {
            for (Mesh& mesh : meshes)
            {
                device->DeleteVertexBuffer(mesh.influences);
                device->DeleteVertexBuffer(mesh.destination);
            }
            device->DeleteVertexBuffer(sourceBuffer);
        }
        GLESDeviceTest::TearDown();
    }

    std::vector<Matrix4x4f> poses;
    std::vector<float> source;
    VertexBuffer* sourceBuffer = nullptr;
    // A list, because tests keep pointers and references to meshes while adding more, which a
    // growing vector would invalidate.
    std::list<Mesh> meshes;
};

// A macro, since the skip and the return have to leave the test body itself. A start that already
// recorded a failure stays a failure and is not turned into a skip.
#define ORVEX_START_SKINNING()                                          \
    if (!Start())                                                       \
    {                                                                   \
        if (!HasFailure())                                              \
            GTEST_SKIP() << "the context is OpenGL ES 2: no transform feedback"; \
        return;                                                         \
    }

// Each bone-upload method, chosen through the capability record: 1, 2 and
// 4 bones with positions only and with normals and tangents, all queued and
// run by the last request's flush, sorted by program.
TEST_F(GLESSkinning, EveryMethodMatchesTheReferenceBlend)
{
    ORVEX_START_SKINNING();
    const struct
    {
        int kind;
        int maxVertexUniforms;
        bool useUniformBuffers;
    } methods[] = {{TFMethod::kUniformArray, 4096, true},
                   {TFMethod::kUniformBuffer, 64, true},
                   {TFMethod::kTexture, 64, false}};
    for (const auto& method : methods)
    {
        GraphicsCapsGLES& gles = GetGraphicsCaps().gles;
        gles.maxVertexUniforms = method.maxVertexUniforms;
        gles.useUniformBuffers = method.useUniformBuffers;
        GPUSkinPoseBuffer* pose = device->CreateGPUSkinPoseBuffer();
        ASSERT_NE(nullptr, pose);
        device->UpdateSkinPoseBuffer(pose, poses.data(), kSkinBones);
        EXPECT_EQ(24, pose->GetBoneCount()) << "20 bones round up to 24";
        ASSERT_NE(nullptr, static_cast<TransformFeedbackSkinPoseBuffer*>(pose)->GetMethod());
        EXPECT_EQ(method.kind, static_cast<TransformFeedbackSkinPoseBuffer*>(pose)->GetMethod()->GetKind());
        std::vector<Mesh*> made;
        for (int bones : {1, 2, 4})
            for (int mask : {0x01, 0x83})
                made.push_back(&MakeMesh(bones, mask));
        for (size_t i = 0; i < made.size(); ++i)
        {
            // Only the sixth request flushes, so the queue count climbs from 1 to 5 and then falls
            // to 0.
            Skin(*made[i], pose, i + 1 == made.size());
            EXPECT_EQ(i + 1 == made.size() ? 0u : i + 1, GetQueuedSkinningCount());
        }
        for (const Mesh* mesh : made)
            EXPECT_LT(Error(*mesh), 1e-5f) << "method " << method.kind << ", " << mesh->bones << " bones, mask "
                                           << mesh->mask;
        // Transform feedback runs with rasterization off; left that way, later draws would produce
        // no pixels.
        EXPECT_FALSE(device->GetApi().IsEnabled(kGLRasterizerDiscard));
        device->DeleteGPUSkinPoseBuffer(pose);
    }
    // Three methods, three bone counts and two masks make 18 programs. They outlive the pose
    // buffers, which are deleted by now.
    EXPECT_EQ(18u, GetSkinningProgramCount());
}

TEST_F(GLESSkinning, CapacitiesRoundToEightAndKeepTheirMethod)
{
    ORVEX_START_SKINNING();
    // The capacity is a constant in the shader text, which is why a new capacity needs a new
    // program.
    EXPECT_NE(std::string::npos,
              GenerateSkinningVertexShader(1, 1, TFMethod::kUniformArray, 24)
                  .find("const int max_bone_count = 24;\n"));
    // The parts do not overlap: the mask stays below 65536, bone counts up to 4 stay below 524288,
    // and the capacity starts at bit 25. The key needs 64 bits because a capacity of 128 already
    // reaches bit 32.
    EXPECT_EQ(uint64_t(2) * 65536 + 0x83 + 524288 + uint64_t(32) * 33554432,
              SkinningProgramKey(2, 0x83, TFMethod::kUniformBuffer, 32));
    GetGraphicsCaps().gles.maxVertexUniforms = 1024;  // (256 - 10) / 3 = 82 bones by uniforms
    auto* pose = static_cast<TransformFeedbackSkinPoseBuffer*>(device->CreateGPUSkinPoseBuffer());
    device->UpdateSkinPoseBuffer(pose, poses.data(), kSkinBones);
    const TFMethod* method = pose->GetMethod();
    ASSERT_NE(nullptr, method);
    EXPECT_EQ(TFMethod::kUniformArray, method->GetKind());
    Mesh& mesh = MakeMesh(2, 0x83);
    Skin(mesh, pose, true);
    const size_t programs = GetSkinningProgramCount();
    // 24 to 25 bones: capacity 32, the same method, a new program.
    std::vector<Matrix4x4f> more(poses);
    // The extra bones go after the first 20, and the mesh uses indices below 20 only, so its
    // reference still holds for the larger pose.
    for (int i = 0; i < 5; ++i)
        more.push_back(poses[size_t(i)]);
    device->UpdateSkinPoseBuffer(pose, more.data(), 24);
    EXPECT_EQ(24, pose->GetBoneCount());
    device->UpdateSkinPoseBuffer(pose, more.data(), 25);
    EXPECT_EQ(32, pose->GetBoneCount());
    EXPECT_EQ(method, pose->GetMethod());
    Skin(mesh, pose, true);
    EXPECT_EQ(programs + 1, GetSkinningProgramCount());
    EXPECT_LT(Error(mesh), 1e-5f);
    // 100 bones do not fit the uniforms: another method.
    std::vector<Matrix4x4f> hundred(100, poses[0]);
    // 100 rounds up to 104, above the 82 that fit. Which method takes over depends on whether the
    // device uses uniform buffers, so only the change is checked.
    device->UpdateSkinPoseBuffer(pose, hundred.data(), 100);
    EXPECT_EQ(104, pose->GetBoneCount());
    EXPECT_NE(TFMethod::kUniformArray, pose->GetMethod()->GetKind());
    device->DeleteGPUSkinPoseBuffer(pose);
}

// The texture method's rotation: a texture keeps its storage while it is
// large enough, the next one in turn is made at the size it needs.
TEST_F(GLESSkinning, TextureMethodRotatesThroughThreeTextures)
{
    ORVEX_START_SKINNING();
    GetGraphicsCaps().gles.maxVertexUniforms = 64;
    GetGraphicsCaps().gles.useUniformBuffers = false;
    auto* pose = static_cast<TransformFeedbackSkinPoseBuffer*>(device->CreateGPUSkinPoseBuffer());
    std::vector<Matrix4x4f> many(100, Matrix4x4f::identity);
    device->UpdateSkinPoseBuffer(pose, many.data(), 100);
    const auto* method = static_cast<const TextureTFMethod*>(pose->GetMethod());
    ASSERT_NE(nullptr, method);
    ASSERT_EQ(TFMethod::kTexture, method->GetKind());
    EXPECT_EQ(104, method->GetAllocated(0));
    const uint32_t first = method->GetTexture(0);
    // No request has used the texture since the first update, so the same one is filled again.
    // GetAllocated follows the capacity of the latest pose, 50 rounded up to 56, even where the
    // texture itself stays taller.
    device->UpdateSkinPoseBuffer(pose, many.data(), 50);
    EXPECT_EQ(method, pose->GetMethod());
    EXPECT_EQ(first, method->GetTexture(0)) << "still current and large enough";
    EXPECT_EQ(56, method->GetAllocated(0));
    Mesh& mesh = MakeMesh(1, 0x01);
    Skin(mesh, pose, true);
    EXPECT_EQ(0, method->GetCurrent()) << "every request of the flush reads the same texture";
    // A flush has now read texture 0, so this update moves on to texture 1, which is new and gets
    // exactly 56 rows.
    device->UpdateSkinPoseBuffer(pose, many.data(), 50);
    EXPECT_EQ(1, method->GetCurrent());
    EXPECT_EQ(56, method->GetAllocated(1));
    GLint height = 0;
    glBindTexture(GL_TEXTURE_2D, method->GetTexture(1));
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(56, height);
    device->DeleteGPUSkinPoseBuffer(pose);
}

// A texture kept from a larger pose is taller than the program's capacity:
// every bone must still be read from its own row.
TEST_F(GLESSkinning, ATallerTextureStillGivesEachBoneItsRow)
{
    ORVEX_START_SKINNING();
    GetGraphicsCaps().gles.maxVertexUniforms = 64;
    GetGraphicsCaps().gles.useUniformBuffers = false;
    auto* pose = static_cast<TransformFeedbackSkinPoseBuffer*>(device->CreateGPUSkinPoseBuffer());
    Matrix4x4f doubled = Matrix4x4f::identity;
    // The larger pose scales by two, so a bone read from a leftover row gives a clearly wrong
    // vertex.
    doubled.Get(0, 0) = doubled.Get(1, 1) = doubled.Get(2, 2) = 2.0f;
    std::vector<Matrix4x4f> tall(100, doubled);
    device->UpdateSkinPoseBuffer(pose, tall.data(), 100);
    // The capacity falls to 24 while the texture keeps 104 rows. If rows were addressed as a
    // fraction of the capacity, bone 10 would be looked up at 10.5 / 24 = 0.4375, which is row 45
    // of 104, outside the new pose.
    device->UpdateSkinPoseBuffer(pose, poses.data(), kSkinBones);
    const auto* method = static_cast<const TextureTFMethod*>(pose->GetMethod());
    ASSERT_NE(nullptr, method);
    ASSERT_EQ(TFMethod::kTexture, method->GetKind());
    GLint height = 0;
    glBindTexture(GL_TEXTURE_2D, method->GetTexture(method->GetCurrent()));
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    glBindTexture(GL_TEXTURE_2D, 0);
    device->InvalidateState();  // the binding above went around the device
    EXPECT_EQ(104, height) << "kept from the larger pose";
    Mesh& mesh = MakeMesh(4, 0x83);
    Skin(mesh, pose, true);
    EXPECT_LT(Error(mesh), 1e-5f);
    device->DeleteGPUSkinPoseBuffer(pose);
}

// A pose no method can hold makes no GL object and its requests are
// dropped, said once per pose buffer; a program that cannot link is said
// and its request dropped at queueing, tried again by the next one.
TEST_F(GLESSkinning, RequestsThatCannotRunAreDroppedAtQueueing)
{
    ORVEX_START_SKINNING();
    GraphicsCaps& caps = GetGraphicsCaps();
    caps.gles.maxVertexUniforms = 64;
    caps.gles.useUniformBuffers = false;
    // This closes the last way out: 20 bones need 24 rows, more than 16, while the uniforms hold 2
    // bones and uniform buffers are off.
    caps.maxTextureSize = 16;
    auto* pose = static_cast<TransformFeedbackSkinPoseBuffer*>(device->CreateGPUSkinPoseBuffer());
    // The result is a reference to a running counter, so it has to be taken before the calls it
    // should count, and reading it later gives the current total.
    int& textures = CountGLCalls<&GLEntryPoints::glGenTextures>(device->GetApi());
    device->UpdateSkinPoseBuffer(pose, poses.data(), kSkinBones);
    EXPECT_EQ(nullptr, pose->GetMethod());
    EXPECT_EQ(0, pose->GetBoneCount());
    EXPECT_EQ(0, textures);
    Mesh& mesh = MakeMesh(1, 0x01);
    {
        LogCapture log;
        Skin(mesh, pose, false);
        Skin(mesh, pose, true);
        EXPECT_EQ(1u, log.LogEntriesContaining("no bone upload method can hold this pose").size());
    }
    EXPECT_EQ(0u, GetQueuedSkinningCount());
    EXPECT_EQ(0u, GetSkinningProgramCount());

    // Far more bones than the driver's uniforms hold, told otherwise.
    caps.gles.maxVertexUniforms = 1 << 20;
    std::vector<Matrix4x4f> many(4000, Matrix4x4f::identity);
    device->UpdateSkinPoseBuffer(pose, many.data(), 4000);
    ASSERT_NE(nullptr, pose->GetMethod());
    EXPECT_EQ(TFMethod::kUniformArray, pose->GetMethod()->GetKind());
    int& links = CountGLCalls<&GLEntryPoints::glLinkProgram>(device->GetApi());
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        LogCapture log;
        Skin(mesh, pose, false);
        EXPECT_TRUE(log.Contains("ERROR: Unable to link Transform Feedback shader!\n") ||
                    log.Contains("ERROR: Unable to compile Transform Feedback vertex shader!\n"));
        EXPECT_EQ(0u, GetQueuedSkinningCount());
    }
    // An upper bound, because an attempt that already fails at compiling may never reach the link.
    EXPECT_LE(links, 2) << "nothing cached: each request tries again";
    EXPECT_EQ(0u, GetSkinningProgramCount());

    // Bad counts and a pose buffer deleted while queued.
    caps.gles.maxVertexUniforms = 4096;
    // With 4096 components the uniforms hold 338 bones, so the same pose buffer gets a usable
    // method again.
    device->UpdateSkinPoseBuffer(pose, poses.data(), kSkinBones);
    GfxSkinningInfo bad;
    bad.source.buffer = sourceBuffer;
    bad.source.stride = kSourceStride;
    bad.boneInfluences = mesh.influences;
    bad.destination = mesh.destination;
    bad.vertexCount = kSkinVertices;
    bad.bonesPerVertex = 3;
    {
        LogCapture log;
        device->SkinOnGPU(bad, pose);
        // Each bad request has one fault only: first three bones per vertex, then a valid bone
        // count with a negative vertex count. Each must log its own message.
        bad.bonesPerVertex = 1;
        bad.vertexCount = -1;
        device->SkinOnGPU(bad, pose);
        EXPECT_EQ(2u, log.LogEntriesContaining("dropped").size());
    }
    Skin(mesh, pose, false);
    EXPECT_EQ(1u, GetQueuedSkinningCount());
    // Deleting the pose buffer has to take its waiting request out of the queue, or a later flush
    // would use a pose that is gone.
    device->DeleteGPUSkinPoseBuffer(pose);
    EXPECT_EQ(0u, GetQueuedSkinningCount());
}
}
