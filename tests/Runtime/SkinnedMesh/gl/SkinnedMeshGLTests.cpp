// The skinning pass on the OpenGL ES 3 device on Mesa: the same renderer
// skinned on the CPU and by the device's transform feedback gives the same
// vertices.
#include "tests/Runtime/GfxDevice/opengles/GLESDeviceFixture.h"

#include <cmath>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/GfxDevice/GeometryJobs.h"
#include "Runtime/GfxDevice/opengles/DataBufferGLES.h"
#include "Runtime/Meshes/MeshRegistration.h"
#include "Runtime/Meshes/VertexKernels.h"
#include "Runtime/Settings/PlayerSettings.h"
#include "Runtime/Settings/SettingsRegistration.h"
#include "Runtime/SkinnedMesh/SkinnedMeshRenderer.h"
#include "Runtime/Transform/Transform.h"
#include "tests/support/MeshWriter.h"
#include "tests/support/SceneFixtures.h"

using namespace orvex::test;

namespace
{
// The comma expression runs both registrations while statics are initialised, before a test can
// produce an object, and ends in true so that the tests can assert that it ran.
const bool g_Registered = (RegisterMeshClasses(), RegisterSettingsClasses(), true);
// The mesh builder and the comparison helpers share this count: 40 vertices of 6 floats make 240
// floats, or 960 bytes.
const int kVertices = 40;
const int kBones = 4;

// Builds one small skinned model and gets its vertices by two routes: SkinOnTheCPU copies them out
// of the renderer's own array, and ReadBack maps the output vertex buffer. WorstDifference reduces
// both to one number. Start has to succeed before a mesh or renderer is made, since it installs
// the device and the player settings.
class SkinnedMeshGL : public GLESDeviceTest
{
protected:
    void TearDown() override
    {
        // The context lets go of the settings before DestroyAllObjects deletes them, and the
        // device goes last, after the objects that use it. This also runs after a skipped test,
        // where Start returned before producing any settings.
        SetManagerInContext(kPlayerSettings, nullptr);
        DestroyAllObjects();
        GLESDeviceTest::TearDown();
    }
    bool Start()
    {
        if (StartDevice(kGLES30) == nullptr)
            return false;
        SetGfxDevice(device);
        auto* settings = static_cast<PlayerSettings*>(
            Object::Produce(PlayerSettings::kClassID, 0, kMemBaseObject, kCreateDefault));
        SetManagerInContext(kPlayerSettings, settings);
        settings->gpuSkinning = true;
        return true;
    }
    // A strip of vertices with unit normals; every vertex leans on four of
    // the bones with its own weights; bind poses that are not identity.
    Mesh& MakeMesh(int bones = kBones)
    {
        Mesh& mesh = *static_cast<Mesh*>(Object::Produce(Mesh::kClassID, 0, kMemBaseObject, kCreateDefault));
        std::vector<Vector3f> positions, normals;
        std::vector<int32_t> triangles;
        for (int v = 0; v < kVertices; ++v)
        {
            // The vertices climb a helix of radius 1, so the cosine and sine are also a normal of
            // unit length. Vertex 39 lies at 11.7 radians and height 3.9.
            const float a = 0.3f * float(v);
            positions.push_back(Vector3f(std::cos(a), 0.1f * float(v), std::sin(a)));
            normals.push_back(Vector3f(std::cos(a), 0.0f, std::sin(a)));
            if (v >= 2)
                for (int32_t i : {v - 2, v - 1, v})
                    triangles.push_back(i);
        }
        BuildMesh(mesh, positions, triangles, normals);
        SharedMeshData& shared = mesh.GetWritableSharedMeshData();
        for (int b = 0; b < bones; ++b)
        {
            Matrix4x4f bind;
            // Each bone gets its own offset and turn, so mixed-up bones change the result: bone 3
            // has y = -1.5 and 0.3 radians, while bone 0 comes out as identity.
            bind.SetTR(Vector3f(0.0f, -0.5f * float(b), 0.0f), AxisAngleToQuaternion(Vector3f(0, 1, 0), 0.1f * b));
            shared.bindPoses.push_back(bind);
        }
        mesh.m_BoneNameHashes.resize_initialized(size_t(bones), 0u);
        shared.skin.resize_initialized(kVertices, BoneInfluence{});
        for (int v = 0; v < kVertices; ++v)
        {
            BoneInfluence& in = shared.skin[size_t(v)];
            // The last weight is what the first three leave, so the sum is 1. Vertex 0 has 0.4,
            // 0.3, 0.2, 0.1 and vertex 9 has 0.49, 0.3, 0.2, 0.01; the order stays heaviest first.
            const float w[4] = {0.4f + 0.01f * float(v % 10), 0.3f, 0.2f, 0.0f};
            in.weight[0] = w[0];
            in.weight[1] = w[1];
            in.weight[2] = w[2];
            in.weight[3] = 1.0f - w[0] - w[1] - w[2];
            for (int i = 0; i < 4; ++i)
                in.boneIndex[i] = (v * 7 + i) % bones;
        }
        // The skin and bind poses were written straight into the shared data, so anything cached
        // from an earlier state is dropped before the upload.
        mesh.ClearSkinCache();
        mesh.UploadVertexStreams();
        return mesh;
    }
    SkinnedMeshRenderer& MakeRenderer(Mesh& mesh, int bones = kBones)
    {
        GameObject& go = MakeGameObject("skinned");
        go.GetTransformComponent()->SetPosition(Vector3f(0.5f, 0, 0));
        auto& r = *static_cast<SkinnedMeshRenderer*>(AddComponent(go, SkinnedMeshRenderer::kClassID));
        for (int b = 0; b < bones; ++b)
        {
            GameObject& bone = MakeGameObject("bone", go.GetTransformComponent());
            bone.GetTransformComponent()->SetPosition(Vector3f(0.2f * float(b % 5), 0.3f * float(b % 7), -0.1f * float(b % 3)));
            // The axis has unit length (0.36 + 0.64), and the added 1 leaves no bone unturned. The
            // different remainders keep the poses varied: bone 8 sits at (0.6, 0.3, -0.2), turned
            // by 3.6 radians.
            bone.GetTransformComponent()->SetRotation(
                AxisAngleToQuaternion(Vector3f(0.6f, 0.8f, 0.0f), 0.4f * float(b % 11 + 1)));
            r.GetBones().push_back(PPtr<Transform>(bone.GetTransformComponent()));
        }
        r.SetSharedMesh(PPtr<Mesh>(&mesh));
        // Called last, once the bones and the mesh are in place; the tests then assert that a pose
        // buffer exists.
        r.OnAfterLoad(0);
        return r;
    }
    // The renderer's skin on the CPU, into its array on this thread: the
    // positions and normals of every vertex.
    static std::vector<float> SkinOnTheCPU(SkinnedMeshRenderer& r)
    {
        SkinMeshInfo* cpu = r.PrepareSkin(SkinnedMeshRenderer::kPrepareIntoCPUArray |
                                          SkinnedMeshRenderer::kPrepareNoDeviceBuffer);
        EXPECT_NE(nullptr, cpu);
        if (cpu == nullptr)
            return {};
        EXPECT_FALSE(cpu->onGPU);
        DeformSkinnedMesh(*cpu);
        // The info can go before the vertices are read, because they lie in the renderer's array.
        SkinMeshInfo::Destroy(cpu);
        std::vector<float> skinned(size_t(kVertices) * 6);
        EXPECT_EQ(skinned.size() * 4, r.GetSkinnedVertices().size());
        // The smaller size bounds the copy, so a wrong size fails the expectation above without
        // running past either array.
        std::memcpy(skinned.data(), r.GetSkinnedVertices().data(), std::min(skinned.size() * 4, r.GetSkinnedVertices().size()));
        return skinned;
    }
    // The largest difference of positions and of normal directions (the
    // device normalises blended normals; the CPU keeps their length).
    static float WorstDifference(const std::vector<float>& expected, const std::vector<float>& got)
    {
        float worst = 0.0f;
        for (int v = 0; v < kVertices; ++v)
        {
            const float* e = &expected[size_t(v) * 6];
            const float* g = &got[size_t(v) * 6];
            for (int i = 0; i < 3; ++i)
                worst = std::max(worst, std::fabs(e[i] - g[i]));
            // Dividing by the lengths leaves only direction: (0, 0.8, 0) and (0, 1, 0) count as
            // equal.
            const float el = std::sqrt(e[3] * e[3] + e[4] * e[4] + e[5] * e[5]);
            const float gl = std::sqrt(g[3] * g[3] + g[4] * g[4] + g[5] * g[5]);
            for (int i = 0; i < 3; ++i)
                worst = std::max(worst, std::fabs(e[3 + i] / el - g[3 + i] / gl));
        }
        return worst;
    }
    // The output buffer's floats, after the GPU has finished.
    static std::vector<float> ReadBack(VertexBuffer* buffer, size_t floats)
    {
        glFinish();
        DataBufferGLES* data = static_cast<VertexBufferGLES*>(buffer)->GetDataBuffer();
        // If the map fails these values stay, far from any real position, and the comparison fails
        // instead of passing on empty data.
        std::vector<float> out(floats, -999.0f);
        if (const float* mapped = static_cast<const float*>(data->Map(0, floats * 4, GL_MAP_READ_BIT)))
        {
            std::copy(mapped, mapped + floats, out.begin());
            data->Unmap();
        }
        return out;
    }
};

TEST_F(SkinnedMeshGL, CPUAndGPUSkinsAgreeForOneTwoAndFourBones)
{
    ASSERT_TRUE(g_Registered);
    if (!Start())
        GTEST_SKIP() << "the context is OpenGL ES 2: no transform feedback";
    ASSERT_TRUE(GetGraphicsCaps().hasTransformFeedback);
    Mesh& mesh = MakeMesh();
    SkinnedMeshRenderer& r = MakeRenderer(mesh);
    ASSERT_NE(nullptr, r.GetPoseBuffer());
    const size_t floats = size_t(kVertices) * 6;
    for (int bones : {1, 2, 4})
    {
        r.SetQuality(bones);
        // Taken after SetQuality, so that both skins use the same number of bones per vertex.
        const std::vector<float> expected = SkinOnTheCPU(r);
        ASSERT_EQ(floats, expected.size());

        SkinMeshInfo* gpu = r.PrepareSkinForDevice(SkinnedMeshRenderer::kPrepareAllowGPU);
        ASSERT_NE(nullptr, gpu);
        // Without this check a fallback to the CPU would compare the CPU with itself and pass.
        ASSERT_TRUE(gpu->onGPU) << bones;
        GeometryJobInstruction job;
        int count = 0;
        r.DispatchSkin(gpu, true, *device, &job, count);
        // No geometry job was handed back to be run on the CPU.
        EXPECT_EQ(0, count);
        const std::vector<float> got = ReadBack(r.GetOutputVertexBuffer(), floats);
        EXPECT_LT(WorstDifference(expected, got), 1e-5f) << bones << " bones";
    }
}

// Poses the device cannot skin: 30 bones where uniform arrays hold one
// matrix, uniform buffers are off and textures hold 16 rows (no upload
// method at all), and a uniform array larger than the real program can
// declare (the skinning program does not build). The device refuses them;
// the pass skins those models on the CPU, from the first frame on.
TEST_F(SkinnedMeshGL, AModelWhosePoseTheDeviceRefusesIsSkinnedOnTheCPU)
{
    ASSERT_TRUE(g_Registered);
    if (!Start())
        GTEST_SKIP() << "the context is OpenGL ES 2: no transform feedback";
    GLint uniformVectors = 0;
    glGetIntegerv(GL_MAX_VERTEX_UNIFORM_VECTORS, &uniformVectors);
    struct Case
    {
        const char* what;
        int bones;
        int maxVertexUniforms, maxTextureSize;
    } cases[] = {
        {"no upload method", 30, 64, 16},
        {"no program", uniformVectors / 3 + 16, 1 << 24, 16},
    };
    for (const Case& c : cases)
    {
        GraphicsCaps& caps = GetGraphicsCaps();
        // The limits are set before the mesh and renderer exist, and all three are set in each
        // case, so none carries over from the one before.
        caps.gles.maxVertexUniforms = c.maxVertexUniforms;
        caps.gles.useUniformBuffers = false;
        caps.maxTextureSize = c.maxTextureSize;
        Mesh& mesh = MakeMesh(c.bones);
        SkinnedMeshRenderer& r = MakeRenderer(mesh, c.bones);
        r.SetQuality(4);
        ASSERT_NE(nullptr, r.GetPoseBuffer());
        // The bones do not move afterwards, so one result serves both frames.
        const std::vector<float> expected = SkinOnTheCPU(r);
        r.RendererBecameVisible();
        ASSERT_TRUE(r.IsInVisibleList());
        for (int frame = 0; frame < 2; ++frame)
        {
            LogCapture quiet;
            UpdateAllSkinnedMeshes();
            // The pass may leave work pending, which has to end before the buffer is read.
            r.FinishPendingSkin();
            // Matching vertices alone would not tell which path wrote them.
            EXPECT_NE(3, r.GetOutputVertexBuffer()->GetUsage()) << c.what << ": written by the CPU";
            const std::vector<float> got = ReadBack(r.GetOutputVertexBuffer(), expected.size());
            EXPECT_LT(WorstDifference(expected, got), 1e-5f) << c.what << ", frame " << frame;
        }
        // The renderer goes before the mesh it refers to, and the next case's update does not meet
        // this model again.
        DestroyObjectChecked(r.GetGameObjectPtr());
        DestroySingleObject(&mesh);
    }
}
}
