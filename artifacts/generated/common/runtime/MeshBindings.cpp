// OrvexEngine.Mesh: meshes made by the managed constructor and their
// geometry as managed arrays. Only readable meshes hand their data to
// scripts; the others log why and give empty arrays or change nothing. What
// a mesh refuses (too many vertices, arrays of the wrong size, bad indices)
// it logs itself.
#include <cstring>

#include "Runtime/Geometry/AABB.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/WellKnownScriptingClasses.h"
#include "Runtime/Utilities/dynamic_array.h"
#include "artifacts/generated/common/runtime/RuntimeBindings.h"

namespace
{
// The mesh when scripts may touch its data; else null, after the message
// (with the mesh's name) was logged.
Mesh* ReadableMesh(ScriptingObjectPtr self, const char* message)
{
    Mesh& mesh = ScriptingThis<Mesh>(self);
    if (mesh.GetIsReadable())
        return &mesh;
    ORVEX_LOG_ERROR_FORMAT(message, mesh.GetName());
    return nullptr;
}

ScriptingClassPtr VectorClass(int dimension)
{
    const WellKnownScriptingClasses* classes = GetWellKnownScriptingClasses();
    if (classes == nullptr)
        return nullptr;
    return dimension == 2 ? classes->vector2 : classes->vector3;
}

// Whether every vertex's bytes of the channel lie inside the data: the
// records came from a file or from the layout code, and the copy trusts
// neither. In 64 bits, so no product wraps.
bool ChannelInsideData(const VertexData& data, int channel)
{
    const ChannelInfo& info = data.GetChannel(channel);
    const uint64_t count = data.GetVertexCount();
    if (data.GetDataPtr() == nullptr || info.stream >= kMaxVertexStreams)
        return false;
    const StreamInfo& stream = data.GetStream(info.stream);
    const uint64_t bytes = uint64_t(GetChannelFormatSize(info.format)) * info.dimension;
    const uint64_t end = uint64_t(stream.offset) + info.offset + (count - 1) * stream.stride + bytes;
    return bytes != 0 && end <= data.GetDataSize();
}

// A new array of vertex-count elements of the channel, or an empty one when
// the channel is absent or the mesh holds no bytes of it.
template<class Element, class Fill>
ScriptingArrayPtr ChannelArray(const Mesh& mesh, int channel, Fill fill)
{
    constexpr int dimension = sizeof(Element) / sizeof(float);
    const VertexData& data = mesh.GetVertexData();
    const bool present = data.HasChannel(channel) && data.GetVertexCount() != 0 && ChannelInsideData(data, channel);
    ScriptingArrayPtr array =
        ScriptingArrayNew(VectorClass(dimension), sizeof(Element), present ? data.GetVertexCount() : 0);
    if (array != nullptr && present && ScriptingArrayClassGetElementSize(array->klass) == sizeof(Element))
        fill(static_cast<Element*>(ScriptingArrayElementAddress(array, 0, sizeof(Element))));
    return array;
}

void Mesh_Internal_Create(ScriptingObjectPtr self)
{
    RequireNonNull(self);
    if (Mesh* mesh = CreateObjectForManagedConstructor<Mesh>(self, kMemGeometry))
        mesh->OnAfterLoad(4);
}

void Mesh_Clear(ScriptingObjectPtr self, ScriptingBool keepVertexLayout)
{
    ScriptingThis<Mesh>(self).Clear(keepVertexLayout != 0);
}

ScriptingArrayPtr Mesh_get_vertices(ScriptingObjectPtr self)
{
    const Mesh* mesh = ReadableMesh(self, "Not allowed to access vertices on mesh '%s'");
    if (mesh == nullptr)
        return ScriptingArrayNew(VectorClass(3), sizeof(Vector3f), 0);
    return ChannelArray<Vector3f>(*mesh, kShaderChannelVertex, [mesh](Vector3f* out) {
        const VertexData& data = mesh->GetVertexData();
        const ChannelInfo& info = data.GetChannel(kShaderChannelVertex);
        if (info.format != kChannelFormatFloat || info.dimension < 3)
        {
            mesh->GetVertices(out);  // converted from the stored format
            return;
        }
        const StreamInfo& stream = data.GetStream(info.stream);
        const uint8_t* in = data.GetDataPtr() + stream.offset + info.offset;
        const size_t count = data.GetVertexCount();
        if (stream.stride == sizeof(Vector3f))
            std::memcpy(out, in, count * sizeof(Vector3f));
        else
            for (size_t i = 0; i < count; ++i)
                std::memcpy(&out[i], in + i * stream.stride, sizeof(Vector3f));
    });
}

void Mesh_set_vertices(ScriptingObjectPtr self, ScriptingArrayPtr values)
{
    if (Mesh* mesh = ReadableMesh(self, "Not allowed to access vertices on mesh '%s'"))
    {
        const ScriptingArrayElements<Vector3f> vertices(values);
        mesh->SetVertices(vertices.data, static_cast<uint32_t>(vertices.count));
    }
}

void Mesh_set_normals(ScriptingObjectPtr self, ScriptingArrayPtr values)
{
    if (Mesh* mesh = ReadableMesh(self, "Not allowed to access normals on mesh '%s'"))
    {
        const ScriptingArrayElements<Vector3f> normals(values);
        mesh->SetNormals(normals.data, static_cast<uint32_t>(normals.count));
    }
}

ScriptingArrayPtr Mesh_get_uv(ScriptingObjectPtr self)
{
    const Mesh* mesh = ReadableMesh(self, "Not allowed to access uv on mesh '%s'");
    if (mesh == nullptr)
        return ScriptingArrayNew(VectorClass(2), sizeof(Vector2f), 0);
    return ChannelArray<Vector2f>(*mesh, kShaderChannelTexCoord0,
                                  [mesh](Vector2f* out) { mesh->GetUv(0, &out->x, 2); });
}

void Mesh_set_uv(ScriptingObjectPtr self, ScriptingArrayPtr values)
{
    if (Mesh* mesh = ReadableMesh(self, "Not allowed to access uv on mesh '%s'"))
    {
        const ScriptingArrayElements<Vector2f> uv(values);
        mesh->SetUv(0, uv.data != nullptr ? &uv.data->x : nullptr, 2, static_cast<uint32_t>(uv.count));
    }
}

void Mesh_INTERNAL_get_bounds(ScriptingObjectPtr self, AABB* bounds)
{
    const Mesh& mesh = ScriptingThis<Mesh>(self);
    *bounds = mesh.m_LocalAABB;
}

void Mesh_RecalculateNormals(ScriptingObjectPtr self)
{
    if (Mesh* mesh = ReadableMesh(self, "Not allowed to call RecalculateNormals() on mesh '%s'"))
        mesh->RecalculateNormals();
}

ScriptingArrayPtr Mesh_get_triangles(ScriptingObjectPtr self)
{
    const Mesh* mesh = ReadableMesh(self, "Not allowed to access triangles on mesh '%s'");
    dynamic_array<int32_t> triangles(kMemTempAlloc);
    if (mesh != nullptr)
        mesh->GetTriangles(triangles);
    return ScriptingArrayFromData(&mrt::kInt32Class, triangles.data(), triangles.size(), sizeof(int32_t));
}

// The mesh's edit count: a script keeping copies of the geometry takes them
// anew only when it moved.
int32_t Mesh_Internal_GetChangeCount(ScriptingObjectPtr self)
{
    return static_cast<int32_t>(ScriptingThis<Mesh>(self).GetChangeCount());
}

// One triangle list for the whole mesh. The list is set on submesh 0 before
// the others go, so that a list the mesh refuses loses none of them.
void Mesh_set_triangles(ScriptingObjectPtr self, ScriptingArrayPtr values)
{
    Mesh* mesh = ReadableMesh(self, "Not allowed to access triangles on mesh '%s'");
    if (mesh == nullptr)
        return;
    const ScriptingArrayElements<int32_t> indices(values);
    if (mesh->GetSubMeshCount() == 0)
        mesh->SetSubMeshCount(1, true);
    if (mesh->SetTriangles(indices.data, static_cast<uint32_t>(indices.count), 0, kPrimitiveTriangles))
        mesh->SetSubMeshCount(1, true);
}
}

void CollectMeshBindings(std::vector<InternalCallEntry>& entries)
{
    entries.insert(entries.end(), {
        InternalCall("OrvexEngine.Mesh::Internal_Create", &Mesh_Internal_Create),
        InternalCall("OrvexEngine.Mesh::Clear", &Mesh_Clear),
        InternalCall("OrvexEngine.Mesh::get_vertices", &Mesh_get_vertices),
        InternalCall("OrvexEngine.Mesh::set_vertices", &Mesh_set_vertices),
        InternalCall("OrvexEngine.Mesh::set_normals", &Mesh_set_normals),
        InternalCall("OrvexEngine.Mesh::get_uv", &Mesh_get_uv),
        InternalCall("OrvexEngine.Mesh::set_uv", &Mesh_set_uv),
        InternalCall("OrvexEngine.Mesh::INTERNAL_get_bounds", &Mesh_INTERNAL_get_bounds),
        InternalCall("OrvexEngine.Mesh::RecalculateNormals", &Mesh_RecalculateNormals),
        InternalCall("OrvexEngine.Mesh::get_triangles", &Mesh_get_triangles),
        InternalCall("OrvexEngine.Mesh::set_triangles", &Mesh_set_triangles),
        InternalCall("OrvexEngine.Mesh::Internal_GetChangeCount", &Mesh_Internal_GetChangeCount),
    });
}
