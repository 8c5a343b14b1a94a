/*
 * Masks the parts of the camera's viewport that the background plane leaves open. Start only
 * subscribes to the started notification. OnVRIXStarted reads the scene scale and, for a factor
 * below 1, looks up the camera and the plane and creates the four quads. Update stays idle until
 * then and lays the quads out in those frames in which HasCalculationDataChanged reports a
 * difference. The quads are children of the object that carries the camera, so the layout is
 * worked out in camera space and used directly as local positions.
 */
#include "Scripting/Vesprin/Behaviours/HideExcessAreaBehaviour.h"

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtCorlib.h"
#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Platform/ManagedRuntime/MrtDelegate.h"
#include "Scripting/OrvexEngine/CameraDisplay.h"
#include "Scripting/OrvexEngine/EngineClassShells.h"
#include "Scripting/OrvexEngine/EngineServices.h"
#include "Scripting/OrvexEngine/GeometryTypes.h"
#include "Scripting/OrvexEngine/Graphics.h"
#include "Scripting/OrvexEngine/Object.h"
#include "Scripting/Vesprin/Behaviours/BackgroundPlaneBehaviour.h"
#include "Scripting/Vesprin/Behaviours/VRIXAbstractBehaviour.h"
#include "Scripting/Vesprin/VesprinImage.h"

namespace Vesprin
{
namespace
{
using MatteSelf = HideExcessAreaAbstractBehaviour;
using OrvexEngine::Quaternion;
using OrvexEngine::Transform;
using OrvexEngine::Vector3;

// A string literal cannot be a template argument, so the class names handed to EngineClassShell
// are named arrays.
constexpr char kMatteBase[] = "MonoBehaviour";
constexpr char kMatteShader[] = "Shader";
constexpr char kMatteGameObject[] = "GameObject";
constexpr char kMatteRenderer[] = "Renderer";
constexpr char kMatteCollider[] = "Collider";

#define MATTE_FIELD(member, klass, flags) VRIX_TYPED_FIELD(MatteSelf, member, klass, flags)
const mrt::FieldDef kMatteFields[] = {
    MATTE_FIELD(matteShader, OrvexEngine::EngineClassShell<kMatteShader>(), mrt::kFieldAttrPublic),
    MATTE_FIELD(disableMattes, &mrt::kBooleanClass, mrt::kFieldAttrPublic),
    MATTE_FIELD(mBgPlane, OrvexEngine::EngineClassShell<kMatteGameObject>(), kPrivate),
    MATTE_FIELD(mLeftPlane, OrvexEngine::EngineClassShell<kMatteGameObject>(), kPrivate),
    MATTE_FIELD(mRightPlane, OrvexEngine::EngineClassShell<kMatteGameObject>(), kPrivate),
    MATTE_FIELD(mTopPlane, OrvexEngine::EngineClassShell<kMatteGameObject>(), kPrivate),
    MATTE_FIELD(mBottomPlane, OrvexEngine::EngineClassShell<kMatteGameObject>(), kPrivate),
    MATTE_FIELD(mCamera, &OrvexEngine::Camera::kClassDef, kPrivate),
    MATTE_FIELD(mSceneIsScaledDown, &mrt::kBooleanClass, kPrivate),
    MATTE_FIELD(mBgPlaneLocalPos, &Vector3::kClassDef, kPrivate),
    MATTE_FIELD(mBgPlaneLocalScale, &Vector3::kClassDef, kPrivate),
    MATTE_FIELD(mCameraNearPlane, &mrt::kSingleClass, kPrivate),
    MATTE_FIELD(mCameraPixelRect, &OrvexEngine::Rect::kClassDef, kPrivate),
    MATTE_FIELD(mOnVRIXStarted, &VRIXAction::kClassDef, kPrivate)};
#undef MATTE_FIELD
// Start looks up OnVRIXStarted in this table by its name, so the string here and the one there
// must stay the same.
const mrt::MethodDef kMatteMethods[] = {
    mrt::InstanceMethod<&MatteSelf::Start>("Start"),
    mrt::InstanceMethod<&MatteSelf::Update>("Update"),
    mrt::InstanceMethod<&MatteSelf::OnDestroy>("OnDestroy"),
    mrt::InstanceMethod<&MatteSelf::OnVRIXStarted>("OnVRIXStarted"),
};

// Searches the scene anew on each call. The result may be null or an object already destroyed, so
// the callers test it with op_Implicit before use.
VRIXAbstractBehaviour* FindMatteARCamera()
{
    return static_cast<VRIXAbstractBehaviour*>(
        OrvexEngine::Object::FindObjectOfType(mrt::TypeObjectOf(&VRIXAbstractBehaviour::kClassDef)));
}

Transform* TransformOfObject(OrvexEngine::GameObject* object)
{
    return OrvexEngine::GameObject::get_transform(object);
}

// A screen point carried onto the work plane along its camera ray, in the
// camera's local space; a ray that misses keeps the screen point's place.
Vector3 OntoWorkPlane(OrvexEngine::Camera* camera, const OrvexEngine::Plane& plane, Vector3 screenPoint)
{
    const OrvexEngine::Ray ray = OrvexEngine::Camera::ScreenPointToRay(camera, screenPoint);
    float enter = 0.0f;
    plane.Raycast(ray, enter);
    // The point goes back in camera space, which is also the local space of the quads' parent, so
    // PlaceMatte can use its x and y unchanged.
    Transform* cameraTransform = OrvexEngine::Component::get_transform(camera);
    return Transform::InverseTransformPoint(cameraTransform, ray.GetPoint(enter));
}

// Turns the four edges of a strip into the centre and size of a unit quad. Edges x -2 to -1.5 and
// y -1 to 1 give the centre (-1.75, 0) and the scale (0.5, 2). Where the plane reaches past the
// viewport, x1 is below x0 and the width turns negative: edges -2 and -3 give width -1 and centre
// -2.5, a strip that lies outside the viewport.
void PlaceMatte(OrvexEngine::GameObject* matte, float x0, float x1, float y0, float y1, float depth)
{
    // CreateQuad returns null when no primitive came back, and a quad may have been destroyed
    // since.
    if (!OrvexEngine::Object::op_Implicit(matte))
        return;
    const float width = x1 - x0, height = y1 - y0;
    Transform* transform = TransformOfObject(matte);
    Transform::set_localPosition(transform, Vector3{x0 + width * 0.5f, y0 + height * 0.5f, depth});
    Transform::set_localScale(transform, Vector3{width, height, 0.0f});
}

void ShowMattes(MatteSelf* self, bool visible)
{
    for (OrvexEngine::GameObject* matte : {self->mLeftPlane, self->mRightPlane, self->mTopPlane, self->mBottomPlane})
        if (OrvexEngine::Object::op_Implicit(matte))
            OrvexEngine::GameObject::SetActive(matte, visible);
}
}

const mrt::ClassDef HideExcessAreaAbstractBehaviour::kClassDef =
    RefClass("HideExcessAreaAbstractBehaviour", {.parent = OrvexEngine::EngineClassShell<kMatteBase>(),
                                                 .flags = kAbstractClass,
                                                 .instanceSize = sizeof(MatteSelf),
                                                 .fields = kMatteFields,
                                                 .fieldCount = MRT_COUNT(kMatteFields),
                                                 .methods = kMatteMethods,
                                                 .methodCount = MRT_COUNT(kMatteMethods)});

void HideExcessAreaAbstractBehaviour::Start(MatteSelf* self)
{
    // Keeps Update idle until OnVRIXStarted has looked at the scale.
    self->mSceneIsScaledDown = false;
    VRIXAbstractBehaviour* behaviour = FindMatteARCamera();
    if (!OrvexEngine::Object::op_Implicit(behaviour))
    {
        OrvexEngine::Debug::LogError(mrt::StringNew("Failed to get an object of VRIXBehaviour"));
        // No delegate has been made at this point, so mOnVRIXStarted stays null and OnDestroy has
        // nothing to unregister.
        return;
    }
    // The delegate is kept in a field because OnDestroy has to hand the registered one back.
    self->mOnVRIXStarted =
        mrt::DelegateNew(&VRIXAction::kClassDef, mrt::ClassFindMethod(&kClassDef, "OnVRIXStarted", 0, 1), self);
    VRIXAbstractBehaviour::RegisterVRIXStartedCallback(behaviour, static_cast<VRIXAction*>(self->mOnVRIXStarted));
}

void HideExcessAreaAbstractBehaviour::OnDestroy(MatteSelf* self)
{
    // At teardown the other object may be gone first, in which case there is no list left to
    // leave.
    VRIXAbstractBehaviour* behaviour = FindMatteARCamera();
    if (OrvexEngine::Object::op_Implicit(behaviour) && self->mOnVRIXStarted != nullptr)
        VRIXAbstractBehaviour::UnregisterVRIXStartedCallback(behaviour, static_cast<VRIXAction*>(self->mOnVRIXStarted));
}

void HideExcessAreaAbstractBehaviour::OnVRIXStarted(MatteSelf* self)
{
    VRIXAbstractBehaviour* behaviour = FindMatteARCamera();
    if (!OrvexEngine::Object::op_Implicit(behaviour))
        return;
    // A factor of exactly 1 counts as not scaled down, and no quads are made for it; 0.5 sets the
    // flag.
    self->mSceneIsScaledDown = VRIXAbstractBehaviour::get_SceneScaleFactor(behaviour) < 1.0f;
    if (!self->mSceneIsScaledDown)
        return;
    // The camera is taken from this very object, the one the quads are parented to below. With no
    // camera here the field is null and HasCalculationDataChanged keeps Update from going on.
    self->mCamera = static_cast<OrvexEngine::Camera*>(
        OrvexEngine::Component::GetComponentOfClass(self, &OrvexEngine::Camera::kClassDef));
    auto* plane = OrvexEngine::Component::GetComponentInChildrenOfClass(behaviour,
                                                                         &BackgroundPlaneAbstractBehaviour::kClassDef);
    self->mBgPlane = OrvexEngine::Object::op_Implicit(plane) ? OrvexEngine::Component::get_gameObject(plane) : nullptr;
    // The mattes share the plane's layer, so a camera that draws the plane by its layer draws them
    // as well. Without a plane the layer is 0.
    const int32_t layer =
        OrvexEngine::Object::op_Implicit(self->mBgPlane) ? OrvexEngine::GameObject::get_layer(self->mBgPlane) : 0;
    OrvexEngine::GameObject* parent = OrvexEngine::Component::get_gameObject(self);
    // The two arrays run in parallel: the name at an index belongs to the field at the same index.
    OrvexEngine::GameObject** mattes[] = {&self->mLeftPlane, &self->mRightPlane, &self->mTopPlane, &self->mBottomPlane};
    const char* names[] = {"LeftPlane", "RightPlane", "TopPlane", "BottomPlane"};
    for (int i = 0; i < 4; ++i)
        *mattes[i] = CreateQuad(self, parent, names[i], Vector3::zero(), Quaternion::identity(), Vector3::one(), layer);
}

OrvexEngine::GameObject* HideExcessAreaAbstractBehaviour::CreateQuad(MatteSelf* self, OrvexEngine::GameObject* parent,
                                                                     const char* name, Vector3 position,
                                                                     Quaternion rotation, Vector3 scale, int32_t layer)
{
    OrvexEngine::GameObject* quad = OrvexEngine::GameObject::CreatePrimitive(OrvexEngine::PrimitiveType::Quad);
    if (!OrvexEngine::Object::op_Implicit(quad))
        return nullptr;
    Transform* transform = TransformOfObject(quad);
    // The parent is set before position, rotation and scale, because those three are relative to
    // it.
    Transform::set_parent(transform, TransformOfObject(parent));
    OrvexEngine::Object::set_name(quad, mrt::StringNew(name));
    Transform::set_localPosition(transform, position);
    Transform::set_localRotation(transform, rotation);
    Transform::set_localScale(transform, scale);
    // Without a live renderer or shader the quad keeps the material the primitive came with.
    if (auto* renderer = static_cast<OrvexEngine::Renderer*>(
            OrvexEngine::GameObject::GetComponentOfClass(quad, OrvexEngine::EngineClassShell<kMatteRenderer>()));
        OrvexEngine::Object::op_Implicit(renderer) && OrvexEngine::Object::op_Implicit(self->matteShader))
        OrvexEngine::Renderer::set_material(renderer, OrvexEngine::Material::New(self->matteShader));
    // A primitive quad comes with a collider. Left in place it would catch raycasts and contacts
    // right in front of the camera, though the matte is only there to be seen.
    if (OrvexEngine::Component* collider =
            OrvexEngine::GameObject::GetComponentOfClass(quad, OrvexEngine::EngineClassShell<kMatteCollider>());
        OrvexEngine::Object::op_Implicit(collider))
        OrvexEngine::Object::Destroy(collider);
    OrvexEngine::GameObject::set_layer(quad, layer);
    return quad;
}

// Compares the inputs of the layout with those of the last reported change. A call that returns
// true also stores the new values, so a second call in the same frame returns false and the change
// would be lost to another caller. It also returns false while the plane or the camera is missing,
// and Update relies on that, as it uses both without a test of its own.
bool HideExcessAreaAbstractBehaviour::HasCalculationDataChanged(MatteSelf* self)
{
    if (!OrvexEngine::Object::op_Implicit(self->mBgPlane) || !OrvexEngine::Object::op_Implicit(self->mCamera))
        return false;
    Transform* plane = TransformOfObject(self->mBgPlane);
    const Vector3 position = Transform::get_localPosition(plane);
    const Vector3 scale = Transform::get_localScale(plane);
    const float nearPlane = OrvexEngine::Camera::get_nearClipPlane(self->mCamera);
    const OrvexEngine::Rect rect = OrvexEngine::Camera::get_pixelRect(self->mCamera);
    // The comparison is exact, so the smallest movement counts as a change.
    if (position == self->mBgPlaneLocalPos && scale == self->mBgPlaneLocalScale &&
        nearPlane == self->mCameraNearPlane && rect == self->mCameraPixelRect)
        return false;
    self->mBgPlaneLocalPos = position;
    self->mBgPlaneLocalScale = scale;
    self->mCameraNearPlane = nearPlane;
    self->mCameraPixelRect = rect;
    return true;
}

void HideExcessAreaAbstractBehaviour::Update(MatteSelf* self)
{
    // The flag is tested first, so nothing is compared or stored while the scene is not scaled
    // down.
    if (!self->mSceneIsScaledDown || !HasCalculationDataChanged(self))
        return;
    ShowMattes(self, !self->disableMattes);
    if (self->disableMattes)
        return;
    OrvexEngine::Camera* camera = self->mCamera;
    Transform* cameraTransform = OrvexEngine::Component::get_transform(camera);
    // The extra 0.01 keeps the quads from being cut by the near plane: with a near plane at 0.3
    // they lie at 0.31.
    const float depth = OrvexEngine::Camera::get_nearClipPlane(camera) + 0.01f;
    const Vector3 forward = Transform::get_forward(cameraTransform);
    // The work plane faces along the view direction at that depth. Viewport and background corners
    // are both carried onto it, which makes their coordinates comparable.
    const OrvexEngine::Plane work(forward, Transform::get_position(cameraTransform) + forward * depth);

    const OrvexEngine::Rect rect = OrvexEngine::Camera::get_pixelRect(camera);
    // s0 is the viewport's lower left corner and s1 its upper right one.
    const Vector3 s0 = OntoWorkPlane(camera, work, Vector3{rect.xMin(), rect.yMin(), 0.0f});
    const Vector3 s1 = OntoWorkPlane(camera, work, Vector3{rect.xMax(), rect.yMax(), 0.0f});

    // The plane's corners without its turn for the orientation, so B0 is
    // the lower left one on the screen whatever the turn.
    Transform* plane = TransformOfObject(self->mBgPlane);
    // Applied from right to left: the turn by 270 degrees about x stands a flat xz corner upright,
    // and the inverse takes out the plane's own rotation before TransformPoint puts it back. For a
    // plane whose local rotation is just those 270 degrees the product is the identity, and the
    // corners are used as given.
    const Quaternion unturn = Quaternion::Inverse(Transform::get_localRotation(plane)) *
                              Quaternion::AngleAxis(270.0f, Vector3::right());
    // The background plane lies at another depth than the mattes. Going through the screen finds
    // the place at matte depth that covers the corner as the camera sees it; the distance in
    // screen.z is dropped.
    auto corner = [&](Vector3 local) {
        const Vector3 world = Transform::TransformPoint(plane, unturn * local);
        const Vector3 screen = OrvexEngine::Camera::WorldToScreenPoint(camera, world);
        return OntoWorkPlane(camera, work, Vector3{screen.x, screen.y, 0.0f});
    };
    // The corners at -1 and 1 in x and z are the two ends of one diagonal, which is enough for an
    // upright rectangle.
    const Vector3 b0 = corner(Vector3{-1.0f, 0.0f, -1.0f});
    const Vector3 b1 = corner(Vector3{1.0f, 0.0f, 1.0f});

    // The side strips take the full height, corners included, and the other two fill only the
    // width between them, so they do not overlap. With a viewport of x -2 to 2 and y -1 to 1 and a
    // plane of x -1.5 to 1.5 and y -0.8 to 0.8, the left strip is x -2 to -1.5 over the full
    // height and the top one is y 0.8 to 1 between x -1.5 and 1.5.
    PlaceMatte(self->mLeftPlane, s0.x, b0.x, s0.y, s1.y, depth);
    PlaceMatte(self->mRightPlane, b1.x, s1.x, s0.y, s1.y, depth);
    PlaceMatte(self->mTopPlane, b0.x, b1.x, b1.y, s1.y, depth);
    PlaceMatte(self->mBottomPlane, b0.x, b1.x, s0.y, b0.y, depth);
}
}
