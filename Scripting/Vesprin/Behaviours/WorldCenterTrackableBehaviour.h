#pragma once
#include "Platform/ManagedRuntime/MrtTypes.h"

// The kinds of trackable behaviour the AR camera accepts as the scene's
// origin: an interface with the Trackable getter.
namespace Vesprin
{
struct TrackableImpl;
struct WorldCenterTrackableBehaviour
{
    struct Slots
    {
        TrackableImpl* (*get_Trackable)(mrt::Object* self);
    };
    static const mrt::ClassDef kClassDef;
    // The id of the behaviour's trackable, -1 while it has none.
    static int32_t OriginTrackableID(mrt::Object* self);
};
}
