#include "Scripting/Vesprin/Runtime/InternalEyewear.h"

#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Scripting/Vesprin/Bridge/VRIXWrapper.h"
#include "Scripting/Vesprin/Runtime/KitSingleton.h"

namespace Vesprin
{
namespace
{
const mrt::FieldDef kEyewearStatics[] = {MRT_STATIC_FIELD(InternalEyewear::Statics, mInstance)};
}

const mrt::ClassDef InternalEyewear::kClassDef =
    RefClass("InternalEyewear", {.fields = kEyewearStatics, .fieldCount = MRT_COUNT(kEyewearStatics),
                                 .staticsSize = sizeof(InternalEyewear::Statics)});

InternalEyewear::Statics& InternalEyewear::GetStatics()
{
    return *static_cast<Statics*>(mrt::ClassGetStatics(&kClassDef));
}

InternalEyewear* InternalEyewear::get_Instance()
{
    return SingletonInstance(GetStatics().mInstance, &kClassDef,
                             [] { return static_cast<InternalEyewear*>(mrt::ObjectNew(&kClassDef)); });
}

bool InternalEyewear::IsSeeThru(InternalEyewear*)
{
    return VRIXWrapper::get_Instance()->EyewearIsSeeThru();
}

bool InternalEyewear::IsSupportedDeviceDetected(InternalEyewear*)
{
    return VRIXWrapper::get_Instance()->EyewearIsSupportedDeviceDetected();
}

OrvexEngine::ScreenOrientation InternalEyewear::GetScreenOrientation(InternalEyewear*)
{
    return static_cast<OrvexEngine::ScreenOrientation>(VRIXWrapper::get_Instance()->EyewearGetScreenOrientation());
}

bool InternalEyewear::IsStereoCapable(InternalEyewear*)
{
    return VRIXWrapper::get_Instance()->EyewearIsStereoCapable();
}

bool InternalEyewear::IsStereoEnabled(InternalEyewear*)
{
    return VRIXWrapper::get_Instance()->EyewearIsStereoEnabled();
}

bool InternalEyewear::SetStereo(InternalEyewear*, bool enable)
{
    return VRIXWrapper::get_Instance()->EyewearSetStereo(enable);
}
}
