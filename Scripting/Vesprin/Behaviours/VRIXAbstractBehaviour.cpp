#include "Scripting/Vesprin/Behaviours/VRIXAbstractBehaviour.h"

#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Scripting/OrvexEngine/EngineClassShells.h"
#include "Scripting/Vesprin/VesprinImage.h"

namespace Vesprin
{
namespace
{
constexpr char kMonoBehaviourName[] = "MonoBehaviour";
const mrt::MethodDef kMethods[] = {
    mrt::InstanceMethod<&VRIXAbstractBehaviour::ResetBackgroundPlane>("ResetBackgroundPlane"),
    mrt::InstanceMethod<&VRIXAbstractBehaviour::ConfigureVideoBackground>("ConfigureVideoBackground"),
};
}

const mrt::ClassDef VRIXAbstractBehaviour::kClassDef =
    RefClass("VRIXAbstractBehaviour", {.parent = OrvexEngine::EngineClassShell<kMonoBehaviourName>(),
                                       .flags = kAbstractClass,
                                       .instanceSize = sizeof(VRIXAbstractBehaviour),
                                       .methods = kMethods,
                                       .methodCount = MRT_COUNT(kMethods)});

void VRIXAbstractBehaviour::ResetBackgroundPlane(VRIXAbstractBehaviour*, bool) {}
void VRIXAbstractBehaviour::ConfigureVideoBackground(VRIXAbstractBehaviour*, bool) {}
}

#include "Scripting/Vesprin/Behaviours/WorldCenterTrackableBehaviour.h"

namespace Vesprin
{
const mrt::ClassDef WorldCenterTrackableBehaviour::kClassDef =
    RefClass("WorldCenterTrackableBehaviour", {.parent = OrvexEngine::EngineClassShell<kMonoBehaviourName>(),
                                               .flags = kAbstractClass,
                                               .instanceSize = sizeof(WorldCenterTrackableBehaviour)});

int32_t WorldCenterTrackableBehaviour::OriginTrackableID(WorldCenterTrackableBehaviour*)
{
    return -1;
}
}
