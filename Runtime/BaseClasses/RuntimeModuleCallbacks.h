#pragma once

// The lists through which the optional engine modules (user interface, VR,
// navigation, animation, audio, particles, physics, 2D physics, terrain, text,
// occlusion) take part in engine start-up and shutdown.
typedef void (*RuntimeModuleCallback)();
// List 1's callbacks take a value and hand one back; nothing runs them.
typedef void* (*RuntimeModulePassCallback)(void* value);

struct RuntimeModuleCallbacks
{
    enum { kSlotCount = 24 };
    RuntimeModuleCallback initialize[kSlotCount];  // list 0: run once at engine start-up, in slot order
    RuntimeModulePassCallback pass[kSlotCount];    // list 1: filled, never run
    RuntimeModuleCallback shutdown[kSlotCount];    // list 2: run once at engine shutdown, in slot order
    bool registered;                               // the modules have registered

    // Stores both callbacks in the first empty slot of their list (a full
    // list keeps what it has).
    void Register(RuntimeModuleCallback initializeCallback, RuntimeModuleCallback shutdownCallback);
    // The same with a list-1 callback.
    void Register(RuntimeModuleCallback initializeCallback, RuntimeModulePassCallback passCallback,
                  RuntimeModuleCallback shutdownCallback);
};

// The animation module is built above the object model: its library hands
// its registration here before the modules register (null: it registers
// nothing).
void SetAnimationModuleRegistration(void (*registration)(RuntimeModuleCallbacks&));
// The same for the audio module (orvex_audio), which the player links.
void SetAudioModuleRegistration(void (*registration)(RuntimeModuleCallbacks&));
// The same for the user-interface canvas module (orvex_ui).
void SetUIModuleRegistration(void (*registration)(RuntimeModuleCallbacks&));
// The same for the particle module (orvex_particles).
void SetParticleSystemModuleRegistration(void (*registration)(RuntimeModuleCallbacks&));
void SetLegacyParticlesModuleRegistration(void (*registration)(RuntimeModuleCallbacks&));
// The same for the 3D physics module (orvex_physics).
void SetPhysicsModuleRegistration(void (*registration)(RuntimeModuleCallbacks&));
// The same for the 2D physics module (orvex_physics2d).
void SetPhysics2DModuleRegistration(void (*registration)(RuntimeModuleCallbacks&));
// The same for the navigation module (orvex_navigation).
void SetNavigationModuleRegistration(void (*registration)(RuntimeModuleCallbacks&));
// The same for the terrain module (orvex_terrain).
void SetTerrainModuleRegistration(void (*registration)(RuntimeModuleCallbacks&));
// The same for the terrain-physics module (orvex_terrain_physics).
void SetTerrainPhysicsModuleRegistration(void (*registration)(RuntimeModuleCallbacks&));
// The same for the text rendering module (orvex_text_rendering).
void SetTextRenderingModuleRegistration(void (*registration)(RuntimeModuleCallbacks&));

// The table, created (zero-filled) on the first call.
RuntimeModuleCallbacks& GetRuntimeModuleCallbacks();
// Lets the modules register, once; also runs the init callbacks of the
// start-up registry that have not run yet.
void RunModuleStaticInitialize(RuntimeModuleCallbacks& callbacks);
// Every filled slot of the lists, in slot order.
void CallRuntimeModuleInitializeCallbacks(RuntimeModuleCallbacks& callbacks);
void CallRuntimeModuleShutdownCallbacks(RuntimeModuleCallbacks& callbacks);
