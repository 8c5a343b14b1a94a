/*
 * Turns updates made of surface and prop records into trackables, scene objects and notifications.
 * Each pass creates or refreshes trackables, deletes those whose ids the revision list lacks,
 * retires their behaviours, relinks parents and only then notifies. Four dictionaries keyed by id
 * carry the state: mSurfaces and mProps hold the trackables, and the two mActive ones hold the
 * behaviours that AssociateSurface and AssociateProp copy from templates. Initialize applies the
 * scene settings and announces readiness. The tables describe the classes to the managed runtime,
 * and the last methods serve the editor.
 */
#include "Scripting/Vesprin/Behaviours/ReconstructionBehaviour.h"

#include <algorithm>
#include <string>
#include <vector>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Platform/ManagedRuntime/MrtDispatch.h"
#include "Scripting/OrvexEngine/AssetBundles.h"
#include "Scripting/OrvexEngine/ClassDefs.h"
#include "Scripting/OrvexEngine/EngineClassShells.h"
#include "Scripting/OrvexEngine/EngineServices.h"
#include "Scripting/OrvexEngine/GizmosGradients.h"
#include "Scripting/OrvexEngine/Graphics.h"
#include "Scripting/OrvexEngine/Object.h"
#include "Scripting/Vesprin/Behaviours/BehaviourSlots.h"
#include "Scripting/Vesprin/Behaviours/HandlerLists.h"
#include "Scripting/Vesprin/Behaviours/SceneBehaviours.h"
#include "Scripting/Vesprin/Behaviours/SmartTerrainBehaviours.h"
#include "Scripting/Vesprin/Runtime/TrackerManager.h"
#include "Scripting/Vesprin/Runtime/Trackers.h"
#include "Scripting/Vesprin/Runtime/VRIXManager.h"
#include "Scripting/Vesprin/VesprinImage.h"

namespace Vesprin
{
namespace
{
using RB = ReconstructionAbstractBehaviour;
using OrvexEngine::Transform;
using OrvexEngine::Vector3;
using Status = TrackableBehaviour::Status;
constexpr char kReconReconstructionBase[] = "MonoBehaviour";
constexpr char kReconMeshFilterName[] = "MeshFilter";

// False for null and also for an object the engine has destroyed while a reference to it remains,
// which a plain comparison with nullptr would miss.
bool ReconAlive(OrvexEngine::Object* object)
{
    return OrvexEngine::Object::op_Implicit(object);
}
void ReconLogError(const std::string& text)
{
    OrvexEngine::Debug::LogError(mrt::StringNew(text.c_str()));
}
// Dictionary keys are objects, so the id is boxed. Each call makes a new box, and lookups
// therefore depend on boxed integers being compared by value.
mrt::Object* ReconIdKey(int32_t id)
{
    return mrt::Box(&mrt::kInt32Class, &id);
}
// Null means that the id is missing or that null is stored under it; a caller that must tell the
// two apart asks DictionaryContainsKey as well. The cast is unchecked, so T has to match what the
// dictionary holds.
template<class T>
T* ReconLookup(mrt::DictionaryObject* dictionary, int32_t id)
{
    mrt::Object* value = nullptr;
    return mrt::DictionaryTryGetValue(dictionary, ReconIdKey(id), &value) ? static_cast<T*>(value) : nullptr;
}
StateManagerImpl* ReconStates()
{
    return static_cast<StateManagerImpl*>(TrackerManager::GetStateManager(TrackerManager::get_Instance()));
}
// The slots are those of the handler's own class, so the call that follows reaches its
// implementation of the interface.
const ISmartTerrainEventHandler::Slots& ReconHandlerSlots(mrt::Object* handler)
{
    return mrt::Slots<ISmartTerrainEventHandler::Slots>(handler, &ISmartTerrainEventHandler::kClassDef);
}

// The frame's revision list as sorted ids: a lookup per kept trackable
// without hashing ids the kit chose.
std::vector<int32_t> ReconRevisionIds(mrt::Array* revisions)
{
    std::vector<int32_t> ids;
    // No list means that no id is kept, and ReconDeleteMissing then deletes everything.
    // ClearOnReset relies on this.
    if (revisions == nullptr)
        return ids;
    const auto* records = reinterpret_cast<const SmartTerrainRevisionData*>(mrt::ArrayData(revisions));
    ids.reserve(mrt::ArrayLength(revisions));
    for (uint32_t i = 0; i < mrt::ArrayLength(revisions); ++i)
        ids.push_back(records[i].id);
    // ReconDeleteMissing searches the ids with binary_search, which needs them in ascending order.
    std::sort(ids.begin(), ids.end());
    return ids;
}
// Returns the values as a copy, so that the caller can remove entries, or call code that does,
// while it walks them. ReconDeleteMissing does the former.
template<class T>
std::vector<T*> ReconValues(mrt::DictionaryObject* dictionary)
{
    std::vector<T*> values;
    mrt::DictionaryEnumerator entries(dictionary);
    while (entries.MoveNext())
        values.push_back(static_cast<T*>(entries.Value()));
    return values;
}
// A null array counts as no records, which is how ClearOnReset passes an update without data.
template<class Record>
uint32_t ReconRecordCount(mrt::Array* records)
{
    return records != nullptr ? mrt::ArrayLength(records) : 0;
}

// Looks for a parent of either kind. Surfaces come first, so a surface wins should a prop carry
// the same id. Null for an id found in neither, and the new trackable is then made without a
// parent.
SmartTerrainTrackableImpl* ReconFindSmartTerrainTrackable(RB* self, int32_t id)
{
    if (auto* surface = ReconLookup<SmartTerrainTrackableImpl>(self->mSurfaces, id))
        return surface;
    return ReconLookup<SmartTerrainTrackableImpl>(self->mProps, id);
}

// Deleted trackables' behaviours hear NOT_FOUND, are unregistered and
// their objects destroyed; the state manager forgets their ids.
template<class Trackable>
void ReconUnregisterDeleted(mrt::DictionaryObject* behaviours, const std::vector<Trackable*>& deleted)
{
    StateManagerImpl* states = ReconStates();
    for (Trackable* trackable : deleted)
    {
        const int32_t id = TrackableImpl::get_ID(trackable);
        auto* behaviour = ReconLookup<TrackableBehaviour>(behaviours, id);
        // Skips a trackable that has no entry, one that was never associated. An entry that holds
        // null goes on, so that it is removed below.
        if (behaviour == nullptr && !mrt::DictionaryContainsKey(behaviours, ReconIdKey(id)))
            continue;
        // The scene object may have been destroyed from elsewhere. The entry and the state
        // manager's record of the id are then still dropped below.
        if (ReconAlive(behaviour))
        {
            // The behaviour hears the loss while it is still tied to its trackable, and only then
            // is it untied and its object destroyed.
            TrackableBehaviour::OnTrackerUpdate(behaviour, Status::NOT_FOUND);
            TrackableBehaviour::UnregisterTrackable(behaviour);
            OrvexEngine::Object::Destroy(OrvexEngine::Component::get_gameObject(behaviour));
        }
        mrt::DictionaryRemove(behaviours, ReconIdKey(id));
        StateManagerImpl::UnregisterExternallyManagedTrackableBehaviour(states, id);
    }
}

// Every key of the dictionary missing from the revision list leaves it,
// its mesh destroyed.
template<class Trackable>
std::vector<Trackable*> ReconDeleteMissing(mrt::DictionaryObject* trackables, const std::vector<int32_t>& kept)
{
    std::vector<Trackable*> deleted;
    for (Trackable* trackable : ReconValues<Trackable>(trackables))
    {
        const int32_t id = TrackableImpl::get_ID(trackable);
        // With 3 and 5 kept and 3, 5 and 7 in the dictionary, only 7 goes on to be deleted.
        if (std::binary_search(kept.begin(), kept.end(), id))
            continue;
        deleted.push_back(trackable);
        // The mesh goes at once, but the trackable itself is returned, because the later steps
        // still need its id and parent and the deletion callbacks receive it.
        SmartTerrainTrackableImpl::DestroyMesh(trackable);
        mrt::DictionaryRemove(trackables, ReconIdKey(id));
    }
    return deleted;
}

// A new trackable is given its parent when it is made; the parent's side of the link is brought up
// to date here. Trackables that were merely updated keep their links.
template<class Trackable>
void ReconRelinkParents(const std::vector<Trackable*>& created, const std::vector<Trackable*>& deleted)
{
    for (Trackable* trackable : deleted)
        if (SmartTerrainTrackableImpl* parent = SmartTerrainTrackableImpl::get_Parent(trackable))
            SmartTerrainTrackableImpl::RemoveChild(parent, trackable);
    for (Trackable* trackable : created)
        if (SmartTerrainTrackableImpl* parent = SmartTerrainTrackableImpl::get_Parent(trackable))
            SmartTerrainTrackableImpl::AddChild(parent, trackable);
}

// Notifies in the order deleted, created, updated. A new surface is in both of the latter lists,
// so it is announced as created first and as updated after that. A handler that associates a
// behaviour while it hears of the creation thus has it in place when the update part looks for it.
void ReconNotifySurfaceEventHandlers(RB* self, const std::vector<SurfaceImpl*>& created,
                                const std::vector<SurfaceImpl*>& updated, const std::vector<SurfaceImpl*>& deleted)
{
    // The handler interface has no method for a deleted surface, so the news goes out through the
    // callback alone.
    for (SurfaceImpl* surface : deleted)
        if (self->mOnSurfaceDeleted != nullptr)
            SurfaceAction::Invoke(self->mOnSurfaceDeleted, surface);
    for (SurfaceImpl* surface : created)
    {
        ForEachHandler(self->mSmartTerrainEventHandlers,
                       [surface](mrt::Object* handler) { ReconHandlerSlots(handler).OnSurfaceCreated(handler, surface); });
        if (self->mOnSurfaceCreated != nullptr)
            SurfaceAction::Invoke(self->mOnSurfaceCreated, surface);
    }
    for (SurfaceImpl* surface : updated)
    {
        SurfaceAbstractBehaviour* behaviour = nullptr;
        // Handlers are given the behaviour here, not the surface, so they hear nothing about a
        // surface without one. The callback below runs in either case.
        if (RB::TryGetSurfaceBehaviour(self, surface, &behaviour))
        {
            // The behaviour takes over the new mesh first, so the handlers see it already updated.
            SmartTerrainTrackableBehaviour::UpdateMeshAndColliders(behaviour);
            ForEachHandler(self->mSmartTerrainEventHandlers, [behaviour](mrt::Object* handler) {
                ReconHandlerSlots(handler).OnSurfaceUpdated(handler, behaviour);
            });
        }
        if (self->mOnSurfaceUpdated != nullptr)
            SurfaceAction::Invoke(self->mOnSurfaceUpdated, surface);
    }
}

// Follows the same order as for surfaces, with two differences: handlers do hear of deleted props,
// and they are given the prop itself when it is updated, so they are called even if it has no
// behaviour.
void ReconNotifyPropEventHandlers(RB* self, const std::vector<PropImpl*>& created, const std::vector<PropImpl*>& updated,
                             const std::vector<PropImpl*>& deleted)
{
    for (PropImpl* prop : deleted)
    {
        ForEachHandler(self->mSmartTerrainEventHandlers,
                       [prop](mrt::Object* handler) { ReconHandlerSlots(handler).OnPropDeleted(handler, prop); });
        if (self->mOnPropDeleted != nullptr)
            PropAction::Invoke(self->mOnPropDeleted, prop);
    }
    for (PropImpl* prop : created)
    {
        ForEachHandler(self->mSmartTerrainEventHandlers,
                       [prop](mrt::Object* handler) { ReconHandlerSlots(handler).OnPropCreated(handler, prop); });
        if (self->mOnPropCreated != nullptr)
            PropAction::Invoke(self->mOnPropCreated, prop);
    }
    for (PropImpl* prop : updated)
    {
        PropAbstractBehaviour* behaviour = nullptr;
        // A prop that has no behaviour, perhaps because no handler associated one, just has no
        // scene mesh to refresh.
        if (RB::TryGetPropBehaviour(self, prop, &behaviour))
            SmartTerrainTrackableBehaviour::UpdateMeshAndColliders(behaviour);
        ForEachHandler(self->mSmartTerrainEventHandlers,
                       [prop](mrt::Object* handler) { ReconHandlerSlots(handler).OnPropUpdated(handler, prop); });
        if (self->mOnPropUpdated != nullptr)
            PropAction::Invoke(self->mOnPropUpdated, prop);
    }
}

// False before Initialize and after Deinitialize, when there is no reconstruction to ask.
bool ReconNavMeshUpdating(RB* self)
{
    return self->mReconstruction != nullptr && ReconstructionImpl::IsNavMeshUpdating(self->mReconstruction);
}

// Works through the records first and deletes afterwards, so the id of a new record has to be in
// the revision list too, or the surface just made is deleted again in the same pass. Links are
// mended before anyone is notified, so handlers find the tree of parents and children complete.
void ReconUpdateSurfaces(RB* self, mrt::Array* revisions, mrt::Array* updatedSurfaceData)
{
    std::vector<SurfaceImpl*> created, updated;
    const uint32_t n = ReconRecordCount<SurfaceData>(updatedSurfaceData);
    const auto* records = n > 0 ? reinterpret_cast<const SurfaceData*>(mrt::ArrayData(updatedSurfaceData)) : nullptr;
    for (uint32_t i = 0; i < n; ++i)
    {
        const SurfaceData& record = records[i];
        SurfaceImpl* surface = ReconLookup<SurfaceImpl>(self->mSurfaces, record.id);
        const bool isNew = surface == nullptr;
        // A known surface has to come with another revision than the one it holds: with 4 stored,
        // a record of revision 4 is logged and skipped whole, while one of revision 5 is taken. A
        // skipped surface is not notified as updated, but the revision list still decides whether
        // it stays.
        if (!isNew && record.revision == SmartTerrainTrackableImpl::get_MeshRevision(surface))
        {
            ReconLogError("Inconsistency: received updated Surface, but mesh revision is unchanged!");
            continue;
        }
        if (isNew)
        {
            // The parent is looked up once, at this moment, so it has to be known from an earlier
            // update or from a record further up in this array.
            surface = SurfaceImpl::New(record.id, ReconFindSmartTerrainTrackable(self, record.parentID));
            // Stored right away, so that later records can name this surface as their parent.
            mrt::DictionarySet(self->mSurfaces, ReconIdKey(record.id), surface);
            created.push_back(surface);
            // The pose is taken from the first record only; later records for the same id do not
            // move the surface.
            SmartTerrainTrackableImpl::SetLocalPose(surface, record.localPose);
        }
        // A record that does not convert (or whose boundary leaves its
        // vertex array) changes no mesh: the surface keeps its last one.
        mrt::Array* boundaries = SmartTerrainMeshes::ReadMeshBoundaries(record.numBoundaryIndices, record.meshBoundaryArray);
        // Three values make one vertex, so 36 values are 12 vertices, and the boundaries have to
        // fit that count.
        if (SmartTerrainMeshes::BoundariesFit(boundaries, int64_t(record.meshData.numVertexValues) / 3))
        {
            OrvexEngine::Mesh* mesh =
                SmartTerrainMeshes::UpdateMesh(record.meshData, SmartTerrainTrackableImpl::GetMesh(surface), false);
            if (mesh != nullptr)
            {
                // Without nav mesh updates SetMesh is handed null in place of a nav mesh, and the
                // record's nav mesh data is not looked at.
                OrvexEngine::Mesh* navMesh =
                    ReconNavMeshUpdating(self)
                        ? SmartTerrainMeshes::UpdateMesh(record.navMeshData, SurfaceImpl::GetNavMesh(surface), true)
                        : nullptr;
                // The new revision is handed over only together with a mesh. After a record that
                // failed to convert, the surface is still at its old revision, and the same data
                // sent again is not refused as unchanged.
                SurfaceImpl::SetMesh(surface, record.revision, mesh, navMesh, boundaries);
            }
        }
        const RectangleData& box = record.boundingBox;
        // The record holds two corners, the rectangle one corner and a size: corners (1, 2) and
        // (4, 3) become x 1, y 2, width 3, height 1. This is applied even when the mesh was not
        // replaced.
        SurfaceImpl::SetBoundingBox(surface, OrvexEngine::Rect{box.leftTopX, box.leftTopY, box.rightBottomX - box.leftTopX,
                                                               box.rightBottomY - box.leftTopY});
        // Reached by new surfaces as well, and also when the mesh stayed as it was, since the
        // bounding box may have changed.
        updated.push_back(surface);
    }
    const std::vector<SurfaceImpl*> deleted = ReconDeleteMissing<SurfaceImpl>(self->mSurfaces, ReconRevisionIds(revisions));
    // Needs the ids of the deleted trackables, not their dictionary entries, which are gone by
    // now.
    ReconUnregisterDeleted(self->mActiveSurfaceBehaviours, deleted);
    ReconRelinkParents(created, deleted);
    ReconNotifySurfaceEventHandlers(self, created, updated, deleted);
}

// Goes through the same steps as for surfaces and runs after them, so a new prop can find as its
// parent a surface that arrived in the same update.
void ReconUpdateProps(RB* self, mrt::Array* revisions, mrt::Array* updatedPropData)
{
    std::vector<PropImpl*> created, updated;
    const uint32_t n = ReconRecordCount<PropData>(updatedPropData);
    const auto* records = n > 0 ? reinterpret_cast<const PropData*>(mrt::ArrayData(updatedPropData)) : nullptr;
    for (uint32_t i = 0; i < n; ++i)
    {
        const PropData& record = records[i];
        PropImpl* prop = ReconLookup<PropImpl>(self->mProps, record.id);
        const bool isNew = prop == nullptr;
        // Repeated revisions are refused as they are for surfaces; a new prop has none to compare.
        if (!isNew && record.revision == SmartTerrainTrackableImpl::get_MeshRevision(prop))
        {
            ReconLogError("Inconsistency: received updated Prop, but mesh revision is unchanged!");
            continue;
        }
        if (isNew)
        {
            prop = PropImpl::New(record.id, ReconFindSmartTerrainTrackable(self, record.parentID));
            mrt::DictionarySet(self->mProps, ReconIdKey(record.id), prop);
            created.push_back(prop);
            SmartTerrainTrackableImpl::SetLocalPose(prop, record.localPose);
        }
        // An empty record leaves the prop without mesh at the new
        // revision; one that does not convert changes neither.
        const MeshData& meshData = record.meshData;
        // There are three outcomes: a converted mesh is stored with the new revision; a record
        // with zero vertex values or triangle indices stores no mesh, yet still the new revision;
        // a filled record that fails to convert leaves both as they were.
        if (OrvexEngine::Mesh* mesh =
                SmartTerrainMeshes::UpdateMesh(meshData, SmartTerrainTrackableImpl::GetMesh(prop), false))
            PropImpl::SetMesh(prop, record.revision, mesh);
        else if (meshData.numVertexValues <= 0 || meshData.numTriangleIndices <= 0)
            PropImpl::SetMesh(prop, record.revision, nullptr);
        const Obb3D& box = record.boundingBox;
        // The factor is 180 divided by pi and turns radians into degrees: 1.5708 becomes about 90.
        PropImpl::SetObb(prop, OrientedBoundingBox3D::New(box.center, box.halfExtents, box.rotationZ * 57.29578f));
        updated.push_back(prop);
    }
    // The same revision list serves both passes, so it carries the ids of surfaces and props
    // together. Passing only the prop ids would empty mSurfaces.
    const std::vector<PropImpl*> deleted = ReconDeleteMissing<PropImpl>(self->mProps, ReconRevisionIds(revisions));
    ReconUnregisterDeleted(self->mActivePropBehaviours, deleted);
    ReconRelinkParents(created, deleted);
    ReconNotifyPropEventHandlers(self, created, updated, deleted);
}

// The scene parent of a new copy: the reconstruction for a root, its
// parent's behaviour otherwise (none when that has no behaviour).
Transform* ReconCopyParent(RB* self, SmartTerrainTrackableImpl* trackable)
{
    SmartTerrainTrackableImpl* parent = SmartTerrainTrackableImpl::get_Parent(trackable);
    if (parent == nullptr)
        return OrvexEngine::Component::get_transform(self);
    const int32_t id = TrackableImpl::get_ID(parent);
    // The parent's class decides which of the two behaviour dictionaries is searched, as the id
    // alone does not tell its kind.
    const bool isSurface = mrt::ClassIsSubclassOf(parent->klass, &SurfaceImpl::kClassDef);
    if (!isSurface && !mrt::ClassIsSubclassOf(parent->klass, &PropImpl::kClassDef))
        return nullptr;
    auto* behaviour = ReconLookup<OrvexEngine::Component>(isSurface ? self->mActiveSurfaceBehaviours : self->mActivePropBehaviours, id);
    // A parent has to be associated before its children. Otherwise the error is logged and the
    // copy is still made, but it is not attached to anything.
    if (behaviour == nullptr)
    {
        ReconLogError(std::string(isSurface ? "Parent Surface with id " : "Parent Prop with id ") + std::to_string(id) +
                 " could not be found");
        return nullptr;
    }
    return OrvexEngine::Component::get_transform(behaviour);
}

// The common steps of association; null when refused.
template<class Behaviour, class Initialize>
Behaviour* ReconAssociate(RB* self, Behaviour* templateBehaviour, SmartTerrainTrackableImpl* trackable,
                     mrt::DictionaryObject* behaviours, const char* already, const char* notAChild,
                     Initialize&& initialize)
{
    const int32_t id = TrackableImpl::get_ID(OrvexEngine::NotNull(trackable));
    // An id has at most one behaviour. A second association is refused before anything is copied,
    // so the first one stays untouched.
    if (mrt::DictionaryContainsKey(behaviours, ReconIdKey(id)))
    {
        OrvexEngine::Debug::LogWarning(mrt::StringNew(already));
        return nullptr;
    }
    StateManagerImpl* states = ReconStates();
    if (!ReconAlive(templateBehaviour))
        return nullptr;
    Transform* own = OrvexEngine::Component::get_transform(self);
    // Only a direct child of this object is accepted as a template; one nested deeper is refused
    // as well.
    if (!OrvexEngine::Object::op_Equality(Transform::get_parent(OrvexEngine::Component::get_transform(templateBehaviour)), own))
    {
        ReconLogError(notAChild);
        return nullptr;
    }
    auto* copy = static_cast<OrvexEngine::GameObject*>(
        OrvexEngine::Object::Instantiate(OrvexEngine::Component::get_gameObject(templateBehaviour)));
    Transform::set_localScale(OrvexEngine::GameObject::get_transform(copy), Vector3{1, 1, 1});
    auto* behaviour = static_cast<Behaviour*>(OrvexEngine::GameObject::GetComponentOfClass(copy, &Behaviour::kClassDef));
    // Null leaves the copy where Instantiate put it.
    if (Transform* parent = ReconCopyParent(self, trackable))
        Transform::set_parent(OrvexEngine::GameObject::get_transform(copy), parent);
    // A template may be kept inactive in the scene; its copy is switched on in any case.
    OrvexEngine::GameObject::SetActive(copy, true);
    TrackableBehaviour::SetNameForTrackable(behaviour, OrvexEngine::Object::get_name(copy));
    // Ties the behaviour to its trackable before it is entered anywhere. The state manager is
    // given just the behaviour, without an id, so the tie has to exist by then.
    initialize(behaviour);
    mrt::DictionarySet(behaviours, ReconIdKey(id), behaviour);
    StateManagerImpl::RegisterExternallyManagedTrackableBehaviour(states, behaviour);
    return behaviour;
}

// ---- the editor interface

const IEditorReconstructionBehaviour::Slots kReconEditorSlots = {
    &ReadField<RB, &RB::mInitializedInEditor>,
    &StoreField<RB, &RB::mInitializedInEditor, bool>,
    &StoreField<RB, &RB::mMaximumExtentEnabled, bool>,
    &ReadField<RB, &RB::mMaximumExtentEnabled>,
    &StoreField<RB, &RB::mMaximumExtent, OrvexEngine::Rect>,
    &ReadField<RB, &RB::mMaximumExtent>,
    &StoreField<RB, &RB::mAutomaticStart, bool>,
    &ReadField<RB, &RB::mAutomaticStart>,
    &StoreField<RB, &RB::mNavMeshUpdates, bool>,
    &ReadField<RB, &RB::mNavMeshUpdates>,
    &StoreField<RB, &RB::mNavMeshPadding, float>,
    &ReadField<RB, &RB::mNavMeshPadding>,
    [](mrt::Object* self, float factor) { RB::ScaleEditorMeshesByFactor(static_cast<RB*>(self), factor); },
    [](mrt::Object* self, float factor) { RB::ScaleEditorPropPositionsByFactor(static_cast<RB*>(self), factor); },
};
// The entry of two nulls closes the table, as the single null closes the interface list below. The
// slots above are filled by position, so their order has to follow the members of the Slots
// struct.
const mrt::DispatchTable kReconReconstructionTables[] = {{&IEditorReconstructionBehaviour::kClassDef, &kReconEditorSlots},
                                                    {nullptr, nullptr}};
const mrt::ClassDef* const kReconReconstructionInterfaces[] = {&IEditorReconstructionBehaviour::kClassDef, nullptr};

#define RB_FIELD(member, klass) VRIX_TYPED_FIELD(RB, member, klass, kPrivate)
// The scene settings are serialized with the scene.
const mrt::ClassDef* const kReconSetting[] = {&OrvexEngine::kSerializeFieldClass, nullptr};
// Differs from RB_FIELD in the attribute list it attaches, which marks a private field for
// serialization. The field's name is taken from the member, so renaming the member also renames
// the serialized field.
#define RB_SETTING(member, klass) \
    ::mrt::FieldDef{#member, ::mrt::TypeRef{klass, 0}, static_cast<int32_t>(offsetof(RB, member)), kPrivate, kReconSetting}
const mrt::FieldDef kReconReconstructionFields[] = {
    RB_FIELD(mHasInitialized, &mrt::kBooleanClass),
    RB_FIELD(mSmartTerrainEventHandlers, &mrt::kListClass),
    RB_FIELD(mOnInitialized, &InitializedAction::kClassDef),
    RB_FIELD(mOnPropCreated, &PropAction::kClassDef),
    RB_FIELD(mOnPropUpdated, &PropAction::kClassDef),
    RB_FIELD(mOnPropDeleted, &PropAction::kClassDef),
    RB_FIELD(mOnSurfaceCreated, &SurfaceAction::kClassDef),
    RB_FIELD(mOnSurfaceUpdated, &SurfaceAction::kClassDef),
    RB_FIELD(mOnSurfaceDeleted, &SurfaceAction::kClassDef),
    RB_SETTING(mInitializedInEditor, &mrt::kBooleanClass),
    RB_SETTING(mMaximumExtentEnabled, &mrt::kBooleanClass),
    RB_SETTING(mMaximumExtent, &OrvexEngine::Rect::kClassDef),
    RB_SETTING(mAutomaticStart, &mrt::kBooleanClass),
    RB_SETTING(mNavMeshUpdates, &mrt::kBooleanClass),
    RB_SETTING(mNavMeshPadding, &mrt::kSingleClass),
    RB_FIELD(mReconstruction, &Reconstruction::kClassDef),
    RB_FIELD(mSurfaces, &mrt::kDictionaryClass),
    RB_FIELD(mActiveSurfaceBehaviours, &mrt::kDictionaryClass),
    RB_FIELD(mProps, &mrt::kDictionaryClass),
    RB_FIELD(mActivePropBehaviours, &mrt::kDictionaryClass),
    RB_FIELD(mPreviouslySetWorldCenterSurfaceTemplate, &SurfaceAbstractBehaviour::kClassDef),
    RB_FIELD(mIgnoreNextUpdate, &mrt::kBooleanClass),
};
#undef RB_FIELD
#undef RB_SETTING
// Only these methods are described to the runtime by name; the struct's other functions are plain
// C++ calls and have no entry.
const mrt::MethodDef kReconReconstructionMethods[] = {
    mrt::InstanceMethod<&RB::Ctor>(".ctor"),
    mrt::InstanceMethod<&RB::Start>("Start"),
    mrt::InstanceMethod<&RB::OnDrawGizmos>("OnDrawGizmos"),
};

const mrt::MethodDef kReconHandlerMethods[] = {
    mrt::MethodWithoutCode<void(SmartTerrainInitializationInfo)>("OnInitialized", kAbstract),
    mrt::MethodWithoutCode<void(PropImpl*)>("OnPropCreated", kAbstract),
    mrt::MethodWithoutCode<void(PropImpl*)>("OnPropUpdated", kAbstract),
    mrt::MethodWithoutCode<void(PropImpl*)>("OnPropDeleted", kAbstract),
    mrt::MethodWithoutCode<void(SurfaceImpl*)>("OnSurfaceCreated", kAbstract),
    mrt::MethodWithoutCode<void(SurfaceAbstractBehaviour*)>("OnSurfaceUpdated", kAbstract),
};

const mrt::TypeRef kReconInfoParameter[] = {mrt::TypeRef{&SmartTerrainInitializationInfo::kClassDef, 0}};
// The callbacks are declared with the public types Prop and Surface, while Invoke passes the Impl
// objects.
const mrt::TypeRef kReconPropParameter[] = {mrt::TypeRef{&Prop::kClassDef, 0}};
const mrt::TypeRef kReconSurfaceParameter[] = {mrt::TypeRef{&Surface::kClassDef, 0}};
const mrt::MethodDef kReconInfoInvoke = OrvexEngine::DelegateInvokeDef(kReconInfoParameter, 1);
const mrt::MethodDef kReconPropInvoke = OrvexEngine::DelegateInvokeDef(kReconPropParameter, 1);
const mrt::MethodDef kReconSurfaceInvoke = OrvexEngine::DelegateInvokeDef(kReconSurfaceParameter, 1);
}

// The struct has no fields, and an empty object still takes one byte, hence the size of 1.
const mrt::ClassDef SmartTerrainInitializationInfo::kClassDef =
    ValueClass("SmartTerrainInitializationInfo", 1, nullptr, 0);
const mrt::ClassDef ISmartTerrainEventHandler::kClassDef =
    RefClass("ISmartTerrainEventHandler", {.parent = nullptr, .flags = kInterface, .methods = kReconHandlerMethods,
                                           .methodCount = MRT_COUNT(kReconHandlerMethods)});
const mrt::ClassDef InitializedAction::kClassDef =
    ActionClass("Action`1[SmartTerrainInitializationInfo]", &kReconInfoInvoke);
const mrt::ClassDef PropAction::kClassDef = ActionClass("Action`1[Prop]", &kReconPropInvoke);
const mrt::ClassDef SurfaceAction::kClassDef = ActionClass("Action`1[Surface]", &kReconSurfaceInvoke);
const mrt::ClassDef IEditorReconstructionBehaviour::kClassDef =
    RefClass("IEditorReconstructionBehaviour", {.parent = nullptr, .flags = kInterface});
const mrt::ClassDef ReconstructionAbstractBehaviour::kClassDef =
    RefClass("ReconstructionAbstractBehaviour", {.parent = OrvexEngine::EngineClassShell<kReconReconstructionBase>(),
                                                 .flags = kAbstractClass,
                                                 .instanceSize = sizeof(RB),
                                                 .fields = kReconReconstructionFields,
                                                 .fieldCount = MRT_COUNT(kReconReconstructionFields),
                                                 .methods = kReconReconstructionMethods,
                                                 .methodCount = MRT_COUNT(kReconReconstructionMethods),
                                                 .interfaces = kReconReconstructionInterfaces,
                                                 .dispatchTables = kReconReconstructionTables});

void InitializedAction::Invoke(InitializedAction* self)
{
    SmartTerrainInitializationInfo info{};
    // A value type is passed as the address of the value. The two Invoke functions below pass the
    // object reference itself.
    void* arguments[1] = {&info};
    mrt::DelegateInvoke(self, arguments);
}
void PropAction::Invoke(PropAction* self, PropImpl* prop)
{
    void* arguments[1] = {prop};
    mrt::DelegateInvoke(self, arguments);
}
void SurfaceAction::Invoke(SurfaceAction* self, SurfaceImpl* surface)
{
    void* arguments[1] = {surface};
    mrt::DelegateInvoke(self, arguments);
}

// Creates the containers the other methods use without a null test, so it has to run before any of
// them.
void ReconstructionAbstractBehaviour::Ctor(RB* self)
{
    self->mSmartTerrainEventHandlers = mrt::ListNew(&ISmartTerrainEventHandler::kClassDef);
    self->mSurfaces = mrt::DictionaryNew();
    self->mActiveSurfaceBehaviours = mrt::DictionaryNew();
    self->mProps = mrt::DictionaryNew();
    self->mActivePropBehaviours = mrt::DictionaryNew();
}

// A handler that comes after Initialize is told at once, so the order of registration and
// initialization does not matter to it. Nothing checks for duplicates: a handler added twice is
// called twice per event.
void ReconstructionAbstractBehaviour::RegisterSmartTerrainEventHandler(RB* self, mrt::Object* trackableEventHandler)
{
    mrt::ListAdd(self->mSmartTerrainEventHandlers, trackableEventHandler);
    if (self->mHasInitialized && trackableEventHandler != nullptr)
        ReconHandlerSlots(trackableEventHandler).OnInitialized(trackableEventHandler, SmartTerrainInitializationInfo{});
}

// Takes out the first occurrence only, so a handler registered twice needs two calls to be gone.
// False when it was not in the list.
bool ReconstructionAbstractBehaviour::UnregisterSmartTerrainEventHandler(RB* self, mrt::Object* trackableEventHandler)
{
    for (int32_t i = 0; i < mrt::ListCount(self->mSmartTerrainEventHandlers); ++i)
        if (mrt::ListGet(self->mSmartTerrainEventHandlers, i) == trackableEventHandler)
        {
            mrt::ListRemoveAt(self->mSmartTerrainEventHandlers, i);
            return true;
        }
    return false;
}

void ReconstructionAbstractBehaviour::RegisterInitializedCallback(RB* self, InitializedAction* callback)
{
    AddCallback(self->mOnInitialized, callback);
    // Invokes just the newcomer and not the whole of mOnInitialized, whose other members have
    // already been called.
    if (self->mHasInitialized && callback != nullptr)
        InitializedAction::Invoke(callback);
}
void ReconstructionAbstractBehaviour::UnregisterInitializedCallback(RB* self, InitializedAction* callback)
{
    RemoveCallback(self->mOnInitialized, callback);
}
// Makes the Register and Unregister pair for one event. Unlike the initialized callback, these do
// not replay the past: a callback added late hears nothing about trackables that already exist,
// which GetActiveProps and GetActiveSurfaces can list.
#define RB_CALLBACK(Name, Field, Type)                                                                               \
    void ReconstructionAbstractBehaviour::Register##Name##Callback(RB* self, Type* callback)                         \
    {                                                                                                                \
        AddCallback(self->Field, callback);                                                                                  \
    }                                                                                                                \
    void ReconstructionAbstractBehaviour::Unregister##Name##Callback(RB* self, Type* callback)                       \
    {                                                                                                                \
        RemoveCallback(self->Field, callback);                                                                               \
    }
RB_CALLBACK(PropCreated, mOnPropCreated, PropAction)
RB_CALLBACK(PropUpdated, mOnPropUpdated, PropAction)
RB_CALLBACK(PropDeleted, mOnPropDeleted, PropAction)
RB_CALLBACK(SurfaceCreated, mOnSurfaceCreated, SurfaceAction)
RB_CALLBACK(SurfaceUpdated, mOnSurfaceUpdated, SurfaceAction)
RB_CALLBACK(SurfaceDeleted, mOnSurfaceDeleted, SurfaceAction)
#undef RB_CALLBACK

PropAbstractBehaviour* ReconstructionAbstractBehaviour::AssociateProp(RB* self, PropAbstractBehaviour* templateBehaviour,
                                                                      PropImpl* newProp)
{
    // The lambda runs inside ReconAssociate, before the copy is entered in the dictionary. The
    // result is null when the association was refused.
    PropAbstractBehaviour* behaviour =
        ReconAssociate(self, templateBehaviour, newProp, self->mActivePropBehaviours, "Prop has already an associated behaviour",
                  "ReconstructionBehaviour.AssociateProp: provided template needs to be a child of the Reconstruction "
                  "object.",
                  [newProp](PropAbstractBehaviour* made) { PropAbstractBehaviour::InitializeProp(made, newProp); });
    return behaviour;
}

SurfaceAbstractBehaviour* ReconstructionAbstractBehaviour::AssociateSurface(RB* self,
                                                                            SurfaceAbstractBehaviour* templateBehaviour,
                                                                            SurfaceImpl* newSurface)
{
    SurfaceAbstractBehaviour* behaviour = ReconAssociate(
        self, templateBehaviour, newSurface, self->mActiveSurfaceBehaviours, "Surface has already an associated behaviour",
        "ReconstructionBehaviour.AssociateSurface: provided template needs to be a child of the Reconstruction object.",
        [newSurface](SurfaceAbstractBehaviour* made) { SurfaceAbstractBehaviour::InitializeSurface(made, newSurface); });
    if (behaviour == nullptr)
        return nullptr;
    // The world-centre rule: a template chosen as world centre hands the
    // role to its first copy, and to the next copy once that one is gone.
    auto* manager = static_cast<VRIXManagerImpl*>(VRIXManager::get_Instance());
    // In the other modes no particular target is the centre, so there is no role to hand on.
    if (VRIXManagerImpl::get_WorldCenterMode(manager) != VRIXManager::WorldCenterMode::SPECIFIC_TARGET)
        return behaviour;
    TrackableBehaviour* centre = VRIXManagerImpl::get_WorldCenter(manager);
    // Say template T is the centre. Its first copy A takes the role and T is remembered. A second
    // copy B finds A alive and changes nothing. Once A is destroyed, the next copy C of T finds no
    // live centre, sees that T is the remembered template and becomes the centre.
    if (centre != nullptr && centre == templateBehaviour)
    {
        VRIXManagerImpl::set_WorldCenter(manager, behaviour);
        self->mPreviouslySetWorldCenterSurfaceTemplate = templateBehaviour;
        return behaviour;
    }
    if (ReconAlive(centre))
        return behaviour;
    // A copy of some other template does not inherit the role, even while there is no live centre.
    if (self->mPreviouslySetWorldCenterSurfaceTemplate == templateBehaviour)
        VRIXManagerImpl::set_WorldCenter(manager, behaviour);
    return behaviour;
}

// Lists the trackables and not their behaviours, so props that were never associated are included.
mrt::ListObject* ReconstructionAbstractBehaviour::GetActiveProps(RB* self)
{
    return mrt::DictionaryValuesToList(self->mProps, &Prop::kClassDef);
}
mrt::ListObject* ReconstructionAbstractBehaviour::GetActiveSurfaces(RB* self)
{
    return mrt::DictionaryValuesToList(self->mSurfaces, &Surface::kClassDef);
}

bool ReconstructionAbstractBehaviour::TryGetPropBehaviour(RB* self, PropImpl* prop, PropAbstractBehaviour** behaviour)
{
    *behaviour = ReconLookup<PropAbstractBehaviour>(self->mActivePropBehaviours, TrackableImpl::get_ID(OrvexEngine::NotNull(prop)));
    // An entry that holds null is reported as not found, so on true the caller has a non-null
    // pointer.
    return *behaviour != nullptr;
}
bool ReconstructionAbstractBehaviour::TryGetSurfaceBehaviour(RB* self, SurfaceImpl* surface,
                                                             SurfaceAbstractBehaviour** behaviour)
{
    *behaviour = ReconLookup<SurfaceAbstractBehaviour>(self->mActiveSurfaceBehaviours,
                                                  TrackableImpl::get_ID(OrvexEngine::NotNull(surface)));
    return *behaviour != nullptr;
}

// Stores the reconstruction, applies the scene settings to it and then announces that it is ready.
// Without a tracker it stops early with mHasInitialized still unset, and neither handlers nor
// callbacks are told.
void ReconstructionAbstractBehaviour::Initialize(RB* self, ReconstructionImpl* reconstruction)
{
    self->mReconstruction = reconstruction;
    SmartTerrainTrackerImpl* tracker = TheSmartTerrainTracker();
    if (tracker == nullptr)
    {
        ReconLogError("SmartTerrainTrackerBehaviour.Initialize: SmartTerrainTracker is null, aborting.");
        return;
    }
    OrvexEngine::NotNull(reconstruction);
    // The extent is set before the reconstruction can be handed to the builder below, so it is in
    // force from the start.
    if (self->mMaximumExtentEnabled)
        ReconstructionImpl::SetMaximumArea(reconstruction, self->mMaximumExtent);
    // With automatic start off, the reconstruction is not added to the builder here, and that is
    // left to other code.
    if (self->mAutomaticStart)
        SmartTerrainBuilderImpl::AddReconstruction(SmartTerrainTrackerImpl::get_SmartTerrainBuilder(tracker), self);
    if (self->mNavMeshUpdates)
    {
        ReconstructionImpl::StartNavMeshUpdates(reconstruction);
        ReconstructionImpl::SetNavMeshPadding(reconstruction, self->mNavMeshPadding);
    }
    else
    {
        // Stopped explicitly, as the reconstruction passed in may still have updates running.
        ReconstructionImpl::StopNavMeshUpdates(reconstruction);
    }
    // Set before the handlers are called. A handler registered from inside such a call is told at
    // once by RegisterSmartTerrainEventHandler and is not in the snapshot being walked, so it
    // hears the news exactly once.
    self->mHasInitialized = true;
    ForEachHandler(self->mSmartTerrainEventHandlers, [](mrt::Object* handler) {
        ReconHandlerSlots(handler).OnInitialized(handler, SmartTerrainInitializationInfo{});
    });
    if (self->mOnInitialized != nullptr)
        InitializedAction::Invoke(self->mOnInitialized);
}

// Only drops the link to the reconstruction. Trackables, behaviours and registrations stay;
// OnReconstructionRemoved is what clears the first two. Handlers registered from now on are not
// told until Initialize has run again.
void ReconstructionAbstractBehaviour::Deinitialize(RB* self)
{
    self->mReconstruction = nullptr;
    self->mHasInitialized = false;
}

void ReconstructionAbstractBehaviour::UpdateSmartTerrainData(RB* self, mrt::Array* smartTerrainRevisions,
                                                             mrt::Array* updatedSurfaces, mrt::Array* updatedProps)
{
    // The first update after ClearOnReset is dropped whole, so whatever it carries cannot bring
    // back what was just cleared.
    if (self->mIgnoreNextUpdate)
    {
        self->mIgnoreNextUpdate = false;
        return;
    }
    // Surfaces go first, because a new prop looks up its parent among them.
    ReconUpdateSurfaces(self, smartTerrainRevisions, updatedSurfaces);
    ReconUpdateProps(self, smartTerrainRevisions, updatedProps);
}

// Runs the ordinary update with no records and nothing kept. Everything is therefore deleted by
// the usual path: meshes are destroyed, behaviours retired and the deletion notifications sent.
void ReconstructionAbstractBehaviour::ClearOnReset(RB* self)
{
    ReconUpdateSurfaces(self, nullptr, nullptr);
    ReconUpdateProps(self, nullptr, nullptr);
    // Set after the two calls, so it concerns the next call of UpdateSmartTerrainData and not this
    // clearing.
    self->mIgnoreNextUpdate = true;
}

// Changes only the status the behaviours report. The trackables and dictionary entries stay, so
// later updates carry on with the same objects. The walk goes over a copy, which a reaction that
// alters the dictionaries does not disturb.
void ReconstructionAbstractBehaviour::SetBehavioursToNotFound(RB* self)
{
    for (auto* behaviour : ReconValues<TrackableBehaviour>(self->mActivePropBehaviours))
        TrackableBehaviour::OnTrackerUpdate(behaviour, Status::NOT_FOUND);
    for (auto* behaviour : ReconValues<TrackableBehaviour>(self->mActiveSurfaceBehaviours))
        TrackableBehaviour::OnTrackerUpdate(behaviour, Status::NOT_FOUND);
}

// Drops everything at once and, unlike ClearOnReset, sends no deletion notifications to handlers
// or callbacks. The order matters: the trackables supply the ids for unregistering the behaviours
// and are needed again for destroying the meshes, so mProps and mSurfaces are cleared after both.
void ReconstructionAbstractBehaviour::OnReconstructionRemoved(RB* self)
{
    ReconUnregisterDeleted(self->mActivePropBehaviours, ReconValues<PropImpl>(self->mProps));
    ReconUnregisterDeleted(self->mActiveSurfaceBehaviours, ReconValues<SurfaceImpl>(self->mSurfaces));
    // Also drops entries whose trackable was no longer in mProps and which the call above
    // therefore did not reach.
    mrt::DictionaryClear(self->mActivePropBehaviours);
    for (PropImpl* prop : ReconValues<PropImpl>(self->mProps))
        SmartTerrainTrackableImpl::DestroyMesh(prop);
    mrt::DictionaryClear(self->mProps);
    mrt::DictionaryClear(self->mActiveSurfaceBehaviours);
    for (SurfaceImpl* surface : ReconValues<SurfaceImpl>(self->mSurfaces))
        SmartTerrainTrackableImpl::DestroyMesh(surface);
    mrt::DictionaryClear(self->mSurfaces);
}

// Scales the geometry below this object outside play mode. With a factor of 2 the vertex (1, 0, 3)
// becomes (2, 0, 6).
void ReconstructionAbstractBehaviour::ScaleEditorMeshesByFactor(RB* self, float scaleFactor)
{
    if (OrvexEngine::Application::get_isPlaying())
        return;
    mrt::Array* filters =
        OrvexEngine::Component::GetComponentsInChildrenOfClass(self, OrvexEngine::EngineClassShell<kReconMeshFilterName>());
    auto** items = reinterpret_cast<OrvexEngine::MeshFilter**>(mrt::ArrayData(filters));
    for (uint32_t i = 0; i < mrt::ArrayLength(filters); ++i)
    {
        OrvexEngine::Mesh* shared = OrvexEngine::MeshFilter::get_sharedMesh(items[i]);
        // A filter without a mesh has nothing to scale.
        if (!ReconAlive(shared))
            continue;
        mrt::Array* vertices = OrvexEngine::Mesh::get_vertices(shared);
        auto* points = reinterpret_cast<Vector3*>(mrt::ArrayData(vertices));
        for (uint32_t v = 0; v < mrt::ArrayLength(vertices); ++v)
            points[v] = points[v] * scaleFactor;
        // The scaled vertices go into a copy, because other filters may use the shared mesh and
        // would otherwise change along with this one.
        auto* copy = static_cast<OrvexEngine::Mesh*>(OrvexEngine::Object::Instantiate(shared));
        OrvexEngine::Mesh::set_vertices(copy, vertices);
        OrvexEngine::MeshFilter::set_sharedMesh(items[i], copy);
    }
    // The meshes replaced above may now have no user left; this lets the engine release them, so
    // that repeated scaling does not pile them up.
    OrvexEngine::Resources::UnloadUnusedAssets();
}

// Scales each prop's offset from its own parent: with 0.5, (2, 0, 4) becomes (1, 0, 2). A prop
// nested in another needs no special care, since scaling the offset at each level scales the whole
// distance by the factor once.
void ReconstructionAbstractBehaviour::ScaleEditorPropPositionsByFactor(RB* self, float scaleFactor)
{
    if (OrvexEngine::Application::get_isPlaying())
        return;
    mrt::Array* props = OrvexEngine::Component::GetComponentsInChildrenOfClass(self, &PropAbstractBehaviour::kClassDef);
    auto** items = reinterpret_cast<OrvexEngine::Component**>(mrt::ArrayData(props));
    for (uint32_t i = 0; i < mrt::ArrayLength(props); ++i)
    {
        Transform* t = OrvexEngine::Component::get_transform(items[i]);
        Transform::set_localPosition(t, Transform::get_localPosition(t) * scaleFactor);
    }
}

void ReconstructionAbstractBehaviour::Start(RB* self)
{
    KeepAliveAbstractBehaviour* keepAlive = KeepAliveAbstractBehaviour::get_Instance();
    // The object's children, templates and attached copies included, survive the scene change with
    // it.
    if (ReconAlive(keepAlive) && KeepAliveAbstractBehaviour::get_KeepSmartTerrainAlive(keepAlive))
        OrvexEngine::Object::DontDestroyOnLoad(OrvexEngine::Component::get_gameObject(self));
}

void ReconstructionAbstractBehaviour::OnDrawGizmos(RB* self)
{
    if (!OrvexEngine::Application::get_isEditor() || !self->mMaximumExtentEnabled)
        return;
    Transform* t = OrvexEngine::Component::get_transform(self);
    // Position and rotation follow the object, but the scale is fixed at 1, so the extent is drawn
    // in its own units whatever the object's scale.
    OrvexEngine::Gizmos::set_matrix(
        OrvexEngine::Matrix4x4::TRS(Transform::get_position(t), Transform::get_rotation(t), Vector3{1, 1, 1}));
    OrvexEngine::Gizmos::set_color(OrvexEngine::Color{1, 0, 0, 1});
    const OrvexEngine::Rect& area = self->mMaximumExtent;
    // The rectangle lies flat, its y used as the scene's z. A corner at (0, 0) with width 4 and
    // height 2 gives the centre (2, 0, 1) and the size (4, 0, 2).
    OrvexEngine::Gizmos::DrawWireCube(Vector3{area.xMin() + area.width() / 2, 0, area.yMin() + area.height() / 2},
                                      Vector3{area.width(), 0, area.height()});
}
}
