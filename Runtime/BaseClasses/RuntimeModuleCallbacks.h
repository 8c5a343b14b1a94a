#pragma once

// The lists through which the optional engine modules (user interface, VR,
// navigation, animation, audio, particles, physics, 2D physics, terrain, text,
// occlusion) take part in engine start-up and shutdown.
typedef void (*RuntimeModuleCallback)();

struct RuntimeModuleCallbacks
{
    enum { kSlotCount = 24 };
    RuntimeModuleCallback initialize[kSlotCount];  // run once at engine start-up, in slot order
    RuntimeModuleCallback shutdown[kSlotCount];    // run once at engine shutdown, in slot order
    bool registered;                               // the modules have registered

    // Stores both callbacks in the first empty slot of their list.
    void Register(RuntimeModuleCallback initializeCallback, RuntimeModuleCallback shutdownCallback);
};

// The animation module is built above the object model: its library hands
// its registration here before the modules register (null: it registers
// nothing).
void SetAnimationModuleRegistration(void (*registration)(RuntimeModuleCallbacks&));
// The same for the audio module (orvex_audio), which the player links.
void SetAudioModuleRegistration(void (*registration)(RuntimeModuleCallbacks&));

// The table, created (zero-filled) on the first call.
RuntimeModuleCallbacks& GetRuntimeModuleCallbacks();
// Lets the modules register, once; also runs the init callbacks of the
// start-up registry that have not run yet.
void RunModuleStaticInitialize(RuntimeModuleCallbacks& callbacks);
// Every filled slot of the lists, in slot order.
void CallRuntimeModuleInitializeCallbacks(RuntimeModuleCallbacks& callbacks);
void CallRuntimeModuleShutdownCallbacks(RuntimeModuleCallbacks& callbacks);
