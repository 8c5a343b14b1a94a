#include "Scripting/Vesprin/Runtime/VRIXOrvex.h"

#include <charconv>
#include <string>

#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Platform/ManagedRuntime/MrtText.h"
#include "Scripting/OrvexEngine/EngineServices.h"
#include "Scripting/Vesprin/Bridge/VRIXWrapper.h"
#include "Scripting/Vesprin/Runtime/CameraDevice.h"
#include "Scripting/Vesprin/VesprinImage.h"

namespace Vesprin
{
namespace
{
const mrt::FieldDef kOrvexStatics[] = {MRT_STATIC_FIELD(VRIXOrvexImpl::Statics, mRendererDirty)};

// A version piece as a number; an empty or oversized piece (a version
// string the engine would never give) counts as 0 rather than raising.
int32_t VersionNumber(mrt::String* piece)
{
    const std::string text = mrt::StringToUtf8(piece);
    int32_t value = 0;
    if (std::from_chars(text.data(), text.data() + text.size(), value).ec != std::errc())
        return 0;
    return value;
}
}

const mrt::ClassDef VRIXOrvexImpl::kClassDef =
    RefClass("VRIXOrvexImpl", {.fields = kOrvexStatics, .fieldCount = MRT_COUNT(kOrvexStatics),
                               .staticsSize = sizeof(VRIXOrvexImpl::Statics)});

VRIXOrvexImpl::Statics& VRIXOrvexImpl::GetStatics()
{
    return *static_cast<Statics*>(mrt::ClassGetStatics(&kClassDef));
}

void VRIXOrvexImpl::SetApplicationEnvironment()
{
    mrt::Array* pieces = mrt::RegexSplit(OrvexEngine::Application::get_orvexVersion(), "[^0-9]");
    int32_t numbers[3] = {0, 0, 0};
    if (mrt::ArrayLength(pieces) > 2)
    {
        auto** strings = reinterpret_cast<mrt::String**>(mrt::ArrayData(pieces));
        for (int i = 0; i < 3; ++i)
            numbers[i] = VersionNumber(strings[i]);
    }
    VRIXWrapper::get_Instance()->SetApplicationEnvironment(numbers[0], numbers[1], numbers[2]);
}

bool VRIXOrvexImpl::SetHint(int32_t hint, int32_t value)
{
    OrvexEngine::Debug::Log(mrt::StringNew("SetHint"));
    return VRIXWrapper::get_Instance()->VrixSetHint(hint, value) == 1;
}

bool VRIXOrvexImpl::IsRendererDirty()
{
    Statics& statics = GetStatics();
    const bool wasDirty = statics.mRendererDirty;
    statics.mRendererDirty = false;
    if (wasDirty)
        return true;
    return CameraDeviceImpl::IsDirty(static_cast<CameraDeviceImpl*>(CameraDevice::get_Instance()));
}

void VRIXOrvexImpl::SetRendererDirty()
{
    GetStatics().mRendererDirty = true;
}
}
