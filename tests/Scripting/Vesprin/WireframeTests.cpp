// The application's wireframe over the scripted kit: a mesh's triangle
// edges drawn as lines only into the AR camera's views, in a material made
// from the line shader's text; and the tracking switch of a trackable's
// renderers, colliders and wireframes, inactive children included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Renderers/Renderer.h"
#include "Runtime/Transform/Transform.h"
#include "Scripting/App/Vesprin/AppImage.h"
#include "Scripting/OrvexEngine/CameraDisplay.h"
#include "Scripting/OrvexEngine/EngineClassShells.h"
#include "Scripting/OrvexEngine/EngineServices.h"
#include "Scripting/OrvexEngine/Graphics.h"
#include "Scripting/Vesprin/Behaviours/TrackableBehaviours.h"
#include "tests/Scripting/Vesprin/ArSceneFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SceneFixtures.h"

namespace vesprin_tests::wireframe
{
namespace
{
using namespace Vesprin;
using OrvexEngine::Component;
using OrvexEngine::Vector3;
using Log = std::vector<std::string>;
using Status = TrackableBehaviour::Status;
// These names are named arrays because AddEngine and EngineClassShell take them as const char*
// template arguments. A string literal can't be a template argument, but an array with static
// storage can.
constexpr char kMeshFilterName[] = "MeshFilter";
constexpr char kMeshRendererName[] = "MeshRenderer";
constexpr char kBoxColliderName[] = "BoxCollider";

// The immediate-mode calls, in the kit's log: "begin 1", "vertex (x,y,z)",
// "end", "push", "mult", "pop"; the camera rendering now is the test's.
OrvexEngine::Camera* g_Current = nullptr;
// Stands in for the engine's current-camera query, so a test picks the view being rendered by
// setting g_Current before it sends the draw message.
mrt::Object* CurrentCamera()
{
    return g_Current;
}
// %g drops trailing zeros, so 1.0f is logged as "1" and the expected strings can be written with
// plain integers.
void Vertex(const Vector3* v)
{
    char text[64];
    std::snprintf(text, sizeof(text), "vertex (%g,%g,%g)", double(v->x), double(v->y), double(v->z));
    RecordInKit(text);
}
// The mode is logged as its bare number; the tests expect 1, under which each two vertices make
// one line.
void Begin(int32_t mode)
{
    RecordInKit("begin " + std::to_string(mode));
}
void End()
{
    RecordInKit("end");
}
void Push()
{
    RecordInKit("push");
}
void Pop()
{
    RecordInKit("pop");
}
// The matrix is left out of the log, so the tests see when it is applied relative to push and
// begin, not its contents.
void Mult(const OrvexEngine::Matrix4x4*)
{
    RecordInKit("mult");
}
// The scene editor's gizmos, in the kit's log: "matrix m03,m13,m23 m00",
// "colour r,g,b", "line (x,y,z)-(x,y,z)".
void GizmoLine(const Vector3* from, const Vector3* to)
{
    char text[96];
    std::snprintf(text, sizeof(text), "line (%g,%g,%g)-(%g,%g,%g)", double(from->x), double(from->y), double(from->z),
                  double(to->x), double(to->y), double(to->z));
    RecordInKit(text);
}
void GizmoColour(const OrvexEngine::Color* c)
{
    char text[64];
    std::snprintf(text, sizeof(text), "colour %g,%g,%g", double(c->r), double(c->g), double(c->b));
    RecordInKit(text);
}
// Elements 12, 13 and 14 are the translation of a column-major matrix and element 0 its x scale
// while there is no rotation. An object at (1,2,3) with scale 2 is logged as "matrix 1,2,3 2".
void GizmoMatrix(const OrvexEngine::Matrix4x4* m)
{
    char text[96];
    std::snprintf(text, sizeof(text), "matrix %g,%g,%g %g", double(m->Get(12)), double(m->Get(13)), double(m->Get(14)),
                  double(m->Get(0)));
    RecordInKit(text);
}
// Only records the switch and ignores which collider was meant; no enabled state is stored here,
// so a test must read the log to learn what was set.
void ColliderEnabled(mrt::Object*, int32_t on)
{
    RecordInKit(std::string("collider ") + (on != 0 ? "on" : "off"));
}

class VesprinWireframe : public ArSceneTest
{
protected:
    void SetUp() override
    {
        ArSceneTest::SetUp();
        RegisterAppImage();
        // The pointer is a global that outlives each fixture object, so it starts every test at
        // null: no camera is rendering until a test names one.
        g_Current = nullptr;
        AddInternalCall("OrvexEngine.Camera::get_current()", reinterpret_cast<const void*>(&CurrentCamera));
        AddInternalCall("OrvexEngine.GL::INTERNAL_CALL_Vertex", reinterpret_cast<const void*>(&Vertex));
        AddInternalCall("OrvexEngine.GL::Begin", reinterpret_cast<const void*>(&Begin));
        AddInternalCall("OrvexEngine.GL::End", reinterpret_cast<const void*>(&End));
        AddInternalCall("OrvexEngine.GL::PushMatrix", reinterpret_cast<const void*>(&Push));
        AddInternalCall("OrvexEngine.GL::PopMatrix", reinterpret_cast<const void*>(&Pop));
        AddInternalCall("OrvexEngine.GL::INTERNAL_CALL_MultMatrix", reinterpret_cast<const void*>(&Mult));
        AddInternalCall("OrvexEngine.Collider::set_enabled(System.Boolean)", reinterpret_cast<const void*>(&ColliderEnabled));
        AddInternalCall("OrvexEngine.Gizmos::INTERNAL_CALL_DrawLine", reinterpret_cast<const void*>(&GizmoLine));
        AddInternalCall("OrvexEngine.Gizmos::INTERNAL_set_color", reinterpret_cast<const void*>(&GizmoColour));
        AddInternalCall("OrvexEngine.Gizmos::INTERNAL_set_matrix", reinterpret_cast<const void*>(&GizmoMatrix));
        MakeARCamera();
        arCameraObject = Managed(arCamera->GetGameObject());
        // The view the AR camera renders, on a child of its object.
        auto* arTransform = static_cast<::Transform*>(
            OrvexEngine::Object::GetCachedPtr(OrvexEngine::GameObject::get_transform(arCameraObject)));
        // The view sits on the child "Eye" and not on the AR camera's own object, so the drawing
        // tests pass only if the wireframe accepts a camera below the AR camera.
        arCameraView = static_cast<OrvexEngine::Camera*>(
            OrvexEngine::GameObject::AddComponentOfClass(Managed(orvex::test::MakeGameObject("Eye", arTransform)), &OrvexEngine::Camera::kClassDef));
        Frame();  // the AR camera starts: the kit manager has its transform
    }
    // The global is cleared before the base takes the scene down, so it doesn't keep pointing at a
    // camera of that scene.
    void TearDown() override
    {
        g_Current = nullptr;
        ArSceneTest::TearDown();
    }
    static OrvexEngine::GameObject* Managed(GameObject& object)
    {
        return static_cast<OrvexEngine::GameObject*>(WrapperOf(object));
    }
    // The template argument is the array itself, not its text. Code that later looks the component
    // up should name the same constant, as the edited-mesh test does with kMeshFilterName.
    template<const char* Name>
    static Component* AddEngine(OrvexEngine::GameObject* object)
    {
        return OrvexEngine::GameObject::AddComponentOfClass(object, OrvexEngine::EngineClassShell<Name>());
    }
    // An object with a one-triangle mesh and the wireframe.
    mrt::Object* Wireframed(OrvexEngine::GameObject*& object, bool withMesh = true)
    {
        object = Managed(orvex::test::MakeGameObject("Wire"));
        // The filter is added even when no mesh is wanted, so that case is a filter with nothing
        // in it, not an object lacking a filter.
        auto* filter = static_cast<OrvexEngine::MeshFilter*>(AddEngine<kMeshFilterName>(object));
        if (withMesh)
        {
            OrvexEngine::Mesh* mesh = OrvexEngine::Mesh::New();
            mrt::Array* vertices = mrt::ArrayNew(&Vector3::kClassDef, 3);
            auto* v = reinterpret_cast<Vector3*>(mrt::ArrayData(vertices));
            // The three corners differ, so each edge and its direction can be told apart in the
            // log.
            v[0] = {0, 0, 0}, v[1] = {1, 0, 0}, v[2] = {0, 1, 0};
            mrt::Array* triangles = mrt::ArrayNew(&mrt::kInt32Class, 3);
            auto* t = reinterpret_cast<int32_t*>(mrt::ArrayData(triangles));
            t[0] = 0, t[1] = 1, t[2] = 2;
            // The vertices go in before the triangles, so the indices 0, 1 and 2 have vertices to
            // refer to.
            OrvexEngine::Mesh::set_vertices(mesh, vertices);
            OrvexEngine::Mesh::set_triangles(mesh, triangles);
            OrvexEngine::MeshFilter::set_sharedMesh(filter, mesh);
        }
        return OrvexEngine::GameObject::AddComponentOfClass(object, &App::kWireframeBehaviourClass);
    }
    // Sends the message by name in place of the engine's render loop. Set g_Current first, since
    // the wireframe decides by the current camera whether to draw.
    static void Render(OrvexEngine::GameObject* object)
    {
        OrvexEngine::GameObject::SendMessage(object, mrt::StringNew("OnRenderObject"));
    }
    // Gives a reference into the object's memory, so a test can both read and write a script's
    // field by name. T is not checked against the field's real type, so the caller must give the
    // matching one.
    template<class T>
    static T& Field(mrt::Object* object, const char* name)
    {
        // The walk goes from the object's own class up through its parents, so an inherited field
        // is found too and a derived field wins over a parent's of the same name.
        for (const mrt::ClassDef* klass = object->klass; klass != nullptr; klass = klass->parent)
            for (int32_t i = 0; i < klass->fieldCount; ++i)
                if (std::string(klass->fields[i].name) == name)
                    return *reinterpret_cast<T*>(reinterpret_cast<char*>(object) + klass->fields[i].offset);
        // ADD_FAILURE fails the test but doesn't leave the function, so a valid reference must
        // still be returned. The static is shared by later misses with the same T and keeps
        // whatever was written to it.
        ADD_FAILURE() << "no field " << name;
        static T none{};
        return none;
    }

    OrvexEngine::GameObject* arCameraObject = nullptr;
    OrvexEngine::Camera* arCameraView = nullptr;
};

// One triangle: six line vertices a, b, b, c, c, a in the object's frame,
// in a material made once from the line shader's text, hidden and unsaved.
TEST_F(VesprinWireframe, ATriangleIsThreeLinesIntoTheARCamerasView)
{
    OrvexEngine::GameObject* object = nullptr;
    mrt::Object* wire = Wireframed(object);
    g_Current = arCameraView;
    // Drops what setup logged, so the comparison below covers this one draw.
    ClearKitLog();
    Render(object);
    // The result follows the order of the calls, not of the filter list. The matrix is pushed and
    // multiplied before the lines begin and popped after they end, so the object's frame doesn't
    // leak into later drawing. The vertices are the mesh's own coordinates.
    EXPECT_EQ(KitLog({"begin", "vertex", "end", "push", "pop", "mult"}),
              (Log{"push", "mult", "begin 1", "vertex (0,0,0)", "vertex (1,0,0)", "vertex (1,0,0)", "vertex (0,1,0)",
                   "vertex (0,1,0)", "vertex (0,0,0)", "end", "pop"}));
    auto* material = Field<OrvexEngine::Material*>(wire, "mLineMaterial");
    ASSERT_NE(material, nullptr);
    EXPECT_EQ(static_cast<Object*>(OrvexEngine::Object::GetCachedPtr(material))->GetHideFlags(), 61u);
    // A second draw must find the material already in the field; a new one per draw would change
    // the pointer compared below.
    Render(object);
    EXPECT_EQ(Field<OrvexEngine::Material*>(wire, "mLineMaterial"), material);  // made once
}

// The geometry is copied out of the mesh once and kept between draws, but a
// mesh refilled in place (vertices, then triangles) or another mesh on the
// filter draws its new lines at the next draw.
TEST_F(VesprinWireframe, AnEditedOrReplacedMeshDrawsFreshLines)
{
    OrvexEngine::GameObject* object = nullptr;
    Wireframed(object);
    g_Current = arCameraView;
    auto* filter = static_cast<OrvexEngine::MeshFilter*>(
        OrvexEngine::GameObject::GetComponentOfClass(object, OrvexEngine::EngineClassShell<kMeshFilterName>()));
    OrvexEngine::Mesh* mesh = OrvexEngine::MeshFilter::get_sharedMesh(filter);
    // Each call is one fresh draw reduced to its vertices, so the results of successive draws can
    // be compared directly.
    auto lines = [&] {
        ClearKitLog();
        Render(object);
        return KitLog({"vertex"});
    };
    const Log first = lines();
    // With the mesh untouched, the second draw must repeat the first, which shows that the kept
    // geometry is still complete.
    EXPECT_EQ(lines(), first);
    auto vectors = [](std::initializer_list<Vector3> points) {
        mrt::Array* array = mrt::ArrayNew(&Vector3::kClassDef, uint32_t(points.size()));
        std::copy(points.begin(), points.end(), reinterpret_cast<Vector3*>(mrt::ArrayData(array)));
        return array;
    };
    auto indices = [](std::initializer_list<int32_t> list) {
        mrt::Array* array = mrt::ArrayNew(&mrt::kInt32Class, uint32_t(list.size()));
        std::copy(list.begin(), list.end(), reinterpret_cast<int32_t*>(mrt::ArrayData(array)));
        return array;
    };
    // Only the vertices change; the triangle is still 0, 1, 2. The count stays at three, so a
    // check that compares sizes alone would keep drawing the old lines.
    OrvexEngine::Mesh::set_vertices(mesh, vectors({{0, 0, 0}, {2, 0, 0}, {0, 3, 0}}));
    EXPECT_EQ(lines(), (Log{"vertex (0,0,0)", "vertex (2,0,0)", "vertex (2,0,0)", "vertex (0,3,0)", "vertex (0,3,0)",
                            "vertex (0,0,0)"}));
    // Now only the indices change, again without changing their number. 2, 1, 0 gives the edges
    // 2-1, 1-0 and 0-2, so the log starts at (0,3,0) and runs the other way round.
    OrvexEngine::Mesh::set_triangles(mesh, indices({2, 1, 0}));
    EXPECT_EQ(lines(), (Log{"vertex (0,3,0)", "vertex (2,0,0)", "vertex (2,0,0)", "vertex (0,0,0)", "vertex (0,0,0)",
                            "vertex (0,3,0)"}));
    OrvexEngine::Mesh* other = OrvexEngine::Mesh::New();
    OrvexEngine::Mesh::set_vertices(other, vectors({{5, 5, 5}, {6, 5, 5}, {5, 6, 5}}));
    OrvexEngine::Mesh::set_triangles(other, indices({0, 1, 2}));
    // The replacement has as many vertices and indices as the old mesh, so the change shows only
    // in which mesh it is and what it holds.
    OrvexEngine::MeshFilter::set_sharedMesh(filter, other);
    EXPECT_EQ(lines(), (Log{"vertex (5,5,5)", "vertex (6,5,5)", "vertex (6,5,5)", "vertex (5,6,5)", "vertex (5,6,5)",
                            "vertex (5,5,5)"}));
    // Emptying the mesh in place must also be noticed: no lines at all, not the last triangle kept
    // from before.
    OrvexEngine::Mesh::Clear(other);
    EXPECT_EQ(lines(), Log{});
}

// Nothing is drawn for another camera, with the lines off (no material
// made then) or without a mesh.
TEST_F(VesprinWireframe, OtherCamerasLinesOffAndNoMeshDrawNothing)
{
    OrvexEngine::GameObject* object = nullptr;
    mrt::Object* wire = Wireframed(object);
    OrvexEngine::GameObject* elsewhere = Managed(orvex::test::MakeGameObject("Elsewhere"));
    // This camera is on an object of its own, outside the AR camera's hierarchy, so the draw must
    // be refused for the camera alone.
    g_Current = static_cast<OrvexEngine::Camera*>(OrvexEngine::GameObject::AddComponentOfClass(elsewhere, &OrvexEngine::Camera::kClassDef));
    ClearKitLog();
    Render(object);
    g_Current = arCameraView;
    // The AR camera's view is current again, so the switched-off lines are the only thing left to
    // stop this draw.
    Field<bool>(wire, "ShowLines") = false;
    Render(object);
    // Checked after both draws, so the one refused for its camera has made no material either.
    EXPECT_EQ(Field<OrvexEngine::Material*>(wire, "mLineMaterial"), nullptr);
    OrvexEngine::GameObject* bare = nullptr;
    // A new wireframe has its lines on and the AR camera's view is still current, so here only the
    // missing mesh prevents drawing.
    Wireframed(bare, false);
    Render(bare);
    // The log was cleared once before the three draws, so this check covers them together. "push"
    // is included to catch a draw that touches the matrix but emits no vertices.
    EXPECT_EQ(KitLog({"begin", "vertex", "push"}), Log{});
}

// In the scene editor the same edges are gizmo lines in the object's world
// frame (position, rotation, lossy scale) and the line colour; with the
// lines off, or the component off, none.
TEST_F(VesprinWireframe, TheSceneEditorDrawsTheEdgesAsGizmos)
{
    OrvexEngine::GameObject* object = nullptr;
    mrt::Object* wire = Wireframed(object);
    OrvexEngine::Transform* transform = OrvexEngine::GameObject::get_transform(object);
    OrvexEngine::Transform::set_position(transform, Vector3{1, 2, 3});
    OrvexEngine::Transform::set_localScale(transform, Vector3{2, 2, 2});
    Field<OrvexEngine::Color>(wire, "LineColor") = OrvexEngine::Color{1, 0.5f, 0, 1};
    // g_Current is still null in this test, so the gizmos must not depend on which camera is
    // rendering.
    auto gizmos = [&] {
        ClearKitLog();
        OrvexEngine::GameObject::SendMessage(object, mrt::StringNew("OnDrawGizmos"));
        return KitLog({"matrix", "colour", "line"});
    };
    // The line ends stay in mesh coordinates, (1,0,0) and not (3,2,3); the matrix set before them
    // carries the position and scale.
    EXPECT_EQ(gizmos(), (Log{"matrix 1,2,3 2", "colour 1,0.5,0", "line (0,0,0)-(1,0,0)", "line (1,0,0)-(0,1,0)",
                             "line (0,1,0)-(0,0,0)"}));
    OrvexEngine::Behaviour::set_enabled(static_cast<OrvexEngine::Behaviour*>(wire), false);
    EXPECT_EQ(gizmos(), Log{});
    // The component is switched on again so that the next empty result can come only from
    // ShowLines.
    OrvexEngine::Behaviour::set_enabled(static_cast<OrvexEngine::Behaviour*>(wire), true);
    Field<bool>(wire, "ShowLines") = false;
    EXPECT_EQ(gizmos(), Log{});
}

// Found (DETECTED or TRACKED) switches everything on, inactive children
// too; any other status, EXTENDED_TRACKED included, off, with the log lines.
TEST_F(VesprinWireframe, TheTrackingSwitchFollowsEveryStatus)
{
    GameObject& cardObject = orvex::test::MakeGameObject("card");
    auto* card = static_cast<TrackableBehaviour*>(AddScript(cardObject, &App::kImageTargetBehaviourClass).GetInstance());
    card->mTrackableName = mrt::StringNew("card");
    OrvexEngine::GameObject* cardManaged = Managed(cardObject);
    // The collider is on the trackable's own object, while the renderer and wireframe are on its
    // child, so the switch has to cover both levels.
    AddEngine<kBoxColliderName>(cardManaged);
    GameObject& child = orvex::test::MakeGameObject("model", cardObject.QueryComponent<::Transform>());
    OrvexEngine::GameObject* childManaged = Managed(child);
    AddEngine<kMeshFilterName>(childManaged);
    Component* renderer = AddEngine<kMeshRendererName>(childManaged);
    auto* wire = static_cast<OrvexEngine::Behaviour*>(
        OrvexEngine::GameObject::AddComponentOfClass(childManaged, &App::kWireframeBehaviourClass));
    // The child is made inactive before the handler exists, so a component search that skips
    // inactive objects would miss the renderer and the wireframe.
    OrvexEngine::GameObject::SetActive(childManaged, false);
    OrvexEngine::GameObject::AddComponentOfClass(cardManaged, &App::kWireframeTrackableEventHandlerClass);
    Frame();  // the handler's start registers it: told UNKNOWN, so off

    orvex::test::LogCapture log;
    // Cleared after the handler's start, so the switch-off made there isn't counted in the
    // collider check at the end.
    ClearKitLog();
    TrackableBehaviour::OnTrackerUpdate(card, Status::TRACKED);
    EXPECT_TRUE(log.Contains("Trackable card found"));
    EXPECT_TRUE(OrvexEngine::Behaviour::get_enabled(wire));
    // The renderer's state is read from the native object behind the wrapper, where the switch
    // must have arrived.
    auto* nativeRenderer = static_cast<::Renderer*>(OrvexEngine::Object::GetCachedPtr(renderer));
    EXPECT_TRUE(nativeRenderer->GetEnabled());
    TrackableBehaviour::OnTrackerUpdate(card, Status::EXTENDED_TRACKED);
    EXPECT_TRUE(log.Contains("Trackable card lost"));
    EXPECT_FALSE(OrvexEngine::Behaviour::get_enabled(wire));
    EXPECT_FALSE(nativeRenderer->GetEnabled());
    // One collider and two status changes give exactly one "on" and one "off", in that order; a
    // repeated switch would add an entry and fail.
    EXPECT_EQ(KitLog({"collider"}), (Log{"collider on", "collider off"}));
}
}
}
