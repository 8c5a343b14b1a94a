/*
 * Builds a whole wrapper class out of the operation table: one expansion writes a function for
 * each operation, and two more list those functions as dispatch slots and as methods. A call on
 * IVRIXWrapper goes through such a slot to pinvoke::Call and on to the kit's C function. A
 * start-up initialiser gives VRIXWrapper the maker that creates the object.
 */
#include "Scripting/Vesprin/Bridge/Native/VRIXNativeIosWrapper.h"

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Scripting/Vesprin/Bridge/VRIXPlatformInvoke.h"
#include "Scripting/Vesprin/Bridge/VRIXWrapper.h"
#include "Scripting/Vesprin/VesprinImage.h"
#include "Tracking/Api/Entry/CInterface.h"

namespace Vesprin
{
namespace
{
// The object called on stays unnamed because the body needs nothing from it; the arguments alone
// go to the C function.
#define VRIX_IOS_BODY(Name, cName, R, Conv, Null, Params, Args)                                              \
    R Ios_##Name(IVRIXWrapper* VRIX_PARAMS_TAIL Params)                                                      \
    {                                                                                                        \
        return pinvoke::Call<pinvoke::Conversion::Conv, R>(&::cName VRIX_ARGS_TAIL Args);                    \
    }
VRIX_WRAPPER_OPERATIONS(VRIX_IOS_BODY)
#undef VRIX_IOS_BODY

#define VRIX_SLOT_OF(Name, cName, R, Conv, Null, Params, Args) &Ios_##Name,
const IVRIXWrapper::Slots kIosSlots = {VRIX_WRAPPER_OPERATIONS(VRIX_SLOT_OF)};
#undef VRIX_SLOT_OF
#define VRIX_METHOD_OF(Name, cName, R, Conv, Null, Params, Args) mrt::InstanceMethod<&Ios_##Name>(#Name, kVirtual),
const mrt::MethodDef kIosMethods[] = {VRIX_WRAPPER_OPERATIONS(VRIX_METHOD_OF)};
#undef VRIX_METHOD_OF
// No length is passed for these two lists, so the null entries at their ends must stay last.
const mrt::DispatchTable kIosTables[] = {{&IVRIXWrapper::kClassDef, &kIosSlots}, {nullptr, nullptr}};
const mrt::ClassDef* const kImplements[] = {&IVRIXWrapper::kClassDef, nullptr};

// Returns the interface type: a function pointer does not convert from one returning the derived
// type.
IVRIXWrapper* MakeIosWrapper()
{
    return VRIXNativeIosWrapper::New();
}

// Linking the kit in is what makes a program the phone's: the maker is in
// place before the program's entry runs (a plain pointer, set at start-up).
const bool g_MakerRegistered = (VRIXWrapper::SetNativeIosMaker(&MakeIosWrapper), true);
}

const mrt::ClassDef VRIXNativeIosWrapper::kClassDef =
    RefClass("VRIXNativeIosWrapper", {.methods = kIosMethods, .methodCount = MRT_COUNT(kIosMethods),
                                      .interfaces = kImplements, .dispatchTables = kIosTables});

VRIXNativeIosWrapper* VRIXNativeIosWrapper::New()
{
    return static_cast<VRIXNativeIosWrapper*>(mrt::ObjectNew(&kClassDef));
}
}
