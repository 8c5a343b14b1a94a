#include "Scripting/Vesprin/Runtime/InternalEyewear.h"

#include <cstring>

#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Platform/ManagedRuntime/MrtMarshal.h"
#include "Scripting/Vesprin/Bridge/VRIXWrapper.h"
#include "Scripting/Vesprin/Runtime/KitSingleton.h"
#include "Scripting/Vesprin/Runtime/VRIXOrvex.h"
#include "Scripting/Vesprin/Runtime/VRIXRuntimeUtilities.h"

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

float InternalEyewear::GetDefaultSceneScale(InternalEyewear*)
{
    if (!VRIXRuntimeUtilities::IsVRIXEnabled())
        return 1.0f;
    mrt::HGlobalBlock block(sizeof(float));
    mrt::RecordToPtr(0.0f, block.Get());
    VRIXWrapper::get_Instance()->EyewearGetDefaultSceneScale(block.Get());
    return mrt::PtrToStructure<float>(block.Get());
}

OrvexEngine::Matrix4x4 InternalEyewear::GetProjectionMatrix(InternalEyewear* self, EyeID eyeID,
                                                            OrvexEngine::ScreenOrientation screenOrientation)
{
    return GetProjectionMatrix(self, eyeID, -1, screenOrientation);
}

OrvexEngine::Matrix4x4 InternalEyewear::GetProjectionMatrix(InternalEyewear*, EyeID eyeID, int32_t profileID,
                                                            OrvexEngine::ScreenOrientation screenOrientation)
{
    mrt::HGlobalBlock block(16 * sizeof(float));
    std::memset(block.Get(), 0, 16 * sizeof(float));
    VRIXWrapper::get_Instance()->EyewearGetProjectionMatrix(static_cast<int32_t>(eyeID), profileID, block.Get(),
                                                            static_cast<int32_t>(screenOrientation));
    return MatrixFromKit(block.Get());
}
}
