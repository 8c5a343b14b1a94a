#pragma once
#include <cstdint>

#include "Scripting/OrvexEngine/Components.h"

// A trackable behaviour that may be the origin of the scene; for now what
// the kit manager asks of it.
namespace Vesprin
{
struct WorldCenterTrackableBehaviour : OrvexEngine::MonoBehaviour
{
    static const mrt::ClassDef kClassDef;
    // The id of the behaviour's trackable, -1 while it has none.
    static int32_t OriginTrackableID(WorldCenterTrackableBehaviour* self);
};
}
