#pragma once
#include <cstdint>

#include "Platform/ManagedRuntime/MrtCollections.h"
#include "Platform/ManagedRuntime/MrtTypes.h"

// A data set: one of the kit's data-set objects (made empty by the object
// tracker) and the managed trackables it holds, by the kit's trackable id.
// A load fills it kind by kind (image, multi, cylinder targets; object
// targets only when there is none of those), each kind's records fetched in
// one call into one block.
namespace OrvexEngine
{
struct GameObject;
}

namespace Vesprin
{
struct TrackableImpl;
struct TrackableSource;
struct DataSetTrackableBehaviour;

struct DataSet : mrt::Object
{
    enum class StorageType : int32_t
    {
        STORAGE_APP = 0,
        STORAGE_APPRESOURCE = 1,
        STORAGE_ABSOLUTE = 2,
    };
    static const mrt::ClassDef kClassDef;
    static const mrt::ClassDef kStorageTypeClass;
    // "VRIX/" + name + ".xml" among the application's resources.
    static bool Exists(mrt::String* name);
    // In the editor an application-resource path is looked up under
    // "Assets/StreamingAssets/". True only for the kit's answer 1.
    static bool Exists(mrt::String* path, StorageType storageType);
};

struct DataSetImpl : DataSet
{
    void* mDataSetPtr;                       // the kit's data set, never changed
    mrt::String* mPath;                      // of the last successful load, "" before
    StorageType mStorageType;                // of the last successful load
    mrt::DictionaryObject* mTrackablesDict;  // boxed trackable id to TrackableImpl
    static const mrt::ClassDef kClassDef;
    static DataSetImpl* New(void* dataSetPtr);

    static void* get_DataSetPtr(DataSetImpl* self) { return self->mDataSetPtr; }
    static mrt::String* get_Path(DataSetImpl* self) { return self->mPath; }
    static StorageType get_FileStorageType(DataSetImpl* self) { return self->mStorageType; }
    static bool Load(DataSetImpl* self, mrt::String* name);
    static bool Load(DataSetImpl* self, mrt::String* path, StorageType storageType);
    // A user-defined image target made by the kit from the source, bound to
    // an image-target behaviour on the game object (a new one of the name
    // for the first form). Null for any other kind the kit answers, and for
    // a missing source (or one not the builder's) or game object, which
    // reach the kit not at all.
    static DataSetTrackableBehaviour* CreateTrackable(DataSetImpl* self, TrackableSource* trackableSource,
                                                      mrt::String* gameObjectName);
    static DataSetTrackableBehaviour* CreateTrackable(DataSetImpl* self, TrackableSource* trackableSource,
                                                      OrvexEngine::GameObject* gameObject);
    // A List of the trackables, in the dictionary's order.
    static mrt::ListObject* GetTrackables(DataSetImpl* self);
    static bool Contains(DataSetImpl* self, TrackableImpl* trackable);
    // The trackable in the kit, then here; its behaviours (and their scene
    // objects when asked) with it.
    static bool Destroy(DataSetImpl* self, TrackableImpl* trackable, bool destroyGameObject);
    static void DestroyAllTrackables(DataSetImpl* self, bool destroyGameObject);
    // The kit's answer is exactly 1.
    static bool HasReachedTrackableLimit(DataSetImpl* self);
    // Stores the trackable under its id (the loads and the tests).
    static void AddTrackable(DataSetImpl* self, TrackableImpl* trackable);
};
}
