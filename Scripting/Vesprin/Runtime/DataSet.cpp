#include "Scripting/Vesprin/Runtime/DataSet.h"

#include <string>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Scripting/OrvexEngine/EngineServices.h"
#include "Scripting/OrvexEngine/Object.h"
#include "Scripting/Vesprin/Bridge/VRIXWrapper.h"
#include "Scripting/Vesprin/Runtime/TrackerManager.h"
#include "Scripting/Vesprin/Runtime/Trackables.h"
#include "Scripting/Vesprin/VesprinImage.h"

namespace Vesprin
{
namespace
{
mrt::Object* TrackableKey(int32_t id)
{
    return mrt::Box(&mrt::kInt32Class, &id);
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
    mrt::ListObject* trackables = mrt::ListNew(&TrackableImpl::kClassDef);
    mrt::DictionaryEnumerator entries(self->mTrackablesDict);
    while (entries.MoveNext())
        mrt::ListAdd(trackables, entries.Value());
    return trackables;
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

void DataSetImpl::AddTrackable(DataSetImpl* self, TrackableImpl* trackable)
{
    mrt::DictionarySet(self->mTrackablesDict, TrackableKey(TrackableImpl::get_ID(trackable)), trackable);
}
}
