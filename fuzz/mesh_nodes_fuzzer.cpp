// A mesh from untrusted bytes drawn as the render loop draws it: a run of
// render nodes of mesh intermediate renderers through RenderMeshNodes, twice
// (upload, then drawing the uploaded buffers), on the recording device with
// the generic dynamic buffer, so the mesh's counts, indices, sub-meshes and
// channel layout reach the batching decisions, the vertex transformer and
// the draws (the device reads back every index a draw names).
// Bytes: [0] the pass's channel mask (the position is always read), [1] the
// node count (bits 0-2, plus one) and dynamic batching (bit 7), [2..9] one
// byte per node: sub-mesh index (bits 0-3) and transform type (bits 4-6);
// then the mesh as mesh_read takes it (reader byte, stored data).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "Runtime/Camera/DrawBatcher.h"
#include "Runtime/Camera/MeshIntermediateRenderer.h"
#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/Meshes/GenericDynamicVBO.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshRegistration.h"
#include "Runtime/Renderers/RenderMeshNodes.h"
#include "fuzz/FuzzEngine.h"
#include "tests/support/RecordingGfxDevice.h"

namespace
{
const bool g_MeshClassRegistered = (RegisterMeshClasses(), true);
constexpr size_t kHeader = 10;
constexpr int kMaxNodes = 8;

// Made once; the harness draws on it and puts back the device it found.
orvex::test::RecordingGfxDevice& Device()
{
    static orvex::test::RecordingGfxDevice* device = [] {
        auto* made = new orvex::test::RecordingGfxDevice();
        made->SetLogging(false);
        return made;
    }();
    return *device;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < kHeader + 1 || !g_MeshClassRegistered)
        return 0;
    EnsureFuzzObjectModel(Mesh::kClassID);
    GfxDevice* previous = GetGfxDevicePtr();
    orvex::test::RecordingGfxDevice& device = Device();
    SetGfxDevice(&device);
    SetDynamicVBOFactory(&CreateGenericDynamicVBO);
    Mesh* mesh = static_cast<Mesh*>(Object::Produce(Mesh::kClassID, 0, kMemBaseObject, kCreateDefault));
    orvex::test::ReadObjectBytesAsGiven(*mesh, data + kHeader + 1, size - kHeader - 1,
                                        orvex::test::kAllReaders[data[kHeader] % 3]);
    mesh->RecalculateBounds();

    ChannelAssignments channels;
    channels.sourceMask = (data[0] | 1u) & ((1u << kShaderChannelCount) - 1);
    const int count = (data[1] & 7) + 1;
    const bool dynamicBatching = (data[1] & 0x80) != 0;
    std::unique_ptr<MeshIntermediateRenderer> renderers[kMaxNodes];
    std::vector<BatchedDraw> run;
    for (int i = 0; i < count; ++i)
    {
        const uint8_t node = data[2 + i];
        renderers[i].reset(new MeshIntermediateRenderer());
        // Initialize keeps a valid sub-mesh index; the node's own one is raw.
        renderers[i]->Initialize(Matrix4x4f::identity, mesh, mesh->m_LocalAABB, PPtr<Orvex::Material>(), 0, 0, true,
                                 0);
        BatchedDraw draw{Matrix4x4f::identity, renderers[i].get(), uint32_t(node & 15), uint32_t((node >> 4) & 7)};
        draw.worldMatrix.SetTranslate(Vector3f(float(i), 0, 0));
        if ((draw.transformType & 4) != 0)
            draw.worldMatrix.Get(0, 0) = -1.0f;
        run.push_back(draw);
    }
    RenderMeshNodes(run.data(), int(run.size()), channels, dynamicBatching);
    // A second frame draws the uploaded buffers.
    RenderMeshNodes(run.data(), int(run.size()), channels, dynamicBatching);
    device.draws.clear();
    for (auto& renderer : renderers)
        renderer.reset();
    DestroySingleObject(mesh);
    SetGfxDevice(previous);
    return 0;
}
