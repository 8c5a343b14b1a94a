#pragma once
#include "Scripting/Vesprin/Bridge/IVRIXWrapper.h"

// VRIXWrapper.Instance holds the one IVRIXWrapper in use; the rest of the
// kit's managed layer calls every native operation on it and never knows
// which implementation answers:
// - VRIXNativeIosWrapper (Bridge/Native): the C functions linked into the
//   program, the phone's;
// - VRIXNativeWrapper: the same functions looked up by name in the library
//   "VRIXWrapper" (the desktop play mode), one slot per operation filled on
//   its first successful look-up;
// - VRIXNullWrapper: calls nothing and answers neutrally (the kit off).
// Main thread only; nothing here takes a lock.
namespace Vesprin
{
// Where the C functions live.
struct VRIXMacros
{
    static constexpr const char* PLATFORM_DLL_IOS = "__Internal";
    static constexpr const char* PLATFORM_DLL = "VRIXWrapper";
    static const mrt::ClassDef kClassDef;
};

struct VRIXWrapper
{
    struct Statics
    {
        IVRIXWrapper* sWrapper;
    };
    static const mrt::ClassDef kClassDef;
    static Statics& GetStatics();

    // The implementation; on the first read the player's native libraries
    // are loaded (OrvexPlayer.Instance, a null player when none is set) and
    // one is created.
    static IVRIXWrapper* get_Instance();
    // A new implementation in place of any: the native one on the phone (or
    // the desktop one) while the kit is enabled, the null one otherwise.
    static void Create();
    static void SetImplementation(IVRIXWrapper* implementation);

    // The phone's implementation is in a library of its own (the only one of
    // the managed layer that links the kit); linked in, it registers its
    // maker here at start-up. Without one the phone gets the desktop
    // implementation.
    using Maker = IVRIXWrapper* (*)();
    static void SetNativeIosMaker(Maker maker);
};

struct VRIXNullWrapper : IVRIXWrapper
{
    static const mrt::ClassDef kClassDef;
    static VRIXNullWrapper* New();
};

struct VRIXNativeWrapper : IVRIXWrapper
{
    static const mrt::ClassDef kClassDef;
    static VRIXNativeWrapper* New();
    // Whether the operation's slot holds its C function (tests of the cache).
    static bool IsSlotFilled(int operationIndex);
};

// The index of an operation in the table (slot order).
enum class VRIXOperation : int
{
#define VRIX_OPERATION_INDEX(Name, cName, R, Conv, Null, Params, Args) Name,
    VRIX_WRAPPER_OPERATIONS(VRIX_OPERATION_INDEX)
#undef VRIX_OPERATION_INDEX
        Count
};

// The implementation in use, as every caller reaches it.
inline IVRIXWrapper* TheKit()
{
    return VRIXWrapper::get_Instance();
}
static_assert(static_cast<int>(VRIXOperation::Count) == 154, "the wrapper mirrors the C interface's 154 functions");
}
