// A skinned mesh renderer and its mesh from untrusted bytes: byte 0 picks
// the reader (native, swapped, or converting along each object's own tree),
// bytes 1-4 the mesh's length (little-endian), then the mesh's stored data
// and the renderer's. The renderer is then used as a frame uses it: pointed
// at the mesh, bounds, blend-shape weights, and one skin on the CPU into a
// device buffer of host memory.
#include <cstddef>
#include <cstdint>

#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshRegistration.h"
#include "Runtime/SkinnedMesh/SkinnedMeshRenderer.h"
#include "Runtime/Transform/Transform.h"
#include "fuzz/FuzzEngine.h"
#include "tests/support/RecordingGfxDevice.h"

namespace
{
const bool g_MeshClassRegistered = (RegisterMeshClasses(), true);

// A device whose buffers are host memory, so the skin really runs (mapped
// output, job on the workers); made once, unless one is current already.
void EnsureSkinningDevice()
{
    static const bool made = [] {
        if (!IsGfxDevice())
        {
            auto* device = new orvex::test::RecordingGfxDevice();
            device->SetLogging(false);
            SetGfxDevice(device);
        }
        return true;
    }();
    (void)made;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 5 || !g_MeshClassRegistered)
        return 0;
    EnsureFuzzObjectModel(SkinnedMeshRenderer::kClassID);
    EnsureSkinningDevice();
    const orvex::test::Reader reader = orvex::test::kAllReaders[data[0] % 3];
    const uint64_t meshBytes = uint64_t(data[1]) | uint64_t(data[2]) << 8 | uint64_t(data[3]) << 16 |
                               uint64_t(data[4]) << 24;
    if (meshBytes > size - 5)
        return 0;
    Mesh* mesh = static_cast<Mesh*>(Object::Produce(Mesh::kClassID, 0, kMemBaseObject, kCreateDefault));
    orvex::test::ReadObjectBytesAsGiven(*mesh, data + 5, size_t(meshBytes), reader);
    auto* renderer = static_cast<SkinnedMeshRenderer*>(
        Object::Produce(SkinnedMeshRenderer::kClassID, 0, kMemBaseObject, kCreateDefault));
    orvex::test::ReadObjectBytesAsGiven(*renderer, data + 5 + meshBytes, size - 5 - size_t(meshBytes), reader);
    Transform* bone = static_cast<Transform*>(Object::Produce(Transform::kClassID, 0, kMemBaseObject, kCreateDefault));

    // The stored references name nothing here: every bone becomes one loaded
    // transform (the count stays the file's), the mesh the one just read.
    for (PPtr<Transform>& b : renderer->GetBones())
        b = PPtr<Transform>(bone);
    renderer->SetRootBone(PPtr<Transform>());
    renderer->SetSharedMesh(PPtr<Mesh>(mesh));
    renderer->UpdateTransformAndBounds();
    renderer->SetUpdateWhenOffscreen(!renderer->GetUpdateWhenOffscreen());
    renderer->UpdateTransformAndBounds();
    for (uint32_t i = 0; i < renderer->GetCachedBlendShapeCount() && i < 8; ++i)
        renderer->SetBlendShapeWeight(i, 50.0f);
    renderer->SkinNow();
    renderer->FinishPendingSkin();

    DestroySingleObject(renderer);
    DestroySingleObject(bone);
    DestroySingleObject(mesh);
    return 0;
}
