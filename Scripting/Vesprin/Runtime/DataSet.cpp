#include "Scripting/Vesprin/Runtime/DataSet.h"

#include <cstring>
#include <string>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Platform/ManagedRuntime/MrtFormat.h"
#include "Platform/ManagedRuntime/MrtMarshal.h"
#include "Platform/ManagedRuntime/MrtStringBuilder.h"
#include "Scripting/Vesprin/Runtime/VRIXRuntimeUtilities.h"
#include "Scripting/OrvexEngine/EngineServices.h"
#include "Scripting/OrvexEngine/Components.h"
#include "Scripting/OrvexEngine/Object.h"
#include "Scripting/Vesprin/Behaviours/TrackableBehaviours.h"
#include "Scripting/Vesprin/Bridge/VRIXWrapper.h"
#include "Scripting/Vesprin/Runtime/TrackerManager.h"
#include "Scripting/Vesprin/Runtime/Trackables.h"
#include "Scripting/Vesprin/Runtime/Trackers.h"
#include "Scripting/Vesprin/VesprinImage.h"

namespace Vesprin
{
namespace
{
mrt::Object* TrackableKey(int32_t id)
{
    return mrt::Box(&mrt::kInt32Class, &id);
}

mrt::String* NamedDataSetPath(mrt::String* name)
{
    return mrt::StringNew(("VRIX/" + mrt::StringToUtf8(OrvexEngine::NotNull(name)) + ".xml").c_str());
}

// The path the kit is handed: in the editor the application's resources are
// the project's streaming assets.
mrt::String* NativePath(mrt::String* path, DataSet::StorageType storageType)
{
    if (storageType == DataSet::StorageType::STORAGE_APPRESOURCE && VRIXRuntimeUtilities::IsPlayMode())
        return mrt::StringNew(("Assets/StreamingAssets/" + mrt::StringToUtf8(OrvexEngine::NotNull(path))).c_str());
    return path;
}

// The trackables of one kind: the kit's count, its records in one block,
// each id not held yet made with its name. False when there is none of the
// kind or the kit refused the list.
template<class Record, class Make>
bool CreateTargets(DataSetImpl* self, int32_t typeID, const char* error, Make make)
{
    const int32_t count = TheKit()->DataSetGetNumTrackableType(typeID, self->mDataSetPtr);
    if (count < 1)
        return false;
    mrt::HGlobalBlock records(int64_t(count) * int64_t(sizeof(Record)));
    std::memset(records.Get(), 0, size_t(count) * sizeof(Record));
    if (TheKit()->DataSetGetTrackablesOfType(typeID, records.Get(), count, self->mDataSetPtr) == 0)
    {
        OrvexEngine::Debug::LogError(mrt::StringNew(error));
        return false;
    }
    for (int32_t i = 0; i < count; ++i)
    {
        const int32_t id = mrt::PtrToStructure<Record>(static_cast<Record*>(records.Get()) + i).id;
        if (mrt::DictionaryContainsKey(self->mTrackablesDict, TrackableKey(id)))
            continue;
        mrt::StringBuilder name(128);
        TheKit()->DataSetGetTrackableName(self->mDataSetPtr, id, &name, 128);
        DataSetImpl::AddTrackable(self, make(name.ToString(), id));
    }
    return true;
}

const mrt::FieldDef kDataSetFields[] = {
    MRT_FIELD_FLAGS(DataSetImpl, mDataSetPtr, kPrivate),
    MRT_FIELD_FLAGS(DataSetImpl, mPath, kPrivate),
    VRIX_TYPED_FIELD(DataSetImpl, mStorageType, &DataSet::kStorageTypeClass, kPrivate),
    VRIX_TYPED_FIELD(DataSetImpl, mTrackablesDict, &mrt::kDictionaryClass, kPrivate),
};
}

const mrt::ClassDef DataSet::kClassDef = RefClass("DataSet", {.flags = kAbstractClass});
const mrt::ClassDef DataSet::kStorageTypeClass = EnumClass("StorageType", &DataSet::kClassDef);
const mrt::ClassDef DataSetImpl::kClassDef = RefClass("DataSetImpl", {.parent = &DataSet::kClassDef,
                                                                       .instanceSize = sizeof(DataSetImpl),
                                                                       .fields = kDataSetFields,
                                                                       .fieldCount = MRT_COUNT(kDataSetFields)});

DataSetImpl* DataSetImpl::New(void* dataSetPtr)
{
    auto* self = static_cast<DataSetImpl*>(mrt::ObjectNew(&kClassDef));
    self->mDataSetPtr = dataSetPtr;
    self->mPath = mrt::StringNew("");
    self->mStorageType = StorageType::STORAGE_APPRESOURCE;
    self->mTrackablesDict = mrt::DictionaryNew();
    return self;
}

mrt::ListObject* DataSetImpl::GetTrackables(DataSetImpl* self)
{
    return mrt::DictionaryValuesToList(self->mTrackablesDict, &TrackableImpl::kClassDef);
}

bool DataSetImpl::Contains(DataSetImpl* self, TrackableImpl* trackable)
{
    mrt::DictionaryEnumerator entries(self->mTrackablesDict);
    while (entries.MoveNext())
        if (entries.Value() == trackable)
            return true;
    return false;
}

bool DataSetImpl::Destroy(DataSetImpl* self, TrackableImpl* trackable, bool destroyGameObject)
{
    const int32_t id = TrackableImpl::get_ID(OrvexEngine::NotNull(trackable));
    if (TheKit()->DataSetDestroyTrackable(self->mDataSetPtr, id) == 0)
    {
        OrvexEngine::Debug::LogError(
            mrt::StringNew(("Could not destroy trackable with id " + std::to_string(id) + ".").c_str()));
        return false;
    }
    mrt::DictionaryRemove(self->mTrackablesDict, TrackableKey(id));
    if (destroyGameObject)
        StateManagerImpl::DestroyTrackableBehavioursForTrackable(
            static_cast<StateManagerImpl*>(TrackerManager::GetStateManager(TrackerManager::get_Instance())), trackable,
            true);
    return true;
}

DataSetTrackableBehaviour* DataSetImpl::CreateTrackable(DataSetImpl* self, TrackableSource* trackableSource,
                                                         mrt::String* gameObjectName)
{
    return CreateTrackable(self, trackableSource, OrvexEngine::GameObject::New(gameObjectName));
}

DataSetTrackableBehaviour* DataSetImpl::CreateTrackable(DataSetImpl* self, TrackableSource* trackableSource,
                                                         OrvexEngine::GameObject* gameObject)
{
    // Checked before the kit is asked: a target made there with nothing to
    // bind it to would be left behind.
    if (trackableSource == nullptr || gameObject == nullptr ||
        !mrt::ClassIsSubclassOf(trackableSource->klass, &TrackableSourceImpl::kClassDef))
        return nullptr;
    mrt::StringBuilder name(128);
    mrt::HGlobalBlock record(sizeof(SimpleTargetData));
    std::memset(record.Get(), 0, sizeof(SimpleTargetData));
    const int32_t typeID = TheKit()->DataSetCreateTrackable(
        self->mDataSetPtr, TrackableSourceImpl::get_TrackableSourcePtr(static_cast<TrackableSourceImpl*>(trackableSource)),
        &name, 128, record.Get());
    const int32_t id = mrt::PtrToStructure<SimpleTargetData>(record.Get()).id;
    if (typeID != 1)
    {
        OrvexEngine::Debug::LogError(mrt::StringNew("DataSet.CreateTrackable returned unknown or incompatible trackable type!"));
        return nullptr;
    }
    ImageTargetImpl* imageTarget = ImageTargetImpl::New(name.ToString(), id, ImageTargetType::USER_DEFINED, self);
    AddTrackable(self, imageTarget);
    OrvexEngine::Debug::Log(
        mrt::StringNew(mrt::Format("Trackable created: {0}, {1}", typeID, mrt::StringToUtf8(TrackableImpl::get_Name(imageTarget))).c_str()));
    return StateManagerImpl::FindOrCreateImageTargetBehaviourForTrackable(
        static_cast<StateManagerImpl*>(TrackerManager::GetStateManager(TrackerManager::get_Instance())), imageTarget,
        gameObject, self);
}

void DataSetImpl::DestroyAllTrackables(DataSetImpl* self, bool destroyGameObject)
{
    mrt::ListObject* trackables = GetTrackables(self);
    for (int32_t i = 0; i < mrt::ListCount(trackables); ++i)
        Destroy(self, static_cast<TrackableImpl*>(mrt::ListGet(trackables, i)), destroyGameObject);
}

bool DataSetImpl::HasReachedTrackableLimit(DataSetImpl* self)
{
    return TheKit()->DataSetHasReachedTrackableLimit(self->mDataSetPtr) == 1;
}

bool DataSet::Exists(mrt::String* name)
{
    return Exists(NamedDataSetPath(name), StorageType::STORAGE_APPRESOURCE);
}

bool DataSet::Exists(mrt::String* path, StorageType storageType)
{
    return TheKit()->DataSetExists(NativePath(path, storageType), static_cast<int32_t>(storageType)) == 1;
}

bool DataSetImpl::Load(DataSetImpl* self, mrt::String* name)
{
    return Load(self, NamedDataSetPath(name), StorageType::STORAGE_APPRESOURCE);
}

bool DataSetImpl::Load(DataSetImpl* self, mrt::String* path, StorageType storageType)
{
    if (self->mDataSetPtr == nullptr)
    {
        OrvexEngine::Debug::LogError(mrt::StringNew("Called Load without a data set object"));
        return false;
    }
    if (TheKit()->DataSetLoad(NativePath(path, storageType), static_cast<int32_t>(storageType), self->mDataSetPtr) ==
        0)
    {
        OrvexEngine::Debug::LogError(
            mrt::StringNew(("Did not load: " + mrt::StringToUtf8(OrvexEngine::NotNull(path))).c_str()));
        return false;
    }
    self->mPath = path;
    self->mStorageType = storageType;
    const bool images = CreateTargets<ImageTargetData>(self, 1, "Could not create Image Targets", [self](mrt::String* n, int32_t id) {
        return static_cast<TrackableImpl*>(ImageTargetImpl::New(n, id, ImageTargetType::PREDEFINED, self));
    });
    const bool multis = CreateTargets<SimpleTargetData>(self, 2, "Could not create Multi Targets", [self](mrt::String* n, int32_t id) {
        return static_cast<TrackableImpl*>(MultiTargetImpl::New(n, id, self));
    });
    const bool cylinders = CreateTargets<SimpleTargetData>(self, 3, "Could not create Cylinder Targets", [self](mrt::String* n, int32_t id) {
        return static_cast<TrackableImpl*>(CylinderTargetImpl::New(n, id, self));
    });
    if (!images && !multis && !cylinders)
        CreateTargets<SimpleTargetData>(self, 6, "Could not create Object Targets", [self](mrt::String* n, int32_t id) {
            return static_cast<TrackableImpl*>(ObjectTargetImpl::New(n, id, self));
        });
    StateManagerImpl::AssociateTrackableBehavioursForDataSet(
        static_cast<StateManagerImpl*>(TrackerManager::GetStateManager(TrackerManager::get_Instance())), self);
    return true;
}

void DataSetImpl::AddTrackable(DataSetImpl* self, TrackableImpl* trackable)
{
    mrt::DictionarySet(self->mTrackablesDict, TrackableKey(TrackableImpl::get_ID(trackable)), trackable);
}
}
