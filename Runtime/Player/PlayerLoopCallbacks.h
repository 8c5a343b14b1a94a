#pragma once

// The per-frame callback table: 35 function slots that the optional modules
// fill during engine start-up and empty in their clean-up, and that the
// player loop, the render step and a few other callers run at fixed points
// of the frame. An empty slot costs one test. Written only during start-up
// and clean-up, so reading needs no lock.
typedef void (*PlayerLoopCallback)();

enum PlayerLoopSlot
{
    kNavMeshUpdateBeforeScripts = 0,
    kNavMeshUpdateAfterScripts = 1,
    kAnimatorFixedUpdateEnd = 2,
    kAnimatorUpdateEnd = 3,
    kAnimatorUpdateBegin = 4,
    kAnimatorFixedUpdateBegin = 5,
    kPhysicsFixedUpdate = 6,
    kPhysicsInterpolate = 7,
    kPhysicsTimeScaleZero = 8,
    kPhysicsClothUpdate = 9,
    kPhysicsSyncTransforms = 10,
    kPhysics2DPostStep = 11,
    kPhysics2DFixedUpdate = 12,
    kLegacyAnimationUnused = 13,
    kLegacyAnimationUpdate = 14,
    kCanvasWorldSpaceBatches = 15,
    kCanvasCameraSpaceBatches = 16,
    kCanvasRenderOverlays = 17,
    kCanvasFitToScreen = 18,
    kCanvasUpdateCameraSpace = 19,
    kCanvasSendWillRender = 20,
    kFrameStartAfterTimeStep = 21,
    kFrameStartBeforeSlot21 = 22,
    kTextRenderingUpkeep = 23,
    kParticlesUpdateBegin = 24,
    kParticlesUpdateEnd = 25,
    kLegacyParticlesUpdate = 26,
    kSpeedTreeWind = 27,
    kGlobalIlluminationUpdate = 28,
    kCloudWebServicesUpdate = 29,
    kUnusedSlot30 = 30,
    kVRAfterLateUpdate = 31,
    kVRFrameStart = 32,
    kVRAfterLateUpdateSecond = 33,
    kVREndOfFrame = 34,
    kPlayerLoopSlotCount = 35
};

struct PlayerLoopCallbacks
{
    PlayerLoopCallback slots[kPlayerLoopSlotCount];

    // Calls the slot's function when there is one.
    void Run(PlayerLoopSlot slot) const
    {
        if (PlayerLoopCallback callback = slots[slot])
            callback();
    }
};

// The table; zero (every slot empty) from program load.
PlayerLoopCallbacks& GetPlayerLoopCallbacks();
