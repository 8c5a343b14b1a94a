#include "Scripting/Vesprin/Behaviours/BackgroundPlaneBehaviour.h"

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtCorlib.h"
#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Scripting/OrvexEngine/CameraDisplay.h"
#include "Scripting/OrvexEngine/EngineClassShells.h"
#include "Scripting/OrvexEngine/EngineServices.h"
#include "Scripting/OrvexEngine/GeometryTypes.h"
#include "Scripting/OrvexEngine/Graphics.h"
#include "Scripting/OrvexEngine/Object.h"
#include "Scripting/Vesprin/Behaviours/OrvexCameraExtensions.h"
#include "Scripting/Vesprin/Behaviours/VRIXAbstractBehaviour.h"
#include "Scripting/Vesprin/Runtime/CameraDevice.h"
#include "Scripting/Vesprin/Runtime/InternalEyewear.h"
#include "Scripting/Vesprin/Runtime/VRIXRenderer.h"
#include "Scripting/Vesprin/Runtime/VRIXRuntimeUtilities.h"
#include "Scripting/Vesprin/VesprinImage.h"

namespace Vesprin
{
namespace
{
using OrvexEngine::Quaternion;
using OrvexEngine::Transform;
using OrvexEngine::Vector2;
using OrvexEngine::Vector3;

constexpr char kPlaneBaseName[] = "MonoBehaviour";
constexpr char kPlaneMeshName[] = "Mesh";
constexpr char kPlaneFilterName[] = "MeshFilter";

#define PLANE_FIELD(member, klass) VRIX_TYPED_FIELD(BackgroundPlaneAbstractBehaviour, member, klass, kPrivate)
const mrt::FieldDef kPlaneFields[] = {
    PLANE_FIELD(mTextureInfo, &VideoTextureInfo::kClassDef),
    PLANE_FIELD(mViewWidth, &mrt::kInt32Class),
    PLANE_FIELD(mViewHeight, &mrt::kInt32Class),
    PLANE_FIELD(mVideoBgConfigChanged, &mrt::kBooleanClass),
    PLANE_FIELD(mCamera, &OrvexEngine::Camera::kClassDef),
    VRIX_TYPED_FIELD(BackgroundPlaneAbstractBehaviour, defaultNumDivisions, &mrt::kInt32Class, mrt::kFieldAttrPublic),
    PLANE_FIELD(mMesh, OrvexEngine::EngineClassShell<kPlaneMeshName>()),
    PLANE_FIELD(mStereoDepth, &mrt::kSingleClass),
    PLANE_FIELD(mNumDivisions, &mrt::kInt32Class)};
#undef PLANE_FIELD

const IVideoBackgroundEventHandler::Slots kPlaneVideoBgSlots = {[](mrt::Object* self) {
    BackgroundPlaneAbstractBehaviour::OnVideoBackgroundConfigChanged(
        static_cast<BackgroundPlaneAbstractBehaviour*>(self));
}};
const mrt::DispatchTable kPlaneTables[] = {{&IVideoBackgroundEventHandler::kClassDef, &kPlaneVideoBgSlots},
                                           {nullptr, nullptr}};
const mrt::ClassDef* const kPlaneInterfaces[] = {&IVideoBackgroundEventHandler::kClassDef, nullptr};
const mrt::MethodDef kPlaneMethods[] = {
    mrt::InstanceMethod<&BackgroundPlaneAbstractBehaviour::Ctor>(".ctor"),
    mrt::InstanceMethod<&BackgroundPlaneAbstractBehaviour::Start>("Start"),
    mrt::InstanceMethod<&BackgroundPlaneAbstractBehaviour::Update>("Update"),
};

Transform* PlaneTransformOf(mrt::Object* component)
{
    return OrvexEngine::Component::get_transform(static_cast<OrvexEngine::Component*>(component));
}

VRIXAbstractBehaviour* FindPlaneARCamera()
{
    return static_cast<VRIXAbstractBehaviour*>(
        OrvexEngine::Object::FindObjectOfType(mrt::TypeObjectOf(&VRIXAbstractBehaviour::kClassDef)));
}

template<class T>
mrt::Array* NewPlaneArray(const mrt::ClassDef* klass, int64_t length, T*& data)
{
    mrt::Array* array = mrt::ArrayNew(klass, length);
    data = reinterpret_cast<T*>(mrt::ArrayData(array));
    return array;
}

// A side of 0 makes the image's share 0 instead of a division by zero.
float ImageShare(int32_t part, int32_t whole)
{
    return whole > 0 ? float(part) / float(whole) : 0.0f;
}
}

const mrt::ClassDef BackgroundPlaneAbstractBehaviour::kClassDef =
    RefClass("BackgroundPlaneAbstractBehaviour", {.parent = OrvexEngine::EngineClassShell<kPlaneBaseName>(),
                                                  .flags = kAbstractClass,
                                                  .instanceSize = sizeof(BackgroundPlaneAbstractBehaviour),
                                                  .fields = kPlaneFields,
                                                  .fieldCount = MRT_COUNT(kPlaneFields),
                                                  .methods = kPlaneMethods,
                                                  .methodCount = MRT_COUNT(kPlaneMethods),
                                                  .interfaces = kPlaneInterfaces,
                                                  .dispatchTables = kPlaneTables});

void BackgroundPlaneAbstractBehaviour::Ctor(BackgroundPlaneAbstractBehaviour* self)
{
    self->defaultNumDivisions = 2;
    self->mNumDivisions = 2;
}

Quaternion BackgroundPlaneAbstractBehaviour::get_DefaultRotationTowardsCamera()
{
    return Quaternion::AngleAxis(270.0f, Vector3::right());
}

void BackgroundPlaneAbstractBehaviour::SetStereoDepth(BackgroundPlaneAbstractBehaviour* self, float depth)
{
    if (depth == self->mStereoDepth)
        return;
    self->mStereoDepth = depth;
    PositionVideoMesh(self);
}

void BackgroundPlaneAbstractBehaviour::Start(BackgroundPlaneAbstractBehaviour* self)
{
    if (VRIXAbstractBehaviour* behaviour = FindPlaneARCamera(); OrvexEngine::Object::op_Implicit(behaviour))
        VRIXAbstractBehaviour::RegisterVideoBgEventHandler(behaviour, self);
    Transform* parent = Transform::get_parent(PlaneTransformOf(self));
    self->mCamera = parent == nullptr ? nullptr
                                      : static_cast<OrvexEngine::Camera*>(OrvexEngine::Component::GetComponentOfClass(
                                            parent, &OrvexEngine::Camera::kClassDef));
    if (OrvexEngine::Object::op_Implicit(self->mCamera))
        self->mStereoDepth = OrvexCameraExtensions::GetMaxDepthForVideoBackground(self->mCamera);
}

// The flag stays set until the kit has the texture's sizes, so the rebuild
// is tried again each frame; sizes of 0 are not an answer either.
void BackgroundPlaneAbstractBehaviour::Update(BackgroundPlaneAbstractBehaviour* self)
{
    if (!self->mVideoBgConfigChanged)
        return;
    VRIXRendererImpl* renderer = VRIXRenderer::get_InternalInstance();
    if (!VRIXRendererImpl::IsVideoBackgroundInfoAvailable(renderer))
        return;
    const VideoTextureInfo info = VRIXRendererImpl::GetVideoTextureInfo(renderer);
    if (info.textureSize.x <= 0 || info.textureSize.y <= 0 || info.imageSize.x <= 0 || info.imageSize.y <= 0)
        return;
    self->mTextureInfo = info;
    CreateAndSetVideoMesh(self);
    PositionVideoMesh(self);
    self->mVideoBgConfigChanged = false;
}

void BackgroundPlaneAbstractBehaviour::CreateAndSetVideoMesh(BackgroundPlaneAbstractBehaviour* self)
{
    auto* filter = static_cast<OrvexEngine::MeshFilter*>(
        OrvexEngine::Component::GetComponentOfClass(self, OrvexEngine::EngineClassShell<kPlaneFilterName>()));
    if (!OrvexEngine::Object::op_Implicit(filter))
    {
        filter = static_cast<OrvexEngine::MeshFilter*>(OrvexEngine::GameObject::AddComponentOfClass(
            OrvexEngine::Component::get_gameObject(self), OrvexEngine::EngineClassShell<kPlaneFilterName>()));
        self->mMesh = OrvexEngine::MeshFilter::get_mesh(filter);
    }
    if (!OrvexEngine::Object::op_Implicit(self->mMesh))
        self->mMesh = OrvexEngine::MeshFilter::get_mesh(filter);
    if (!OrvexEngine::Object::op_Implicit(self->mMesh))
        return;
    OrvexEngine::Mesh::Clear(self->mMesh);

    if (self->mNumDivisions < self->defaultNumDivisions)
        self->mNumDivisions = self->defaultNumDivisions;
    const int32_t n = self->mNumDivisions;
    const int32_t b = n - 1;
    const float u = ImageShare(self->mTextureInfo.imageSize.x, self->mTextureInfo.textureSize.x);
    const float v = ImageShare(self->mTextureInfo.imageSize.y, self->mTextureInfo.textureSize.y);
    const int64_t count = int64_t(n) * n;

    Vector3* vertices = nullptr;
    Vector2* uvs = nullptr;
    Vector3* normals = nullptr;
    int32_t* triangles = nullptr;
    mrt::Array* vertexArray = NewPlaneArray(&Vector3::kClassDef, count, vertices);
    mrt::Array* uvArray = NewPlaneArray(&Vector2::kClassDef, count, uvs);
    mrt::Array* normalArray = NewPlaneArray(&Vector3::kClassDef, count, normals);
    mrt::Array* triangleArray = NewPlaneArray(&mrt::kInt32Class, int64_t(b) * b * 6, triangles);
    for (int32_t r = 0; r < n; ++r)
    {
        for (int32_t c = 0; c < n; ++c)
        {
            const int64_t k = int64_t(r) * n + c;
            vertices[k] = Vector3{2.0f * float(c) / float(b) - 1.0f, 0.0f, 1.0f - 2.0f * float(r) / float(b)};
            uvs[k] = Vector2{float(c) / float(b) * u, float(r) / float(b) * v};
            normals[k] = Vector3::zero();
        }
    }
    int32_t* out = triangles;
    for (int32_t r = 0; r < b; ++r)
    {
        for (int32_t c = 0; c < b; ++c)
        {
            const int32_t k = r * n + c;
            const int32_t cell[] = {k, k + n + 1, k + n, k + n + 1, k, k + 1};
            for (int32_t index : cell)
                *out++ = index;
        }
    }
    OrvexEngine::Mesh::set_vertices(self->mMesh, vertexArray);
    OrvexEngine::Mesh::set_uv(self->mMesh, uvArray);
    OrvexEngine::Mesh::set_triangles(self->mMesh, triangleArray);
    OrvexEngine::Mesh::set_normals(self->mMesh, normalArray);
    OrvexEngine::Mesh::RecalculateNormals(self->mMesh);
}

float BackgroundPlaneAbstractBehaviour::RotationForOrientation(int32_t orientation, bool mirrored)
{
    switch (static_cast<OrvexEngine::ScreenOrientation>(orientation))
    {
    case OrvexEngine::ScreenOrientation::Portrait:
        return mirrored ? 270.0f : 90.0f;
    case OrvexEngine::ScreenOrientation::PortraitUpsideDown:
        return mirrored ? 90.0f : 270.0f;
    case OrvexEngine::ScreenOrientation::LandscapeRight:
        return 180.0f;
    default:
        return 0.0f;
    }
}

bool BackgroundPlaneAbstractBehaviour::ShouldFitWidth(BackgroundPlaneAbstractBehaviour* self, float videoAspect)
{
    return float(self->mViewWidth) / float(self->mViewHeight) >= videoAspect;
}

Vector3 BackgroundPlaneAbstractBehaviour::FittedScale(bool fitWidth, float a, float w, float h)
{
    if (fitWidth)
        return a > 1.0f ? Vector3{w, 1.0f, w / a} : Vector3{w / a, 1.0f, w};
    return a > 1.0f ? Vector3{h * a, 1.0f, h} : Vector3{h, 1.0f, h * a};
}

// A view or image with a side of 0 has no place to fit: the plane stays
// where it was (no division by zero reaches the scale).
void BackgroundPlaneAbstractBehaviour::PositionVideoMesh(BackgroundPlaneAbstractBehaviour* self)
{
    OrvexEngine::Camera* camera = self->mCamera;
    if (!OrvexEngine::Object::op_Implicit(camera))
        return;
    const OrvexEngine::ScreenOrientation orientation = VRIXRuntimeUtilities::get_ScreenOrientation();
    self->mViewWidth = OrvexCameraExtensions::GetPixelWidthInt(camera);
    self->mViewHeight = OrvexCameraExtensions::GetPixelHeightInt(camera);
    const Vec2I image = self->mTextureInfo.imageSize;
    if (self->mViewWidth <= 0 || self->mViewHeight <= 0 || image.x <= 0 || image.y <= 0)
        return;

    Transform* own = PlaneTransformOf(self);
    Quaternion rotation = get_DefaultRotationTowardsCamera();
    if (VRIXAbstractBehaviour* behaviour = FindPlaneARCamera(); OrvexEngine::Object::op_Implicit(behaviour))
    {
        const float turn =
            RotationForOrientation(int32_t(orientation), VRIXAbstractBehaviour::get_VideoBackGroundMirrored(behaviour));
        if (turn != 0.0f)
            rotation = rotation * Quaternion::AngleAxis(turn, Vector3::up());
        if (OrvexEngine::Application::get_platform() == kIPhonePlayerPlatform &&
            CameraDeviceImpl::GetCameraDirection(static_cast<CameraDeviceImpl*>(CameraDevice::get_Instance())) ==
                CameraDevice::CameraDirection::CAMERA_FRONT)
            rotation = rotation * Quaternion::AngleAxis(180.0f, Vector3::up());
    }
    Transform::set_localRotation(own, rotation);

    if (InternalEyewear::IsSeeThru(InternalEyewear::get_Instance()))
    {
        Transform::set_localPosition(own, Vector3{0.0f, 0.0f, self->mStereoDepth});
    }
    else
    {
        Transform* cameraTransform = PlaneTransformOf(camera);
        const Vector3 forward = Transform::get_forward(cameraTransform);
        const OrvexEngine::Plane plane(forward,
                                       Transform::get_position(cameraTransform) + forward * self->mStereoDepth);
        const OrvexEngine::Rect rect = OrvexEngine::Camera::get_pixelRect(camera);
        const OrvexEngine::Ray ray = OrvexEngine::Camera::ScreenPointToRay(
            camera, Vector3{rect.xMin() + (rect.xMax() - rect.xMin()) * 0.5f,
                            rect.yMin() + (rect.yMax() - rect.yMin()) * 0.5f, 0.0f});
        float enter = 0.0f;
        if (plane.Raycast(ray, enter))
            Transform::set_localPosition(own, Transform::InverseTransformPoint(cameraTransform, ray.GetPoint(enter)));
    }

    const float m11 = OrvexEngine::Camera::get_projectionMatrix(camera).Get(5);
    float h = (1.0f / m11) * self->mStereoDepth;
    float w = h * (float(self->mViewWidth) / float(self->mViewHeight));
    const VideoBGCfgData config = VRIXRendererImpl::GetVideoBackgroundConfig(VRIXRenderer::get_InternalInstance());
    if (config.size.y != self->mViewHeight)
        h *= float(config.size.y) / float(self->mViewHeight);
    if (config.size.x != self->mViewWidth)
        w *= float(config.size.x) / float(self->mViewWidth);
    const float a = VRIXRuntimeUtilities::get_IsPortraitOrientation() ? float(image.y) / float(image.x)
                                                                       : float(image.x) / float(image.y);
    Transform::set_localScale(own, FittedScale(ShouldFitWidth(self, a), a, w, h));
}
}
