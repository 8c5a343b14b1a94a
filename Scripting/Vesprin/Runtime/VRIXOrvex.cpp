/*
 * Passes the engine's state to the kit and the kit's answers back through the single VRIXWrapper
 * instance. The version string is cut into numbers on the way in, and the projection is copied out
 * of an unmanaged block on the way back. The renderer's dirty flag is the one piece of state kept
 * here: SetRendererDirty raises it and the next IsRendererDirty takes it down again.
 */
#include "Scripting/Vesprin/Runtime/VRIXOrvex.h"

#include <charconv>
#include <cstring>
#include <string>

#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Platform/ManagedRuntime/MrtMarshal.h"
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

// A version piece as a number; false for an empty or oversized piece (a
// version string the engine would never give), where a number parse raises.
bool VersionNumber(mrt::String* piece, int32_t& value)
{
    // The whole piece has to be consumed, so trailing text fails as well as an empty piece or a
    // number past int32_t. On a failed parse from_chars leaves value as it was.
    const std::string text = mrt::StringToUtf8(piece);
    const char* end = text.data() + text.size();
    const auto parsed = std::from_chars(text.data(), end, value);
    return parsed.ec == std::errc() && parsed.ptr == end;
}
}

OrvexEngine::Matrix4x4 MatrixFromKit(const void* sixteenFloats)
{
    OrvexEngine::Matrix4x4 matrix = OrvexEngine::Matrix4x4::identity();
    // The flat index is the same on both sides, so kit float 12 becomes matrix element 12 with no
    // transposing. The source must hold 16 floats, 64 bytes.
    for (int32_t i = 0; i < 16; ++i)
        matrix.Set(i, mrt::PtrToStructure<float>(static_cast<const float*>(sixteenFloats) + i));
    return matrix;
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
    // Each single character that is not a digit splits, so two in a row leave an empty piece
    // between them.
    mrt::Array* pieces = mrt::RegexSplit(OrvexEngine::Application::get_orvexVersion(), "[^0-9]");
    int32_t numbers[3] = {0, 0, 0};
    if (mrt::ArrayLength(pieces) > 2)
    {
        auto** strings = reinterpret_cast<mrt::String**>(mrt::ArrayData(pieces));
        // One unreadable piece makes the whole version unknown, as a short one.
        for (int i = 0; i < 3; ++i)
            if (!VersionNumber(strings[i], numbers[i]))
            {
                // Clears the pieces already parsed: "5..1f2" splits into "5", "", "1", "2", so the
                // 5 is stored before the empty piece fails.
                numbers[0] = numbers[1] = numbers[2] = 0;
                break;
            }
    }
    VRIXWrapper::get_Instance()->SetApplicationEnvironment(numbers[0], numbers[1], numbers[2]);
}

void VRIXOrvexImpl::Deinit()
{
    VRIXWrapper::get_Instance()->VrixDeinit();
}

void VRIXOrvexImpl::OnPause()
{
    VRIXWrapper::get_Instance()->OnPause();
}

void VRIXOrvexImpl::OnResume()
{
    VRIXWrapper::get_Instance()->OnResume();
}

OrvexEngine::Matrix4x4 VRIXOrvexImpl::GetProjectionGL(float nearPlane, float farPlane,
                                                      OrvexEngine::ScreenOrientation screenOrientation)
{
    // Zeros where a failing kit writes nothing, never the heap's leftovers.
    mrt::HGlobalBlock block(16 * sizeof(float));
    std::memset(block.Get(), 0, 16 * sizeof(float));
    VRIXWrapper::get_Instance()->GetProjectionGL(nearPlane, farPlane, block.Get(),
                                                 static_cast<int32_t>(screenOrientation));
    // The floats are copied into the returned matrix while the block is still in scope.
    return MatrixFromKit(block.Get());
}

// The hint number goes to the kit unchecked, so callers can send values that VRIXHint does not
// list.
bool VRIXOrvexImpl::SetHint(int32_t hint, int32_t value)
{
    OrvexEngine::Debug::Log(mrt::StringNew("SetHint"));
    return VRIXWrapper::get_Instance()->VrixSetHint(hint, value) == 1;
}

// When the flag was raised the camera device is not asked, so a restart of the camera at the same
// time is still there for the next call to report. Two SetRendererDirty calls before one read give
// a single true from the flag.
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
