#pragma once
#include <cstdint>

// One engine frame, in a fixed order that other subsystems rely on: time,
// integration of background work, the fixed-timestep simulation as often as
// the time manager grants, the scripts' updates, coroutines and late updates,
// audio, particles, skinned meshes, the user interface, rendering and
// presenting, then the end-of-frame housekeeping. Modules take part only
// through the per-frame callback table, run at fixed points. Main thread only.

// Per-frame totals in ticks of the monotonic clock, reset right after each
// present (so at present time renderTime still holds the previous frame's).
struct PlayerLoopTimings
{
    uint64_t fixedBehaviourTime;
    uint64_t fixedPhysicsTime;
    uint64_t behaviourTime;
    uint64_t coroutineTime;
    uint64_t skinningTime;
    uint64_t animationTime;
    uint64_t renderTime;
    int32_t fixedStepCount;
};

// Called twice per frame when given: after the renderers are updated and
// after the update manager.
class PlayerLoopFrameHook
{
public:
    virtual void OnFrameHook() = 0;

protected:
    ~PlayerLoopFrameHook() = default;
};

// The shell calls it once per display refresh with batch mode off, rendering
// on and no hook. A call while a frame runs logs "PlayerLoop called
// recursively!" and returns.
void PlayerLoop(bool batchMode, bool performRendering, PlayerLoopFrameHook* frameHook);
// The render step: cameras, the GUI pass and the end of rendering; with
// presentNow also the end of the frame and its present.
void RenderFrame(bool presentNow);
// Presents the frame and resets the timings.
void PresentFrame();

const PlayerLoopTimings& GetPlayerLoopTimings();
// Whether a frame is running (the recursion guard), and whether the render
// step drew a frame that was not presented yet.
bool IsInsidePlayerLoop();
bool IsFrameRenderedNotPresented();

// The frame rate the content asks for; -1 (the default) when it asks for none.
int GetTargetFrameRate();
void SetTargetFrameRate(int rate);

// Events the shell raises from its callbacks and the next frame delivers to
// the scripts, once each, in this order.
enum ShellEvent
{
    kShellEventDisplaysChanged = 0,
    kShellEventBannerClicked = 1,
    kShellEventBannerLoaded = 2,
    kShellEventInterstitialLoaded = 3,
    kShellEventPauseRequested = 4,
    kShellEventResumeRequested = 5,
    kShellEventCount = 6
};
void RaiseShellEvent(ShellEvent event);
bool IsShellEventPending(ShellEvent event);
void DeliverPendingShellEvents();

