#pragma once
#include <atomic>
#include <cstdint>

#include "Tracking/Api/Area.h"
#include "Tracking/Api/Base/ApiTypes.h"
#include "Tracking/Api/Base/TrackerBridge.h"
#include "Tracking/Api/Base/TypeRegistry.h"
#include "Tracking/Api/Geometry.h"
#include "Tracking/FrameMarkers/Hooks/MarkerTrackerImpl.h"
#include "Tracking/ImageTargets/Hooks/ImageTrackerImpl.h"
#include "Tracking/SmartTerrain/Hooks/SmartTerrainImpl.h"
#include "Tracking/TextDetection/Hooks/TextTrackerImpl.h"
#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitVector.h"

namespace VRIX
{
class Marker;
class MarkerLive;

// The public trackers. Each is built by the tracker manager over the
// implementation bridge its kind expects, or over none when the registry made
// something else; without one every operation does nothing or fails. These
// are their least forms: their kind's own operations join with the trackers.
class Tracker
{
    VRIX_PUBLIC_CLASS_TYPE(Tracker)

public:
    virtual uint16_t getType() const = 0;
    virtual bool isOfType(uint16_t type) const = 0;
    virtual bool start() = 0;
    virtual void stop() = 0;
    // Deletes the trackables that read the implementation (before it goes).
    virtual void releaseTrackables() {}
    virtual ~Tracker() = default;
};

// The operations every public tracker forwards to its bridge.
template<class Interface, class Bridge>
class TrackerOver : public Interface
{
public:
    explicit TrackerOver(Bridge* bridge) : m_Bridge(bridge) {}
    bool start() override { return m_Bridge != nullptr && m_Bridge->start(); }
    void stop() override
    {
        if (m_Bridge != nullptr)
            m_Bridge->stop();
    }
    Bridge* bridge() const { return m_Bridge; }

protected:
    Bridge* m_Bridge;
};

class DataSet;
class DataSetImpl;
class ImageTargetBuilder;
class TargetFinder;
class TrackableSource;

// The tracker of image, multi, cylinder and object targets: it owns the
// public datasets and decides which are active within the kit's limits (100
// targets over all active datasets, a multi target counting its parts; 20
// object targets). Its lock guards the three lists and every call into the
// implementation that creates, destroys, activates or deactivates a dataset;
// the state updater holds it while it walks the active datasets (lock
// order: the tracker manager's slot lock, then this lock, then the locks of
// datasets, trackables, the pool and the services).
class ObjectTracker : public TrackerOver<Tracker, ImageTargets::ImageTracker>
{
    VRIX_PUBLIC_TYPE(ObjectTracker)

public:
    static constexpr int32_t kMaxActiveTargets = 100;
    static constexpr int32_t kMaxActiveObjectTargets = 20;

    using TrackerOver::TrackerOver;
    // Deletes the datasets still there, after a warning that names their
    // number.
    ~ObjectTracker() override;

    // Telemetry event 5 on success; false without an implementation.
    bool start() override;
    // Telemetry event 6 with the targets lost and the most found at once,
    // both counters cleared. Nothing without an implementation.
    void stop() override;
    // Null (no message) when the implementation gives no dataset.
    virtual DataSet* createDataSet();
    // False (no message) for null, a dataset not made here, one without an
    // implementation dataset, an active one or a refusal.
    virtual bool destroyDataSet(DataSet* dataSet);
    virtual bool activateDataSet(DataSet* dataSet);
    virtual bool deactivateDataSet(DataSet* dataSet);
    // From the user-visible active list; null outside 0..count-1.
    virtual DataSet* getActiveDataSet(int32_t index);
    virtual int32_t getActiveDataSetCount();
    // Made on the first call over the implementation's builder or finder
    // and kept; null while the implementation has none.
    virtual ImageTargetBuilder* getImageTargetBuilder();
    virtual TargetFinder* getTargetFinder();
    virtual bool persistExtendedTracking(bool on);
    virtual bool resetExtendedTracking();
    // The data set made here whose handle this is (what createDataSet
    // answered, as the C interface passes it back), and the trackable
    // source the builder answered: null for any other pointer, which is
    // compared, never read through.
    DataSet* findDataSet(const void* handle);
    TrackableSource* findTrackableSource(const void* handle);

    // The activation without the user-visible list (the dataset of built
    // targets); the caller holds the lock.
    bool activateDataSetInternal(DataSet* dataSet);
    void lock() { m_Lock.lock(); }
    void unlock() { m_Lock.unlock(); }
    // The lists, for the holders of the lock.
    int32_t dataSetCount() const { return static_cast<int32_t>(m_DataSets.size()); }
    DataSetImpl* dataSetAt(int32_t index) const;
    int32_t allActiveCount() const { return static_cast<int32_t>(m_AllActive.size()); }
    DataSetImpl* allActiveAt(int32_t index) const;

private:
    ImageTargets::ImageTrackerImpl* impl() const;
    // The operations go through the image tracker's bridge.
    ImageTargets::ImageTrackerBridge* imageBridge() const;
    // The dataset as one made here with an implementation dataset, or null.
    DataSetImpl* ownDataSet(DataSet* dataSet) const;
    bool activate(DataSet* dataSet, bool userVisible);

    KitVector<DataSetImpl*> m_DataSets;
    KitVector<DataSetImpl*> m_UserActive;
    KitVector<DataSetImpl*> m_AllActive;
    ImageTargetBuilder* m_Builder = nullptr;  // owned
    TargetFinder* m_Finder = nullptr;         // owned
    KitMutex m_Lock;
};

// Owns one live marker per created frame marker, in creation order. The
// state updater holds lock() while it copies them; other threads reading the
// list take it too.
class MarkerTracker : public TrackerOver<Tracker, FrameMarkers::MarkerTracker>
{
    VRIX_PUBLIC_TYPE(MarkerTracker)

public:
    using TrackerOver::TrackerOver;
    ~MarkerTracker() override;

    // Telemetry event 7 on success; false without an implementation.
    bool start() override;
    // Telemetry event 8 with the markers lost and the most found at once,
    // both counters cleared. Nothing without an implementation.
    void stop() override;
    // Null for a null name, without an implementation or when it refuses.
    virtual MarkerLive* createFrameMarker(int32_t markerId, const char* name, const Vec2F& size);
    // False for null, a marker not in the list or a refusal. No
    // implementation, a refusal or a marker that is no live marker (a
    // snapshot) logs the failure; one this tracker destroyed already is
    // refused silently and never read through.
    virtual bool destroyMarker(Marker* marker);
    virtual int32_t getNumMarkers() const { return static_cast<int32_t>(m_Markers.size()); }
    // Null outside 0..count-1.
    virtual MarkerLive* getMarker(int32_t index) const;
    void releaseTrackables() override;

    void lock() { m_Lock.lock(); }
    void unlock() { m_Lock.unlock(); }

private:
    FrameMarkers::MarkerTrackerImpl* impl() const;

    KitVector<MarkerLive*> m_Markers;
    // The addresses of the markers destroyed here and not reused since.
    KitVector<Marker*> m_Destroyed;
    KitMutex m_Lock;
};

// The text tracker's word lists and filter list. Every operation goes to the
// implementation's word list; without one it answers false, -1 (the two
// counts) or null. Word texts are lower-cased (A-Z only) on the way; a path
// and a public storage type (0, 1, 2; others refused) become a storage path.
class WordList
{
public:
    explicit WordList(TextDetection::TextTrackerImpl* impl) : m_Impl(impl) {}
    virtual ~WordList() = default;
    WordList(const WordList&) = delete;
    WordList& operator=(const WordList&) = delete;

    // Loads only a file whose last 256 bytes sign it as a signed archive
    // under the kit's key 1; false (and nothing logged) otherwise.
    virtual bool loadWordList(const char* path, int32_t storageType);
    // The number of words added; -1 for a null path.
    virtual int32_t addWordsFromFile(const char* path, int32_t storageType);
    // Zero-terminated UTF-16; null gives false.
    virtual bool addWordU(const char16_t* word);
    virtual bool removeWordU(const char16_t* word);
    virtual bool containsWordU(const char16_t* word);
    virtual bool unloadAllLists();
    // 0, 1 and 2 pass unchanged; any other mode becomes 0.
    virtual bool setFilterMode(int32_t mode);
    virtual int32_t getFilterMode();
    virtual bool addWordToFilterListU(const char16_t* word);
    virtual bool removeWordFromFilterListU(const char16_t* word);
    virtual bool clearFilterList();
    virtual bool loadFilterList(const char* path, int32_t storageType);
    virtual int32_t getFilterListWordCount();
    // The filter word's units, valid until the filter list changes; null
    // outside the list.
    virtual const char16_t* getFilterListWordU(int32_t index);

    // The narrow forms: a word with a unit above 127 is never added; the
    // others pass the partly lowered word on.
    virtual bool addWord(const KitWideString& word);
    virtual bool removeWord(const KitWideString& word);
    virtual bool containsWord(const KitWideString& word);
    virtual bool addWordToFilterList(const KitWideString& word);
    virtual bool removeWordFromFilterList(const KitWideString& word);

private:
    TextDetection::WordListImpl* list() const;

    TextDetection::TextTrackerImpl* m_Impl;
};

// Reads words in the camera image within two regions of interest, through
// its word list.
class TextTracker : public TrackerOver<Tracker, TextDetection::TextTracker>
{
    VRIX_PUBLIC_TYPE(TextTracker)

public:
    // The up directions of the regions.
    enum UpDirection
    {
        TEXTTRACKER_UP_IS_0_HRS = 0,
        TEXTTRACKER_UP_IS_3_HRS = 1,
        TEXTTRACKER_UP_IS_6_HRS = 2,
        TEXTTRACKER_UP_IS_9_HRS = 3
    };

    explicit TextTracker(TextDetection::TextTracker* bridge);

    // Telemetry event 53 with the word count and the filter list's count
    // under mode 2 and under mode 1.
    bool start() override;
    // Telemetry event 55.
    void stop() override;
    // False without an implementation or when it refuses a region (a
    // negative corner, right left of left, bottom above top).
    virtual bool setRegionOfInterest(const RectangleInt& detectionROI, const RectangleInt& trackingROI,
                                     int32_t upDirection);
    // Untouched outputs without an implementation.
    virtual void getRegionOfInterest(RectangleInt& detectionROI, RectangleInt& trackingROI,
                                     int32_t& upDirection) const;
    virtual WordList& getWordList() { return m_WordList; }
    // 0 or 1 (the implementation's 1 or 2); false for others.
    virtual bool setRecognitionMode(int32_t mode);
    virtual bool getRecognitionMode() const;

private:
    TextDetection::TextTrackerImpl* impl() const;

    WordList m_WordList;
};

class Reconstruction;

// The builder embedded in the smart-terrain tracker: the reconstruction the
// application added (one at most; the builder does not own it) over the
// internal builder, and the two maps that give the tracker's surfaces and
// props stable public ids (they only grow). Used on the application's
// thread; the id maps on the camera thread, under the tracker manager's
// slot lock.
class SmartTerrainBuilder
{
    VRIX_PUBLIC_CLASS_TYPE(SmartTerrainBuilder)

public:
    explicit SmartTerrainBuilder(SmartTerrain::SmartTerrainBuilderImpl* impl = nullptr) : m_Impl(impl) {}
    virtual uint16_t getType() const { return getClassType(); }
    virtual bool isOfType(uint16_t type) const { return TypeRegistry::instance().isOfType(getClassType(), type); }
    // A new ReconstructionFromTarget for that type (or one under it); null
    // for any other type and without an internal builder.
    virtual Reconstruction* createReconstruction(uint16_t type);
    // Deletes it (first removing it when it is added); false for null.
    virtual bool destroyReconstruction(Reconstruction* reconstruction);
    virtual int32_t getNumReconstructions() const { return static_cast<int32_t>(m_Reconstructions.size()); }
    // Hands it to the internal builder and starts it; false for null, while
    // one is held, without an internal builder or when it refuses.
    virtual bool addReconstruction(Reconstruction* reconstruction);
    // Stops it and lets it go; false outside 0..count-1.
    virtual bool removeReconstruction(int32_t index);
    virtual Reconstruction* getReconstruction(int32_t index) const;
    // The reconstruction behind a handle of the C interface when this
    // builder made it (and has not destroyed it) or holds it; else null.
    // Handles are compared, never dereferenced, until found.
    Reconstruction* findReconstruction(const void* handle) const;
    // True once the internal tracker was initialised (not Created).
    virtual bool init();
    virtual bool deinit() { return true; }
    virtual ~SmartTerrainBuilder() = default;

    // The public id of the internal one, a new trackable id the first time.
    int32_t getOrAssignPropId(int32_t internalId) { return GetOrAssign(m_PropIds, internalId); }
    int32_t getOrAssignSurfaceId(int32_t internalId) { return GetOrAssign(m_SurfaceIds, internalId); }
    // -1 for a surface never seen.
    int32_t findSurfaceId(int32_t internalId) const;

private:
    struct IdPair
    {
        int32_t internalId;
        int32_t publicId;
    };
    // Ascending by internal id.
    using IdMap = KitVector<IdPair>;
    static uint64_t LowerBound(const IdMap& map, int32_t internalId);
    static int32_t GetOrAssign(IdMap& map, int32_t internalId);

    SmartTerrain::SmartTerrainBuilderImpl* m_Impl;
    KitVector<Reconstruction*> m_Reconstructions;
    // Made by createReconstruction and not destroyed yet.
    KitVector<Reconstruction*> m_Made;
    IdMap m_PropIds;
    IdMap m_SurfaceIds;
};

class SmartTerrainTracker : public TrackerOver<Tracker, SmartTerrain::SmartTerrainTracker>
{
    VRIX_PUBLIC_TYPE(SmartTerrainTracker)

public:
    explicit SmartTerrainTracker(SmartTerrain::SmartTerrainTracker* bridge);
    // Refused (with its message) while a target of an active dataset has
    // extended tracking started, and when the internal tracker refuses
    // (a single-core device); usage event 56 on success.
    bool start() override;
    void stop() override;
    // 0.0 is refused, the scale kept.
    virtual bool setScaleToMillimeter(float scale);
    virtual float getScaleToMillimeter() const;
    SmartTerrainBuilder& getSmartTerrainBuilder() { return m_Builder; }
    // The internal tracker is active (states 2 to 6).
    virtual bool isReady() const;
    // Between a successful start and stop (read by the targets' extended
    // tracking).
    bool isStarted() const { return m_Started.load(std::memory_order_acquire); }

private:
    SmartTerrain::SmartTerrainTrackerImpl* impl() const;

    SmartTerrainBuilder m_Builder;
    std::atomic<bool> m_Started{false};
};

class ImageTargetLive;
class Trackable;

// A raw object-target package as the capture application gives and reads
// it: the scan box, the preview and three values carried unchanged.
struct RawPackageData
{
    Box3D box;
    // RGB888 rows of width x 3 bytes. readPackage allocates them with
    // std::malloc; the caller frees them with std::free.
    uint8_t* previewPixels = nullptr;
    int32_t previewWidth = 0;
    int32_t previewHeight = 0;
    // 2 is RGB888, the only format there is.
    int32_t previewFormat = 0;
    uint64_t values[3] = {0, 0, 0};
};

// Scans a physical object into an object-target package over the internal
// builder; most operations are forwarded to it. Public storage types are
// STORAGE_APP 0, STORAGE_APPRESOURCE 1 and STORAGE_ABSOLUTE 2.
class ObjectTargetRawBuilder : public TrackerOver<Tracker, SmartTerrain::ObjectTargetRawBuilder>
{
    VRIX_PUBLIC_TYPE(ObjectTargetRawBuilder)

public:
    // The widest preview a package holds: a saved preview is scaled to it.
    static constexpr int32_t kPreviewWidth = 512;
    // The longest preview side a package may hold.
    static constexpr int32_t kMaxPreviewSide = 16384;

    using TrackerOver::TrackerOver;
    // False while capturing (no second capture) and without the internal
    // builder.
    virtual bool startCapture();
    // False when not capturing.
    virtual bool stopCapture();
    virtual bool startCaptureFromPackage(const char* path, int32_t storageType);
    // The box valid, an RGB888 preview (format 2) of positive sides; the
    // preview is scaled to width 512 and height trunc(512 x height / width),
    // which must lie in 1..16384 like every side a package holds.
    virtual bool savePackage(const char* path, int32_t storageType, const RawPackageData* data, int32_t option);
    // Fills data with the package's box, values and a copy of its preview;
    // a preview with a side of 0 or above 16384, or fewer pixels than its
    // sides say, is refused with nothing allocated.
    virtual bool readPackage(const char* path, int32_t storageType, RawPackageData* data);
    // A live image target, a pose of numbers and a valid box; the builder
    // gets half the target's width as well.
    virtual bool setInitializationTarget(const Trackable* target, const Matrix34F& pose, const Box3D& box);
    // Null without the internal builder.
    virtual const ImageTargetLive* getInitializationTarget() const;
    // A run of frames kept from new viewing directions within the scan
    // (needs a scan; one run at a time).
    virtual bool startFrameCapture();
    virtual bool stopFrameCapture();
    // The scanning target's own points taken out of the scan's map.
    virtual bool removeTargetPoints();

private:
    SmartTerrain::ObjectTargetRawBuilderBridge* builderBridge() const;

    const ImageTargetLive* m_InitializationTarget = nullptr;
};
}
