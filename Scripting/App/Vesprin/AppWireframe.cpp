/*
 * Two components share the work. WireframeBehaviour obtains a mesh's vertices and indices through
 * WireMesh, has WholeTrianglesInside check them, and emits three lines a triangle, either through
 * GL for a rendering camera or through Gizmos. WireframeTrackableEventHandler registers itself
 * with the trackable in Start and turns each status change into one call of Switch, which sets the
 * enabled state of the components it finds. The two meet only in that enabled flag: the handler
 * finds wireframes by class and never touches their geometry or material.
 */
#include <string>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Platform/ManagedRuntime/MrtDispatch.h"
#include "Platform/ManagedRuntime/MrtFormat.h"
#include "Scripting/App/Vesprin/AppImage.h"
#include "Scripting/OrvexEngine/CameraDisplay.h"
#include "Scripting/OrvexEngine/EngineClassShells.h"
#include "Scripting/OrvexEngine/EngineServices.h"
#include "Scripting/OrvexEngine/GizmosGradients.h"
#include "Scripting/OrvexEngine/Graphics.h"
#include "Scripting/OrvexEngine/Object.h"
#include "Scripting/Vesprin/Behaviours/TrackableBehaviours.h"
#include "Scripting/Vesprin/Runtime/VRIXManager.h"
#include "Scripting/Vesprin/VesprinImage.h"

// The application's wireframe display: WireframeBehaviour draws every
// triangle edge of its object's mesh as lines into the AR camera's views
// (and as gizmos in the scene editor); WireframeTrackableEventHandler
// switches the renderers, colliders and wireframes of a trackable's object
// and its children on while the trackable is detected or tracked.
namespace Vesprin::App
{
namespace
{
using OrvexEngine::Component;
using OrvexEngine::Vector3;
// These are named arrays because EngineClassShell takes the class name as a template argument,
// where a string literal is not allowed.
constexpr char kWireframeBase[] = "MonoBehaviour";
constexpr char kWireMeshFilter[] = "MeshFilter";
constexpr char kWireRenderer[] = "Renderer";
constexpr char kWireCollider[] = "Collider";
constexpr char kWireMaterial[] = "Material";
constexpr char kWireMesh[] = "Mesh";
// Cast to HideFlags and set on the line material and its shader, both of which CreateLineMaterial
// brings into being at run time.
constexpr int32_t kHideAndDontSave = 61;

// Holds the drawing settings, the material made on first use and a copy of the mesh's geometry. A
// null material or vertex array means that it has not been made yet.
struct WireframeBehaviour : OrvexEngine::MonoBehaviour
{
    // Made by the first OnRenderObject that gets as far as needing it, then reused.
    OrvexEngine::Material* mLineMaterial;
    // Stops both ways of drawing when false, independently of the component's enabled flag.
    bool ShowLines;
    OrvexEngine::Color LineColor;
    // The geometry last copied out of the mesh, kept until the mesh is
    // another or its change count moves (a copy a draw costs collections).
    OrvexEngine::Mesh* mCopiedMesh;
    // The mesh's change count at the time of the copy. It means something only together with
    // mCopiedMesh, since another mesh could have the same count.
    int32_t mCopiedChangeCount;
    mrt::Array* mCopiedVertices;
    // Replaced in the same step as mCopiedVertices, so the indices belong to the vertices beside
    // them.
    mrt::Array* mCopiedTriangles;

    static void Ctor(WireframeBehaviour* self)
    {
        // Only the two public settings get values, lines on and opaque green; the material and the
        // copy are left to be filled on demand.
        self->ShowLines = true;
        self->LineColor = OrvexEngine::Color{0, 1, 0, 1};
    }
    static void CreateLineMaterial(WireframeBehaviour* self);
    static void OnRenderObject(WireframeBehaviour* self);
    static void OnDrawGizmos(WireframeBehaviour* self);
};

// Needs a trackable on its own object to be told of changes; without one Start registers nothing.
struct WireframeTrackableEventHandler : OrvexEngine::MonoBehaviour
{
    TrackableBehaviour* mTrackableBehaviour;

    static void Start(WireframeTrackableEventHandler* self);
    static void OnTrackableStateChanged(WireframeTrackableEventHandler* self, int32_t previousStatus, int32_t newStatus);
    // Found and lost differ only in the flag, so both go through Switch and stay symmetrical.
    static void OnTrackingFound(WireframeTrackableEventHandler* self) { Switch(self, true); }
    static void OnTrackingLost(WireframeTrackableEventHandler* self) { Switch(self, false); }
    static void Switch(WireframeTrackableEventHandler* self, bool on);
};

// The mesh's vertices and triangle indices when the object's filter has a
// mesh (one without draws nothing), copied anew only after an edit.
bool WireMesh(WireframeBehaviour* self, mrt::Array*& vertices, mrt::Array*& triangles)
{
    auto* filter = static_cast<OrvexEngine::MeshFilter*>(
        Component::GetComponentOfClass(self, OrvexEngine::EngineClassShell<kWireMeshFilter>()));
    if (!OrvexEngine::Object::op_Implicit(filter))
        return false;
    OrvexEngine::Mesh* mesh = OrvexEngine::MeshFilter::get_sharedMesh(filter);
    if (!OrvexEngine::Object::op_Implicit(mesh))
        return false;
    // The count is read before the copy and stored with it, so a later call can tell whether the
    // mesh was edited in between.
    const int32_t changeCount = OrvexEngine::Mesh::Internal_GetChangeCount(mesh);
    // Any one difference forces a new copy. A mesh copied at count 4 is reused while the count
    // stays 4; at 5 both arrays are fetched again. The null test also retries when an earlier
    // fetch gave no vertex array.
    if (self->mCopiedMesh != mesh || self->mCopiedChangeCount != changeCount || self->mCopiedVertices == nullptr)
    {
        self->mCopiedVertices = OrvexEngine::Mesh::get_vertices(mesh);
        self->mCopiedTriangles = OrvexEngine::Mesh::get_triangles(mesh);
        self->mCopiedMesh = mesh;
        self->mCopiedChangeCount = changeCount;
    }
    vertices = self->mCopiedVertices;
    triangles = self->mCopiedTriangles;
    return true;
}

// The index count of the whole triangles, or 0 when an index lies outside
// the vertices (such a mesh is not drawn).
uint32_t WholeTrianglesInside(mrt::Array* vertices, mrt::Array* triangles)
{
    const uint32_t count = mrt::ArrayLength(vertices);
    const auto* indices = reinterpret_cast<const int32_t*>(mrt::ArrayData(triangles));
    // Integer division drops an incomplete last triangle: 8 indices give 8 / 3 * 3 = 6. The
    // drawing loops step by 3 below this number, so reading i + 2 stays inside the array.
    const uint32_t n = mrt::ArrayLength(triangles) / 3 * 3;
    // The cast to unsigned lets one comparison catch both ends: an index of -1 becomes 4294967295
    // and fails like one that is too large. With 4 vertices the accepted indices are 0 to 3.
    for (uint32_t i = 0; i < n; ++i)
        if (uint32_t(indices[i]) >= count)
            return 0;
    return n;
}

// Whether the camera rendering now is one of the AR camera's.
bool RendersForTheARCamera()
{
    OrvexEngine::Transform* arCamera =
        VRIXManagerImpl::get_ARCameraTransform(static_cast<VRIXManagerImpl*>(VRIXManager::get_Instance()));
    OrvexEngine::Camera* current = OrvexEngine::Camera::get_current();
    // Both objects must exist before the search, which starts from the AR camera's transform;
    // without either the answer is no and nothing is drawn.
    if (!OrvexEngine::Object::op_Implicit(arCamera) || !OrvexEngine::Object::op_Implicit(current))
        return false;
    mrt::Array* cameras =
        Component::GetComponentsInChildrenOfClass(arCamera, &OrvexEngine::Camera::kClassDef);
    auto** items = reinterpret_cast<OrvexEngine::Object**>(mrt::ArrayData(cameras));
    // The current camera only has to equal one entry, so an AR camera made up of several cameras
    // gets the lines in each of their views.
    for (uint32_t i = 0; i < mrt::ArrayLength(cameras); ++i)
        if (OrvexEngine::Object::op_Equality(items[i], current))
            return true;
    return false;
}

void WireframeBehaviour::CreateLineMaterial(WireframeBehaviour* self)
{
    // The colour is written into the shader text as r, g, b, a, so the default gives the green of
    // 0, 1, 0, 1. It is fixed when the material is made: a later change of LineColor does not
    // reach this material, whereas the gizmos read the field at each draw.
    const OrvexEngine::Color c = self->LineColor;
    const std::string text = "Shader \"Lines/Colored Blended\" {SubShader {Pass { Color (" + mrt::FloatToText(c.r) +
                             "," + mrt::FloatToText(c.g) + "," + mrt::FloatToText(c.b) + "," +
                             mrt::FloatToText(c.a) + ") }} }";
    self->mLineMaterial = OrvexEngine::Material::New(mrt::StringNew(text.c_str()));
    OrvexEngine::Object::set_hideFlags(self->mLineMaterial, static_cast<OrvexEngine::HideFlags>(kHideAndDontSave));
    // The shader built from the text is an object of its own, so it needs the flags as well as the
    // material.
    if (OrvexEngine::Shader* shader = OrvexEngine::Material::get_shader(self->mLineMaterial))
        OrvexEngine::Object::set_hideFlags(shader, static_cast<OrvexEngine::HideFlags>(kHideAndDontSave));
}

void WireframeBehaviour::OnRenderObject(WireframeBehaviour* self)
{
    // Runs for whichever camera is rendering, so other cameras are turned away before any material
    // or geometry is prepared.
    if (!RendersForTheARCamera() || !self->ShowLines)
        return;
    // Tested ahead of WireMesh so that an object without a mesh filter never has a material made
    // for it.
    if (!OrvexEngine::Object::op_Implicit(
            Component::GetComponentOfClass(self, OrvexEngine::EngineClassShell<kWireMeshFilter>())))
        return;
    if (self->mLineMaterial == nullptr)
        CreateLineMaterial(self);
    mrt::Array *vertices = nullptr, *triangles = nullptr;
    if (!WireMesh(self, vertices, triangles))
        return;
    // All early returns lie above this line, so each PushMatrix is matched by the PopMatrix at the
    // end and the matrix does not leak into later drawing.
    OrvexEngine::GL::PushMatrix();
    // The mesh's points are in the object's local space; this matrix places them in the world.
    OrvexEngine::GL::MultMatrix(OrvexEngine::Transform::get_localToWorldMatrix(Component::get_transform(self)));
    // The pass has to be set before Begin, as it decides how the vertices that follow are drawn.
    OrvexEngine::Material::SetPass(self->mLineMaterial, 0);
    OrvexEngine::GL::Begin(OrvexEngine::GL::LINES);
    const auto* points = reinterpret_cast<const Vector3*>(mrt::ArrayData(vertices));
    const auto* indices = reinterpret_cast<const int32_t*>(mrt::ArrayData(triangles));
    // When this is 0 the loop emits nothing, and Begin and End still pair up.
    const uint32_t n = WholeTrianglesInside(vertices, triangles);
    for (uint32_t i = 0; i < n; i += 3)
    {
        const Vector3 a = points[indices[i]], b = points[indices[i + 1]], c = points[indices[i + 2]];
        // LINES takes vertices in pairs, so each corner is sent twice: a-b, b-c, c-a. A mesh of 12
        // triangles has 36 indices and sends 72 vertices. An edge shared by two triangles is drawn
        // once for each.
        OrvexEngine::GL::Vertex(a);
        OrvexEngine::GL::Vertex(b);
        OrvexEngine::GL::Vertex(b);
        OrvexEngine::GL::Vertex(c);
        OrvexEngine::GL::Vertex(c);
        OrvexEngine::GL::Vertex(a);
    }
    OrvexEngine::GL::End();
    OrvexEngine::GL::PopMatrix();
}

void WireframeBehaviour::OnDrawGizmos(WireframeBehaviour* self)
{
    // The enabled flag is asked for explicitly, so a wireframe that Switch turned off shows no
    // gizmos either.
    if (!self->ShowLines || !OrvexEngine::Behaviour::get_enabled(self))
        return;
    mrt::Array *vertices = nullptr, *triangles = nullptr;
    if (!WireMesh(self, vertices, triangles))
        return;
    OrvexEngine::Transform* t = Component::get_transform(self);
    // The matrix and colour are state that DrawLine uses, so both are set before the loop. The
    // matrix is put together from the world position, rotation and scale, which lets the points
    // stay in local space.
    OrvexEngine::Gizmos::set_matrix(OrvexEngine::Matrix4x4::TRS(OrvexEngine::Transform::get_position(t),
                                                                OrvexEngine::Transform::get_rotation(t),
                                                                OrvexEngine::Transform::get_lossyScale(t)));
    OrvexEngine::Gizmos::set_color(self->LineColor);
    const auto* points = reinterpret_cast<const Vector3*>(mrt::ArrayData(vertices));
    const auto* indices = reinterpret_cast<const int32_t*>(mrt::ArrayData(triangles));
    const uint32_t n = WholeTrianglesInside(vertices, triangles);
    for (uint32_t i = 0; i < n; i += 3)
    {
        const Vector3 a = points[indices[i]], b = points[indices[i + 1]], c = points[indices[i + 2]];
        // DrawLine takes both ends at once, so three calls cover the triangle where GL needs six
        // vertices.
        OrvexEngine::Gizmos::DrawLine(a, b);
        OrvexEngine::Gizmos::DrawLine(b, c);
        OrvexEngine::Gizmos::DrawLine(c, a);
    }
}

void WireframeTrackableEventHandler::Start(WireframeTrackableEventHandler* self)
{
    // The search uses the base class, so whichever kind of trackable sits on the object is found.
    self->mTrackableBehaviour =
        static_cast<TrackableBehaviour*>(Component::GetComponentOfClass(self, &TrackableBehaviour::kClassDef));
    // With no trackable there is nothing to register with, and the renderers, colliders and
    // wireframes keep the state they have.
    if (OrvexEngine::Object::op_Implicit(self->mTrackableBehaviour))
        TrackableBehaviour::RegisterTrackableEventHandler(self->mTrackableBehaviour, self);
}

void WireframeTrackableEventHandler::OnTrackableStateChanged(WireframeTrackableEventHandler* self, int32_t,
                                                             int32_t newStatus)
{
    using Status = TrackableBehaviour::Status;
    const auto status = static_cast<Status>(newStatus);
    // Only the new status counts, and any value other than these two means lost. A move from
    // DETECTED to TRACKED therefore switches everything on again and logs again.
    if (status == Status::DETECTED || status == Status::TRACKED)
        OnTrackingFound(self);
    else
        OnTrackingLost(self);
}

void WireframeTrackableEventHandler::Switch(WireframeTrackableEventHandler* self, bool on)
{
    // Finds the components of one class and applies the given setter to each. The setter is a
    // parameter because Renderer, Collider and Behaviour each have their own set_enabled; the cast
    // inside it must fit the class searched for.
    auto each = [self](const mrt::ClassDef* klass, auto set) {
        mrt::Array* found = Component::GetComponentsInChildrenOfClass(self, klass, true);
        auto** items = reinterpret_cast<Component**>(mrt::ArrayData(found));
        for (uint32_t i = 0; i < mrt::ArrayLength(found); ++i)
            set(items[i]);
    };
    each(OrvexEngine::EngineClassShell<kWireRenderer>(),
         [on](Component* c) { OrvexEngine::Renderer::set_enabled(static_cast<OrvexEngine::Renderer*>(c), on); });
    each(OrvexEngine::EngineClassShell<kWireCollider>(),
         [on](Component* c) { OrvexEngine::Collider::set_enabled(static_cast<OrvexEngine::Collider*>(c), on); });
    each(&kWireframeBehaviourClass, [on](Component* c) { OrvexEngine::Behaviour::set_enabled(static_cast<OrvexEngine::Behaviour*>(c), on); });
    // Switch can run without a trackable, as when Start found none; the name is then left empty in
    // place of reading through null. A trackable named "stones" gives "Trackable stones found" or
    // "Trackable stones lost".
    const std::string name = self->mTrackableBehaviour != nullptr
                                 ? mrt::StringToUtf8(OrvexEngine::NotNull(TrackableBehaviour::get_TrackableName(self->mTrackableBehaviour)))
                                 : std::string();
    OrvexEngine::Debug::Log(mrt::StringNew(("Trackable " + name + (on ? " found" : " lost")).c_str()));
}

// The field table must follow the struct. The two arrays are written out in full because their
// TypeRef pairs the element class with kTypeModSzArray.
const mrt::FieldDef kWireframeFields[] = {
    VRIX_TYPED_FIELD(WireframeBehaviour, mLineMaterial, OrvexEngine::EngineClassShell<kWireMaterial>(), kPrivate),
    VRIX_TYPED_FIELD(WireframeBehaviour, ShowLines, &mrt::kBooleanClass, mrt::kFieldAttrPublic),
    VRIX_TYPED_FIELD(WireframeBehaviour, LineColor, &OrvexEngine::Color::kClassDef, mrt::kFieldAttrPublic),
    VRIX_TYPED_FIELD(WireframeBehaviour, mCopiedMesh, OrvexEngine::EngineClassShell<kWireMesh>(), kPrivate),
    VRIX_TYPED_FIELD(WireframeBehaviour, mCopiedChangeCount, &mrt::kInt32Class, kPrivate),
    mrt::FieldDef{"mCopiedVertices", mrt::TypeRef{&Vector3::kClassDef, mrt::kTypeModSzArray},
                  static_cast<int32_t>(offsetof(WireframeBehaviour, mCopiedVertices)), kPrivate, nullptr},
    mrt::FieldDef{"mCopiedTriangles", mrt::TypeRef{&mrt::kInt32Class, mrt::kTypeModSzArray},
                  static_cast<int32_t>(offsetof(WireframeBehaviour, mCopiedTriangles)), kPrivate, nullptr},
};
const mrt::MethodDef kWireframeMethods[] = {
    mrt::InstanceMethod<&WireframeBehaviour::Ctor>(".ctor"),
    mrt::InstanceMethod<&WireframeBehaviour::CreateLineMaterial>("CreateLineMaterial", mrt::kMethodAttrPrivate),
    mrt::InstanceMethod<&WireframeBehaviour::OnRenderObject>("OnRenderObject"),
    mrt::InstanceMethod<&WireframeBehaviour::OnDrawGizmos>("OnDrawGizmos"),
};
const mrt::FieldDef kWireHandlerFields[] = {
    VRIX_TYPED_FIELD(WireframeTrackableEventHandler, mTrackableBehaviour, &TrackableBehaviour::kClassDef, kPrivate)};
const mrt::MethodDef kWireHandlerMethods[] = {
    mrt::InstanceMethod<&WireframeTrackableEventHandler::Start>("Start"),
    mrt::InstanceMethod<&WireframeTrackableEventHandler::OnTrackableStateChanged>("OnTrackableStateChanged"),
    mrt::InstanceMethod<&WireframeTrackableEventHandler::OnTrackingFound>("OnTrackingFound", mrt::kMethodAttrPrivate),
    mrt::InstanceMethod<&WireframeTrackableEventHandler::OnTrackingLost>("OnTrackingLost", mrt::kMethodAttrPrivate),
};
// Adapts the interface's untyped call to the handler's typed function. The cast holds because this
// table is attached only to the handler's own class.
const ITrackableEventHandler::Slots kWireHandlerSlots = {[](mrt::Object* self, int32_t previous, int32_t now) {
    WireframeTrackableEventHandler::OnTrackableStateChanged(static_cast<WireframeTrackableEventHandler*>(self),
                                                            previous, now);
}};
// Pairs the interface with its slots and ends in a null pair. The interface also has to appear in
// kWireHandlerInterfaces, and both lists go into the class definition below.
const mrt::DispatchTable kWireHandlerTables[] = {{&ITrackableEventHandler::kClassDef, &kWireHandlerSlots},
                                                 {nullptr, nullptr}};
const mrt::ClassDef* const kWireHandlerInterfaces[] = {&ITrackableEventHandler::kClassDef, nullptr};
}

// Defined outside the unnamed namespace because AppImage.cpp lists it by address; Switch uses the
// same object as its search key.
const mrt::ClassDef kWireframeBehaviourClass =
    AppClass("WireframeBehaviour", OrvexEngine::EngineClassShell<kWireframeBase>(), sizeof(WireframeBehaviour),
             kWireframeMethods, MRT_COUNT(kWireframeMethods), kWireframeFields, MRT_COUNT(kWireframeFields));
const mrt::ClassDef kWireframeTrackableEventHandlerClass =
    AppClass("WireframeTrackableEventHandler", OrvexEngine::EngineClassShell<kWireframeBase>(),
             sizeof(WireframeTrackableEventHandler), kWireHandlerMethods, MRT_COUNT(kWireHandlerMethods),
             kWireHandlerFields, MRT_COUNT(kWireHandlerFields), kWireHandlerInterfaces, kWireHandlerTables);
}
