// A mesh from untrusted bytes: byte 0 picks the reader (native, swapped, or
// converting along the mesh's own tree); the rest is the mesh's stored data,
// plain or compressed. Whatever is accepted is then used as the engine uses
// a mesh: triangles, bounds, normals, bone bounds, blend shapes applied,
// and written again (compressed).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Runtime/Meshes/BlendShapes.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshRegistration.h"
#include "Runtime/Meshes/VertexKernels.h"
#include "fuzz/FuzzEngine.h"

namespace
{
const bool g_MeshClassRegistered = (RegisterMeshClasses(), true);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || !g_MeshClassRegistered)
        return 0;
    EnsureFuzzObjectModel(Mesh::kClassID);
    Mesh* mesh = static_cast<Mesh*>(Object::Produce(Mesh::kClassID, 0, kMemBaseObject, kCreateDefault));
    orvex::test::ReadObjectBytesAsGiven(*mesh, data + 1, size - 1, orvex::test::kAllReaders[data[0] % 3]);

    dynamic_array<int32_t> triangles;
    mesh->GetTriangles(triangles);
    mesh->RecalculateBounds();
    mesh->GetCachedBoneBounds();
    const uint32_t n = mesh->GetVertexCount();
    const StrideIterator positions = mesh->GetChannelView(kShaderChannelVertex, kChannelFormatFloat, 3);
    const BlendShapeData& shapes = mesh->GetBlendShapes();
    if (positions.pointer != nullptr && !shapes.channels.empty())
    {
        std::vector<Vector3f> packed(n), out(n);
        mesh->GetVertices(packed.data());
        SkinMeshInfo* task = SkinMeshInfo::Create(0, int32_t(shapes.channels.size()));
        for (size_t i = 0; i < shapes.channels.size(); ++i)
            task->blendShapeWeights[i] = 100.0f;
        task->source = packed.data();
        task->destination = out.data();
        task->sourceStride = task->destinationStride = sizeof(Vector3f);
        task->vertexCount = int32_t(n);
        task->blendShapes = &shapes;
        task->boneMatrices = nullptr;
        DeformSkinnedMesh(*task);
        SkinMeshInfo::Destroy(task);
    }
    mesh->RecalculateNormals();
    mesh->m_MeshCompression = 1;
    orvex::test::WriteObjectBytes(*mesh);
    DestroySingleObject(mesh);
    return 0;
}
