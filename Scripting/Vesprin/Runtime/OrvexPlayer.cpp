/*
 * Defines the two player implementations and the holder that hands one of them out. A call on
 * IOrvexPlayer goes through the slot table that the object's class lists for that interface, so
 * behaviour is chosen by the class New allocates, not by C++ virtual functions. The play-mode
 * table forwards to the native wrapper, the surface utilities and VRIXOrvex, while the null table
 * does nothing. OrvexPlayer keeps the current player in its class statics and fills an empty slot
 * on the first read.
 */
#include "Scripting/Vesprin/Runtime/OrvexPlayer.h"

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Scripting/Vesprin/Bridge/VRIXWrapper.h"
#include "Scripting/Vesprin/Runtime/SurfaceUtilities.h"
#include "Scripting/Vesprin/Runtime/VRIXOrvex.h"
#include "Scripting/Vesprin/VesprinImage.h"

namespace Vesprin
{
namespace
{
void PlayerDoesNothing(IOrvexPlayer*) {}
InitError NullStart(IOrvexPlayer*)
{
    return InitError::INIT_SUCCESS;
}

// Positional, in the order of IOrvexPlayer::Slots. Start stands third and is the one entry with a
// different signature, so the compiler would not notice two of the void slots being exchanged.
const IOrvexPlayer::Slots kNullPlayerSlots = {&PlayerDoesNothing, &PlayerDoesNothing, &NullStart, &PlayerDoesNothing,
                                        &PlayerDoesNothing, &PlayerDoesNothing, &PlayerDoesNothing,   &PlayerDoesNothing};
const mrt::DispatchTable kNullPlayerTables[] = {{&IOrvexPlayer::kClassDef, &kNullPlayerSlots}, {nullptr, nullptr}};
const mrt::ClassDef* const kDisposable[] = {&mrt::kIDisposableClass, nullptr};
const mrt::ClassDef* const kPlayerImplements[] = {&IOrvexPlayer::kClassDef, &mrt::kIDisposableClass, nullptr};

// IOrvexPlayer calls its slots without a null test, so operations with nothing to do still need
// PlayerDoesNothing. Start casts the kit's integer straight to InitError; a value outside the
// enumerators passes through unchanged.
const IOrvexPlayer::Slots kPlayModeSlots = {
    .LoadNativeLibraries = &PlayerDoesNothing,
    .InitializePlatform =
        [](IOrvexPlayer*) {
            VRIXWrapper::get_Instance()->InitPlatformNative();
            SurfaceUtilities::SetSurfaceOrientation(OrvexEngine::ScreenOrientation::LandscapeLeft);
        },
    .Start = [](IOrvexPlayer*) { return static_cast<InitError>(VRIXWrapper::get_Instance()->VrixInit()); },
    .Update =
        [](IOrvexPlayer* self) {
            // Polled on every Update: the surface is announced again only after a recreation was
            // reported.
            if (SurfaceUtilities::HasSurfaceBeenRecreated())
                PlayModeOrvexPlayer::InitializeSurface(static_cast<PlayModeOrvexPlayer*>(self));
        },
    .OnPause = &PlayerDoesNothing,
    .OnResume = &PlayerDoesNothing,
    .OnDestroy = [](IOrvexPlayer*) { VRIXOrvex::Deinit(); },
    .Dispose = &PlayerDoesNothing,
};
const mrt::DispatchTable kPlayModeTables[] = {{&IOrvexPlayer::kClassDef, &kPlayModeSlots}, {nullptr, nullptr}};

// The first seven slots in table order. Dispose is absent because it comes from IDisposable, which
// the interface lists in kDisposable.
const mrt::MethodDef kPlayerInterfaceMethods[] = {
    mrt::MethodWithoutCode<void()>("LoadNativeLibraries", kAbstract),
    mrt::MethodWithoutCode<void()>("InitializePlatform", kAbstract),
    mrt::MethodWithoutCode<int32_t()>("Start", kAbstract),
    mrt::MethodWithoutCode<void()>("Update", kAbstract),
    mrt::MethodWithoutCode<void()>("OnPause", kAbstract),
    mrt::MethodWithoutCode<void()>("OnResume", kAbstract),
    mrt::MethodWithoutCode<void()>("OnDestroy", kAbstract),
};
const mrt::FieldDef kPlayerStaticFields[] = {MRT_STATIC_FIELD(OrvexPlayer::Statics, sPlayer)};
const mrt::MethodDef kPlayerMethods[] = {
    mrt::StaticMethod<&OrvexPlayer::get_Instance>("get_Instance"),
    mrt::StaticMethod<&OrvexPlayer::SetImplementation>("SetImplementation"),
};
}

const mrt::ClassDef kInitErrorClass = EnumClass("InitError");
const mrt::ClassDef IOrvexPlayer::kClassDef =
    RefClass("IOrvexPlayer", {.parent = nullptr, .flags = kInterface, .methods = kPlayerInterfaceMethods,
                              .methodCount = MRT_COUNT(kPlayerInterfaceMethods), .interfaces = kDisposable});
const mrt::ClassDef NullOrvexPlayer::kClassDef =
    RefClass("NullOrvexPlayer", {.interfaces = kPlayerImplements, .dispatchTables = kNullPlayerTables});
const mrt::ClassDef PlayModeOrvexPlayer::kClassDef =
    RefClass("PlayModeOrvexPlayer", {.interfaces = kPlayerImplements, .dispatchTables = kPlayModeTables});
const mrt::ClassDef OrvexPlayer::kClassDef =
    RefClass("OrvexPlayer", {.flags = kStaticClass, .fields = kPlayerStaticFields, .fieldCount = MRT_COUNT(kPlayerStaticFields), .methods = kPlayerMethods,
                             .methodCount = MRT_COUNT(kPlayerMethods), .staticsSize = sizeof(OrvexPlayer::Statics)});

NullOrvexPlayer* NullOrvexPlayer::New()
{
    return static_cast<NullOrvexPlayer*>(mrt::ObjectNew(&kClassDef));
}

PlayModeOrvexPlayer* PlayModeOrvexPlayer::New()
{
    return static_cast<PlayModeOrvexPlayer*>(mrt::ObjectNew(&kClassDef));
}

void PlayModeOrvexPlayer::InitializeSurface(PlayModeOrvexPlayer*)
{
    SurfaceUtilities::OnSurfaceCreated();
}

OrvexPlayer::Statics& OrvexPlayer::GetStatics()
{
    return *static_cast<Statics*>(mrt::ClassGetStatics(&kClassDef));
}

// The null player is stored, not just returned, so later reads give the same object until
// SetImplementation replaces it.
IOrvexPlayer* OrvexPlayer::get_Instance()
{
    Statics& statics = GetStatics();
    if (statics.sPlayer == nullptr)
        statics.sPlayer = NullOrvexPlayer::New();
    return statics.sPlayer;
}

// Passing null empties the slot, and the next get_Instance then installs a new null player.
void OrvexPlayer::SetImplementation(IOrvexPlayer* implementation)
{
    GetStatics().sPlayer = implementation;
}
}
