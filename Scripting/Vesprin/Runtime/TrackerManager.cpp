/*
 * Keeps the managed side of the tracker kinds in step with the kit. A call names a kind by its
 * abstract class; FieldOf turns that class into the manager's own field, which InitTracker fills,
 * GetTracker reads and DeinitTracker empties. The kit is asked before a field changes, so a
 * refusal leaves the field as it was. The state manager is made together with the manager and does
 * not depend on which trackers are initialised.
 */
#include "Scripting/Vesprin/Runtime/TrackerManager.h"

#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Scripting/OrvexEngine/EngineServices.h"
#include "Scripting/OrvexEngine/Object.h"
#include "Scripting/Vesprin/Bridge/VRIXWrapper.h"
#include "Scripting/Vesprin/Runtime/KitSingleton.h"
#include "Scripting/Vesprin/Runtime/Trackers.h"
#include "Scripting/Vesprin/Runtime/TypeMapping.h"
#include "Scripting/Vesprin/Runtime/VRIXRuntimeUtilities.h"

namespace Vesprin
{
namespace
{
const mrt::FieldDef kTrackerManagerStatics[] = {MRT_STATIC_FIELD(TrackerManager::Statics, mInstance)};
const mrt::FieldDef kImplFields[] = {
    VRIX_TYPED_FIELD(TrackerManagerImpl, mObjectTracker, &ObjectTracker::kClassDef, kPrivate),
    VRIX_TYPED_FIELD(TrackerManagerImpl, mMarkerTracker, &MarkerTracker::kClassDef, kPrivate),
    VRIX_TYPED_FIELD(TrackerManagerImpl, mTextTracker, &TextTracker::kClassDef, kPrivate),
    VRIX_TYPED_FIELD(TrackerManagerImpl, mSmartTerrainTracker, &SmartTerrainTracker::kClassDef, kPrivate),
    VRIX_TYPED_FIELD(TrackerManagerImpl, mStateManager, &StateManagerImpl::kClassDef, kPrivate)};

void LogManagerError(const char* text)
{
    OrvexEngine::Debug::LogError(mrt::StringNew(text));
}

// The field of the kind, in the order ObjectTracker, MarkerTracker,
// TextTracker, SmartTerrainTracker; null for another class.
Tracker** FieldOf(TrackerManagerImpl* self, const mrt::ClassDef* type)
{
    // Classes are matched by address, so only the abstract definition counts:
    // ObjectTracker::kClassDef finds its field, ObjectTrackerImpl::kClassDef gives null. The casts
    // view a field of a derived tracker type as a Tracker*, which holds only while a tracker and
    // its Tracker base share one address.
    if (type == &ObjectTracker::kClassDef)
        return reinterpret_cast<Tracker**>(&self->mObjectTracker);
    if (type == &MarkerTracker::kClassDef)
        return reinterpret_cast<Tracker**>(&self->mMarkerTracker);
    if (type == &TextTracker::kClassDef)
        return reinterpret_cast<Tracker**>(&self->mTextTracker);
    if (type == &SmartTerrainTracker::kClassDef)
        return reinterpret_cast<Tracker**>(&self->mSmartTerrainTracker);
    return nullptr;
}

// Builds the concrete tracker for an abstract class. The last return takes whatever the three
// tests did not match, so the caller must first have had the class accepted by FieldOf, as
// InitTracker does.
Tracker* NewTracker(const mrt::ClassDef* type)
{
    if (type == &ObjectTracker::kClassDef)
        return ObjectTrackerImpl::New();
    if (type == &MarkerTracker::kClassDef)
        return MarkerTrackerImpl::New();
    if (type == &TextTracker::kClassDef)
        return TextTrackerImpl::New();
    return SmartTerrainTrackerImpl::New();
}

// The null check comes before the downcast. The cast presumes that the manager is a
// TrackerManagerImpl, the one class get_Instance creates.
TrackerManagerImpl* Impl(TrackerManager* self)
{
    return static_cast<TrackerManagerImpl*>(OrvexEngine::NotNull(self));
}
}

const mrt::ClassDef TrackerManager::kClassDef =
    RefClass("TrackerManager", {.flags = kAbstractClass, .fields = kTrackerManagerStatics,
                                .fieldCount = MRT_COUNT(kTrackerManagerStatics), .staticsSize = sizeof(TrackerManager::Statics)});
const mrt::ClassDef TrackerManagerImpl::kClassDef =
    RefClass("TrackerManagerImpl", {.parent = &TrackerManager::kClassDef,
                                    .instanceSize = sizeof(TrackerManagerImpl),
                                    .fields = kImplFields,
                                    .fieldCount = MRT_COUNT(kImplFields)});

TrackerManager::Statics& TrackerManager::GetStatics()
{
    return *static_cast<Statics*>(mrt::ClassGetStatics(&kClassDef));
}

TrackerManager* TrackerManager::get_Instance()
{
    return SingletonInstance(GetStatics().mInstance, &kClassDef,
                             [] { return static_cast<TrackerManager*>(TrackerManagerImpl::New()); });
}

// Only the state manager is made here. The tracker fields stay null until InitTracker, which takes
// null to mean that the kind has no managed tracker yet.
TrackerManagerImpl* TrackerManagerImpl::New()
{
    TrackerManagerImpl* self = static_cast<TrackerManagerImpl*>(mrt::ObjectNew(&kClassDef));
    self->mStateManager = StateManagerImpl::New();
    return self;
}

StateManager* TrackerManager::GetStateManager(TrackerManager* self)
{
    return Impl(self)->mStateManager;
}

Tracker* TrackerManager::GetTracker(TrackerManager* self, const mrt::ClassDef* type)
{
    Tracker** field = FieldOf(Impl(self), type);
    if (field == nullptr)
    {
        LogManagerError("Could not return tracker. Unknown tracker type.");
        return nullptr;
    }
    // May be null for a known kind that is not initialised; unlike an unknown class, that is not
    // logged.
    return *field;
}

Tracker* TrackerManager::InitTracker(TrackerManager* self, const mrt::ClassDef* type)
{
    // With the kit disabled the answer is null without an error in the log, and the kit is not
    // called.
    if (!VRIXRuntimeUtilities::IsVRIXEnabled())
        return nullptr;
    if (TheKit()->TrackerManagerInitTracker(TypeMapping::GetTypeID(type)) == 0)
    {
        LogManagerError("Could not initialize the tracker.");
        return nullptr;
    }
    Tracker** field = FieldOf(Impl(self), type);
    if (field == nullptr)
    {
        LogManagerError("Could not initialize tracker. Unknown tracker type.");
        return nullptr;
    }
    // Initialising a kind again asks the kit again but hands back the tracker already there, so
    // its data sets or markers survive and references held elsewhere stay current.
    if (*field == nullptr)
        *field = NewTracker(type);
    return *field;
}

// Only the manager's reference is dropped. A later InitTracker builds a new tracker, for the
// object kind one with empty data set lists, so callers should not keep the old pointer across the
// two calls.
bool TrackerManager::DeinitTracker(TrackerManager* self, const mrt::ClassDef* type)
{
    if (TheKit()->TrackerManagerDeinitTracker(TypeMapping::GetTypeID(type)) == 0)
    {
        LogManagerError("Could not deinitialize the tracker.");
        return false;
    }
    Tracker** field = FieldOf(Impl(self), type);
    if (field == nullptr)
    {
        LogManagerError("Could not deinitialize tracker. Unknown tracker type.");
        return false;
    }
    *field = nullptr;
    return true;
}
}
