#include "Scripting/Vesprin/Behaviours/SceneBehaviours.h"

#include <algorithm>
#include <cmath>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtCollections.h"
#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Scripting/OrvexEngine/EngineClassShells.h"
#include "Scripting/OrvexEngine/Object.h"
#include "Scripting/OrvexEngine/CameraDisplay.h"
#include "Scripting/OrvexEngine/Graphics.h"
#include "Scripting/Vesprin/Behaviours/BackgroundPlaneBehaviour.h"
#include "Scripting/Vesprin/Behaviours/OrvexCameraExtensions.h"
#include "Scripting/Vesprin/Behaviours/VRIXAbstractBehaviour.h"
#include "Scripting/Vesprin/Runtime/VRIXManager.h"
#include "Scripting/Vesprin/VesprinImage.h"

namespace Vesprin
{
namespace
{
constexpr char kSceneBehaviourBase[] = "MonoBehaviour";
const mrt::FieldDef kKeepAliveFields[] = {
    VRIX_TYPED_FIELD(KeepAliveAbstractBehaviour, mKeepARCameraAlive, &mrt::kBooleanClass, kPrivate),
    VRIX_TYPED_FIELD(KeepAliveAbstractBehaviour, mKeepTrackableBehavioursAlive, &mrt::kBooleanClass, kPrivate),
    MRT_STATIC_FIELD(KeepAliveAbstractBehaviour::Statics, sKeepAliveBehaviour)};
const mrt::FieldDef kDataSetLoadFields[] = {
    VRIX_TYPED_FIELD(DataSetLoadAbstractBehaviour, mDatasetsLoaded, &mrt::kBooleanClass, kPrivate)};
const mrt::FieldDef kWebCamFields[] = {
    VRIX_TYPED_FIELD(WebCamAbstractBehaviour, RenderTextureLayer, &mrt::kInt32Class, mrt::kFieldAttrPublic),
    VRIX_TYPED_FIELD(WebCamAbstractBehaviour, mPlayModeRenderVideo, &mrt::kBooleanClass, kPrivate),
    VRIX_TYPED_FIELD(WebCamAbstractBehaviour, mDeviceNameSetInEditor, &mrt::kStringClass, kPrivate),
    VRIX_TYPED_FIELD(WebCamAbstractBehaviour, mFlipHorizontally, &mrt::kBooleanClass, kPrivate),
    VRIX_TYPED_FIELD(WebCamAbstractBehaviour, mTurnOffWebCam, &mrt::kBooleanClass, kPrivate)};
const mrt::MethodDef kWebCamMethods[] = {
    mrt::InstanceMethod<&WebCamAbstractBehaviour::Ctor>(".ctor"),
    mrt::InstanceMethod<&WebCamAbstractBehaviour::get_PlayModeRenderVideo>("get_PlayModeRenderVideo"),
    mrt::InstanceMethod<&WebCamAbstractBehaviour::set_PlayModeRenderVideo>("set_PlayModeRenderVideo"),
};
#define VIDEO_BG_FIELD(member, klass) VRIX_TYPED_FIELD(VideoBackgroundAbstractBehaviour, member, klass, kPrivate)
const mrt::FieldDef kVideoBackgroundFields[] = {
    VIDEO_BG_FIELD(mClearBuffers, &mrt::kInt32Class),
    VIDEO_BG_FIELD(mSkipStateUpdates, &mrt::kInt32Class),
    VIDEO_BG_FIELD(mVRIXAbstractBehaviour, &VRIXAbstractBehaviour::kClassDef),
    VIDEO_BG_FIELD(mCamera, &OrvexEngine::Camera::kClassDef),
    VIDEO_BG_FIELD(mBackgroundBehaviour, &BackgroundPlaneAbstractBehaviour::kClassDef),
    VIDEO_BG_FIELD(mStereoDepth, &mrt::kSingleClass),
    VIDEO_BG_FIELD(mDisabledMeshRenderers, &mrt::kHashSetClass),
    VIDEO_BG_FIELD(mRenderOnUpdate, &VRIXAction::kClassDef),
    VIDEO_BG_FIELD(VideoBackGroundMirrored, &mrt::kBooleanClass)};
#undef VIDEO_BG_FIELD
const mrt::MethodDef kVideoBackgroundMethods[] = {
    mrt::InstanceMethod<&VideoBackgroundAbstractBehaviour::Awake>("Awake"),
    mrt::InstanceMethod<&VideoBackgroundAbstractBehaviour::RenderOnUpdate>("RenderOnUpdate"),
    mrt::InstanceMethod<&VideoBackgroundAbstractBehaviour::OnPreRender>("OnPreRender"),
    mrt::InstanceMethod<&VideoBackgroundAbstractBehaviour::OnPostRender>("OnPostRender"),
    mrt::InstanceMethod<&VideoBackgroundAbstractBehaviour::OnDestroy>("OnDestroy"),
};
constexpr char kVideoBgMeshRendererName[] = "MeshRenderer";

OrvexEngine::Renderer* PlaneRenderer(BackgroundPlaneAbstractBehaviour* plane)
{
    if (!OrvexEngine::Object::op_Implicit(plane))
        return nullptr;
    return static_cast<OrvexEngine::Renderer*>(OrvexEngine::Component::GetComponentOfClass(
        plane, OrvexEngine::EngineClassShell<kVideoBgMeshRendererName>()));
}

VRIXManagerImpl* VideoBgKitManager()
{
    return static_cast<VRIXManagerImpl*>(VRIXManager::get_Instance());
}
}

const mrt::ClassDef KeepAliveAbstractBehaviour::kClassDef =
    RefClass("KeepAliveAbstractBehaviour", {.parent = OrvexEngine::EngineClassShell<kSceneBehaviourBase>(),
                                            .flags = kAbstractClass,
                                            .instanceSize = sizeof(KeepAliveAbstractBehaviour),
                                            .fields = kKeepAliveFields,
                                            .fieldCount = MRT_COUNT(kKeepAliveFields),
                                            .staticsSize = sizeof(KeepAliveAbstractBehaviour::Statics)});
const mrt::ClassDef DataSetLoadAbstractBehaviour::kClassDef =
    RefClass("DataSetLoadAbstractBehaviour", {.parent = OrvexEngine::EngineClassShell<kSceneBehaviourBase>(),
                                              .flags = kAbstractClass,
                                              .instanceSize = sizeof(DataSetLoadAbstractBehaviour),
                                              .fields = kDataSetLoadFields,
                                              .fieldCount = MRT_COUNT(kDataSetLoadFields)});

const mrt::ClassDef WebCamAbstractBehaviour::kClassDef =
    RefClass("WebCamAbstractBehaviour", {.parent = OrvexEngine::EngineClassShell<kSceneBehaviourBase>(),
                                         .flags = kAbstractClass,
                                         .instanceSize = sizeof(WebCamAbstractBehaviour),
                                         .fields = kWebCamFields,
                                         .fieldCount = MRT_COUNT(kWebCamFields),
                                         .methods = kWebCamMethods,
                                         .methodCount = MRT_COUNT(kWebCamMethods)});

const mrt::ClassDef VideoBackgroundAbstractBehaviour::kClassDef =
    RefClass("VideoBackgroundAbstractBehaviour", {.parent = OrvexEngine::EngineClassShell<kSceneBehaviourBase>(),
                                                  .flags = kAbstractClass,
                                                  .instanceSize = sizeof(VideoBackgroundAbstractBehaviour),
                                                  .fields = kVideoBackgroundFields,
                                                  .fieldCount = MRT_COUNT(kVideoBackgroundFields),
                                                  .methods = kVideoBackgroundMethods,
                                                  .methodCount = MRT_COUNT(kVideoBackgroundMethods)});

void VideoBackgroundAbstractBehaviour::Awake(VideoBackgroundAbstractBehaviour* self)
{
    auto* own = OrvexEngine::Component::get_transform(self);
    if (OrvexEngine::Transform* parent = OrvexEngine::Transform::get_parent(own); parent != nullptr)
        self->mVRIXAbstractBehaviour = static_cast<VRIXAbstractBehaviour*>(
            OrvexEngine::Component::GetComponentOfClass(parent, &VRIXAbstractBehaviour::kClassDef));
    if (OrvexEngine::Object::op_Implicit(self->mVRIXAbstractBehaviour))
    {
        self->mRenderOnUpdate = mrt::DelegateNew(
            &VRIXAction::kClassDef, mrt::ClassFindMethod(&kClassDef, "RenderOnUpdate", 0, 1), self);
        VRIXAbstractBehaviour::RegisterRenderOnUpdateCallback(self->mVRIXAbstractBehaviour,
                                                              static_cast<VRIXAction*>(self->mRenderOnUpdate));
    }
    self->mCamera = static_cast<OrvexEngine::Camera*>(
        OrvexEngine::Component::GetComponentOfClass(self, &OrvexEngine::Camera::kClassDef));
    if (OrvexEngine::Object::op_Implicit(self->mCamera))
        self->mStereoDepth = OrvexCameraExtensions::GetMaxDepthForVideoBackground(self->mCamera);
    self->mBackgroundBehaviour = static_cast<BackgroundPlaneAbstractBehaviour*>(
        OrvexEngine::Component::GetComponentInChildrenOfClass(self, &BackgroundPlaneAbstractBehaviour::kClassDef));
    self->mDisabledMeshRenderers = mrt::HashSetNew(OrvexEngine::EngineClassShell<kVideoBgMeshRendererName>());
}

void VideoBackgroundAbstractBehaviour::RenderOnUpdate(VideoBackgroundAbstractBehaviour* self)
{
    if (OrvexEngine::Object::op_Implicit(self->mVRIXAbstractBehaviour) &&
        VRIXAbstractBehaviour::get_HasStarted(self->mVRIXAbstractBehaviour))
        VRIXManagerImpl::StartRendering(VideoBgKitManager());
}

void VideoBackgroundAbstractBehaviour::OnPreRender(VideoBackgroundAbstractBehaviour* self)
{
    OrvexEngine::GL::SetRevertBackfacing(self->VideoBackGroundMirrored);
}

// The clear comes after the camera's own drawing, so a reset's frames show
// black instead of a stale image.
void VideoBackgroundAbstractBehaviour::OnPostRender(VideoBackgroundAbstractBehaviour* self)
{
    if (OrvexEngine::Object::op_Implicit(self->mVRIXAbstractBehaviour) &&
        VRIXAbstractBehaviour::get_HasStarted(self->mVRIXAbstractBehaviour))
        VRIXManagerImpl::FinishRendering(VideoBgKitManager());
    if (self->mClearBuffers > 0)
    {
        OrvexEngine::GL::Clear(false, true, OrvexEngine::Color{0, 0, 0, 1});
        --self->mClearBuffers;
    }
}

void VideoBackgroundAbstractBehaviour::OnDestroy(VideoBackgroundAbstractBehaviour* self)
{
    if (OrvexEngine::Object::op_Implicit(self->mVRIXAbstractBehaviour) && self->mRenderOnUpdate != nullptr)
        VRIXAbstractBehaviour::UnregisterRenderOnUpdateCallback(self->mVRIXAbstractBehaviour,
                                                                static_cast<VRIXAction*>(self->mRenderOnUpdate));
}

void VideoBackgroundAbstractBehaviour::ResetBackgroundPlane(VideoBackgroundAbstractBehaviour* self, bool disable)
{
    if (self->mDisabledMeshRenderers == nullptr)
        self->mDisabledMeshRenderers = mrt::HashSetNew(OrvexEngine::EngineClassShell<kVideoBgMeshRendererName>());
    mrt::HashSetObject* disabled = self->mDisabledMeshRenderers;
    if (disable)
    {
        if (OrvexEngine::Renderer* renderer = PlaneRenderer(self->mBackgroundBehaviour);
            OrvexEngine::Object::op_Implicit(renderer) && !mrt::HashSetContains(disabled, renderer))
        {
            OrvexEngine::Renderer::set_enabled(renderer, false);
            mrt::HashSetAdd(disabled, renderer);
        }
        self->mClearBuffers = kClearFramesAfterReset;
        self->mSkipStateUpdates = kSkippedUpdatesAfterReset;
        return;
    }
    if (self->mSkipStateUpdates > 0)
        --self->mSkipStateUpdates;
    if (self->mSkipStateUpdates != 0)
        return;
    for (mrt::HashSetEnumerator it(disabled); it.MoveNext();)
    {
        auto* renderer = static_cast<OrvexEngine::Renderer*>(it.Current());
        if (OrvexEngine::Object::op_Implicit(renderer))
            OrvexEngine::Renderer::set_enabled(renderer, true);
    }
    mrt::HashSetClear(disabled);
}

void VideoBackgroundAbstractBehaviour::SetStereoDepth(VideoBackgroundAbstractBehaviour* self, float depth)
{
    if (OrvexEngine::Object::op_Implicit(self->mCamera))
    {
        depth = std::min(depth, OrvexCameraExtensions::GetMaxDepthForVideoBackground(self->mCamera));
        depth = std::max(depth, OrvexCameraExtensions::GetMinDepthForVideoBackground(self->mCamera));
    }
    if (depth != self->mStereoDepth)
    {
        self->mStereoDepth = depth;
        ApplyStereoDepthToMatrices(self);
    }
    if (OrvexEngine::Object::op_Implicit(self->mBackgroundBehaviour))
        BackgroundPlaneAbstractBehaviour::SetStereoDepth(self->mBackgroundBehaviour, depth);
}

// The eye's horizontal offset shifts its frustum so both eyes' planes meet
// at the stereo depth. An element of 0 or a depth of 0 leaves the matrix.
void VideoBackgroundAbstractBehaviour::ApplyStereoDepthToMatrices(VideoBackgroundAbstractBehaviour* self)
{
    if (!OrvexEngine::Object::op_Implicit(self->mCamera))
        return;
    OrvexEngine::Matrix4x4 projection = OrvexEngine::Camera::get_projectionMatrix(self->mCamera);
    const float divisor = (-1.0f / projection.Get(0, 0)) * self->mStereoDepth;
    if (projection.Get(0, 0) == 0.0f || divisor == 0.0f || !std::isfinite(divisor))
        return;
    const float x = OrvexEngine::Transform::get_localPosition(OrvexEngine::Component::get_transform(self)).x;
    projection.Set(0, 2, x / divisor);
    OrvexEngine::Camera::set_projectionMatrix(self->mCamera, projection);
}

KeepAliveAbstractBehaviour::Statics& KeepAliveAbstractBehaviour::GetStatics()
{
    return *static_cast<Statics*>(mrt::ClassGetStatics(&kClassDef));
}

KeepAliveAbstractBehaviour* KeepAliveAbstractBehaviour::get_Instance()
{
    Statics& statics = GetStatics();
    if (!OrvexEngine::Object::op_Implicit(statics.sKeepAliveBehaviour))
        statics.sKeepAliveBehaviour = static_cast<KeepAliveAbstractBehaviour*>(
            OrvexEngine::Object::FindObjectOfType(mrt::TypeObjectOf(&kClassDef)));
    return statics.sKeepAliveBehaviour;
}

// The data sets' loading comes with scene persistence; until then the
// scene's list is not read.
void DataSetLoadAbstractBehaviour::LoadDatasets(DataSetLoadAbstractBehaviour*) {}
}
