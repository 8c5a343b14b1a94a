#pragma once
#include "Platform/ManagedRuntime/MrtTypes.h"

// The kit's eyewear access: the questions that are one call to the kit.
namespace Vesprin
{
struct InternalEyewear : mrt::Object
{
    struct Statics
    {
        InternalEyewear* mInstance;
    };
    static const mrt::ClassDef kClassDef;
    static Statics& GetStatics();
    static InternalEyewear* get_Instance();

    // A see-through device draws no camera image behind the scene.
    static bool IsSeeThru(InternalEyewear* self);
};
}
