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
const bool g_Registered = (RegisterMeshClasses(), RegisterSettingsClasses(), true);
const int kVertices = 40;
const int kBones = 4;

class SkinnedMeshGL : public GLESDeviceTest
{
protected:
    void TearDown() override
    {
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
    // A strip of vertices with unit normals; every vertex leans on all four
    // bones with its own weights; bind poses that are not identity.
    Mesh& MakeMesh()
    {
        Mesh& mesh = *static_cast<Mesh*>(Object::Produce(Mesh::kClassID, 0, kMemBaseObject, kCreateDefault));
        std::vector<Vector3f> positions, normals;
        std::vector<int32_t> triangles;
        for (int v = 0; v < kVertices; ++v)
        {
            const float a = 0.3f * float(v);
            positions.push_back(Vector3f(std::cos(a), 0.1f * float(v), std::sin(a)));
            normals.push_back(Vector3f(std::cos(a), 0.0f, std::sin(a)));
            if (v >= 2)
                for (int32_t i : {v - 2, v - 1, v})
                    triangles.push_back(i);
        }
        BuildMesh(mesh, positions, triangles, normals);
        SharedMeshData& shared = mesh.GetWritableSharedMeshData();
        for (int b = 0; b < kBones; ++b)
        {
            Matrix4x4f bind;
            bind.SetTR(Vector3f(0.0f, -0.5f * float(b), 0.0f), AxisAngleToQuaternion(Vector3f(0, 1, 0), 0.1f * b));
            shared.bindPoses.push_back(bind);
        }
        mesh.m_BoneNameHashes.resize_initialized(kBones, 0u);
        shared.skin.resize_initialized(kVertices, BoneInfluence{});
        for (int v = 0; v < kVertices; ++v)
        {
            BoneInfluence& in = shared.skin[size_t(v)];
            const float w[4] = {0.4f + 0.01f * float(v % 10), 0.3f, 0.2f, 0.0f};
            in.weight[0] = w[0];
            in.weight[1] = w[1];
            in.weight[2] = w[2];
            in.weight[3] = 1.0f - w[0] - w[1] - w[2];
            for (int i = 0; i < 4; ++i)
                in.boneIndex[i] = (v + i) % kBones;
        }
        mesh.ClearSkinCache();
        mesh.UploadVertexStreams();
        return mesh;
    }
    SkinnedMeshRenderer& MakeRenderer(Mesh& mesh)
    {
        GameObject& go = MakeGameObject("skinned");
        go.GetTransformComponent()->SetPosition(Vector3f(0.5f, 0, 0));
        auto& r = *static_cast<SkinnedMeshRenderer*>(AddComponent(go, SkinnedMeshRenderer::kClassID));
        for (int b = 0; b < kBones; ++b)
        {
            GameObject& bone = MakeGameObject("bone", go.GetTransformComponent());
            bone.GetTransformComponent()->SetPosition(Vector3f(0.2f * b, 0.3f * b, -0.1f * b));
            bone.GetTransformComponent()->SetRotation(
                AxisAngleToQuaternion(Vector3f(0.6f, 0.8f, 0.0f), 0.4f * float(b + 1)));
            r.GetBones().push_back(PPtr<Transform>(bone.GetTransformComponent()));
        }
        r.SetSharedMesh(PPtr<Mesh>(&mesh));
        r.OnAfterLoad(0);
        return r;
    }
    // The output buffer's floats, after the GPU has finished.
    static std::vector<float> ReadBack(VertexBuffer* buffer, size_t floats)
    {
        glFinish();
        DataBufferGLES* data = static_cast<VertexBufferGLES*>(buffer)->GetDataBuffer();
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
        // The CPU's skin, into the renderer's array on this thread.
        SkinMeshInfo* cpu = r.PrepareSkin(SkinnedMeshRenderer::kPrepareIntoCPUArray |
                                          SkinnedMeshRenderer::kPrepareNoDeviceBuffer);
        ASSERT_NE(nullptr, cpu);
        ASSERT_FALSE(cpu->onGPU);
        DeformSkinnedMesh(*cpu);
        SkinMeshInfo::Destroy(cpu);
        std::vector<float> expected(floats);
        ASSERT_EQ(floats * 4, r.GetSkinnedVertices().size());
        std::memcpy(expected.data(), r.GetSkinnedVertices().data(), floats * 4);

        SkinMeshInfo* gpu = r.PrepareSkinForDevice(SkinnedMeshRenderer::kPrepareAllowGPU);
        ASSERT_NE(nullptr, gpu);
        ASSERT_TRUE(gpu->onGPU) << bones;
        GeometryJobInstruction job;
        int count = 0;
        r.DispatchSkin(gpu, true, *device, &job, count);
        EXPECT_EQ(0, count);
        const std::vector<float> got = ReadBack(r.GetOutputVertexBuffer(), floats);

        float worst = 0.0f;
        for (int v = 0; v < kVertices; ++v)
        {
            const float* e = &expected[size_t(v) * 6];
            const float* g = &got[size_t(v) * 6];
            for (int i = 0; i < 3; ++i)
                worst = std::max(worst, std::fabs(e[i] - g[i]));
            // The device normalises blended normals; the CPU keeps their length.
            const float length = std::sqrt(e[3] * e[3] + e[4] * e[4] + e[5] * e[5]);
            for (int i = 0; i < 3; ++i)
                worst = std::max(worst, std::fabs(e[3 + i] / length - g[3 + i]));
        }
        EXPECT_LT(worst, 1e-5f) << bones << " bones";
    }
}
}
