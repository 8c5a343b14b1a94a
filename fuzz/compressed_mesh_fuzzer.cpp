// A compressed mesh record from untrusted bytes (byte 0 picks the reader),
// decompressed into a mesh, which is then walked and compressed again.
#include <cstddef>
#include <cstdint>

#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshRegistration.h"
#include "Runtime/SkinnedMesh/CompressedMesh.h"
#include "fuzz/FuzzEngine.h"

namespace
{
// Runs during static initialisation, so the mesh class is registered before the first input starts
// the object model.
const bool g_MeshClassRegistered = (RegisterMeshClasses(), true);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || !g_MeshClassRegistered)
        return 0;
    EnsureFuzzObjectModel(Mesh::kClassID);
    dynamic_array<uint8_t> bytes;
    // An input of one byte passes the size check and gives the reader an empty record.
    bytes.assign(data + 1, data + size);
    CompressedMesh compressed;
    const TypeTree tree = orvex::test::ValueTypeTree(compressed);
    orvex::test::ReadValueBytes(compressed, bytes, tree, orvex::test::kAllReaders[data[0] % 3]);
    Mesh* mesh = static_cast<Mesh*>(Object::Produce(Mesh::kClassID, 0, kMemBaseObject, kCreateDefault));
    if (compressed.Decompress(*mesh))
    {
        dynamic_array<int32_t> triangles;
        mesh->GetTriangles(triangles);
        mesh->RecalculateBounds();
        CompressedMesh again;
        // The reader's byte also picks the compression setting, 1 to 3: a first byte of 5 means
        // reader 2 and setting 3.
        again.Compress(*mesh, GetMeshCompressionBits(1 + data[0] % 3));
    }
    // Reached whether or not decompression succeeded, so no mesh stays behind for the next input.
    DestroySingleObject(mesh);
    return 0;
}
