/*
 * Runs one player frame from time update to present, and owns the small state that goes with it:
 * the re-entry flag, the timings, the target frame rate and the pending shell events. PlayerLoop
 * calls the engine's systems in a fixed order, reaching many of them through callback slots, and
 * each stage relies on what earlier ones left behind. RenderFrame draws without having to present,
 * so that end-of-frame calls can run in between; PresentFrame then closes the frame and zeroes the
 * timings. Shell events are only flagged when raised and reach the scripts at one set point of the
 * loop.
 */
#include "Runtime/Player/PlayerLoop.h"

#include "Runtime/Mono/ManagedRuntime.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "Platform/PlatformTime.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/AssetBundles/WebStreamDecompressor.h"
#include "Runtime/BaseClasses/Behaviour.h"
#include "Runtime/BaseClasses/DelayedCallManager.h"
#include "Runtime/BaseClasses/GameManager.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/MessageIdentifier.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Camera/QualitySettings.h"
#include "Runtime/SkinnedMesh/SkinnedMeshRenderer.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/RenderSurface.h"
#include "Runtime/Textures/DrawingHelpers.h"
#include "Runtime/Textures/RenderBufferManager.h"
#include "Runtime/Textures/ScreenOverlays.h"
#include "Runtime/Textures/TextureUploads.h"
#include "Runtime/IMGUI/GUIManager.h"
#include "Runtime/Input/InputManager.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/ScriptingInvocation.h"
#include "Runtime/Player/ModuleInterfaceRegistry.h"
#include "Runtime/Player/PlayerLoopCallbacks.h"
#include "Runtime/Player/PlayerServiceHooks.h"
#include "Runtime/Preload/PreloadManager.h"
#include "Runtime/Player/ScreenManager.h"
#include "Runtime/Player/ScriptMessageQueue.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Settings/BuildSettings.h"
#include "Runtime/Shaders/ShaderSystem.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Substance/SubstanceSystem.h"

namespace
{
// Must be cleared on each way out of PlayerLoop once it has been set; otherwise the next frames
// would be refused as recursive.
bool g_InsidePlayerLoop = false;
bool g_RenderedNotPresented = false;
// Durations in monotonic ticks, added up until PresentFrame zeroes them.
PlayerLoopTimings g_PlayerLoopTimings = {};
int g_TargetFrameRate = -1;
// One flag per event, so raising the same event several times before a delivery reaches the
// scripts once. Being atomic, a flag may be raised from another thread.
std::atomic<bool> g_ShellEvents[kShellEventCount];

// Temporary render textures live this many frames after their last use.
const int kTempBufferFramesToKeep = 15;
// The estimate when neither vertical sync nor a target frame rate bounds it.
const float kUnboundedFrameRate = 1000.0f;
const int kDefaultScreenRefreshRate = 60;

// The managed methods the frame invokes, looked up once.
// The managed methods of the loop come from the script manager's
// well-known record; none while no manager is loaded.
const WellKnownScriptingClasses& GetLoopManagedMethods()
{
    // A static, because the function returns a reference. Its methods are null, which
    // InvokeLoopManagedMethod skips, so callers need no check for a missing manager.
    static const WellKnownScriptingClasses none{};
    const WellKnownScriptingClasses* known = GetWellKnownScriptingClasses();
    return known != nullptr ? *known : none;
}

void InvokeLoopManagedMethod(ScriptingMethodPtr method)
{
    if (method == nullptr)
        return;
    ScriptingInvocation invocation(method);
    invocation.Invoke();
}

void RunLoopSlot(PlayerLoopSlot slot)
{
    GetPlayerLoopCallbacks().Run(slot);
}

// Adds the ticks since construction to a timing field.
class ScopedLoopTiming
{
public:
    explicit ScopedLoopTiming(uint64_t& field) : m_Field(field), m_Start(orvex::platform::GetMonotonicTicks()) {}
    // Adds instead of assigning, so several scopes on one field sum up: updates and late updates
    // both count as behaviour time, and fixed steps accumulate.
    ~ScopedLoopTiming() { m_Field += orvex::platform::GetMonotonicTicks() - m_Start; }
    ScopedLoopTiming(const ScopedLoopTiming&) = delete;
    ScopedLoopTiming& operator=(const ScopedLoopTiming&) = delete;

private:
    uint64_t& m_Field;
    uint64_t m_Start;
};

void RunLoopDelayedCalls(int mask)
{
    if (Object* manager = GetManagerFromContext(kDelayedCallManager))
    {
        ScopedLoopTiming timing(g_PlayerLoopTimings.coroutineTime);
        static_cast<DelayedCallManager*>(manager)->Update(mask);
    }
}

bool IsLoopDeviceValid(GfxDevice* device)
{
    // Asked anew before each rendering step instead of once per frame, since a device can be lost
    // while the frame runs.
    return device != nullptr && device->IsValidState();
}

void UpdateTimeForFrame()
{
    TimeManager* time = GetTimeManagerPtr();
    if (time == nullptr)
        return;
    const QualitySettings* quality = GetQualitySettingsPtr();
    const int vSyncCount = quality != nullptr ? quality->GetCurrent().vSyncCount : 0;
    float rate;
    if (vSyncCount >= 1)
    {
        const ScreenManager* screen = GetScreenManagerPtr();
        int refreshRate = screen != nullptr ? screen->GetCurrentResolution().refreshRate : 0;
        // A missing screen manager or an unknown refresh rate (0) counts as 60 Hz.
        if (refreshRate <= 0)
            refreshRate = kDefaultScreenRefreshRate;
        // A count of 2 shows a frame on every second refresh: 60 Hz gives 30 frames per second.
        rate = static_cast<float>(refreshRate) / static_cast<float>(vSyncCount);
    }
    else
        rate = static_cast<float>(g_TargetFrameRate);
    if (rate <= 0.0f || rate > kUnboundedFrameRate)
        rate = kUnboundedFrameRate;
    // The fraction is cut off: 75 Hz with a count of 2 gives 37.5 and passes 37. Without vertical
    // sync, 0 is passed.
    time->SetVSyncFrameRate(vSyncCount > 0 ? static_cast<int>(rate) : 0);
    time->Update();
}

void SendApplicationPauseMessage(bool paused)
{
    MessageData data;
    data.SetData(paused, MessageIdentifier::kParameterBool);
    SendMessageToAllActiveGameObjects(kMessageOnApplicationPause, data);
}

void RunLoopGUIPass(GUIManager* gui, GfxDevice& device)
{
    if (gui == nullptr)
        return;
    // The GUI draws into the back buffer; the targets bound before come back.
    RenderSurfaceBase* saved[RenderTargetSetup::kMaxColorTargets] = {};
    // Capped at the array's size, so a larger count from the device cannot write past saved.
    const int count = std::min<int>(device.GetActiveRenderTargetCount(), RenderTargetSetup::kMaxColorTargets);
    for (int i = 0; i < count; ++i)
        saved[i] = device.GetActiveRenderColorSurface(i);
    RenderSurfaceBase* savedDepth = device.GetActiveRenderDepthSurface();
    SetRenderTargetsFromSurfaces(device, device.GetBackBufferColorSurface(), device.GetBackBufferDepthSurface());
    gui->Repaint();
    SetRenderTargetsFromSurfaces(device, count, saved, savedDepth);
}
}

void DeliverPendingShellEvents()
{
    for (int event = 0; event < kShellEventCount; ++event)
    {
        // The flag is taken before the handler runs, so an event raised again by its own handler
        // is kept for the next delivery instead of being wiped. Pending events go out in the order
        // of the enum, not in the order they were raised.
        if (!g_ShellEvents[event].exchange(false))
            continue;
        const WellKnownScriptingClasses& methods = GetLoopManagedMethods();
        switch (event)
        {
        case kShellEventDisplaysChanged: InvokeLoopManagedMethod(methods.display_FireDisplaysUpdated); break;
        case kShellEventBannerClicked: InvokeLoopManagedMethod(methods.adBannerView_FireBannerWasClicked); break;
        case kShellEventBannerLoaded: InvokeLoopManagedMethod(methods.adBannerView_FireBannerWasLoaded); break;
        case kShellEventInterstitialLoaded:
            InvokeLoopManagedMethod(methods.adInterstitialAd_FireInterstitialWasLoaded);
            break;
        case kShellEventPauseRequested: SendApplicationPauseMessage(true); break;
        case kShellEventResumeRequested: SendApplicationPauseMessage(false); break;
        default: break;
        }
    }
}

bool IsShellEventPending(ShellEvent event)
{
    // The range test guards the array index. Unlike a delivery, asking leaves the event pending.
    return event >= 0 && event < kShellEventCount && g_ShellEvents[event].load();
}

void RaiseShellEvent(ShellEvent event)
{
    if (event >= 0 && event < kShellEventCount)
        g_ShellEvents[event].store(true);
}

// Batch mode skips drawing, presenting and the cursor test, but with performRendering set the
// end-of-frame calls still run. Whether the world plays is read once at the top, so a script that
// changes it midway does not split the frame between two states.
void PlayerLoop(bool batchMode, bool performRendering, PlayerLoopFrameHook* frameHook)
{
    const bool playing = IsWorldPlaying();
    PlayerLoopTimings& timings = g_PlayerLoopTimings;

    // 1-2: time, then the frame-start slots.
    IFrameTimeGate* timeGate = GetOptionalModule12();
    // Without the optional module, time advances on each frame.
    if (timeGate == nullptr || timeGate->ShouldAdvanceTime())
        UpdateTimeForFrame();
    RunLoopSlot(kFrameStartBeforeSlot21);
    RunLoopSlot(kFrameStartAfterTimeStep);

    // 3: the outer frame clears the flag, so a nested call leaves it alone.
    if (g_InsidePlayerLoop)
    {
        ORVEX_LOG_ERROR("PlayerLoop called recursively!");
        return;
    }
    g_InsidePlayerLoop = true;

    // 4-5
    RunLoopSlot(kVRFrameStart);
    GfxDevice* device = GetGfxDevicePtr();
    // Having no device at all is no reason to skip: the frame then runs its scripts and
    // simulation, and the rendering steps drop out one by one. Only a device that is lost and
    // cannot recover ends the frame here.
    if (device != nullptr && !device->IsValidState() && !device->HandleInvalidState())
    {
        ORVEX_LOG("Skipped frame because GfxDevice is in invalid state (device lost)");
        g_InsidePlayerLoop = false;
        return;
    }

    // 6-9: background work.
    if (SubstanceSystem* substances = GetSubstanceSystem())
        substances->Update(false);
    RunLoopSlot(kCloudWebServicesUpdate);
    InputManager* input = GetInputManagerPtr();
    ScreenManager* screen = GetScreenManagerPtr();
    if (!batchMode && input != nullptr && screen != nullptr)
    {
        const Vector2f& mouse = input->GetMousePosition();
        // Both edges count as inside: in a window 1920 wide, x = 0 and x = 1920 pass while x = -1
        // does not.
        screen->SetCursorInsideWindow(mouse.x >= 0.0f && mouse.x <= static_cast<float>(screen->GetWidth()) &&
                                      mouse.y >= 0.0f && mouse.y <= static_cast<float>(screen->GetHeight()));
    }
    UpdateAllWebStreams();
    GetPreloadManager().UpdatePerFrame();

    // 10-16: frame start.
    if (performRendering)
        UpdateChangedRenderers();
    if (TempBufferManager* buffers = GetTempBufferManager())
        buffers->GarbageCollect(kTempBufferFramesToKeep);
    RunLoopSlot(kTextRenderingUpkeep);
    RunLoopSlot(kCanvasFitToScreen);
    TimeManager* time = GetTimeManagerPtr();
    if (playing && input != nullptr)
        input->UpdateAxes(time != nullptr ? time->GetDeltaTime() : 0.0f);
    RunLoopDelayedCalls(DelayedCallManager::kRunStartupFrame);
    // Compared with a tolerance, as the scale is a float that may end up only nearly zero. Physics
    // gets a slot of its own for frames in which game time stands still.
    if (time != nullptr && std::fabs(time->GetTimeScale()) <= 0.000001f)
        RunLoopSlot(kPhysicsTimeScaleZero);
    // Delivered ahead of the fixed steps and updates, so scripts have handled a pause or resume
    // message before their own updates of this frame.
    DeliverPendingShellEvents();

    // 17-18: the fixed steps the time manager grants.
    IAudio* audio = GetIAudio();
    int fixedSteps = 0;
    // StepFixed is called until it refuses, even when the world is not playing; those steps are
    // counted but run nothing. If three steps are granted while playing, transforms are
    // synchronised once, scripts, animation and physics run three times, and fixedStepCount
    // becomes 3.
    while (time != nullptr && time->StepFixed())
    {
        ++fixedSteps;
        if (!playing)
            continue;
        if (fixedSteps == 1)
            RunLoopSlot(kPhysicsSyncTransforms);
        if (audio != nullptr)
            audio->FixedUpdate();
        {
            // Fixed scripts come before physics, so the forces and moves they apply count in the
            // same step.
            ScopedLoopTiming timing(timings.fixedBehaviourTime);
            GetFixedBehaviourManager().Update();
        }
        {
            ScopedLoopTiming timing(timings.animationTime);
            RunLoopSlot(kAnimatorFixedUpdateBegin);
            RunLoopSlot(kLegacyAnimationUpdate);
        }
        {
            ScopedLoopTiming timing(timings.fixedPhysicsTime);
            RunLoopSlot(kPhysicsFixedUpdate);
            RunLoopSlot(kPhysics2DFixedUpdate);
        }
        // The animator's step is split around physics: it begins before the simulation and ends
        // after it, followed by the calls that wait for a fixed step.
        RunLoopSlot(kAnimatorFixedUpdateEnd);
        RunLoopDelayedCalls(DelayedCallManager::kRunFixedFrameRate);
    }
    timings.fixedStepCount = fixedSteps;
    if (playing)
    {
        RunLoopSlot(kPhysicsInterpolate);
        RunLoopSlot(kPhysics2DPostStep);
    }

    // 19-21: input events.
    const bool resetInputRequestedBefore = input != nullptr && input->GetResetInputRequest();
    GUIManager* gui = GetGUIManagerPtr();
    // The queued GUI events go first because the mouse messages below report whether the GUI has
    // used the mouse.
    if (gui != nullptr)
        gui->ProcessQueuedEvents();
    if (playing)
    {
        const BuildSettings* build = GetBuildSettingsPtr();
        ScriptingMethodPtr sendMouseEvents = GetLoopManagedMethods().sendMouseEvents_DoSendMouseEvents;
        // Builds whose settings say they have no mouse handlers are spared this managed call on
        // each frame.
        if (build != nullptr && build->usesOnMouseEvents && sendMouseEvents != nullptr)
        {
            ScriptingInvocation invocation(sendMouseEvents);
            invocation.AddInt(gui != nullptr && gui->GetMouseUsed() ? 1 : 0);
            invocation.AddInt(1);
            invocation.Invoke();
        }
    }

    // 22-29: updates and late updates.
    RunLoopSlot(kNavMeshUpdateBeforeScripts);
    RunLoopSlot(kSpeedTreeWind);
    {
        ScopedLoopTiming timing(timings.behaviourTime);
        GetBehaviourManager().Update();
    }
    // The same mask runs again after the late updates, so a call that falls due during those need
    // not wait for the next frame.
    RunLoopDelayedCalls(DelayedCallManager::kRunDynamicFrameRate);
    RunLoopSlot(kNavMeshUpdateAfterScripts);
    if (playing)
    {
        {
            // Animation follows the scripts' updates and precedes their late updates, so late
            // updates see the pose of this frame.
            ScopedLoopTiming timing(timings.animationTime);
            RunLoopSlot(kAnimatorUpdateBegin);
            RunLoopSlot(kLegacyAnimationUpdate);
            RunLoopSlot(kAnimatorUpdateEnd);
        }
        CallManagersFrameUpdate();
        InvokeLoopManagedMethod(GetLoopManagedMethods().networkIdentity_HalvoStaticUpdate);
    }
    RunLoopSlot(kParticlesUpdateBegin);
    {
        ScopedLoopTiming timing(timings.behaviourTime);
        GetLateBehaviourManager().Update();
        RunLoopSlot(kVRAfterLateUpdate);
        RunLoopSlot(kVRAfterLateUpdateSecond);
    }
    // The particle update begun before the late updates is still open here; its end slot comes
    // further down, after audio and cloth.
    RunLoopDelayedCalls(DelayedCallManager::kRunDynamicFrameRate);

    // 30-42: audio, particles, renderers, skinning, messages.
    if (audio != nullptr)
        audio->Update();
    RunLoopSlot(kLegacyParticlesUpdate);
    if (performRendering && IsLoopDeviceValid(device))
        RunLoopSlot(kPhysicsClothUpdate);
    RunLoopSlot(kParticlesUpdateEnd);
    // Comes after the late updates, the last regular place for scripts to move things, and before
    // skinning and the cameras use the renderers.
    UpdateAllRenderers();
    RunLoopSlot(kGlobalIlluminationUpdate);
    if (frameHook != nullptr)
        frameHook->OnFrameHook();
    {
        ScopedLoopTiming timing(timings.skinningTime);
        if (performRendering && IsLoopDeviceValid(device))
            UpdateAllSkinnedMeshes();
    }
    ScriptMessageQueue::DeliverAll(ScriptMessageQueue::Get());
    GetUpdateManager().Update();
    // The hook's second call in the frame: the first comes before skinning, this one after the
    // queued script messages and the update manager.
    if (frameHook != nullptr)
        frameHook->OnFrameHook();
    if (performRendering && IsLoopDeviceValid(device) && audio != nullptr)
        audio->UpdateVideoTextures();
    RunLoopSlot(kCanvasUpdateCameraSpace);
    RunLoopSlot(kCanvasSendWillRender);
    RunLoopSlot(kCanvasWorldSpaceBatches);
    RunLoopSlot(kCanvasCameraSpaceBatches);

    // 43: render and present. The present resets the timings, so this frame's
    // render time is added after it.
    if (performRendering)
    {
        const uint64_t renderStart = orvex::platform::GetMonotonicTicks();
        // Passing false leaves the picture unpresented, so the end-of-frame calls below run while
        // IsFrameRenderedNotPresented still answers true, provided the device was valid and the
        // drawing took place.
        if (!batchMode)
            RenderFrame(false);
        RunLoopDelayedCalls(DelayedCallManager::kEndOfFrame);
        RunLoopSlot(kVREndOfFrame);
        if (!batchMode)
        {
            if (device != nullptr)
                device->EndFrame();
            PresentFrame();
        }
        // The reference still points at the live record, because PresentFrame overwrites the
        // global in place.
        timings.renderTime += orvex::platform::GetMonotonicTicks() - renderStart;
    }

    // 44-52: end-of-frame housekeeping.
    ReleaseFrameRenderers();
    // Resolution changes wait until the frame has been presented, so no frame is drawn partly at
    // the old size and partly at the new one.
    if (screen != nullptr)
        screen->ApplyRequestedResolution();
    // The frame's input is dropped only now, when all script stages have had the chance to read
    // it.
    if (input != nullptr)
        input->ClearFrameInput();
    GetGUIEventManager().ClearEvents();
    ProcessQueuedShaders();
    // Clears everything only if the request came up during this frame, after the sample taken
    // ahead of the GUI events. A request that already stood at that moment does not trigger it.
    if (input != nullptr && input->GetResetInputRequest() && !resetInputRequestedBefore)
        input->ClearAllInput();
    GetMemoryManager().FrameMaintenance(false);
    RunGameCenterCallbackDrain();
    // The finalisers the collector made pending run here, on the main thread.
    ScriptingRunPendingFinalizers();
    if (device != nullptr)
        device->ResetFrameStats();
    g_InsidePlayerLoop = false;
}

void RenderFrame(bool presentNow)
{
    GfxDevice* device = GetGfxDevicePtr();
    if (device == nullptr)
        return;
    // One recovery attempt per frame: a device that claims to have recovered
    // but stays lost would otherwise be asked forever.
    if (!device->IsValidState() && (!device->HandleInvalidState() || !device->IsValidState()))
    {
        ORVEX_LOG("Skipped rendering frame because GfxDevice is in invalid state (device lost)");
        return;
    }

    // The shaders' time and colour-space values, as every camera sees them.
    SetShaderTimeValues(-1.0f);
    if (CameraRegistry* cameras = GetCameraRegistry())
    {
        // Offscreen cameras go first, so the cameras after them can use the textures they drew.
        cameras->RenderOffscreenCameras();
        cameras->RenderCameras();
    }
    // The cameras may already have opened a frame; beginning one here covers the case where none
    // did. The matching EndFrame comes from the branch for presentNow below or from PlayerLoop.
    if (!device->IsInsideFrame())
        device->BeginFrame();
    RunLoopSlot(kCanvasRenderOverlays);

    GUIManager* gui = GetGUIManagerPtr();
    const ScreenManager* screen = GetScreenManagerPtr();
    // The order sets what covers what: canvas overlays lie lowest, then the GUI, then the screen
    // overlays.
    RunLoopGUIPass(gui, *device);
    const BuildSettings* build = GetBuildSettingsPtr();
    const bool developmentBuild = build != nullptr && build->isDebugBuild;
    DrawScreenOverlays(developmentBuild);
    // For a stereoscopic screen the GUI and the overlays are drawn a second time into target 1.
    // Target 0 is selected again afterwards, so later drawing does not land in the second one.
    if (screen != nullptr && screen->IsStereoscopic())
    {
        device->SetStereoTarget(1);
        RunLoopGUIPass(gui, *device);
        DrawScreenOverlays(developmentBuild);
        device->SetStereoTarget(0);
    }

    // Geometry jobs must be done before the device finishes rendering, as they may still be
    // filling buffers that its draws use.
    device->WaitOnAllGeometryJobs();
    device->FinishRendering();
    g_RenderedNotPresented = true;
    // A caller that passes false has to call EndFrame and PresentFrame itself, in that order.
    if (presentNow)
    {
        device->EndFrame();
        PresentFrame();
    }
}

void PresentFrame()
{
    if (GfxDevice* device = GetGfxDevicePtr())
        device->PresentFrameRequest();
    // Cleared even without a device, and even when RenderFrame skipped its drawing, so the flag
    // never outlasts a present.
    g_RenderedNotPresented = false;
    g_PlayerLoopTimings = PlayerLoopTimings();
}

// Read these before the present to see a frame's script, animation and physics times. After a
// presented PlayerLoop frame only the render time is left, and later frames add to it until the
// next present.
const PlayerLoopTimings& GetPlayerLoopTimings()
{
    return g_PlayerLoopTimings;
}

bool IsInsidePlayerLoop()
{
    return g_InsidePlayerLoop;
}

bool IsFrameRenderedNotPresented()
{
    return g_RenderedNotPresented;
}

int GetTargetFrameRate()
{
    return g_TargetFrameRate;
}

void SetTargetFrameRate(int rate)
{
    g_TargetFrameRate = rate;
}
