#pragma once
#include "Scripting/Vesprin/Bridge/IVRIXWrapper.h"

// The phone's wrapper: every operation calls the kit's C function linked
// into the program. Its library is the only one of the managed layer that
// links the kit.
namespace Vesprin
{
struct VRIXNativeIosWrapper : IVRIXWrapper
{
    static const mrt::ClassDef kClassDef;
    static VRIXNativeIosWrapper* New();
};
}
