/*
 * Registers four scene components with the managed runtime and does their work: repairing
 * trackables after a level change, loading data sets, driving a webcam, and drawing the camera
 * background. Each component has a field table and a method table that its class definition points
 * at, and its methods are static functions taking the instance as self. The background component
 * hooks a callback on the VRIX behaviour of its parent, starts rendering from that callback and
 * finishes after its own camera has drawn. The level-change and loading code reach the trackers,
 * data sets and word templates through TrackerManager.
 */
#include "Scripting/Vesprin/Behaviours/SceneBehaviours.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtCollections.h"
#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Scripting/OrvexEngine/EngineClassShells.h"
#include "Scripting/OrvexEngine/Object.h"
#include "Scripting/OrvexEngine/AudioVideo.h"
#include "Scripting/OrvexEngine/CameraDisplay.h"
#include "Scripting/OrvexEngine/Graphics.h"
#include "Scripting/Vesprin/Behaviours/BackgroundPlaneBehaviour.h"
#include "Scripting/Vesprin/Behaviours/OrvexCameraExtensions.h"
#include "Scripting/Vesprin/Behaviours/VRIXAbstractBehaviour.h"
#include "Scripting/Vesprin/Runtime/VRIXManager.h"
#include "Platform/ManagedRuntime/MrtText.h"
#include "Scripting/OrvexEngine/EngineServices.h"
#include "Scripting/Vesprin/Runtime/DataSet.h"
#include "Scripting/Vesprin/Runtime/TrackerManager.h"
#include "Scripting/Vesprin/Runtime/Trackers.h"
#include "Scripting/Vesprin/Runtime/WebCamImpl.h"
#include "Scripting/Vesprin/Runtime/VRIXRuntimeUtilities.h"
#include "Scripting/Vesprin/Behaviours/HandlerLists.h"
#include "Scripting/Vesprin/Behaviours/TextRecoBehaviour.h"
#include "Scripting/Vesprin/Behaviours/TrackableBehaviours.h"
#include "Scripting/Vesprin/Runtime/Trackables.h"
#include "Platform/ManagedRuntime/MrtDispatch.h"
#include "Scripting/Vesprin/VesprinImage.h"

namespace Vesprin
{
namespace
{
// A named array with static storage, because a string literal cannot be a template argument and
// EngineClassShell takes the engine class's name as one.
constexpr char kSceneBehaviourBase[] = "MonoBehaviour";
#define KEEP_ALIVE_FLAG(member) VRIX_TYPED_FIELD(KeepAliveAbstractBehaviour, member, &mrt::kBooleanClass, kPrivate)
// The flags and the handler list belong to each instance; sKeepAliveBehaviour sits in the class's
// statics block, so it goes through MRT_STATIC_FIELD and the class definition also has to give a
// staticsSize.
const mrt::FieldDef kKeepAliveFields[] = {
    KEEP_ALIVE_FLAG(mKeepARCameraAlive),
    KEEP_ALIVE_FLAG(mKeepTrackableBehavioursAlive),
    KEEP_ALIVE_FLAG(mKeepTextRecoBehaviourAlive),
    KEEP_ALIVE_FLAG(mKeepUDTBuildingBehaviourAlive),
    KEEP_ALIVE_FLAG(mKeepCloudRecoBehaviourAlive),
    KEEP_ALIVE_FLAG(mKeepSmartTerrainAlive),
    MRT_STATIC_FIELD(KeepAliveAbstractBehaviour::Statics, sKeepAliveBehaviour),
    VRIX_TYPED_FIELD(KeepAliveAbstractBehaviour, mHandlers, &mrt::kListClass, kPrivate)};
#undef KEEP_ALIVE_FLAG
const mrt::MethodDef kKeepAliveMethods[] = {
    mrt::InstanceMethod<&KeepAliveAbstractBehaviour::Ctor>(".ctor"),
    mrt::InstanceMethod<&KeepAliveAbstractBehaviour::OnLevelWasLoaded>("OnLevelWasLoaded"),
    mrt::InstanceMethod<&KeepAliveAbstractBehaviour::RegisterEventHandler>("RegisterEventHandler"),
    mrt::InstanceMethod<&KeepAliveAbstractBehaviour::UnregisterEventHandler>("UnregisterEventHandler"),
};
const mrt::FieldDef kDataSetLoadFields[] = {
    VRIX_TYPED_FIELD(DataSetLoadAbstractBehaviour, mDatasetsLoaded, &mrt::kBooleanClass, kPrivate),
    VRIX_TYPED_FIELD(DataSetLoadAbstractBehaviour, mDataSetsToLoad, &mrt::kListOfStringClass, mrt::kFieldAttrPublic),
    VRIX_TYPED_FIELD(DataSetLoadAbstractBehaviour, mDataSetsToActivate, &mrt::kListOfStringClass, mrt::kFieldAttrPublic),
    VRIX_TYPED_FIELD(DataSetLoadAbstractBehaviour, mExternalDatasetRoots, &mrt::kListClass, mrt::kFieldAttrPublic)};
const mrt::MethodDef kDataSetLoadMethods[] = {
    mrt::InstanceMethod<&DataSetLoadAbstractBehaviour::Ctor>(".ctor"),
    mrt::InstanceMethod<&DataSetLoadAbstractBehaviour::Start>("Start"),
    mrt::InstanceMethod<&DataSetLoadAbstractBehaviour::LoadDatasets>("LoadDatasets"),
    mrt::InstanceMethod<&DataSetLoadAbstractBehaviour::AddExternalDatasetSearchDir>("AddExternalDatasetSearchDir"),
};
const mrt::FieldDef kWebCamFields[] = {
    VRIX_TYPED_FIELD(WebCamAbstractBehaviour, RenderTextureLayer, &mrt::kInt32Class, mrt::kFieldAttrPublic),
    VRIX_TYPED_FIELD(WebCamAbstractBehaviour, mPlayModeRenderVideo, &mrt::kBooleanClass, kPrivate),
    VRIX_TYPED_FIELD(WebCamAbstractBehaviour, mDeviceNameSetInEditor, &mrt::kStringClass, kPrivate),
    VRIX_TYPED_FIELD(WebCamAbstractBehaviour, mFlipHorizontally, &mrt::kBooleanClass, kPrivate),
    VRIX_TYPED_FIELD(WebCamAbstractBehaviour, mTurnOffWebCam, &mrt::kBooleanClass, kPrivate),
    VRIX_TYPED_FIELD(WebCamAbstractBehaviour, mWebCamImpl, &WebCamImpl::kClassDef, kPrivate),
    VRIX_TYPED_FIELD(WebCamAbstractBehaviour, mBackgroundCameraInstance, &OrvexEngine::Camera::kClassDef, kPrivate)};
const mrt::MethodDef kWebCamMethods[] = {
    mrt::InstanceMethod<&WebCamAbstractBehaviour::Ctor>(".ctor"),
    mrt::InstanceMethod<&WebCamAbstractBehaviour::Update>("Update"),
    mrt::InstanceMethod<&WebCamAbstractBehaviour::OnLevelWasLoaded>("OnLevelWasLoaded"),
    mrt::InstanceMethod<&WebCamAbstractBehaviour::OnDestroy>("OnDestroy"),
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
// Awake finds RenderOnUpdate by name to build its delegate, so that entry must keep its exact
// spelling. ResetBackgroundPlane and SetStereoDepth are not listed and cannot be found through
// this table.
const mrt::MethodDef kVideoBackgroundMethods[] = {
    mrt::InstanceMethod<&VideoBackgroundAbstractBehaviour::Awake>("Awake"),
    mrt::InstanceMethod<&VideoBackgroundAbstractBehaviour::RenderOnUpdate>("RenderOnUpdate"),
    mrt::InstanceMethod<&VideoBackgroundAbstractBehaviour::OnPreRender>("OnPreRender"),
    mrt::InstanceMethod<&VideoBackgroundAbstractBehaviour::OnPostRender>("OnPostRender"),
    mrt::InstanceMethod<&VideoBackgroundAbstractBehaviour::OnDestroy>("OnDestroy"),
};
constexpr char kVideoBgMeshRendererName[] = "MeshRenderer";

// Null when the plane itself fails the engine's object test; the caller still has to test the
// renderer it gets, since the plane may have none.
OrvexEngine::Renderer* PlaneRenderer(BackgroundPlaneAbstractBehaviour* plane)
{
    if (!OrvexEngine::Object::op_Implicit(plane))
        return nullptr;
    return static_cast<OrvexEngine::Renderer*>(OrvexEngine::Component::GetComponentOfClass(
        plane, OrvexEngine::EngineClassShell<kVideoBgMeshRendererName>()));
}

// The cast is unchecked: it relies on the manager instance being a VRIXManagerImpl, which is where
// StartRendering and FinishRendering are.
VRIXManagerImpl* VideoBgKitManager()
{
    return static_cast<VRIXManagerImpl*>(VRIXManager::get_Instance());
}
}

// Has no parent, size or tables of its own; a handler's implementations are reached through
// LoadLevelSlots below.
const mrt::ClassDef ILoadLevelEventHandler::kClassDef =
    RefClass("ILoadLevelEventHandler", {.parent = nullptr, .flags = kInterface});
// The counts come from the tables themselves, so a new entry needs no second edit here. Dropping
// staticsSize would leave GetStatics without room for the cached instance.
const mrt::ClassDef KeepAliveAbstractBehaviour::kClassDef =
    RefClass("KeepAliveAbstractBehaviour", {.parent = OrvexEngine::EngineClassShell<kSceneBehaviourBase>(),
                                            .flags = kAbstractClass,
                                            .instanceSize = sizeof(KeepAliveAbstractBehaviour),
                                            .fields = kKeepAliveFields,
                                            .fieldCount = MRT_COUNT(kKeepAliveFields),
                                            .methods = kKeepAliveMethods,
                                            .methodCount = MRT_COUNT(kKeepAliveMethods),
                                            .staticsSize = sizeof(KeepAliveAbstractBehaviour::Statics)});
const mrt::ClassDef DataSetLoadAbstractBehaviour::kClassDef =
    RefClass("DataSetLoadAbstractBehaviour", {.parent = OrvexEngine::EngineClassShell<kSceneBehaviourBase>(),
                                              .flags = kAbstractClass,
                                              .instanceSize = sizeof(DataSetLoadAbstractBehaviour),
                                              .fields = kDataSetLoadFields,
                                              .fieldCount = MRT_COUNT(kDataSetLoadFields),
                                              .methods = kDataSetLoadMethods,
                                              .methodCount = MRT_COUNT(kDataSetLoadMethods)});

const mrt::ClassDef WebCamAbstractBehaviour::kClassDef =
    RefClass("WebCamAbstractBehaviour", {.parent = OrvexEngine::EngineClassShell<kSceneBehaviourBase>(),
                                         .flags = kAbstractClass,
                                         .instanceSize = sizeof(WebCamAbstractBehaviour),
                                         .fields = kWebCamFields,
                                         .fieldCount = MRT_COUNT(kWebCamFields),
                                         .methods = kWebCamMethods,
                                         .methodCount = MRT_COUNT(kWebCamMethods)});

// The cheap refusals come first: a webcam switched off in the settings, or a plugin without
// support, answers false before the devices are listed.
bool WebCamAbstractBehaviour::IsWebCamUsed(WebCamAbstractBehaviour* self)
{
    if (self->mTurnOffWebCam || !CheckNativePluginSupport(self))
        return false;
    mrt::Array* devices = OrvexEngine::WebCamTexture::get_devices();
    // A null device list counts the same as an empty one: no webcam to use.
    return devices != nullptr && mrt::ArrayLength(devices) > 0;
}

// Outside the editor the answer is true without any native call; only in the editor is the plugin
// asked.
bool WebCamAbstractBehaviour::CheckNativePluginSupport(WebCamAbstractBehaviour*)
{
    if (!OrvexEngine::Application::get_isEditor())
        return true;
    try
    {
        const void* check = mrt::ResolveNativeFunction("VRIXWrapper", "vrixCheckNativePluginSupport");
        // The native function takes no arguments and returns a 32-bit integer; only exactly 1
        // counts as supported.
        return reinterpret_cast<int32_t (*)()>(const_cast<void*>(check))() == 1;
    }
    catch (const mrt::ManagedException&)
    {
        // A managed exception from the lookup or the call is taken as no support, so a caller gets
        // false instead of the exception. Exceptions of other types still pass through.
        return false;
    }
}

// Works once: a second call finds mWebCamImpl set and returns, so later changes to the layer,
// device name or flip setting do not reach the existing implementation. IsWebCamUsed is not
// consulted here.
void WebCamAbstractBehaviour::InitCamera(WebCamAbstractBehaviour* self)
{
    if (self->mWebCamImpl != nullptr)
        return;
    OrvexEngine::Application::set_runInBackground(true);
    // The cameras are collected at this moment and handed to the implementation; this method does
    // not look for cameras added under the object later.
    mrt::Array* cameras =
        OrvexEngine::Component::GetComponentsInChildrenOfClass(self, &OrvexEngine::Camera::kClassDef);
    self->mWebCamImpl =
        WebCamImpl::New(cameras, self->RenderTextureLayer, self->mDeviceNameSetInEditor, self->mFlipHorizontally);
}

// Does nothing outside the editor or before InitCamera has made the implementation, so it can run
// from the first frame on.
void WebCamAbstractBehaviour::Update(WebCamAbstractBehaviour* self)
{
    if (OrvexEngine::Application::get_isEditor() && self->mWebCamImpl != nullptr)
        WebCamImpl::Update(self->mWebCamImpl);
}

void WebCamAbstractBehaviour::OnLevelWasLoaded(WebCamAbstractBehaviour* self)
{
    if (OrvexEngine::Application::get_isEditor() && self->mWebCamImpl != nullptr)
        WebCamImpl::ResetPlaying(self->mWebCamImpl);
}

// Returns at once outside the editor, so neither the implementation nor the background camera is
// torn down here on a device.
void WebCamAbstractBehaviour::OnDestroy(WebCamAbstractBehaviour* self)
{
    if (!OrvexEngine::Application::get_isEditor())
        return;
    if (self->mWebCamImpl != nullptr)
        WebCamImpl::OnDestroy(self->mWebCamImpl);
    // Tested on its own, apart from mWebCamImpl, because either of the two can exist without the
    // other.
    if (OrvexEngine::Object::op_Implicit(self->mBackgroundCameraInstance))
        OrvexEngine::Object::Destroy(self->mBackgroundCameraInstance);
}

const mrt::ClassDef VideoBackgroundAbstractBehaviour::kClassDef =
    RefClass("VideoBackgroundAbstractBehaviour", {.parent = OrvexEngine::EngineClassShell<kSceneBehaviourBase>(),
                                                  .flags = kAbstractClass,
                                                  .instanceSize = sizeof(VideoBackgroundAbstractBehaviour),
                                                  .fields = kVideoBackgroundFields,
                                                  .fieldCount = MRT_COUNT(kVideoBackgroundFields),
                                                  .methods = kVideoBackgroundMethods,
                                                  .methodCount = MRT_COUNT(kVideoBackgroundMethods)});

// Finds its partners once: the VRIX behaviour on the direct parent, the camera on this object and
// the background plane among the children. Any of them may be missing, which is why the other
// methods test each one again before use.
void VideoBackgroundAbstractBehaviour::Awake(VideoBackgroundAbstractBehaviour* self)
{
    auto* own = OrvexEngine::Component::get_transform(self);
    if (OrvexEngine::Transform* parent = OrvexEngine::Transform::get_parent(own); parent != nullptr)
        self->mVRIXAbstractBehaviour = static_cast<VRIXAbstractBehaviour*>(
            OrvexEngine::Component::GetComponentOfClass(parent, &VRIXAbstractBehaviour::kClassDef));
    if (OrvexEngine::Object::op_Implicit(self->mVRIXAbstractBehaviour))
    {
        // The delegate is kept in mRenderOnUpdate because OnDestroy must hand the same one back to
        // unregister it.
        self->mRenderOnUpdate = mrt::DelegateNew(
            &VRIXAction::kClassDef, mrt::ClassFindMethod(&kClassDef, "RenderOnUpdate", 0, 1), self);
        VRIXAbstractBehaviour::RegisterRenderOnUpdateCallback(self->mVRIXAbstractBehaviour,
                                                              static_cast<VRIXAction*>(self->mRenderOnUpdate));
    }
    self->mCamera = static_cast<OrvexEngine::Camera*>(
        OrvexEngine::Component::GetComponentOfClass(self, &OrvexEngine::Camera::kClassDef));
    // The depth starts at the camera's maximum, so a first SetStereoDepth that clamps to that same
    // maximum finds no change and leaves the projection matrix as it is.
    if (OrvexEngine::Object::op_Implicit(self->mCamera))
        self->mStereoDepth = OrvexCameraExtensions::GetMaxDepthForVideoBackground(self->mCamera);
    self->mBackgroundBehaviour = static_cast<BackgroundPlaneAbstractBehaviour*>(
        OrvexEngine::Component::GetComponentInChildrenOfClass(self, &BackgroundPlaneAbstractBehaviour::kClassDef));
    // Holds the renderers that ResetBackgroundPlane switched off, so that only those are switched
    // on again.
    self->mDisabledMeshRenderers = mrt::HashSetNew(OrvexEngine::EngineClassShell<kVideoBgMeshRendererName>());
}

// Runs as the callback registered in Awake and opens the frame that OnPostRender closes. Both test
// the same started state, so starting and finishing follow the same condition; a change to one
// test needs the same change in the other.
void VideoBackgroundAbstractBehaviour::RenderOnUpdate(VideoBackgroundAbstractBehaviour* self)
{
    if (OrvexEngine::Object::op_Implicit(self->mVRIXAbstractBehaviour) &&
        VRIXAbstractBehaviour::get_HasStarted(self->mVRIXAbstractBehaviour))
        VRIXManagerImpl::StartRendering(VideoBgKitManager());
}

void VideoBackgroundAbstractBehaviour::OnPreRender(VideoBackgroundAbstractBehaviour* self)
{
    // Set on each pass to whichever value the flag holds, false included, so a setting left behind
    // by earlier drawing does not carry over into this camera.
    OrvexEngine::GL::SetRevertBackfacing(self->VideoBackGroundMirrored);
}

// The clear comes after the camera's own drawing, so a reset's frames show
// black instead of a stale image.
void VideoBackgroundAbstractBehaviour::OnPostRender(VideoBackgroundAbstractBehaviour* self)
{
    if (OrvexEngine::Object::op_Implicit(self->mVRIXAbstractBehaviour) &&
        VRIXAbstractBehaviour::get_HasStarted(self->mVRIXAbstractBehaviour))
        VRIXManagerImpl::FinishRendering(VideoBgKitManager());
    // Each rendered frame uses up one clear: with the counter at 2, this frame and the next are
    // cleared and the one after is left alone.
    if (self->mClearBuffers > 0)
    {
        OrvexEngine::GL::Clear(false, true, OrvexEngine::Color{0, 0, 0, 1});
        --self->mClearBuffers;
    }
}

// Without this the VRIX behaviour would keep a callback into a destroyed component. The behaviour
// may already be gone, or Awake may have found none, so both it and the delegate are tested.
void VideoBackgroundAbstractBehaviour::OnDestroy(VideoBackgroundAbstractBehaviour* self)
{
    if (OrvexEngine::Object::op_Implicit(self->mVRIXAbstractBehaviour) && self->mRenderOnUpdate != nullptr)
        VRIXAbstractBehaviour::UnregisterRenderOnUpdateCallback(self->mVRIXAbstractBehaviour,
                                                                static_cast<VRIXAction*>(self->mRenderOnUpdate));
}

// Called with disable true it hides the plane and restarts both counters; called with false it
// counts down and shows the plane only when the count is done. With mSkipStateUpdates at 2, the
// first false call lowers it to 1 and returns, the second reaches 0 and switches the renderer on.
// Another true call in between starts the count afresh.
void VideoBackgroundAbstractBehaviour::ResetBackgroundPlane(VideoBackgroundAbstractBehaviour* self, bool disable)
{
    // Covers a call that comes before Awake has made the set.
    if (self->mDisabledMeshRenderers == nullptr)
        self->mDisabledMeshRenderers = mrt::HashSetNew(OrvexEngine::EngineClassShell<kVideoBgMeshRendererName>());
    mrt::HashSetObject* disabled = self->mDisabledMeshRenderers;
    if (disable)
    {
        // A renderer already in the set is not switched off again, but the counters below restart
        // all the same, so repeated resets prolong the hidden time.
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
    // At 0 the call goes on to the restore. With nothing hidden the set is empty and the walk does
    // nothing, so further false calls are harmless to repeat.
    if (self->mSkipStateUpdates != 0)
        return;
    for (mrt::HashSetEnumerator it(disabled); it.MoveNext();)
    {
        // A renderer may have been destroyed while it was hidden, so each one is tested before it
        // is touched.
        auto* renderer = static_cast<OrvexEngine::Renderer*>(it.Current());
        if (OrvexEngine::Object::op_Implicit(renderer))
            OrvexEngine::Renderer::set_enabled(renderer, true);
    }
    // Emptied after the walk, not during it, because changing the set would disturb the
    // enumerator. Left filled, it would make the next reset take the renderer for already hidden.
    mrt::HashSetClear(disabled);
}

// Clamps the depth to the camera's range, rewrites the projection only on a change, and passes the
// depth on to the plane. Without a camera the depth is stored and passed on unclamped.
void VideoBackgroundAbstractBehaviour::SetStereoDepth(VideoBackgroundAbstractBehaviour* self, float depth)
{
    if (OrvexEngine::Object::op_Implicit(self->mCamera))
    {
        // The upper limit is applied first and the lower one second, so the lower limit wins if
        // the two ever cross. With limits of 1 and 100, a depth of 500 becomes 100 and a depth of
        // 0 becomes 1.
        depth = std::min(depth, OrvexCameraExtensions::GetMaxDepthForVideoBackground(self->mCamera));
        depth = std::max(depth, OrvexCameraExtensions::GetMinDepthForVideoBackground(self->mCamera));
    }
    if (depth != self->mStereoDepth)
    {
        // Stored before the call because ApplyStereoDepthToMatrices reads the depth from the
        // field, not from an argument.
        self->mStereoDepth = depth;
        ApplyStereoDepthToMatrices(self);
    }
    // Done even when the depth has not changed, so a plane that has not yet been given the current
    // depth still receives it.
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
    // Computed ahead of the zero test below: floating-point division by 0 gives an infinity rather
    // than a trap, and the test then throws the result away. For an element of 2 and a depth of
    // 100 the divisor is -0.5 * 100 = -50.
    const float divisor = (-1.0f / projection.Get(0, 0)) * self->mStereoDepth;
    if (projection.Get(0, 0) == 0.0f || divisor == 0.0f || !std::isfinite(divisor))
        return;
    const float x = OrvexEngine::Transform::get_localPosition(OrvexEngine::Component::get_transform(self)).x;
    // With a divisor of -50, an eye at x = 0.03 gets -0.0006 and one at -0.03 gets 0.0006, so the
    // two frustums shift in opposite directions. The element is overwritten, not added to, so
    // repeated calls do not build up an offset.
    projection.Set(0, 2, x / divisor);
    OrvexEngine::Camera::set_projectionMatrix(self->mCamera, projection);
}

// The block belongs to the class and is found through its definition, so every caller shares the
// same cached instance.
KeepAliveAbstractBehaviour::Statics& KeepAliveAbstractBehaviour::GetStatics()
{
    return *static_cast<Statics*>(mrt::ClassGetStatics(&kClassDef));
}

// Searches the scene only when the cached instance is null or no longer passes the engine's object
// test, for example after it was destroyed. A search that finds nothing leaves null in the cache,
// so the next call searches again.
KeepAliveAbstractBehaviour* KeepAliveAbstractBehaviour::get_Instance()
{
    Statics& statics = GetStatics();
    if (!OrvexEngine::Object::op_Implicit(statics.sKeepAliveBehaviour))
        statics.sKeepAliveBehaviour = static_cast<KeepAliveAbstractBehaviour*>(
            OrvexEngine::Object::FindObjectOfType(mrt::TypeObjectOf(&kClassDef)));
    return statics.sKeepAliveBehaviour;
}

void KeepAliveAbstractBehaviour::Ctor(KeepAliveAbstractBehaviour* self)
{
    self->mHandlers = mrt::ListNew(&ILoadLevelEventHandler::kClassDef);
}

// Fixes the flags for the length of a run: while the application is playing the new value is
// silently dropped and the flag keeps what it had.
void KeepAliveAbstractBehaviour::SetOutsidePlay(bool& flag, bool value)
{
    if (!OrvexEngine::Application::get_isPlaying())
        flag = value;
}

// Duplicates are not filtered out: a handler registered twice is in the list twice, is told twice
// and has to be unregistered twice.
void KeepAliveAbstractBehaviour::RegisterEventHandler(KeepAliveAbstractBehaviour* self, mrt::Object* eventHandler)
{
    if (self->mHandlers == nullptr)
        self->mHandlers = mrt::ListNew(&ILoadLevelEventHandler::kClassDef);
    mrt::ListAdd(self->mHandlers, eventHandler);
}

// Removes the first entry that is the same object and stops there; false means that the handler
// was not in the list or that there is no list.
bool KeepAliveAbstractBehaviour::UnregisterEventHandler(KeepAliveAbstractBehaviour* self, mrt::Object* eventHandler)
{
    for (int32_t i = 0; self->mHandlers != nullptr && i < mrt::ListCount(self->mHandlers); ++i)
        if (mrt::ListGet(self->mHandlers, i) == eventHandler)
        {
            mrt::ListRemoveAt(self->mHandlers, i);
            return true;
        }
    return false;
}

namespace
{
// Handlers are held as plain objects, so their functions are looked up through the interface's
// definition for each call.
const ILoadLevelEventHandler::Slots& LoadLevelSlots(mrt::Object* handler)
{
    return mrt::Slots<ILoadLevelEventHandler::Slots>(handler, &ILoadLevelEventHandler::kClassDef);
}
// Compares by identity, not by content; a null list holds nothing.
bool ListHoldsObject(mrt::ListObject* list, mrt::Object* object)
{
    for (int32_t i = 0; list != nullptr && i < mrt::ListCount(list); ++i)
        if (mrt::ListGet(list, i) == object)
            return true;
    return false;
}
}

// Handlers are told from copies of their list. The word and smart-terrain
// behaviours' share of the repair comes with those behaviours.
void KeepAliveAbstractBehaviour::OnLevelWasLoaded(KeepAliveAbstractBehaviour* self)
{
    // The camera flag governs the whole method: without it no handler is told and nothing is
    // repaired, whatever the other flags say.
    if (!self->mKeepARCameraAlive)
        return;
    auto* states = static_cast<StateManagerImpl*>(TrackerManager::GetStateManager(TrackerManager::get_Instance()));
    // Stays empty when trackable behaviours are not kept alive; the handlers are still called,
    // with the empty list.
    mrt::ListObject* kept = mrt::ListNew(&TrackableBehaviour::kClassDef);
    WordManagerImpl* words = StateManagerImpl::GetWordManager(states);
    if (self->mKeepTrackableBehavioursAlive)
    {
        mrt::ListObject* registered = StateManagerImpl::GetTrackableBehaviours(states);
        for (int32_t i = 0; i < mrt::ListCount(registered); ++i)
            mrt::ListAdd(kept, mrt::ListGet(registered, i));
        mrt::ListObject* wordBehaviours = WordManagerImpl::GetTrackableBehaviours(words);
        for (int32_t i = 0; i < mrt::ListCount(wordBehaviours); ++i)
            mrt::ListAdd(kept, mrt::ListGet(wordBehaviours, i));
    }
    // The handlers hear of the level before any repair below, so they see the managers as the load
    // left them.
    ForEachHandler(self->mHandlers, [kept](mrt::Object* handler) { LoadLevelSlots(handler).OnLevelLoaded(handler, kept); });

    // Taken before the repair, so the last loop can compare what the scene holds with what the
    // managers have taken up by then.
    mrt::Array* present = OrvexEngine::Object::FindObjectsOfType(mrt::TypeObjectOf(&TrackableBehaviour::kClassDef));
    // Entries for destroyed behaviours go first, so that the associations that follow start from
    // behaviours that still exist.
    StateManagerImpl::RemoveDestroyedTrackables(states);
    StateManagerImpl::AssociateMarkerBehaviours(states);
    if (auto* tracker = static_cast<ObjectTrackerImpl*>(
            TrackerManager::GetTracker<ObjectTracker>(TrackerManager::get_Instance())))
    {
        mrt::ListObject* dataSets = ObjectTrackerImpl::GetDataSets(tracker);
        // Copied because deactivating and activating below changes which sets are active; asking
        // the tracker inside the loop could give a different answer for a later set.
        mrt::ListObject* wasActive = mrt::ListNew(&DataSetImpl::kClassDef);
        mrt::ListObject* active = ObjectTrackerImpl::GetActiveDataSets(tracker);
        for (int32_t i = 0; i < mrt::ListCount(active); ++i)
            mrt::ListAdd(wasActive, mrt::ListGet(active, i));
        // The loop runs over a copy, so calls into the tracker cannot shift the list being walked.
        mrt::ListObject* walk = mrt::ListNew(&DataSetImpl::kClassDef);
        for (int32_t i = 0; i < mrt::ListCount(dataSets); ++i)
            mrt::ListAdd(walk, mrt::ListGet(dataSets, i));
        for (int32_t i = 0; i < mrt::ListCount(walk); ++i)
        {
            auto* dataSet = static_cast<DataSetImpl*>(mrt::ListGet(walk, i));
            const bool reactivate = ListHoldsObject(wasActive, dataSet);
            // A set that was active is taken out while behaviours are attached to its trackables
            // and activated again afterwards; a set that was inactive is only associated and stays
            // inactive.
            if (reactivate)
                ObjectTrackerImpl::DeactivateDataSet(tracker, dataSet);
            StateManagerImpl::AssociateTrackableBehavioursForDataSet(states, dataSet);
            if (reactivate)
                ObjectTrackerImpl::ActivateDataSet(tracker, dataSet);
        }
    }

    // The word templates: made again once text recognition has started; a
    // text-recognition behaviour that has not yet will make them itself.
    bool wordsPending = false;
    if (auto* reco = static_cast<TextRecoAbstractBehaviour*>(
            OrvexEngine::Object::FindObjectOfType(mrt::TypeObjectOf(&TextRecoAbstractBehaviour::kClassDef)));
        OrvexEngine::Object::op_Implicit(reco))
    {
        // Pending survives only for a text-recognition behaviour that is present but not
        // initialised. With none in the scene it is false, and stray word behaviours are switched
        // off below.
        wordsPending = true;
        if (TextRecoAbstractBehaviour::get_IsInitialized(reco))
        {
            // Destroyed word behaviours are dropped before the templates are made, so that the
            // managers do not go on counting them as present.
            WordManagerImpl::RemoveDestroyedTrackables(words);
            WordManagerImpl::InitializeWordBehaviourTemplates(words);
            wordsPending = false;
        }
    }

    mrt::ListObject* disabled = mrt::ListNew(&TrackableBehaviour::kClassDef);
    // Asked for again after the repair, because the behaviours associated above must count as
    // registered; the earlier answer would make them look like duplicates.
    mrt::ListObject* registered = StateManagerImpl::GetTrackableBehaviours(states);
    mrt::ListObject* pooled = WordManagerImpl::GetTrackableBehaviours(words);
    const int64_t count = present != nullptr ? mrt::ArrayLength(present) : 0;
    for (int64_t i = 0; i < count; ++i)
    {
        auto* behaviour = reinterpret_cast<TrackableBehaviour**>(mrt::ArrayData(present))[i];
        // The snapshot predates the repair, so a behaviour in it may have been destroyed since.
        if (!OrvexEngine::Object::op_Implicit(behaviour))
            continue;
        // Words are checked against the word manager's own list, because the state manager's list
        // is not where they are looked up. While the templates are pending none of them is
        // switched off, as the recognition behaviour may still take them up.
        if (mrt::ClassIsSubclassOf(behaviour->klass, &WordAbstractBehaviour::kClassDef))
        {
            if (wordsPending || ListHoldsObject(pooled, behaviour))
                continue;
            OrvexEngine::GameObject::SetActive(OrvexEngine::Component::get_gameObject(behaviour), false);
            mrt::ListAdd(disabled, behaviour);
            continue;
        }
        // Image targets of another type than PREDEFINED are left active even when they are not
        // registered.
        if (mrt::ClassIsSubclassOf(behaviour->klass, &ImageTargetAbstractBehaviour::kClassDef) &&
            static_cast<ImageTargetAbstractBehaviour*>(behaviour)->mImageTargetType !=
                int32_t(ImageTargetType::PREDEFINED))
            continue;
        // Registered behaviours are the ones in use. Whatever is left is a duplicate: its whole
        // game object is switched off, not destroyed, and reported to the handlers.
        if (ListHoldsObject(registered, behaviour))
            continue;
        OrvexEngine::GameObject::SetActive(OrvexEngine::Component::get_gameObject(behaviour), false);
        mrt::ListAdd(disabled, behaviour);
    }
    // Handlers are told even when the list is empty, so this call also marks the end of the
    // repair.
    ForEachHandler(self->mHandlers, [disabled](mrt::Object* handler) {
        LoadLevelSlots(handler).OnDuplicateTrackablesDisabled(handler, disabled);
    });
}

namespace
{
// An ordinal comparison, so case counts: "Cards" does not match "cards". Null entries are skipped.
bool ListHoldsText(mrt::ListObject* list, mrt::String* text)
{
    for (int32_t i = 0; list != nullptr && i < mrt::ListCount(list); ++i)
        if (auto* item = static_cast<mrt::String*>(mrt::ListGet(list, i));
            item != nullptr && mrt::StringEqualsOrdinal(mrt::StringView(item), mrt::StringView(text)))
            return true;
    return false;
}
void LoadLogError(const std::string& text)
{
    OrvexEngine::Debug::LogError(mrt::StringNew(text.c_str()));
}
}

// All three lists hold strings and start empty; later code still tests some of them for null.
void DataSetLoadAbstractBehaviour::Ctor(DataSetLoadAbstractBehaviour* self)
{
    self->mDataSetsToLoad = mrt::ListNew(&mrt::kStringClass);
    self->mDataSetsToActivate = mrt::ListNew(&mrt::kStringClass);
    self->mExternalDatasetRoots = mrt::ListNew(&mrt::kStringClass);
}

// Before the kit has started the AR camera's own start loads them, after
// the trackers exist.
void DataSetLoadAbstractBehaviour::Start(DataSetLoadAbstractBehaviour* self)
{
    if (self->mDatasetsLoaded)
        return;
    // Comes before the started test, so the extra roots are in place whether the data sets are
    // loaded here or later by the camera's start.
    AddOSSpecificExternalDatasetSearchDirs(self);
    auto* behaviour = static_cast<VRIXAbstractBehaviour*>(
        OrvexEngine::Object::FindObjectOfType(mrt::TypeObjectOf(&VRIXAbstractBehaviour::kClassDef)));
    if (OrvexEngine::Object::op_Implicit(behaviour) && VRIXAbstractBehaviour::get_HasStarted(behaviour))
        LoadDatasets(self);
}

void DataSetLoadAbstractBehaviour::AddExternalDatasetSearchDir(DataSetLoadAbstractBehaviour* self,
                                                               mrt::String* searchDir)
{
    // Besides ignoring useless input, this keeps the string non-empty, which back() below
    // requires.
    if (searchDir == nullptr || searchDir->length == 0)
        return;
    std::string dir = mrt::StringToUtf8(searchDir);
    // LoadDatasets joins root, name and ".xml" with nothing in between. "/data/sets" is stored as
    // "/data/sets/", so the name "Cards" gives "/data/sets/Cards.xml"; without the slash it would
    // be "/data/setsCards.xml".
    if (dir.back() != '/')
        dir += '/';
    if (self->mExternalDatasetRoots == nullptr)
        self->mExternalDatasetRoots = mrt::ListNew(&mrt::kStringClass);
    mrt::ListAdd(self->mExternalDatasetRoots, mrt::StringNew(dir.c_str()));
}

// A failure is logged and the next name goes on; a name found in several
// roots makes a data set for each, the last one the one activated.
void DataSetLoadAbstractBehaviour::LoadDatasets(DataSetLoadAbstractBehaviour* self)
{
    // Both early returns leave mDatasetsLoaded false, so a later call can still load once VRIX is
    // enabled and the object tracker exists.
    if (!VRIXRuntimeUtilities::IsVRIXEnabled())
        return;
    auto* tracker = static_cast<ObjectTrackerImpl*>(TrackerManager::GetTracker<ObjectTracker>(TrackerManager::get_Instance()));
    if (tracker == nullptr)
        return;
    mrt::ListObject* names = self->mDataSetsToLoad;
    mrt::ListObject* roots = self->mExternalDatasetRoots;
    for (int32_t i = 0; names != nullptr && i < mrt::ListCount(names); ++i)
    {
        auto* name = static_cast<mrt::String*>(mrt::ListGet(names, i));
        if (name == nullptr)
            continue;
        const std::string text = mrt::StringToUtf8(name);
        DataSetImpl* dataSet = nullptr;
        // The application package is tried first; the external roots are searched only for a name
        // that is not found there.
        if (DataSet::Exists(name))
        {
            dataSet = ObjectTrackerImpl::CreateDataSet(tracker);
            if (!DataSetImpl::Load(dataSet, name))
            {
                LoadLogError("Failed to load data set " + text + ".");
                // Skips the activation step too, so a package set that fails to load gives one
                // error and not a second one about activation.
                continue;
            }
        }
        else if (roots != nullptr && mrt::ListCount(roots) > 0)
        {
            OrvexEngine::Debug::Log(mrt::StringNew(
                ("Data set " + text + " not present in application package, checking extended root locations").c_str()));
            for (int32_t r = 0; r < mrt::ListCount(roots); ++r)
            {
                auto* root = static_cast<mrt::String*>(mrt::ListGet(roots, r));
                // A null root counts as empty text, which leaves the bare file name as the path.
                const std::string path = (root != nullptr ? mrt::StringToUtf8(root) : std::string()) + text + ".xml";
                mrt::String* managedPath = mrt::StringNew(path.c_str());
                if (!DataSet::Exists(managedPath, DataSet::StorageType::STORAGE_ABSOLUTE))
                    continue;
                dataSet = ObjectTrackerImpl::CreateDataSet(tracker);
                if (DataSetImpl::Load(dataSet, managedPath, DataSet::StorageType::STORAGE_ABSOLUTE))
                    OrvexEngine::Debug::Log(mrt::StringNew(("Loaded dataset at " + path).c_str()));
                else
                    LoadLogError("Failed to load data set " + path + ".");
            }
            // Still null only if none of the roots had the file; a file that was found but failed
            // to load has already been logged with its path.
            if (dataSet == nullptr)
                LoadLogError("Unable to find " + text + " in extended root locations");
        }
        // Activation goes by name and happens only for names that are also in the load list; one
        // that stands only in mDataSetsToActivate is never reached by this loop.
        if (ListHoldsText(self->mDataSetsToActivate, name))
        {
            if (dataSet != nullptr)
                ObjectTrackerImpl::ActivateDataSet(tracker, dataSet);
            else
                LoadLogError("Dataset " + text + " could not be loaded and cannot be activated.");
        }
    }
    // Set once the names have been gone through, even if some of them failed, so Start does not
    // try them again. This method does not test the flag itself, so a direct second call loads
    // everything once more.
    self->mDatasetsLoaded = true;
}
}
