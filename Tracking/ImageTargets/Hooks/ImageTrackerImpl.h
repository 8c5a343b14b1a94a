#pragma once
#include <cstdint>

#include "Tracking/Api/Base/ApiTypes.h"
#include "Tracking/Api/Base/DataSetFiles.h"
#include "Tracking/Api/Base/TrackerBridge.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Graph/Attribute.h"
#include "Tracking/ImageTargets/Hooks/TargetImpl.h"
#include "Tracking/ImageTargets/Hooks/UserTargetBuilder.h"

namespace VRIX
{
class CloudRecoClient;
}

// The image tracker as the public API reaches it: its front object (the
// bridge, registered as "ImageTracker"), the implementation behind it, the
// implementation datasets and the result attributes it publishes per frame.
// Least forms with settable answers (accepting by default); the image
// tracker grows them in place.
namespace VRIX::ImageTargets
{
// Whether a dataset's description and data file both exist in the storage of
// the public storage type (0, 1 or 2; false for any other or a null path).
bool DataSetExists(const char* path, int32_t publicStorageType);

// The tracker's trackables, owned: the listed ones (what the public dataset
// mirrors) and the image targets that are parts of the multi targets of a
// loaded file (not listed). At most 100 listed, or none more once a file was
// loaded or the full flag is set.
//
// load reads a checked dataset (DataSetFiles): it mounts only the verified
// archive bytes, from memory, which must hold "config.info", and builds the
// trackables the checked description lists below "VRIXConfig"/"Tracking", in
// document order:
//   <ImageTarget name="n" size="w h"> with <VirtualButton name="b"
//       rectangle="left top right bottom"/> children;
//   <MultiTarget name="n"> with <Part name="an image target above"
//       translation="x y z"/> children (the offset; identity rotation);
//   <CylinderTarget name="n" sideLength="s" topDiameter="t" bottomDiameter="b"/>;
//   <ObjectTarget name="n" size="x y z"/>.
// Other elements are skipped. A missing name, a value that does not read as
// finite numbers or a part naming no image target fails the load, which then
// leaves the dataset as it was.
class ImageTrackerDataSet
{
public:
    static constexpr int32_t kMaxTrackables = 100;
    struct Answers
    {
        bool load = true;
        bool createTrackable = true;
        bool destroyTrackable = true;
    };

    ImageTrackerDataSet() = default;
    virtual ~ImageTrackerDataSet();
    ImageTrackerDataSet(const ImageTrackerDataSet&) = delete;
    ImageTrackerDataSet& operator=(const ImageTrackerDataSet&) = delete;

    // The path and its public storage type are kept. False without verified
    // files, for a second file, a refusal or a failure above.
    virtual bool load(const char* path, int32_t storageType, const DataSetFiles& files);
    int32_t getNumTrackables() const { return static_cast<int32_t>(m_Trackables.size()); }
    TrackableImpl* getTrackable(int32_t index) const;
    // Takes the trackable; false (and deleted) once the limit is reached.
    bool addTrackable(TrackableImpl* trackable);
    // A new listed image target of the source's name and size; null for a
    // null source, at the limit or when refused.
    virtual TrackableImpl* createTrackable(const TrackableSourceImpl* source);
    // A new multi target of the name, or null at the limit.
    virtual MultiTargetImpl* createMultiTarget(const char* name);
    // Deletes one of its listed trackables; false for any other.
    virtual bool destroyTrackable(TrackableImpl* trackable);
    bool limitReached() const { return m_Full || m_Loaded || getNumTrackables() >= kMaxTrackables; }
    void setFull(bool full) { m_Full = full; }
    bool isLoaded() const { return m_Loaded; }
    bool isActive() const { return m_Active; }
    void setActive(bool active) { m_Active = active; }
    const KitString& loadedPath() const { return m_Path; }
    int32_t loadedStorageType() const { return m_StorageType; }

    Answers answers;

private:
    KitVector<TrackableImpl*> m_Trackables;
    KitVector<TrackableImpl*> m_Parts;
    KitString m_Path;
    int32_t m_StorageType = -1;
    bool m_Full = false;
    bool m_Loaded = false;
    bool m_Active = false;
};

class ImageTrackerImpl : public Internal::TrackerImpl
{
    VRIX_TYPE(ImageTrackerImpl, Internal::TrackerImpl)

public:
    struct Answers
    {
        bool start = true;
        bool activate = true;
        bool deactivate = true;
    };

    ~ImageTrackerImpl() override;
    bool start() override;
    void stop() override;
    bool isStarted() const { return m_Started; }
    ImageTrackerDataSet* createDataSet();
    bool destroyDataSet(ImageTrackerDataSet* dataSet);
    bool activateDataSet(ImageTrackerDataSet* dataSet);
    bool deactivateDataSet(ImageTrackerDataSet* dataSet);
    bool setDelayedLoading(bool on);
    bool setMaxSimultaneousImageTargets(int32_t count);
    bool setMaxSimultaneousObjectTargets(int32_t count);
    bool persistExtendedTracking(bool on);
    void resetExtendedTracking() { ++m_ExtendedTrackingResets; }
    ImageTargetBuilder* imageTargetBuilder() { return &m_Builder; }
    // The cloud-recognition client, set by whoever makes one (not owned);
    // null while there is none.
    CloudRecoClient* targetFinder() const { return m_Finder; }
    void setTargetFinder(CloudRecoClient* finder) { m_Finder = finder; }

    int32_t maxImageTargets() const { return m_MaxImageTargets; }
    int32_t maxObjectTargets() const { return m_MaxObjectTargets; }
    int32_t dataSetCount() const { return static_cast<int32_t>(m_DataSets.size()); }

    Answers answers;

private:
    KitVector<ImageTrackerDataSet*> m_DataSets;
    ImageTargetBuilder m_Builder;
    CloudRecoClient* m_Finder = nullptr;
    bool m_Started = false;
    bool m_DelayedLoading = false;
    bool m_PersistExtendedTracking = false;
    int32_t m_MaxImageTargets = 1;
    int32_t m_MaxObjectTargets = 1;
    int32_t m_ExtendedTrackingResets = 0;
};

// The kind the object tracker expects ("ImageTracker"), and its bridge.
class ImageTracker : public Internal::Tracker
{
    VRIX_TYPE(ImageTracker, Internal::Tracker)

public:
    using Tracker::Tracker;
};

class ImageTrackerBridge : public ImageTracker
{
    VRIX_TYPE(ImageTrackerBridge, ImageTracker)

public:
    explicit ImageTrackerBridge(ImageTrackerImpl* impl) : ImageTracker(impl) {}
    ImageTrackerImpl* tracker() const { return static_cast<ImageTrackerImpl*>(m_Impl); }
};

// "ImageTracker": a bridge over a new implementation.
Internal::TrackerFactory* MakeImageTrackerFactory();

// ---- result attributes ------------------------------------------------------------

// What every target's result carries: the identifier of the trackable
// implementation it belongs to, the pose, and whether extended tracking
// produced it.
class TargetResult : public Internal::Result
{
    VRIX_TYPE(TargetResult, Internal::Result)

public:
    TargetResult(AttributePool* pool = nullptr, int32_t pooled = 0) : Internal::Result(pool, pooled) {}
    void reset() override;

    int32_t targetId = -1;
    Matrix34F pose{};
    bool extendedTracked = false;
};

struct VirtualButtonRecord
{
    int32_t id;
    bool pressed;
};

class ImageTargetResult : public TargetResult
{
    VRIX_TYPE(ImageTargetResult, TargetResult)

public:
    using TargetResult::TargetResult;
    void reset() override;
    int32_t buttonCount() const { return static_cast<int32_t>(buttons.size()); }
    const VirtualButtonRecord* button(int32_t index) const
    {
        return index >= 0 && index < buttonCount() ? &buttons[static_cast<uint64_t>(index)] : nullptr;
    }

    KitVector<VirtualButtonRecord> buttons;
};

class MultiTargetResult : public TargetResult
{
    VRIX_TYPE(MultiTargetResult, TargetResult)

public:
    using TargetResult::TargetResult;
};

class CylinderTargetResult : public TargetResult
{
    VRIX_TYPE(CylinderTargetResult, TargetResult)

public:
    using TargetResult::TargetResult;
};

class RigidBodyTargetResult : public TargetResult
{
    VRIX_TYPE(RigidBodyTargetResult, TargetResult)

public:
    using TargetResult::TargetResult;
};
}
