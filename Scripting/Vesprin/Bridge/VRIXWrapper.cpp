#include "Scripting/Vesprin/Bridge/VRIXWrapper.h"

#include <atomic>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Scripting/OrvexEngine/EngineServices.h"
#include "Scripting/Vesprin/Bridge/VRIXPlatformInvoke.h"
#include "Scripting/Vesprin/Runtime/OrvexPlayer.h"
#include "Scripting/Vesprin/Runtime/VRIXRuntimeUtilities.h"
#include "Scripting/Vesprin/VesprinImage.h"
#include "Tracking/Api/Entry/CInterface.h"

// Both implementations here take every parameter for the slot's shape; the
// null one reads none of them.
#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace Vesprin
{
namespace
{
VRIXWrapper::Maker g_NativeIosMaker = nullptr;

// ---- the interface's own definition: its operations, abstract

#define VRIX_ABSTRACT_METHOD(Name, cName, R, Conv, Null, Params, Args) \
    mrt::MethodWithoutCode<R Params>(#Name, kAbstract),
const mrt::MethodDef kInterfaceMethods[] = {VRIX_WRAPPER_OPERATIONS(VRIX_ABSTRACT_METHOD)};
#undef VRIX_ABSTRACT_METHOD
const mrt::ClassDef* const kImplements[] = {&IVRIXWrapper::kClassDef, nullptr};

// ---- the null implementation

#define VRIX_NULL_BODY(Name, cName, R, Conv, Null, Params, Args) \
    R Null_##Name(IVRIXWrapper* VRIX_PARAMS_TAIL Params) { return pinvoke::NullAnswer<R>(Null); }
VRIX_WRAPPER_OPERATIONS(VRIX_NULL_BODY)
#undef VRIX_NULL_BODY

#define VRIX_SLOT_OF(Name, cName, R, Conv, Null, Params, Args) &Null_##Name,
const IVRIXWrapper::Slots kNullSlots = {VRIX_WRAPPER_OPERATIONS(VRIX_SLOT_OF)};
#undef VRIX_SLOT_OF
#define VRIX_METHOD_OF(Name, cName, R, Conv, Null, Params, Args) \
    mrt::InstanceMethod<&Null_##Name>(#Name, kVirtual),
const mrt::MethodDef kNullMethods[] = {VRIX_WRAPPER_OPERATIONS(VRIX_METHOD_OF)};
#undef VRIX_METHOD_OF
const mrt::DispatchTable kNullTables[] = {{&IVRIXWrapper::kClassDef, &kNullSlots}, {nullptr, nullptr}};

// ---- the desktop implementation: each C function found by name once

struct AddressSlot
{
    std::atomic<const void*> address{nullptr};
};
AddressSlot g_Slots[static_cast<int>(VRIXOperation::Count)];

// The slot's function, looked up when it is empty; a failed look-up raises
// and leaves the slot empty, so the next call looks again.
template<class F>
F Resolved(VRIXOperation operation, const char* function)
{
    AddressSlot& slot = g_Slots[static_cast<int>(operation)];
    const void* address = slot.address.load(std::memory_order_relaxed);
    if (address == nullptr) [[unlikely]]
    {
        address = mrt::ResolveNativeFunction(VRIXMacros::PLATFORM_DLL, function);
        slot.address.store(address, std::memory_order_relaxed);
    }
    return reinterpret_cast<F>(const_cast<void*>(address));
}

#define VRIX_DESKTOP_BODY(Name, cName, R, Conv, Null, Params, Args)                                         \
    R Desktop_##Name(IVRIXWrapper* VRIX_PARAMS_TAIL Params)                                                       \
    {                                                                                                             \
        auto function = Resolved<decltype(&::cName)>(VRIXOperation::Name, #cName);                                \
        return pinvoke::Call<pinvoke::Conversion::Conv, R>(function VRIX_ARGS_TAIL Args);                   \
    }
VRIX_WRAPPER_OPERATIONS(VRIX_DESKTOP_BODY)
#undef VRIX_DESKTOP_BODY

#define VRIX_SLOT_OF(Name, cName, R, Conv, Null, Params, Args) &Desktop_##Name,
const IVRIXWrapper::Slots kDesktopSlots = {VRIX_WRAPPER_OPERATIONS(VRIX_SLOT_OF)};
#undef VRIX_SLOT_OF
#define VRIX_METHOD_OF(Name, cName, R, Conv, Null, Params, Args) \
    mrt::InstanceMethod<&Desktop_##Name>(#Name, kVirtual),
const mrt::MethodDef kDesktopMethods[] = {VRIX_WRAPPER_OPERATIONS(VRIX_METHOD_OF)};
#undef VRIX_METHOD_OF
const mrt::DispatchTable kDesktopTables[] = {{&IVRIXWrapper::kClassDef, &kDesktopSlots}, {nullptr, nullptr}};

// ---- VRIXWrapper

const mrt::FieldDef kWrapperStaticFields[] = {MRT_STATIC_FIELD(VRIXWrapper::Statics, sWrapper)};
const mrt::MethodDef kWrapperMethods[] = {
    mrt::StaticMethod<&VRIXWrapper::get_Instance>("get_Instance"),
    mrt::StaticMethod<&VRIXWrapper::Create>("Create"),
    mrt::StaticMethod<&VRIXWrapper::SetImplementation>("SetImplementation"),
};
}

const mrt::ClassDef IVRIXWrapper::kClassDef = RefClass(
    "IVRIXWrapper", {.parent = nullptr, .flags = kInterface, .methods = kInterfaceMethods,
                     .methodCount = MRT_COUNT(kInterfaceMethods)});
const mrt::ClassDef VRIXNullWrapper::kClassDef =
    RefClass("VRIXNullWrapper", {.methods = kNullMethods, .methodCount = MRT_COUNT(kNullMethods),
                                 .interfaces = kImplements, .dispatchTables = kNullTables});
const mrt::ClassDef VRIXNativeWrapper::kClassDef =
    RefClass("VRIXNativeWrapper", {.methods = kDesktopMethods, .methodCount = MRT_COUNT(kDesktopMethods),
                                   .interfaces = kImplements, .dispatchTables = kDesktopTables});
const mrt::ClassDef VRIXMacros::kClassDef = RefClass("VRIXMacros", {.flags = kStaticClass});
const mrt::ClassDef VRIXWrapper::kClassDef =
    RefClass("VRIXWrapper", {.flags = kStaticClass,
                             .fields = kWrapperStaticFields,
                             .fieldCount = MRT_COUNT(kWrapperStaticFields),
                             .methods = kWrapperMethods,
                             .methodCount = MRT_COUNT(kWrapperMethods),
                             .staticsSize = sizeof(VRIXWrapper::Statics)});

VRIXNullWrapper* VRIXNullWrapper::New()
{
    return static_cast<VRIXNullWrapper*>(mrt::ObjectNew(&kClassDef));
}

VRIXNativeWrapper* VRIXNativeWrapper::New()
{
    return static_cast<VRIXNativeWrapper*>(mrt::ObjectNew(&kClassDef));
}

bool VRIXNativeWrapper::IsSlotFilled(int operationIndex)
{
    if (operationIndex < 0 || operationIndex >= static_cast<int>(VRIXOperation::Count))
        return false;
    return g_Slots[operationIndex].address.load(std::memory_order_relaxed) != nullptr;
}

VRIXWrapper::Statics& VRIXWrapper::GetStatics()
{
    return *static_cast<Statics*>(mrt::ClassGetStatics(&kClassDef));
}

IVRIXWrapper* VRIXWrapper::get_Instance()
{
    Statics& statics = GetStatics();
    if (statics.sWrapper == nullptr)
    {
        IOrvexPlayer* player = OrvexPlayer::get_Instance();
        player->LoadNativeLibraries();
        Create();
    }
    return statics.sWrapper;
}

void VRIXWrapper::Create()
{
    IVRIXWrapper* wrapper;
    if (VRIXRuntimeUtilities::IsVRIXEnabled())
    {
        if (OrvexEngine::Application::get_platform() == kIPhonePlayerPlatform && g_NativeIosMaker != nullptr)
            wrapper = g_NativeIosMaker();
        else
            wrapper = VRIXNativeWrapper::New();
    }
    else
        wrapper = VRIXNullWrapper::New();
    GetStatics().sWrapper = wrapper;
}

void VRIXWrapper::SetImplementation(IVRIXWrapper* implementation)
{
    GetStatics().sWrapper = implementation;
}

void VRIXWrapper::SetNativeIosMaker(Maker maker)
{
    g_NativeIosMaker = maker;
}
}
