#pragma once
#include <cstdint>

#include "Platform/ManagedRuntime/MrtDispatch.h"
#include "Platform/ManagedRuntime/MrtTypes.h"

// The platform player: what differs between hosts at start-up and per
// frame (native initialisation, the drawing surface, the screen
// orientation, pause, resume, destruction) behind one interface, whose
// implementation in use OrvexPlayer holds. The AR camera behaviour installs
// it; until then anything that asks gets the null player.
namespace Vesprin
{
// The native initialisation's result.
enum class InitError : int32_t
{
    INIT_SUCCESS = 0,
    INIT_ERROR = -1,
    INIT_DEVICE_NOT_SUPPORTED = -2,
    INIT_NO_CAMERA_ACCESS = -3,
    INIT_EXTERNAL_DEVICE_NOT_DETECTED = -10,
};
extern const mrt::ClassDef kInitErrorClass;

// Derives from System.IDisposable: Dispose is its last slot.
struct IOrvexPlayer : mrt::Object
{
    static const mrt::ClassDef kClassDef;
    struct Slots
    {
        void (*LoadNativeLibraries)(IOrvexPlayer* self);
        void (*InitializePlatform)(IOrvexPlayer* self);
        InitError (*Start)(IOrvexPlayer* self);
        void (*Update)(IOrvexPlayer* self);
        void (*OnPause)(IOrvexPlayer* self);
        void (*OnResume)(IOrvexPlayer* self);
        void (*OnDestroy)(IOrvexPlayer* self);
        void (*Dispose)(IOrvexPlayer* self);
    };
    const Slots& SlotsOf() { return mrt::Slots<Slots>(this, &kClassDef); }
    void LoadNativeLibraries() { SlotsOf().LoadNativeLibraries(this); }
    void InitializePlatform() { SlotsOf().InitializePlatform(this); }
    InitError Start() { return SlotsOf().Start(this); }
    void Update() { SlotsOf().Update(this); }
    void OnPause() { SlotsOf().OnPause(this); }
    void OnResume() { SlotsOf().OnResume(this); }
    void OnDestroy() { SlotsOf().OnDestroy(this); }
    void Dispose() { SlotsOf().Dispose(this); }
};

// Every operation does nothing; Start answers INIT_SUCCESS.
struct NullOrvexPlayer : IOrvexPlayer
{
    static const mrt::ClassDef kClassDef;
    static NullOrvexPlayer* New();
};

// The editor's player: the platform through the wrapper, the kit's answer
// to its init, a fixed LandscapeLeft, the surface re-announced when it was
// recreated.
struct PlayModeOrvexPlayer : IOrvexPlayer
{
    static const mrt::ClassDef kClassDef;
    static PlayModeOrvexPlayer* New();
    static void InitializeSurface(PlayModeOrvexPlayer* self);
};

struct OrvexPlayer
{
    struct Statics
    {
        IOrvexPlayer* sPlayer;
    };
    static const mrt::ClassDef kClassDef;
    static Statics& GetStatics();
    // The player in use; a new null player when none is set (no lock).
    static IOrvexPlayer* get_Instance();
    // Replaces any previous player without disposing it.
    static void SetImplementation(IOrvexPlayer* implementation);
};
}
