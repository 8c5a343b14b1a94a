#pragma once
#include <cstdint>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitVector.h"

namespace VRIX
{
class Trackable;
class MultiTarget;
class TrackableSource;
namespace ImageTargets
{
class ImageTrackerDataSet;
}

// The public container of trackables the object tracker creates, activates
// and destroys.
class DataSet
{
public:
    // Both the description and its data file exist in the storage of the
    // public type (STORAGE_APP 0, STORAGE_APPRESOURCE 1, STORAGE_ABSOLUTE 2);
    // false for a null path or another type.
    static bool exists(const char* path, int32_t storageType);

    // A signed dataset file pair (Tracking/Api/Base/DataSetFiles.h), once.
    virtual bool load(const char* path, int32_t storageType) = 0;
    virtual int32_t getNumTrackables() const = 0;
    // Null outside 0..count-1.
    virtual Trackable* getTrackable(int32_t index) const = 0;
    virtual Trackable* createTrackable(const TrackableSource* source) = 0;
    virtual MultiTarget* createMultiTarget(const char* name) = 0;
    virtual bool destroy(Trackable* trackable) = 0;
    // The implementation's answer; true without one.
    virtual bool hasReachedTrackableLimit() = 0;
    // The implementation's answer; false without one.
    virtual bool isActive() = 0;
    virtual ~DataSet() = default;
};

// The dataset over an implementation dataset of the image tracker (owned by
// the tracker; null only for datasets made without one): its public
// trackables with kit-wide ids, the modify bracket that guards their edits
// and the activations that shut it. Its lock guards only the active count
// and the in-modify flag (a leaf). Loading, creating and destroying run on
// the application's thread; the state updater reads the trackables while it
// holds the object tracker's lock, which the object tracker's operations
// take too.
//
// The dataset owns its listed trackables and the part image targets of its
// multi targets (a multi target's parts go with it).
class DataSetImpl : public DataSet
{
public:
    explicit DataSetImpl(ImageTargets::ImageTrackerDataSet* implementation = nullptr, int32_t id = -1);
    // Deletes every trackable and sends the destroyed event.
    ~DataSetImpl() override;
    DataSetImpl(const DataSetImpl&) = delete;
    DataSetImpl& operator=(const DataSetImpl&) = delete;

    bool load(const char* path, int32_t storageType) override;
    int32_t getNumTrackables() const override { return static_cast<int32_t>(m_Trackables.size()); }
    Trackable* getTrackable(int32_t index) const override;
    Trackable* createTrackable(const TrackableSource* source) override;
    MultiTarget* createMultiTarget(const char* name) override;
    bool destroy(Trackable* trackable) override;
    bool hasReachedTrackableLimit() override;
    bool isActive() override;

    // False while active (no message) or already in modify (an error).
    bool beginModify();
    // Only while not active: clears the flag, or logs that none was set.
    void endModify();
    // False while in modify.
    bool addActivation();
    void removeActivation();
    bool isInModify();
    // Activations held (0 or 1 in practice).
    int32_t activeCount();

    // False when already listed.
    bool addTrackable(Trackable* trackable);
    // False when not listed; the order of the others is kept.
    bool removeTrackable(Trackable* trackable);

    ImageTargets::ImageTrackerDataSet* implementation() const { return m_Implementation; }
    int32_t id() const { return m_Id; }
    bool isLoadedFromFile() const { return m_LoadedFromFile; }

private:
    int64_t find(const Trackable* trackable) const;
    bool loadFiles(const char* path, int32_t storageType);
    // Deletes a listed trackable (a multi target with its parts).
    static void deleteTrackable(Trackable* trackable);

    ImageTargets::ImageTrackerDataSet* m_Implementation;
    KitVector<Trackable*> m_Trackables;
    int32_t m_ActiveCount = 0;
    bool m_InModify = false;
    KitMutex m_Lock;
    int32_t m_Id;
    bool m_LoadedFromFile = false;
};

// What the image-target builder and the target finder hand out: an internal
// trackable source and its kind (2 a cloud search result, 3 a user-defined
// target), which a dataset turns into a live image target. The source is not
// owned.
class TrackableSource
{
public:
    // The kind of a cloud search result's source, an ImageTargets::
    // CloudTrackableSource; the builder's are ImageTargets::TrackableSourceImpl.
    static constexpr int32_t kCloudResult = 2;

    TrackableSource(void* source, int32_t kind) : m_Source(source), m_Kind(kind) {}
    virtual ~TrackableSource() = default;
    void* source() const { return m_Source; }
    void setSource(void* source) { m_Source = source; }
    int32_t kind() const { return m_Kind; }

private:
    void* m_Source;
    int32_t m_Kind;
};
}
