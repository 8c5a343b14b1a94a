#include "Scripting/Vesprin/Runtime/TrackerManager.h"

#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Scripting/Vesprin/Runtime/KitSingleton.h"

namespace Vesprin
{
namespace
{
const mrt::FieldDef kTrackerManagerStatics[] = {MRT_STATIC_FIELD(TrackerManager::Statics, mInstance)};
const mrt::FieldDef kImplFields[] = {
    VRIX_TYPED_FIELD(TrackerManagerImpl, mStateManager, &StateManagerImpl::kClassDef, kPrivate)};
}

const mrt::ClassDef StateManager::kClassDef = RefClass("StateManager", {.flags = kAbstractClass});
const mrt::ClassDef StateManagerImpl::kClassDef = RefClass("StateManagerImpl", {.parent = &StateManager::kClassDef});
const mrt::ClassDef TrackerManager::kClassDef =
    RefClass("TrackerManager", {.flags = kAbstractClass, .fields = kTrackerManagerStatics,
                                .fieldCount = MRT_COUNT(kTrackerManagerStatics), .staticsSize = sizeof(TrackerManager::Statics)});
const mrt::ClassDef TrackerManagerImpl::kClassDef =
    RefClass("TrackerManagerImpl", {.parent = &TrackerManager::kClassDef,
                                    .instanceSize = sizeof(TrackerManagerImpl),
                                    .fields = kImplFields,
                                    .fieldCount = MRT_COUNT(kImplFields)});

StateManagerImpl* StateManagerImpl::New()
{
    return static_cast<StateManagerImpl*>(mrt::ObjectNew(&kClassDef));
}

void StateManagerImpl::UpdateCameraPose(StateManagerImpl*, OrvexEngine::Transform*, mrt::Array*, int32_t) {}
void StateManagerImpl::UpdateTrackablePoses(StateManagerImpl*, OrvexEngine::Transform*, mrt::Array*, int32_t, int32_t)
{
}
void StateManagerImpl::UpdateWords(StateManagerImpl*, OrvexEngine::Transform*, mrt::Array*, mrt::Array*) {}
void StateManagerImpl::UpdateVirtualButtons(StateManagerImpl*, int32_t, void*) {}
void StateManagerImpl::RemoveDisabledTrackablesFromQueue(StateManagerImpl*, mrt::LinkedList<int32_t>*&) {}

TrackerManager::Statics& TrackerManager::GetStatics()
{
    return *static_cast<Statics*>(mrt::ClassGetStatics(&kClassDef));
}

TrackerManager* TrackerManager::get_Instance()
{
    return SingletonInstance(GetStatics().mInstance, &kClassDef,
                             [] { return static_cast<TrackerManager*>(TrackerManagerImpl::New()); });
}

TrackerManagerImpl* TrackerManagerImpl::New()
{
    TrackerManagerImpl* self = static_cast<TrackerManagerImpl*>(mrt::ObjectNew(&kClassDef));
    self->mStateManager = StateManagerImpl::New();
    return self;
}

SmartTerrainTracker* TrackerManagerImpl::GetSmartTerrainTracker(TrackerManagerImpl*)
{
    return nullptr;
}
}
