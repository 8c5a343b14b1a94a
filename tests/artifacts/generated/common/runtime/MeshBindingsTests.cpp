// The calls of Mesh and MeshFilter: meshes made by the managed constructor,
// their geometry as managed arrays (readable meshes only), what the mesh
// refuses, and the filter handing its mesh to the mesh renderer.
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshRegistration.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/WellKnownScriptingClasses.h"
#include "Runtime/Renderers/MeshFilter.h"
#include "Runtime/Renderers/MeshRenderer.h"
#include "tests/artifacts/generated/common/runtime/BindingsFixture.h"
#include "tests/support/LogCapture.h"

namespace binding_tests
{
namespace
{
// Calls the mesh bindings on live managed wrappers and checks the outcome both through the
// bindings and in the native Mesh behind the wrapper. MeshCallsTest binds the calls when a fixture
// is constructed; ArrayOf and ValuesOf carry vectors into managed arrays and back, NewMesh makes a
// wrapper and MeshOf finds its native mesh. Refusals show as log lines, with the data compared
// afterwards, while a destroyed mesh raises an exception. The comma expression here registers the
// mesh classes during static initialisation and then yields true.
const bool g_MeshClassesRegistered = (RegisterMeshClasses(), true);

// The first argument is the wrapper the call works on, as for an instance method. The setters also
// take a null array.
typedef ScriptingArrayPtr (*ArrayGetter)(ScriptingObjectPtr);
typedef void (*ArraySetter)(ScriptingObjectPtr, ScriptingArrayPtr);

// Nothing ties Element to elementClass at compile time, so callers must pair them rightly: int32_t
// with the Int32 class, Vector2f with vector2, Vector3f with vector3. The elements go over as raw
// data of sizeof(Element) each.
template<class Element>
ScriptingArrayPtr ArrayOf(ScriptingClassPtr elementClass, const std::vector<Element>& values)
{
    return ScriptingArrayFromData(elementClass, values.data(), values.size(), sizeof(Element));
}

// Element must have the size and layout of the array's elements, as the bytes are copied in one
// block. An empty array is left out of the copy because it has no element 0 whose address could be
// taken.
template<class Element>
std::vector<Element> ValuesOf(ScriptingArrayPtr array)
{
    std::vector<Element> values(ScriptingArrayLength(array));
    if (!values.empty())
        std::memcpy(values.data(), ScriptingArrayElementAddress(array, 0, sizeof(Element)), values.size() * sizeof(Element));
    return values;
}

class MeshCallsTest : public BindingsTest
{
protected:
    // The function pointers below are set when the fixture is constructed, before this runs. The
    // two classes stay null until here, so Vectors is of use only after SetUp.
    void SetUp() override
    {
        ASSERT_TRUE(g_MeshClassesRegistered);
        BindingsTest::SetUp();
        vector2 = GetWellKnownScriptingClasses()->vector2;
        vector3 = GetWellKnownScriptingClasses()->vector3;
    }

    // A mesh as a script's "new Mesh()" makes it.
    ScriptingObjectPtr NewMesh()
    {
        ScriptingObjectPtr wrapper = ScriptingObjectNew(EngineClass("Mesh"));
        // The wrapper has to exist first: create takes it and puts a native Mesh behind it.
        create(wrapper);
        return wrapper;
    }
    // Dereferences the wrapper's cached pointer, so the wrapper must still have its native mesh;
    // do not use it once that mesh is destroyed.
    static Mesh& MeshOf(ScriptingObjectPtr wrapper) { return *static_cast<Mesh*>(ScriptingObjectGetCachedPtr(wrapper)); }
    ScriptingArrayPtr Vectors(const std::vector<Vector3f>& values) { return ArrayOf(vector3, values); }

    // The const applies to the pointer itself, which is fetched anew for each test's fixture and
    // not changed afterwards.
    void (*const create)(ScriptingObjectPtr) =
        Bound<void (*)(ScriptingObjectPtr)>("OrvexEngine.Mesh::Internal_Create(OrvexEngine.Mesh)");
    const ArrayGetter getVertices = Bound<ArrayGetter>("OrvexEngine.Mesh::get_vertices()");
    const ArraySetter setVertices = Bound<ArraySetter>("OrvexEngine.Mesh::set_vertices(OrvexEngine.Vector3[])");
    const ArraySetter setNormals = Bound<ArraySetter>("OrvexEngine.Mesh::set_normals(OrvexEngine.Vector3[])");
    const ArrayGetter getUv = Bound<ArrayGetter>("OrvexEngine.Mesh::get_uv()");
    const ArraySetter setUv = Bound<ArraySetter>("OrvexEngine.Mesh::set_uv(OrvexEngine.Vector2[])");
    const ArrayGetter getTriangles = Bound<ArrayGetter>("OrvexEngine.Mesh::get_triangles()");
    const ArraySetter setTriangles = Bound<ArraySetter>("OrvexEngine.Mesh::set_triangles(System.Int32[])");
    void (*const recalculateNormals)(ScriptingObjectPtr) =
        Bound<void (*)(ScriptingObjectPtr)>("OrvexEngine.Mesh::RecalculateNormals()");
    void (*const getBounds)(ScriptingObjectPtr, AABB*) =
        Bound<void (*)(ScriptingObjectPtr, AABB*)>("OrvexEngine.Mesh::INTERNAL_get_bounds(OrvexEngine.Bounds&)");
    void (*const clear)(ScriptingObjectPtr, ScriptingBool) =
        Bound<void (*)(ScriptingObjectPtr, ScriptingBool)>("OrvexEngine.Mesh::Clear(System.Boolean)");
    int32_t (*const changeCount)(ScriptingObjectPtr) =
        Bound<int32_t (*)(ScriptingObjectPtr)>("OrvexEngine.Mesh::Internal_GetChangeCount()");
    ScriptingClassPtr vector2 = nullptr;
    ScriptingClassPtr vector3 = nullptr;
};

// A unit square in the plane z = 0, its corners counter-clockwise as seen from +z. The normals and
// the bounds expected below follow from this order and size.
const std::vector<Vector3f> kQuad = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};

// The constructor's mesh is connected, readable and empty; its geometry
// goes in and comes back through managed arrays, the positions read with
// their stream's stride once the normals share the stream. Every edit moves
// the change count and no read does.
TEST_F(MeshCallsTest, GeometryRoundTripsThroughManagedArrays)
{
    ScriptingObjectPtr self = NewMesh();
    // Fatal on failure, because MeshOf on the next line dereferences this pointer.
    ASSERT_NE(nullptr, ScriptingObjectGetCachedPtr(self));
    Mesh& mesh = MeshOf(self);
    // The link is checked from both ends: the wrapper carries the mesh's instance ID and the mesh
    // knows its wrapper.
    EXPECT_EQ(mesh.GetInstanceID(), ScriptingObjectGetInstanceID(self));
    EXPECT_EQ(self, mesh.GetCachedScriptingObject());
    EXPECT_TRUE(mesh.GetIsReadable());
    EXPECT_NE(0u, mesh.GetMeshID()) << "after-load ran";

    ScriptingArrayPtr none = getVertices(self);
    ASSERT_NE(nullptr, none) << "no positions give an empty array, not null";
    EXPECT_EQ(0u, ScriptingArrayLength(none));
    // Even an empty array must be of the right element type.
    EXPECT_EQ(vector3, ScriptingArrayGetElementClass(none));
    EXPECT_EQ(0u, ScriptingArrayLength(getUv(self)));
    {
        // The inner block ends this capture before the edits begin.
        orvex::test::LogCapture log;
        EXPECT_EQ(0u, ScriptingArrayLength(getTriangles(self)));
        EXPECT_EQ(0u, log.LogEntries().size()) << "a new mesh's triangles are no fault";
    }

    int32_t count = changeCount(self);
    // Stores the present count and tells whether it differs from the one stored before, so each
    // call covers just what happened since the last. With 5 stored and 6 now, exchange returns 5
    // and the answer is true; asked again at once, it is false.
    auto moved = [&] {
        const int32_t now = changeCount(self);
        return std::exchange(count, now) != now;
    };
    // The positions come first: triangle indices are checked against the vertex count, and a uv
    // array of another length than the vertices is refused.
    setVertices(self, Vectors(kQuad));
    EXPECT_TRUE(moved()) << "vertices";
    setTriangles(self, ArrayOf(&mrt::kInt32Class, std::vector<int32_t>{0, 1, 2, 0, 2, 3}));
    EXPECT_TRUE(moved()) << "triangles";
    setUv(self, ArrayOf(vector2, std::vector<Vector2f>{{0, 0}, {1, 0}, {1, 1}, {0, 1}}));
    EXPECT_TRUE(moved()) << "uv";
    // Needs the triangles set above, as the normals come from the faces. It also adds the normal
    // channel that widens the stride checked below.
    recalculateNormals(self);
    EXPECT_TRUE(moved()) << "normals";
    // The comma runs both reads and drops their results; only their effect on the count matters.
    getVertices(self), getTriangles(self);
    EXPECT_FALSE(moved()) << "reads";
    // Makes sure the next check means something: with a stride above one Vector3f, positions
    // copied as one tight block would come back mixed with normals.
    EXPECT_LT(sizeof(Vector3f), mesh.GetVertexData().GetChannelStride(kShaderChannelVertex)) << "interleaved";
    EXPECT_EQ(kQuad, ValuesOf<Vector3f>(getVertices(self)));
    // The extra parentheses keep the commas in the braces from splitting the macro's arguments.
    EXPECT_EQ((std::vector<int32_t>{0, 1, 2, 0, 2, 3}), ValuesOf<int32_t>(getTriangles(self)));
    const std::vector<Vector2f> uv = ValuesOf<Vector2f>(getUv(self));
    ASSERT_EQ(4u, uv.size());
    EXPECT_EQ(Vector2f(1, 1), uv[2]);
    Vector3f normal;
    // The fixture binds no getter for normals, so the first one is read from the native channel,
    // as three floats.
    const StrideIterator normals = mesh.GetChannelView(kShaderChannelNormal, kChannelFormatFloat, 3);
    ASSERT_NE(nullptr, normals.pointer);
    std::memcpy(&normal, normals.pointer, sizeof(normal));
    EXPECT_EQ(Vector3f(0, 0, 1), normal) << "the counter-clockwise quad faces +z";

    // Centre and half size: corners from 0 to 1 give 0.5 and 0.5, and the flat z gives 0. No call
    // above asks for the bounds, so the edits themselves must have kept them up to date.
    AABB bounds;
    getBounds(self, &bounds);
    EXPECT_EQ(Vector3f(0.5f, 0.5f, 0), bounds.m_Center);
    EXPECT_EQ(Vector3f(0.5f, 0.5f, 0), bounds.m_Extent);

    setNormals(self, nullptr);
    EXPECT_FALSE(mesh.GetVertexData().HasChannel(kShaderChannelNormal)) << "no normals remove the channel";
    // Takes in the change made by setNormals, so that the next check sees only what clear did.
    moved();
    clear(self, 0);
    EXPECT_TRUE(moved()) << "clear";
    EXPECT_EQ(0u, mesh.GetVertexCount());
    EXPECT_EQ(0u, ScriptingArrayLength(getVertices(self)));
}

// A mesh scripts may not read logs, naming it, for every call that touches
// its data and leaves it as it was; the bounds need no permission.
TEST_F(MeshCallsTest, UnreadableMeshesLogAndChangeNothing)
{
    ScriptingObjectPtr self = NewMesh();
    Mesh& mesh = MeshOf(self);
    // The geometry has to go in while the mesh is still readable; after the flag is cleared below,
    // these same calls are refused.
    setVertices(self, Vectors(kQuad));
    setTriangles(self, ArrayOf(&mrt::kInt32Class, std::vector<int32_t>{0, 1, 2}));
    mesh.SetName("locked");
    mesh.m_IsReadable = false;
    // The text completes the expected log line. The call returns an array so that getters and
    // setters fit one table; the setters answer with null.
    struct Case
    {
        const char* what;
        std::function<ScriptingArrayPtr()> call;
    };
    // Had they gone through, setNormals would have added a channel and the null triangle array
    // emptied the list, which the checks after the loop would notice.
    const Case cases[] = {
        {"access vertices", [&] { return getVertices(self); }},
        {"access vertices", [&] { setVertices(self, Vectors({{9, 9, 9}})); return ScriptingArrayPtr(); }},
        {"access normals", [&] { setNormals(self, Vectors(kQuad)); return ScriptingArrayPtr(); }},
        {"access uv", [&] { return getUv(self); }},
        {"access uv", [&] { setUv(self, nullptr); return ScriptingArrayPtr(); }},
        {"access triangles", [&] { return getTriangles(self); }},
        {"access triangles", [&] { setTriangles(self, nullptr); return ScriptingArrayPtr(); }},
        {"call RecalculateNormals()", [&] { recalculateNormals(self); return ScriptingArrayPtr(); }},
    };
    for (const Case& c : cases)
    {
        orvex::test::LogCapture log;
        ScriptingArrayPtr answer = c.call();
        // For the uv cases this gives "Not allowed to access uv on mesh 'locked'".
        const std::string expected = std::string("Not allowed to ") + c.what + " on mesh 'locked'";
        EXPECT_EQ(1u, log.LogEntriesContaining(expected).size()) << expected;
        // Only an array that came back is looked at, and it must hold no data; the setters' null
        // has nothing to check.
        if (answer != nullptr)
        {
            EXPECT_EQ(0u, ScriptingArrayLength(answer)) << expected;
        }
    }
    EXPECT_EQ(4u, mesh.GetVertexCount());
    EXPECT_FALSE(mesh.GetVertexData().HasChannel(kShaderChannelNormal));
    EXPECT_EQ(3u, mesh.GetTotalIndexCount());
    AABB bounds;
    getBounds(self, &bounds);
    EXPECT_EQ(Vector3f(0.5f, 0.5f, 0), bounds.m_Center);
}

// What the mesh refuses it logs and keeps its data; a refused triangle list
// loses no submesh, an accepted one makes the mesh one submesh.
TEST_F(MeshCallsTest, RefusedGeometryLeavesTheMeshAsItWas)
{
    ScriptingObjectPtr self = NewMesh();
    Mesh& mesh = MeshOf(self);
    setVertices(self, Vectors(kQuad));
    // Two submeshes can only be set up natively here, since the bound setTriangles turns the mesh
    // into one.
    mesh.SetSubMeshCount(2, false);
    // The temporary vector lives until the end of the full expression, long enough for the call.
    // The arguments after the pointer are the index count and the submesh.
    ASSERT_TRUE(mesh.SetTriangles(std::vector<int32_t>{0, 1, 2}.data(), 3, 0, kPrimitiveTriangles));
    ASSERT_TRUE(mesh.SetTriangles(std::vector<int32_t>{0, 2, 3}.data(), 3, 1, kPrimitiveTriangles));
    // The bound getter joins the submeshes in order, so both triangles come back as one list.
    const std::vector<int32_t> both{0, 1, 2, 0, 2, 3};

    struct Case
    {
        const char* message;
        std::function<void()> call;
    };
    // Each input just breaks one rule: two indices are no triangle, 4 is one past the last of four
    // vertices, -1 lies below the first, and one vertex is too few for triangles that reach index
    // 3. Normals and uv must match the vertex count, so 1 and 3 entries fail against 4.
    const Case cases[] = {
        {"The number of supplied triangle indices must be a multiple of 3.",
         [&] { setTriangles(self, ArrayOf(&mrt::kInt32Class, std::vector<int32_t>{0, 1})); }},
        {"Some indices are referencing out of bounds vertices. IndexCount: 3, VertexCount: 4",
         [&] { setTriangles(self, ArrayOf(&mrt::kInt32Class, std::vector<int32_t>{0, 1, 4})); }},
        {"Some indices are referencing out of bounds vertices",
         [&] { setTriangles(self, ArrayOf(&mrt::kInt32Class, std::vector<int32_t>{0, 1, -1})); }},
        {"Mesh.vertices is too small.", [&] { setVertices(self, Vectors({{0, 0, 0}})); }},
        {"Mesh.vertices is too large. A mesh may not have more than 65000 vertices.",
         [&] { setVertices(self, Vectors(std::vector<Vector3f>(65536))); }},
        {"Mesh.normals is out of bounds.", [&] { setNormals(self, Vectors({{0, 0, 1}})); }},
        {"Mesh.uv is out of bounds.", [&] { setUv(self, ArrayOf(vector2, std::vector<Vector2f>(3))); }},
    };
    for (const Case& c : cases)
    {
        orvex::test::LogCapture log;
        // An empty string means nothing was raised: these refusals reach the log, not the script
        // as an exception.
        EXPECT_EQ("", Raised(c.call)) << c.message;
        EXPECT_EQ(1u, log.LogEntriesContaining(c.message).size()) << c.message;
        // An accepted list would have left one submesh, so the count shows that the refusal came
        // before the submeshes were touched.
        EXPECT_EQ(2u, mesh.GetSubMeshCount()) << c.message;
        EXPECT_EQ(both, ValuesOf<int32_t>(getTriangles(self))) << c.message;
        EXPECT_EQ(kQuad, ValuesOf<Vector3f>(getVertices(self))) << c.message;
    }
    // 65535 vertices are taken where 65536 were refused above. The lambda sets and then reads the
    // count within one expression.
    EXPECT_EQ(65535u, [&] {
        setVertices(self, Vectors(std::vector<Vector3f>(65535)));
        return mesh.GetVertexCount();
    }()) << "the largest mesh";
    // Shrinking to four vertices is allowed because the triangles kept so far reach no higher than
    // index 3.
    setVertices(self, Vectors(kQuad));

    setTriangles(self, ArrayOf(&mrt::kInt32Class, std::vector<int32_t>{3, 2, 1}));
    EXPECT_EQ(1u, mesh.GetSubMeshCount());
    EXPECT_EQ((std::vector<int32_t>{3, 2, 1}), ValuesOf<int32_t>(getTriangles(self)));
    setTriangles(self, nullptr);
    EXPECT_EQ(0u, ScriptingArrayLength(getTriangles(self))) << "no array is no triangles";

    // The reference mesh must not be used from here on. The managed wrapper outlives its native
    // mesh, and calls on it raise a null reference.
    DestroySingleObject(&mesh);
    EXPECT_EQ(kNullReference, Raised([&] { getVertices(self); }));
    // A null array was fine on the live mesh a few lines up, so the exception comes from the lost
    // mesh, not from the argument.
    EXPECT_EQ(kNullReference, Raised([&] { setTriangles(self, nullptr); }));
}

// The filter's shared mesh by reference (a null or destroyed mesh stores 0),
// handed to the mesh renderer; its own mesh a copy made once and handed on.
TEST_F(MeshCallsTest, TheFilterHandsItsMeshToTheRenderer)
{
    const auto getShared = Bound<ScriptingObjectPtr (*)(ScriptingObjectPtr)>("OrvexEngine.MeshFilter::get_sharedMesh()");
    const auto setShared = Bound<void (*)(ScriptingObjectPtr, ScriptingObjectPtr)>(
        "OrvexEngine.MeshFilter::set_sharedMesh(OrvexEngine.Mesh)");
    const auto getOwn = Bound<ScriptingObjectPtr (*)(ScriptingObjectPtr)>("OrvexEngine.MeshFilter::get_mesh()");
    const auto setOwn = Bound<void (*)(ScriptingObjectPtr, ScriptingObjectPtr)>(
        "OrvexEngine.MeshFilter::set_mesh(OrvexEngine.Mesh)");
    // Filter and renderer must sit on the same game object, and both are in place before a mesh is
    // set, so the handing over can be watched.
    GameObject& gameObject = orvex::test::MakeGameObject("shown");
    MeshFilter* filter = static_cast<MeshFilter*>(AddComponent(gameObject, MeshFilter::kClassID));
    MeshRenderer* renderer = static_cast<MeshRenderer*>(AddComponent(gameObject, MeshRenderer::kClassID));
    ASSERT_NE(nullptr, filter);
    ASSERT_NE(nullptr, renderer);
    ScriptingObjectPtr self = WrapperOf(filter);
    ScriptingObjectPtr shared = NewMesh();
    // The name matters later, as the filter's own copy is named after it.
    MeshOf(shared).SetName("cube");
    setVertices(shared, Vectors(kQuad));

    setShared(self, shared);
    EXPECT_EQ(MeshOf(shared).GetInstanceID(), filter->GetSharedMesh().GetInstanceID());
    EXPECT_EQ(MeshOf(shared).GetInstanceID(), renderer->GetSharedMesh().GetInstanceID());
    EXPECT_EQ(shared, getShared(self));

    // This read changes the filter: it copies the shared mesh and puts the copy in its place, in
    // the renderer too. That is why a later getShared returns the copy.
    ScriptingObjectPtr own = getOwn(self);
    ASSERT_NE(nullptr, own);
    EXPECT_NE(shared, own);
    EXPECT_STREQ("cube Instance", MeshOf(own).GetName());
    EXPECT_EQ(kQuad, ValuesOf<Vector3f>(getVertices(own)));
    EXPECT_EQ(MeshOf(own).GetInstanceID(), renderer->GetSharedMesh().GetInstanceID());
    // The mesh in place is now the filter's own, so a second read returns the same wrapper and
    // makes no further copy.
    EXPECT_EQ(own, getOwn(self)) << "made once";
    EXPECT_EQ(own, getShared(self));

    // Setting makes no copy: the renderer gets the ID of the very mesh passed in.
    setOwn(self, shared);
    EXPECT_EQ(MeshOf(shared).GetInstanceID(), renderer->GetSharedMesh().GetInstanceID());
    setOwn(self, nullptr);
    // The ID is read from the reference itself, so an empty reference can be checked without a
    // mesh to look at.
    EXPECT_EQ(0, filter->GetSharedMesh().GetInstanceID());
    EXPECT_EQ(0, renderer->GetSharedMesh().GetInstanceID());
    // Put back first, so that the null on the next line has something to clear.
    setShared(self, shared);
    setShared(self, nullptr);
    EXPECT_EQ(0, filter->GetSharedMesh().GetInstanceID());
    EXPECT_EQ(nullptr, getShared(self));
}
}
}
