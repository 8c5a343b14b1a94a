/*
 * Keeps the registry that maps a trackable's id to the behaviour standing for it in the scene, and
 * feeds that registry with the tracker's results. Entries come from behaviours already placed in
 * the scene, from ones made through the behaviour factory, and from callers that hand one in. A
 * frame reads the registry to place the camera or the trackables and to pass on statuses and
 * button presses. The registry can still hold a behaviour the engine has destroyed, until
 * RemoveDestroyedTrackables runs, so code that touches the engine object tests Alive first.
 * Registry keys and the list of automatically created ids hold boxed integers, while the other
 * lists hold the behaviours themselves.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Platform/ManagedRuntime/MrtDispatch.h"
#include "Platform/ManagedRuntime/MrtFormat.h"
#include "Scripting/OrvexEngine/EngineServices.h"
#include "Scripting/OrvexEngine/Object.h"
#include "Scripting/Vesprin/Behaviours/BehaviourComponentFactory.h"
#include "Scripting/Vesprin/Behaviours/TrackableBehaviours.h"
#include "Scripting/Vesprin/Bridge/VRIXRecords.h"
#include "Scripting/Vesprin/Runtime/DataSet.h"
#include "Scripting/Vesprin/Runtime/TextRecognition.h"
#include "Scripting/Vesprin/Runtime/TrackerManager.h"
#include "Scripting/Vesprin/Runtime/Trackables.h"
#include "Scripting/Vesprin/Runtime/Trackers.h"
#include "Scripting/Vesprin/VesprinImage.h"

namespace Vesprin
{
namespace
{
using Status = TrackableBehaviour::Status;
using OrvexEngine::Quaternion;
using OrvexEngine::Transform;
using OrvexEngine::Vector3;

const mrt::FieldDef kStateManagerFields[] = {
    VRIX_TYPED_FIELD(StateManagerImpl, mTrackableBehaviours, &mrt::kDictionaryClass, kPrivate),
    VRIX_TYPED_FIELD(StateManagerImpl, mAutomaticallyCreatedBehaviours, &mrt::kListClass, kPrivate),
    VRIX_TYPED_FIELD(StateManagerImpl, mBehavioursMarkedForDeletion, &mrt::kListClass, kPrivate),
    VRIX_TYPED_FIELD(StateManagerImpl, mActiveTrackableBehaviours, &mrt::kListClass, kPrivate),
    VRIX_TYPED_FIELD(StateManagerImpl, mWordManager, &WordManagerImpl::kClassDef, kPrivate),
    VRIX_TYPED_FIELD(StateManagerImpl, mFrameBehaviours, &mrt::kListClass, kPrivate),
};

void Log(const std::string& text)
{
    OrvexEngine::Debug::Log(mrt::StringNew(text.c_str()));
}
void LogError(const std::string& text)
{
    OrvexEngine::Debug::LogError(mrt::StringNew(text.c_str()));
}
// A null managed string becomes an empty one, so names and paths can be joined into log lines or
// compared without a null test at the call.
std::string Text(mrt::String* string)
{
    return string != nullptr ? mrt::StringToUtf8(string) : std::string();
}
std::string Number(float value)
{
    return mrt::FloatToText(value);
}

// Allocates a new box per call. That is acceptable while associating or destroying, but the frame
// code reads ids out of the existing keys instead (FrameIndex, RegisteredWithoutBoxing).
mrt::Object* Key(int32_t id)
{
    return mrt::Box(&mrt::kInt32Class, &id);
}
// Reads the integer stored right behind the object header. Neither null nor the class is checked,
// so the argument has to be a boxed Int32 such as Key makes.
int32_t IdOf(mrt::Object* boxed)
{
    return *reinterpret_cast<int32_t*>(reinterpret_cast<char*>(boxed) + sizeof(mrt::Object));
}
// Compares the numbers inside the boxes. Two boxes of the same id are different objects, so the
// reference comparison in ListHas would miss them.
bool ListHasId(mrt::ListObject* list, int32_t id)
{
    for (int32_t i = 0; i < mrt::ListCount(list); ++i)
        if (IdOf(mrt::ListGet(list, i)) == id)
            return true;
    return false;
}
// Takes out the first match and returns at once, so the loop does not go on over indices that the
// removal has shifted.
void ListRemoveId(mrt::ListObject* list, int32_t id)
{
    for (int32_t i = 0; i < mrt::ListCount(list); ++i)
        if (IdOf(mrt::ListGet(list, i)) == id)
        {
            mrt::ListRemoveAt(list, i);
            return;
        }
}
// Compares references, which suits lists of behaviours but not lists of boxed ids.
bool ListHas(mrt::ListObject* list, mrt::Object* item)
{
    for (int32_t i = 0; i < mrt::ListCount(list); ++i)
        if (mrt::ListGet(list, i) == item)
            return true;
    return false;
}
void ListRemove(mrt::ListObject* list, mrt::Object* item)
{
    for (int32_t i = 0; i < mrt::ListCount(list); ++i)
        if (mrt::ListGet(list, i) == item)
        {
            mrt::ListRemoveAt(list, i);
            return;
        }
}

// Null belongs to no class here, so a factory's answer can be tested directly. One call then
// covers both "nothing was made" and "the wrong kind was made".
bool Is(const mrt::Object* object, const mrt::ClassDef* klass)
{
    return object != nullptr && mrt::ClassIsSubclassOf(object->klass, klass);
}
// A managed reference stays non-null after the engine has destroyed its object, so a null test
// alone does not tell whether a behaviour can still be used.
bool Alive(mrt::Object* object)
{
    return OrvexEngine::Object::op_Implicit(static_cast<OrvexEngine::Object*>(object));
}
bool Enabled(TrackableBehaviour* behaviour)
{
    return OrvexEngine::Behaviour::get_enabled(behaviour);
}
// Answers -1 for a behaviour bound to no trackable. AssociateMarkerBehaviours relies on this when
// it tests for an id of 0 or more before touching the registry.
int32_t TrackableIdOf(TrackableBehaviour* behaviour)
{
    TrackableImpl* trackable = TrackableBehaviour::get_Trackable(behaviour);
    return trackable != nullptr ? TrackableImpl::get_ID(trackable) : -1;
}
Transform* TransformOf(mrt::Object* component)
{
    return OrvexEngine::Component::get_transform(static_cast<OrvexEngine::Component*>(component));
}

// Every object of the class the scene holds, as the engine finds them.
mrt::Array* SceneObjectsOf(const mrt::ClassDef* klass)
{
    return OrvexEngine::Object::FindObjectsOfType(mrt::TypeObjectOf(klass));
}
// Makes no bounds or class check: i has to be below ArrayLength, and the array must hold
// references to T or a class derived from it.
template<class T>
T* At(mrt::Array* array, uint32_t i)
{
    return reinterpret_cast<T**>(mrt::ArrayData(array))[i];
}

// Drops the id from both places together. If it stayed in the automatic list, a placed behaviour
// registered under it later would look replaceable, and the next association would destroy its
// game object.
void Forget(StateManagerImpl* self, int32_t id)
{
    mrt::DictionaryRemove(self->mTrackableBehaviours, Key(id));
    ListRemoveId(self->mAutomaticallyCreatedBehaviours, id);
}
// Does not test whether the id is taken. Callers that must keep an earlier entry ask
// DictionaryContainsKey first, as InitializeMarkerBehaviour does.
void Register(StateManagerImpl* self, int32_t id, TrackableBehaviour* behaviour)
{
    mrt::DictionarySet(self->mTrackableBehaviours, Key(id), behaviour);
}

// ---- the creators

mrt::Object* Factory()
{
    return BehaviourComponentFactory::get_Instance();
}

// A behaviour of the kind on a new game object of its own, through the
// factory. The null factory (no application factory installed) makes
// nothing, so no game object is made either; an object the factory left
// without the kind is destroyed again.
using FactoryOperation = mrt::Object* (*IBehaviourComponentFactory::Slots::*)(mrt::Object*, OrvexEngine::GameObject*);
mrt::Object* NewThroughFactory(FactoryOperation operation, const mrt::ClassDef* kind)
{
    mrt::Object* factory = Factory();
    if (Is(factory, &NullBehaviourComponentFactory::kClassDef))
        return nullptr;
    OrvexEngine::GameObject* gameObject = OrvexEngine::GameObject::New();
    // The operation names a function pointer inside the factory's slot table, so the four creators
    // share this path and differ only in the slot and the class they expect.
    mrt::Object* behaviour = (BehaviourComponentFactory::Of(factory).*operation)(factory, gameObject);
    // Also catches a null answer from the factory. The check is what allows the creators to cast
    // the result to their own class without testing it again.
    if (!Is(behaviour, kind))
    {
        OrvexEngine::Object::Destroy(gameObject);
        return nullptr;
    }
    return behaviour;
}

// With the null factory (no application factory installed) the creators
// get no behaviour: nothing is registered and the trackable keeps none.
ImageTargetAbstractBehaviour* CreateImageTargetBehaviour(ImageTargetImpl* target)
{
    auto* behaviour = static_cast<ImageTargetAbstractBehaviour*>(NewThroughFactory(&IBehaviourComponentFactory::Slots::AddImageTargetBehaviour, &ImageTargetAbstractBehaviour::kClassDef));
    if (behaviour == nullptr)
        return nullptr;
    const Vector3 size = ObjectTargetImpl::GetSize(target);
    Log("Creating Image Target with values: \n ID:           " + std::to_string(TrackableImpl::get_ID(target)) +
        "\n Name:         " + Text(TrackableImpl::get_Name(target)) + "\n Path:         " +
        Text(DataSetTrackableBehaviour::get_DataSetPath(behaviour)) + "\n Size:         " + Number(size.x) + "x" +
        Number(size.y));
    TrackableBehaviour::SetNameForTrackable(behaviour, TrackableImpl::get_Name(target));
    // The longer side becomes the uniform scale, and the ratio is height over width: a target of
    // 0.2 by 0.3 gets scale 0.3 and ratio 1.5.
    TrackableBehaviour::SetUniformScale(behaviour, std::max(size.x, size.y));
    TrackableBehaviour::CorrectScale(behaviour);
    ImageTargetAbstractBehaviour::SetAspectRatio(behaviour, size.y / size.x);
    ImageTargetAbstractBehaviour::InitializeImageTarget(behaviour, target);
    return behaviour;
}

MultiTargetAbstractBehaviour* CreateMultiTargetBehaviour(MultiTargetImpl* target)
{
    auto* behaviour = static_cast<MultiTargetAbstractBehaviour*>(NewThroughFactory(&IBehaviourComponentFactory::Slots::AddMultiTargetBehaviour, &MultiTargetAbstractBehaviour::kClassDef));
    if (behaviour == nullptr)
        return nullptr;
    Log("Creating Multi Target with values: \n ID:           " + std::to_string(TrackableImpl::get_ID(target)) +
        "\n Name:         " + Text(TrackableImpl::get_Name(target)) + "\n Path:         " +
        Text(DataSetTrackableBehaviour::get_DataSetPath(behaviour)));
    // No scale or aspect ratio is set for a multi target, unlike for the other three kinds; it
    // gets its name and its trackable.
    TrackableBehaviour::SetNameForTrackable(behaviour, TrackableImpl::get_Name(target));
    MultiTargetAbstractBehaviour::InitializeMultiTarget(behaviour, target);
    return behaviour;
}

CylinderTargetAbstractBehaviour* CreateCylinderTargetBehaviour(CylinderTargetImpl* target)
{
    auto* behaviour = static_cast<CylinderTargetAbstractBehaviour*>(NewThroughFactory(&IBehaviourComponentFactory::Slots::AddCylinderTargetBehaviour, &CylinderTargetAbstractBehaviour::kClassDef));
    if (behaviour == nullptr)
        return nullptr;
    const float side = CylinderTargetImpl::GetSideLength(target);
    const float top = CylinderTargetImpl::GetTopDiameter(target);
    const float bottom = CylinderTargetImpl::GetBottomDiameter(target);
    Log("Creating Cylinder Target with values: \n ID:           " + std::to_string(TrackableImpl::get_ID(target)) +
        "\n Name:         " + Text(TrackableImpl::get_Name(target)) + "\n Path:         " +
        Text(DataSetTrackableBehaviour::get_DataSetPath(behaviour)) + "\n Side Length:  " + Number(side) +
        "\n Top Diameter: " + Number(top) + "\n Bottom Diam.: " + Number(bottom));
    TrackableBehaviour::SetNameForTrackable(behaviour, TrackableImpl::get_Name(target));
    // The side length is the scale and both diameters are given relative to it: side 10, top 4 and
    // bottom 6 give scale 10 with ratios 0.4 and 0.6.
    TrackableBehaviour::SetUniformScale(behaviour, side);
    TrackableBehaviour::CorrectScale(behaviour);
    CylinderTargetAbstractBehaviour::SetAspectRatio(behaviour, top / side, bottom / side);
    CylinderTargetAbstractBehaviour::InitializeCylinderTarget(behaviour, target);
    return behaviour;
}

ObjectTargetAbstractBehaviour* CreateObjectTargetBehaviour(ObjectTargetImpl* target)
{
    auto* behaviour = static_cast<ObjectTargetAbstractBehaviour*>(NewThroughFactory(&IBehaviourComponentFactory::Slots::AddObjectTargetBehaviour, &ObjectTargetAbstractBehaviour::kClassDef));
    if (behaviour == nullptr)
        return nullptr;
    const Vector3 size = ObjectTargetImpl::GetSize(target);
    Log("Creating Object Target with values: \n ID:           " + std::to_string(TrackableImpl::get_ID(target)) +
        "\n Name:         " + Text(TrackableImpl::get_Name(target)) + "\n Path:         " +
        Text(DataSetTrackableBehaviour::get_DataSetPath(behaviour)) + "\n Size:         " + Number(size.x) + "x" +
        Number(size.y) + "x" + Number(size.z));
    TrackableBehaviour::SetNameForTrackable(behaviour, TrackableImpl::get_Name(target));
    // The longest of the three sides sets the scale, but both ratios are taken against x even when
    // x is not the longest: 2 by 4 by 3 gives scale 4 with ratios 2 and 1.5.
    TrackableBehaviour::SetUniformScale(behaviour, std::max({size.x, size.y, size.z}));
    TrackableBehaviour::CorrectScale(behaviour);
    ObjectTargetAbstractBehaviour::SetAspectRatio(behaviour, size.y / size.x, size.z / size.x);
    ObjectTargetAbstractBehaviour::InitializeObjectTarget(behaviour, target);
    return behaviour;
}

// Fills the gaps: a trackable of the data set whose id is still unregistered gets a behaviour made
// for it. It has to run after the placed behaviours were bound, or it would make duplicates of
// what the scene already contains.
void CreateMissingDataSetTrackableBehaviours(StateManagerImpl* self, DataSetImpl* dataSet)
{
    mrt::ListObject* trackables = DataSetImpl::GetTrackables(dataSet);
    for (int32_t i = 0; i < mrt::ListCount(trackables); ++i)
    {
        auto* trackable = static_cast<TrackableImpl*>(mrt::ListGet(trackables, i));
        const int32_t id = TrackableImpl::get_ID(trackable);
        if (mrt::DictionaryContainsKey(self->mTrackableBehaviours, Key(id)))
            continue;
        TrackableBehaviour* made = nullptr;
        // The object-target test comes last. CreateImageTargetBehaviour hands an ImageTargetImpl
        // straight to ObjectTargetImpl::GetSize, so the more general kind must not be tried before
        // the narrower one.
        if (Is(trackable, &ImageTargetImpl::kClassDef))
        {
            ImageTargetAbstractBehaviour* image = CreateImageTargetBehaviour(static_cast<ImageTargetImpl*>(trackable));
            if (image != nullptr)
                ImageTargetAbstractBehaviour::CreateMissingVirtualButtonBehaviours(image);
            made = image;
        }
        else if (Is(trackable, &MultiTargetImpl::kClassDef))
            made = CreateMultiTargetBehaviour(static_cast<MultiTargetImpl*>(trackable));
        else if (Is(trackable, &CylinderTargetImpl::kClassDef))
            made = CreateCylinderTargetBehaviour(static_cast<CylinderTargetImpl*>(trackable));
        else if (Is(trackable, &ObjectTargetImpl::kClassDef))
            made = CreateObjectTargetBehaviour(static_cast<ObjectTargetImpl*>(trackable));
        // Reached with null when the factory gave nothing and also when the trackable is none of
        // the four kinds. The id then stays unregistered, so a later association tries again.
        if (made == nullptr)
            continue;
        Register(self, id, made);
        // Marks the id as filled from here, which lets a later association replace this behaviour
        // with one placed in the scene.
        mrt::ListAdd(self->mAutomaticallyCreatedBehaviours, Key(id));
    }
}

// Takes the scene's buttons, whatever data set they belong to, and binds those whose image target
// now holds a trackable of this one. The image targets must be initialised beforehand, because
// get_Trackable is what links a button to the data set.
void AssociateVirtualButtonBehaviours(mrt::Array* buttons, DataSetImpl* dataSet)
{
    for (uint32_t i = 0; i < mrt::ArrayLength(buttons); ++i)
    {
        auto* button = At<VirtualButtonAbstractBehaviour>(buttons, i);
        if (VirtualButtonAbstractBehaviour::get_VirtualButtonName(button) == nullptr)
        {
            LogError("VirtualButton at " + std::to_string(i) + " has no name.");
            continue;
        }
        ImageTargetAbstractBehaviour* image = VirtualButtonAbstractBehaviour::GetImageTargetBehaviour(button);
        if (image == nullptr)
        {
            LogError("VirtualButton named " + Text(VirtualButtonAbstractBehaviour::get_VirtualButtonName(button)) +
                     " is not attached to an ImageTarget.");
            continue;
        }
        // A button whose target is unbound or belongs to another data set is passed over without
        // an error, since the association of that other data set can still bind it.
        TrackableImpl* trackable = TrackableBehaviour::get_Trackable(image);
        if (trackable != nullptr && DataSetImpl::Contains(dataSet, trackable))
            ImageTargetAbstractBehaviour::AssociateExistingVirtualButtonBehaviour(image, button);
    }
}

// The kind pairs of a placed behaviour and a trackable, in the order they
// are tried; false when none applies.
bool InitializeByKind(DataSetTrackableBehaviour* behaviour, TrackableImpl* trackable)
{
    // Both sides must agree: an image behaviour that shares its name with a multi target matches
    // no pair, so nothing is initialised and the caller goes on to the next trackable. The
    // object-target pair is reached through an interface's slots rather than through an abstract
    // behaviour class.
    if (Is(behaviour, &ImageTargetAbstractBehaviour::kClassDef) && Is(trackable, &ImageTargetImpl::kClassDef))
        ImageTargetAbstractBehaviour::InitializeImageTarget(static_cast<ImageTargetAbstractBehaviour*>(behaviour),
                                                            static_cast<ImageTargetImpl*>(trackable));
    else if (Is(behaviour, &MultiTargetAbstractBehaviour::kClassDef) && Is(trackable, &MultiTargetImpl::kClassDef))
        MultiTargetAbstractBehaviour::InitializeMultiTarget(static_cast<MultiTargetAbstractBehaviour*>(behaviour),
                                                            static_cast<MultiTargetImpl*>(trackable));
    else if (Is(behaviour, &CylinderTargetAbstractBehaviour::kClassDef) && Is(trackable, &CylinderTargetImpl::kClassDef))
        CylinderTargetAbstractBehaviour::InitializeCylinderTarget(
            static_cast<CylinderTargetAbstractBehaviour*>(behaviour), static_cast<CylinderTargetImpl*>(trackable));
    else if (Is(behaviour, &IEditorObjectTargetBehaviour::kClassDef) && Is(trackable, &ObjectTargetImpl::kClassDef))
        mrt::Slots<IEditorObjectTargetBehaviour::Slots>(behaviour, &IEditorObjectTargetBehaviour::kClassDef)
            .InitializeObjectTarget(behaviour, static_cast<ObjectTargetImpl*>(trackable));
    else
        return false;
    return true;
}

// The length test has to come first, because the subtraction is unsigned and would wrap for a text
// shorter than the ending. For "Sets/Cars.xml" and "Cars.xml" the comparison starts at 13 - 8 = 5.
bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Binds the behaviour to the marker in either case, but registers it only if the id is free. On a
// repeated association the entry made first therefore stays, and nothing is logged again.
void InitializeMarkerBehaviour(StateManagerImpl* self, MarkerAbstractBehaviour* behaviour, MarkerImpl* marker)
{
    MarkerAbstractBehaviour::InitializeMarker(behaviour, marker);
    const int32_t id = TrackableImpl::get_ID(marker);
    if (mrt::DictionaryContainsKey(self->mTrackableBehaviours, Key(id)))
        return;
    Register(self, id, behaviour);
    Log("Found Marker named " + Text(TrackableImpl::get_Name(marker)) + " with id " + std::to_string(id));
}

// ---- poses

void PositionCamera(TrackableBehaviour* behaviour, Transform* arCamera, const PoseData& pose)
{
    // Solves PositionTrackable's equation for the camera, leaving the target where it stands.
    // There the target's rotation is camera * pose * 270 degrees about left; moving the last two
    // factors across gives target * 90 degrees about left * inverse pose, as undoing a turn of 270
    // equals a turn of 90. The position steps back from the target by the pose's offset, turned
    // into world axes by that rotation.
    Transform* target = TransformOf(behaviour);
    const Quaternion rotation = Transform::get_rotation(target) * Quaternion::AngleAxis(90, Vector3::left()) *
                                Quaternion::Inverse(pose.orientation);
    Transform::set_localPosition(arCamera, Transform::get_position(target) + rotation * (-pose.position));
    Transform::set_rotation(arCamera, rotation);
}

void PositionTrackable(TrackableBehaviour* behaviour, Transform* arCamera, const PoseData& pose)
{
    Transform* target = TransformOf(behaviour);
    // The pose is relative to the camera, so the camera's transform is read as it stands now. If a
    // frame also moves the camera, that has to happen before this, or the trackable is placed
    // against the old view.
    Transform::set_position(target, Transform::TransformPoint(arCamera, pose.position));
    Transform::set_rotation(target, Transform::get_rotation(arCamera) * pose.orientation *
                                        Quaternion::AngleAxis(270, Vector3::left()));
}

// A null array gives a count of 0, so the callers' loops simply do not run. The pointer leads into
// the array itself; no records are copied.
const TrackableResultData* Results(mrt::Array* results, uint32_t& count)
{
    count = results != nullptr ? mrt::ArrayLength(results) : 0;
    return results != nullptr ? reinterpret_cast<const TrackableResultData*>(mrt::ArrayData(results)) : nullptr;
}

// The registry's entries sorted by id for the frame's lookups, read without
// managed allocation (no boxed keys). Only used before any handler runs, so
// every behaviour in it is held by the registry.
class FrameIndex
{
public:
    explicit FrameIndex(StateManagerImpl* self)
    {
        for (mrt::DictionaryEnumerator entries(self->mTrackableBehaviours); entries.MoveNext();)
            m_Entries.emplace_back(IdOf(entries.Key()), static_cast<TrackableBehaviour*>(entries.Value()));
        // The lookup in Usable is a binary search, which works only on entries in ascending id
        // order.
        std::sort(m_Entries.begin(), m_Entries.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    // The registered behaviour that a frame may use: alive and bound to the
    // id it is registered under (an entry whose behaviour was destroyed or
    // lost its trackable is skipped).
    TrackableBehaviour* Usable(int32_t id) const
    {
        // The search stops at the first entry not below the id, which need not be the id itself:
        // with 3 and 7 registered, asking for 5 lands on 7. That is why the id is compared again
        // below.
        const auto found = std::lower_bound(m_Entries.begin(), m_Entries.end(), id,
                                            [](const auto& entry, int32_t key) { return entry.first < key; });
        if (found == m_Entries.end() || found->first != id)
            return nullptr;
        TrackableBehaviour* behaviour = found->second;
        // The order matters: the reference is tested for null and for a living engine object
        // before TrackableIdOf asks the behaviour for its trackable.
        if (behaviour == nullptr || !Alive(behaviour) || TrackableIdOf(behaviour) != id)
            return nullptr;
        return behaviour;
    }

private:
    std::vector<std::pair<int32_t, TrackableBehaviour*>> m_Entries;
};

// One registered behaviour without a boxed key (the per-frame queue walk).
TrackableBehaviour* RegisteredWithoutBoxing(StateManagerImpl* self, int32_t id)
{
    // Walks the registry from the start on each call, trading a keyed lookup for one without
    // allocation. Null means the id has no entry; a destroyed behaviour is returned as it is.
    for (mrt::DictionaryEnumerator entries(self->mTrackableBehaviours); entries.MoveNext();)
        if (IdOf(entries.Key()) == id)
            return static_cast<TrackableBehaviour*>(entries.Value());
    return nullptr;
}
}

const mrt::ClassDef StateManager::kClassDef = RefClass("StateManager", {.flags = kAbstractClass});
const mrt::ClassDef StateManagerImpl::kClassDef =
    RefClass("StateManagerImpl", {.parent = &StateManager::kClassDef,
                                  .instanceSize = sizeof(StateManagerImpl),
                                  .fields = kStateManagerFields,
                                  .fieldCount = MRT_COUNT(kStateManagerFields)});

// Word behaviours come with text recognition.

StateManagerImpl* StateManagerImpl::New()
{
    // The lists and the word manager are made here once, so the methods below use them without
    // null tests.
    auto* self = static_cast<StateManagerImpl*>(mrt::ObjectNew(&kClassDef));
    self->mTrackableBehaviours = mrt::DictionaryNew();
    self->mAutomaticallyCreatedBehaviours = mrt::ListNew(&mrt::kObjectClass);  // boxed ids
    self->mBehavioursMarkedForDeletion = mrt::ListNew(&TrackableBehaviour::kClassDef);
    self->mActiveTrackableBehaviours = mrt::ListNew(&TrackableBehaviour::kClassDef);
    self->mWordManager = WordManagerImpl::New();
    // Reused by UpdateTrackablePoses as its snapshot, so a frame needs no new list object.
    self->mFrameBehaviours = mrt::ListNew(&TrackableBehaviour::kClassDef);
    return self;
}

// Destroyed behaviours are not filtered out, so a caller may meet ones that
// RemoveDestroyedTrackables has not yet dropped.
mrt::ListObject* StateManagerImpl::GetTrackableBehaviours(StateManagerImpl* self)
{
    return mrt::DictionaryValuesToList(self->mTrackableBehaviours, &TrackableBehaviour::kClassDef);
}

// Null means no entry for the id. The behaviour may already be destroyed, so callers test Alive
// before they use its game object or its enabled flag.
TrackableBehaviour* StateManagerImpl::BehaviourFor(StateManagerImpl* self, int32_t id)
{
    mrt::Object* value = nullptr;
    if (!mrt::DictionaryTryGetValue(self->mTrackableBehaviours, Key(id), &value))
        return nullptr;
    return static_cast<TrackableBehaviour*>(value);
}

// ---- association

void StateManagerImpl::AssociateTrackableBehavioursForDataSet(StateManagerImpl* self, DataSetImpl* dataSet)
{
    if (dataSet == nullptr)
        return;
    // Association runs in three steps: bind the behaviours placed in the scene by path and name,
    // attach their virtual buttons, then create behaviours for the trackables left over. Creating
    // earlier would occupy ids that placed behaviours should get.
    const std::string path = Text(DataSetImpl::get_Path(dataSet));
    mrt::Array* placed = SceneObjectsOf(&DataSetTrackableBehaviour::kClassDef);
    mrt::ListObject* trackables = DataSetImpl::GetTrackables(dataSet);
    for (uint32_t b = 0; b < mrt::ArrayLength(placed); ++b)
    {
        auto* behaviour = At<DataSetTrackableBehaviour>(placed, b);
        // A behaviour whose game object was already handed to Destroy must not be bound again,
        // even if the scene search still finds it.
        if (ListHas(self->mBehavioursMarkedForDeletion, behaviour))
            continue;
        mrt::String* name = TrackableBehaviour::get_TrackableName(behaviour);
        if (name == nullptr)
        {
            LogError("Found Trackable without name.");
            continue;
        }
        const size_t slash = path.rfind('/');
        // Matching uses the file name alone: "Sets/Cars.xml" has its slash at 4, so the name
        // starts at 5 and is "Cars.xml"; without a slash the whole path is used. A path that ends
        // in a slash leaves no name and is skipped below, because EndsWith accepts an empty ending
        // for any text.
        const size_t fileStart = slash == std::string::npos ? 0 : slash + 1;
        if (fileStart >= path.size())
            continue;
        if (!EndsWith(Text(DataSetTrackableBehaviour::get_DataSetPath(behaviour)), path.substr(fileStart)))
            continue;
        const std::string wanted = Text(name);
        bool found = false;
        for (int32_t t = 0; t < mrt::ListCount(trackables); ++t)
        {
            auto* trackable = static_cast<TrackableImpl*>(mrt::ListGet(trackables, t));
            if (Text(TrackableImpl::get_Name(trackable)) != wanted)
                continue;
            const int32_t id = TrackableImpl::get_ID(trackable);
            // An id that already has a behaviour is settled by where that behaviour came from. One
            // that was neither made automatically nor marked for deletion keeps its place, and the
            // placed one counts as found so that no error is logged. Otherwise the held one gives
            // way.
            if (TrackableBehaviour* held = BehaviourFor(self, id))
            {
                if (!ListHasId(self->mAutomaticallyCreatedBehaviours, id) &&
                    !ListHas(self->mBehavioursMarkedForDeletion, held))
                {
                    found = true;
                    continue;
                }
                // The game object is destroyed and the id freed before the kinds are compared. If
                // the placed behaviour then turns out to be of another kind, the id stays free and
                // CreateMissingDataSetTrackableBehaviours fills it at the end. Forget also clears
                // the automatic mark, so the new entry counts as placed.
                OrvexEngine::Object::Destroy(OrvexEngine::Component::get_gameObject(held));
                Forget(self, id);
            }
            if (!InitializeByKind(behaviour, trackable))
                continue;
            Register(self, id, behaviour);
            Log("Found Trackable named " + Text(TrackableImpl::get_Name(TrackableBehaviour::get_Trackable(behaviour))) +
                " with id " + std::to_string(TrackableIdOf(behaviour)));
            found = true;
        }
        if (!found)
            LogError("Could not associate DataSetTrackableBehaviour '" + wanted +
                     "' - no matching Trackable found in DataSet!");
    }
    // The buttons wait until the loop above has bound the image targets, since a button is
    // accepted through its target's trackable.
    AssociateVirtualButtonBehaviours(SceneObjectsOf(&VirtualButtonAbstractBehaviour::kClassDef), dataSet);
    CreateMissingDataSetTrackableBehaviours(self, dataSet);
}

void StateManagerImpl::AssociateMarkerBehaviours(StateManagerImpl* self)
{
    auto* tracker =
        static_cast<MarkerTrackerImpl*>(TrackerManager::GetTracker<MarkerTracker>(TrackerManager::get_Instance()));
    if (tracker == nullptr)
        return;
    mrt::Array* placed = SceneObjectsOf(&MarkerAbstractBehaviour::kClassDef);
    for (uint32_t i = 0; i < mrt::ArrayLength(placed); ++i)
    {
        auto* behaviour = At<MarkerAbstractBehaviour>(placed, i);
        // A marked behaviour is not bound again. Its registry entry is removed if it still has a
        // trackable to name the id, and the mark itself is taken off the list.
        if (ListHas(self->mBehavioursMarkedForDeletion, behaviour))
        {
            const int32_t id = TrackableIdOf(behaviour);
            if (id >= 0)
                mrt::DictionaryRemove(self->mTrackableBehaviours, Key(id));
            ListRemove(self->mBehavioursMarkedForDeletion, behaviour);
            continue;
        }
        const int32_t markerID = MarkerAbstractBehaviour::get_MarkerID(behaviour);
        // A marker the tracker already knows is used as it is. Otherwise one is created from the
        // behaviour's own marker id and name, with the x of its local scale as the size.
        if (MarkerImpl* marker = MarkerTrackerImpl::GetMarkerByMarkerID(tracker, markerID))
        {
            InitializeMarkerBehaviour(self, behaviour, marker);
            continue;
        }
        mrt::String* name = TrackableBehaviour::get_TrackableName(behaviour);
        MarkerImpl* made = MarkerTrackerImpl::InternalCreateMarker(tracker, markerID, name,
                                                                  TrackableBehaviour::LocalScale(behaviour).x);
        if (made != nullptr)
        {
            InitializeMarkerBehaviour(self, behaviour, made);
            // Turns the behaviour on again in case an earlier run disabled it in the branch below,
            // when no marker could be made.
            OrvexEngine::Behaviour::set_enabled(behaviour, true);
        }
        else
        {
            OrvexEngine::Debug::LogWarning(mrt::StringNew(("Disabling MarkerBehaviour named " + Text(name)).c_str()));
            OrvexEngine::Behaviour::set_enabled(behaviour, false);
        }
    }
}

mrt::Object* StateManagerImpl::CreateNewMarkerBehaviourForMarker(StateManagerImpl* self, MarkerImpl* marker,
                                                                 mrt::String* gameObjectName)
{
    // Tested here as well as in the other overload, so that a null marker does not leave a new,
    // empty game object in the scene.
    if (marker == nullptr)
        return nullptr;
    return CreateNewMarkerBehaviourForMarker(self, marker, OrvexEngine::GameObject::New(gameObjectName));
}

MarkerAbstractBehaviour* StateManagerImpl::CreateNewMarkerBehaviourForMarker(StateManagerImpl* self, MarkerImpl* marker,
                                                                            OrvexEngine::GameObject* gameObject)
{
    if (marker == nullptr || gameObject == nullptr)
        return nullptr;
    mrt::Object* factory = Factory();
    auto* behaviour = static_cast<MarkerAbstractBehaviour*>(BehaviourComponentFactory::Of(factory).AddMarkerBehaviour(factory, gameObject));
    // Nothing has been named, bound or registered at this point, so a wrong or missing component
    // leaves the registry as it was.
    if (!Is(behaviour, &MarkerAbstractBehaviour::kClassDef))
        return nullptr;
    const float s = MarkerImpl::GetSize(marker);
    const int32_t id = TrackableImpl::get_ID(marker);
    Log("Creating Marker with values: \n MarkerID:     " + std::to_string(MarkerImpl::get_MarkerID(marker)) +
        "\n TrackableID:  " + std::to_string(id) + "\n Name:         " + Text(TrackableImpl::get_Name(marker)) +
        "\n Size:         " + Number(s) + "x" + Number(s));
    MarkerAbstractBehaviour::SetMarkerID(behaviour, MarkerImpl::get_MarkerID(marker));
    TrackableBehaviour::SetNameForTrackable(behaviour, TrackableImpl::get_Name(marker));
    // The marker is square, as the log line shows with its size printed twice, so one number is
    // the whole scale and no ratio follows.
    TrackableBehaviour::SetUniformScale(behaviour, s);
    MarkerAbstractBehaviour::InitializeMarker(behaviour, marker);
    // The key is the trackable id, not the marker id that was set on the behaviour above; the two
    // are separate numbers.
    Register(self, id, behaviour);
    return behaviour;
}

ImageTargetAbstractBehaviour* StateManagerImpl::FindOrCreateImageTargetBehaviourForTrackable(
    StateManagerImpl* self, ImageTargetImpl* trackable, OrvexEngine::GameObject* gameObject, DataSetImpl* dataSet)
{
    if (trackable == nullptr || gameObject == nullptr)
        return nullptr;
    // A data-set behaviour already on the game object is reused; the factory is asked only when
    // there is none.
    auto* behaviour = static_cast<DataSetTrackableBehaviour*>(
        OrvexEngine::GameObject::GetComponentOfClass(gameObject, &DataSetTrackableBehaviour::kClassDef));
    if (behaviour == nullptr)
    {
        mrt::Object* factory = Factory();
        behaviour = static_cast<DataSetTrackableBehaviour*>(
            BehaviourComponentFactory::Of(factory).AddImageTargetBehaviour(factory, gameObject));
        if (behaviour == nullptr)
            return nullptr;
        // Set only on a component added here; one that was already on the object keeps its own
        // flag.
        TrackableBehaviour::SetInitializedInEditor(behaviour, true);
    }
    // Covers both sources: a component of another kind found on the object, and an unexpected one
    // from the factory. It has to precede the narrower cast below.
    if (!Is(behaviour, &ImageTargetAbstractBehaviour::kClassDef))
    {
        LogError(mrt::Format("DataSet.CreateTrackable: Trackable of type ImageTarget was created, but behaviour of type "
                             "{0} was provided!",
                             std::string(behaviour->klass->name)));
        return nullptr;
    }
    auto* image = static_cast<ImageTargetAbstractBehaviour*>(behaviour);
    // Without a data set the behaviour keeps the path it already carries.
    if (dataSet != nullptr)
        DataSetTrackableBehaviour::SetDataSetPath(image, DataSetImpl::get_Path(dataSet));
    ImageTargetAbstractBehaviour::SetImageTargetType(image,
                                                     static_cast<int32_t>(ImageTargetImpl::get_ImageTargetType(trackable)));
    TrackableBehaviour::SetNameForTrackable(image, TrackableImpl::get_Name(trackable));
    ImageTargetAbstractBehaviour::InitializeImageTarget(image, trackable);
    // Does not add the id to the automatic list, so this registration by itself does not make the
    // behaviour replaceable in a later association.
    Register(self, TrackableImpl::get_ID(trackable), image);
    return image;
}

void StateManagerImpl::RegisterExternallyManagedTrackableBehaviour(StateManagerImpl* self, TrackableBehaviour* behaviour)
{
    if (behaviour == nullptr)
        return;
    const int32_t id = TrackableIdOf(behaviour);
    // The behaviour registered first keeps the id. The new one is refused with an error rather
    // than replacing it, and stays unregistered.
    if (mrt::DictionaryContainsKey(self->mTrackableBehaviours, Key(id)))
    {
        LogError("Cannot register trackable behaviour. A TrackableBehaviour with the same ID already exits: " +
                 std::to_string(id));
        return;
    }
    Register(self, id, behaviour);
}

void StateManagerImpl::UnregisterExternallyManagedTrackableBehaviour(StateManagerImpl* self, int32_t id)
{
    // Takes away just the registry entry. The behaviour is neither unbound from its trackable nor
    // destroyed; both stay with the caller.
    mrt::DictionaryRemove(self->mTrackableBehaviours, Key(id));
}

void StateManagerImpl::DestroyTrackableBehavioursForTrackable(StateManagerImpl* self, TrackableImpl* trackable,
                                                              bool destroyGameObjects)
{
    if (trackable == nullptr)
        return;
    const int32_t id = TrackableImpl::get_ID(trackable);
    TrackableBehaviour* behaviour = BehaviourFor(self, id);
    if (behaviour == nullptr)
        return;
    // Two ways to let go. Destroying marks the behaviour, so that an association running before it
    // is gone skips it. Keeping the game object unbinds the behaviour without a mark, so a later
    // association can bind it again. In both cases the id is freed at the end.
    if (destroyGameObjects)
    {
        mrt::ListAdd(self->mBehavioursMarkedForDeletion, behaviour);
        if (Alive(behaviour))
            OrvexEngine::Object::Destroy(OrvexEngine::Component::get_gameObject(behaviour));
    }
    else
        TrackableBehaviour::UnregisterTrackable(behaviour);
    Forget(self, id);
}

void StateManagerImpl::RemoveDestroyedTrackables(StateManagerImpl* self)
{
    std::vector<int32_t> gone;
    // The keys are walked as a copy: entries leave the map meanwhile.
    mrt::DictionaryObject* map = self->mTrackableBehaviours;
    // These point straight into the dictionary's storage, so they are used only while nothing is
    // removed. The second loop works from the collected ids alone. Slots with a null key hold no
    // entry and are passed over.
    auto** keys = reinterpret_cast<mrt::Object**>(mrt::ArrayData(map->_keys));
    auto** values = reinterpret_cast<mrt::Object**>(mrt::ArrayData(map->_values));
    for (int32_t slot = 0; slot < map->_count; ++slot)
        if (keys[slot] != nullptr && !Alive(values[slot]))
            gone.push_back(IdOf(keys[slot]));
    for (int32_t id : gone)
        Forget(self, id);
}

void StateManagerImpl::ClearTrackableBehaviours(StateManagerImpl* self)
{
    // Empties the bookkeeping only: game objects stay in the scene, behaviours keep their
    // trackables, and the word manager is not touched.
    mrt::DictionaryClear(self->mTrackableBehaviours);
    mrt::ListClear(self->mActiveTrackableBehaviours);
    mrt::ListClear(self->mAutomaticallyCreatedBehaviours);
    mrt::ListClear(self->mBehavioursMarkedForDeletion);
}

void StateManagerImpl::SetTrackableBehavioursForTrackableToNotFound(StateManagerImpl* self, TrackableImpl* trackable)
{
    if (trackable == nullptr)
        return;
    // Uses the same call as a frame without a result for this id. The list of active behaviours is
    // not touched here; UpdateTrackablePoses rebuilds it on its next run.
    if (TrackableBehaviour* behaviour = BehaviourFor(self, TrackableImpl::get_ID(trackable)))
        TrackableBehaviour::OnTrackerUpdate(behaviour, Status::NOT_FOUND);
}

void StateManagerImpl::EnableTrackableBehavioursForTrackable(StateManagerImpl* self, TrackableImpl* trackable,
                                                             bool enabled)
{
    if (trackable == nullptr)
        return;
    // An id without a behaviour, or with a destroyed one, is left alone. A behaviour switched off
    // here is skipped by UpdateTrackablePoses and so gets no status from it, not even NOT_FOUND.
    TrackableBehaviour* behaviour = BehaviourFor(self, TrackableImpl::get_ID(trackable));
    if (behaviour != nullptr && Alive(behaviour))
        OrvexEngine::Behaviour::set_enabled(behaviour, enabled);
}

void StateManagerImpl::RemoveDisabledTrackablesFromQueue(StateManagerImpl* self, mrt::LinkedList<int32_t>*& trackableIDs)
{
    using List = mrt::LinkedList<int32_t>;
    for (mrt::LinkedListNode<int32_t>* node = List::First(trackableIDs); node != nullptr;)
    {
        // Fetched before a possible removal, because a node taken out of the list can no longer
        // lead to its successor.
        mrt::LinkedListNode<int32_t>* next = node->Next();
        TrackableBehaviour* behaviour = RegisteredWithoutBoxing(self, node->item);
        // Only an id known to be switched off leaves the queue. One with no registered behaviour,
        // or with a destroyed one, stays in it.
        if (behaviour != nullptr && Alive(behaviour) && !Enabled(behaviour))
            List::RemoveNode(trackableIDs, node);
        node = next;
    }
}

// ---- the frame

void StateManagerImpl::UpdateCameraPose(StateManagerImpl* self, Transform* arCameraTransform, mrt::Array* trackableResults,
                                        int32_t originTrackableID)
{
    // A negative origin id means that no trackable holds the camera's place, so the camera is left
    // as it is.
    if (originTrackableID < 0 || arCameraTransform == nullptr)
        return;
    uint32_t count = 0;
    const TrackableResultData* results = Results(trackableResults, count);
    for (uint32_t i = 0; i < count; ++i)
    {
        if (results[i].id != originTrackableID)
            continue;
        // The first result with the origin's id decides. If it is not a found one the camera keeps
        // its last pose, and later results with the same id are not consulted.
        if (!TrackableBehaviour::IsFound(static_cast<Status>(results[i].status)))
            return;
        // The index is built only after a found result has matched, and both ways on from here
        // return, so a call builds it at most once.
        TrackableBehaviour* behaviour = FrameIndex(self).Usable(originTrackableID);
        if (behaviour == nullptr || !Enabled(behaviour))
            return;
        PositionCamera(behaviour, arCameraTransform, results[i].pose);
        return;
    }
}

void StateManagerImpl::UpdateTrackablePoses(StateManagerImpl* self, Transform* arCameraTransform,
                                            mrt::Array* trackableResults, int32_t originTrackableID, int32_t frameIndex)
{
    // Works in two passes: first the found trackables are moved, then the behaviours are told
    // their status. A handler called in the second pass therefore sees the poses of the whole
    // frame, not a half-updated scene.
    uint32_t count = 0;
    const TrackableResultData* results = Results(trackableResults, count);
    // A second result with an id already seen this frame is dropped: the
    // first counts, as for the camera.
    std::vector<const TrackableResultData*> byOrder;
    // Searches the results accepted so far, so it filters duplicates in the first pass and finds a
    // behaviour's result in the second. The pointers lead into the results array.
    auto seen = [&](int32_t id) {
        for (const TrackableResultData* r : byOrder)
            if (r->id == id)
                return r;
        return static_cast<const TrackableResultData*>(nullptr);
    };
    const FrameIndex registry(self);
    for (uint32_t i = 0; i < count; ++i)
    {
        if (seen(results[i].id) != nullptr)
            continue;
        byOrder.push_back(&results[i]);
        // The origin is not moved, since the camera is placed relative to it, but its result was
        // recorded above and still reaches its behaviour. With origin 4 and results 4, 4 and 9
        // (not found), the second 4 is dropped, nothing moves, and both 4 and 9 get their status
        // later.
        if (results[i].id == originTrackableID || !TrackableBehaviour::IsFound(static_cast<Status>(results[i].status)))
            continue;
        TrackableBehaviour* behaviour = registry.Usable(results[i].id);
        // Without a camera there is nothing to place against, so the move is skipped while the
        // status pass below still runs.
        if (behaviour != nullptr && Enabled(behaviour) && arCameraTransform != nullptr)
            PositionTrackable(behaviour, arCameraTransform, results[i].pose);
    }
    mrt::ListClear(self->mActiveTrackableBehaviours);
    // The handlers run inside this walk: it goes over a managed copy, which
    // keeps every behaviour alive to its turn whatever a handler removes.
    mrt::ListObject* snapshot = self->mFrameBehaviours;
    mrt::ListClear(snapshot);
    for (mrt::DictionaryEnumerator entries(self->mTrackableBehaviours); entries.MoveNext();)
        mrt::ListAdd(snapshot, entries.Value());
    for (int32_t i = 0; i < mrt::ListCount(snapshot); ++i)
    {
        auto* behaviour = static_cast<TrackableBehaviour*>(mrt::ListGet(snapshot, i));
        // Tested at the behaviour's own turn, not when the copy was made, because a handler that
        // ran before it may have destroyed, unbound or disabled it.
        if (behaviour == nullptr || !Alive(behaviour) || TrackableBehaviour::get_Trackable(behaviour) == nullptr ||
            !Enabled(behaviour))
            continue;
        // A behaviour with a result gets its status first and the frame index second. One without
        // a result is told NOT_FOUND and gets no frame index.
        if (const TrackableResultData* result = seen(TrackableIdOf(behaviour)))
        {
            TrackableBehaviour::OnTrackerUpdate(behaviour, static_cast<Status>(result->status));
            TrackableBehaviour::OnFrameIndexUpdate(behaviour, frameIndex);
        }
        else
            TrackableBehaviour::OnTrackerUpdate(behaviour, Status::NOT_FOUND);
        // Asks the behaviour after its update instead of using the result's status, so what the
        // update left there decides whether it counts as active.
        if (TrackableBehaviour::IsFound(TrackableBehaviour::get_CurrentStatus(behaviour)))
            mrt::ListAdd(self->mActiveTrackableBehaviours, behaviour);
    }
    // Emptied so that the reused list does not hold on to removed behaviours until the next frame.
    mrt::ListClear(snapshot);
}

void StateManagerImpl::UpdateWords(StateManagerImpl* self, Transform* arCameraTransform, mrt::Array* newWords,
                                   mrt::Array* wordResults)
{
    WordManagerImpl::UpdateWords(self->mWordManager, arCameraTransform, newWords, wordResults);
}

void StateManagerImpl::UpdateVirtualButtons(StateManagerImpl* self, int32_t numVirtualButtonResults, void* virtualButtonPtr)
{
    const auto* records = static_cast<const VirtualButtonData*>(virtualButtonPtr);
    // A null pointer or a negative count becomes 0 records. The buttons are still called then, and
    // told that they are not pressed.
    const int32_t count = virtualButtonPtr != nullptr ? std::max(numVirtualButtonResults, 0) : 0;
    // The first record with the id decides, and an id without a record counts as not pressed.
    auto pressed = [&](int32_t id) {
        for (int32_t i = 0; i < count; ++i)
            if (records[i].id == id)
                return records[i].isPressed > 0;
        return false;
    };
    // The buttons are collected first (registry order, then each target's
    // own), then told: a button's call cannot change the walk. The buttons
    // stay held by their targets while the native list holds them.
    std::vector<VirtualButtonAbstractBehaviour*> collected;
    for (mrt::DictionaryEnumerator entries(self->mTrackableBehaviours); entries.MoveNext();)
    {
        auto* behaviour = static_cast<TrackableBehaviour*>(entries.Value());
        // Buttons of a destroyed or disabled image target are not collected, so they get no call
        // at all rather than a release.
        if (!Is(behaviour, &ImageTargetAbstractBehaviour::kClassDef) || !Alive(behaviour) || !Enabled(behaviour))
            continue;
        mrt::DictionaryObject* buttons = static_cast<ImageTargetAbstractBehaviour*>(behaviour)->mVirtualButtonBehaviours;
        if (buttons == nullptr)
            continue;
        for (mrt::DictionaryEnumerator each(buttons); each.MoveNext();)
        {
            auto* button = static_cast<VirtualButtonAbstractBehaviour*>(each.Value());
            if (Alive(button) && OrvexEngine::Behaviour::get_enabled(button))
                collected.push_back(button);
        }
    }
    for (VirtualButtonAbstractBehaviour* button : collected)
    {
        // Looked up at the button's turn, after the calls before it have run. A button without a
        // virtual button is still told, as not pressed.
        VirtualButtonImpl* virtualButton = VirtualButtonAbstractBehaviour::get_VirtualButton(button);
        VirtualButtonAbstractBehaviour::OnTrackerUpdated(button,
                                                         virtualButton != nullptr && pressed(VirtualButtonImpl::get_ID(virtualButton)));
    }
}
}
