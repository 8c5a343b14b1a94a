#pragma once
#include <cstdint>

#include "Platform/ManagedRuntime/MrtDispatch.h"
#include "Platform/ManagedRuntime/MrtTypes.h"
#include "Scripting/Vesprin/Bridge/VRIXWrapperOperations.h"

namespace mrt
{
class StringBuilder;
}

// The one door from the kit's managed layer into the kit's C interface: an
// interface of 154 operations in the C interface's order (the table is
// VRIXWrapperOperations.h). Implementations list an IVRIXWrapper::Slots in
// their class's dispatch tables; a call goes through the slot of the
// object's class without a name look-up or an allocation.
namespace Vesprin
{
struct IVRIXWrapper : mrt::Object
{
    static const mrt::ClassDef kClassDef;

    // Each slot takes the object called on first.
    struct Slots
    {
#define VRIX_SLOT_WITH_SELF(Name, cName, R, Conv, Null, Params, Args) \
    R(*Name)(IVRIXWrapper * self VRIX_PARAMS_TAIL Params);
        VRIX_WRAPPER_OPERATIONS(VRIX_SLOT_WITH_SELF)
#undef VRIX_SLOT_WITH_SELF
    };

    // The calls: through the slots of this object's class.
#define VRIX_CALL(Name, cName, R, Conv, Null, Params, Args) \
    R Name Params { return mrt::Slots<Slots>(this, &kClassDef).Name(this VRIX_ARGS_TAIL Args); }
    VRIX_WRAPPER_OPERATIONS(VRIX_CALL)
#undef VRIX_CALL
};
}
