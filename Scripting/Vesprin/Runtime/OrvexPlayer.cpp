#include "Scripting/Vesprin/Runtime/OrvexPlayer.h"

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtDefine.h"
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

const IOrvexPlayer::Slots kNullPlayerSlots = {&PlayerDoesNothing, &PlayerDoesNothing, &NullStart, &PlayerDoesNothing,
                                        &PlayerDoesNothing, &PlayerDoesNothing, &PlayerDoesNothing,   &PlayerDoesNothing};
const mrt::DispatchTable kNullPlayerTables[] = {{&IOrvexPlayer::kClassDef, &kNullPlayerSlots}, {nullptr, nullptr}};
const mrt::ClassDef* const kDisposable[] = {&mrt::kIDisposableClass, nullptr};
const mrt::ClassDef* const kPlayerImplements[] = {&IOrvexPlayer::kClassDef, &mrt::kIDisposableClass, nullptr};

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
const mrt::ClassDef OrvexPlayer::kClassDef =
    RefClass("OrvexPlayer", {.flags = kStaticClass, .fields = kPlayerStaticFields, .fieldCount = MRT_COUNT(kPlayerStaticFields), .methods = kPlayerMethods,
                             .methodCount = MRT_COUNT(kPlayerMethods), .staticsSize = sizeof(OrvexPlayer::Statics)});

NullOrvexPlayer* NullOrvexPlayer::New()
{
    return static_cast<NullOrvexPlayer*>(mrt::ObjectNew(&kClassDef));
}

OrvexPlayer::Statics& OrvexPlayer::GetStatics()
{
    return *static_cast<Statics*>(mrt::ClassGetStatics(&kClassDef));
}

IOrvexPlayer* OrvexPlayer::get_Instance()
{
    Statics& statics = GetStatics();
    if (statics.sPlayer == nullptr)
        statics.sPlayer = NullOrvexPlayer::New();
    return statics.sPlayer;
}

void OrvexPlayer::SetImplementation(IOrvexPlayer* implementation)
{
    GetStatics().sPlayer = implementation;
}
}
