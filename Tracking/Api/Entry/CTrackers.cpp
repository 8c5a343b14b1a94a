#include "Tracking/Api/Area.h"
#include "Tracking/Api/DataSetImpl.h"
#include "Tracking/Api/Entry/CInterface.h"
#include "Tracking/Api/Geometry.h"
#include "Tracking/Api/ImageTargetBuilder.h"
#include "Tracking/Api/Reconstruction.h"
#include "Tracking/Api/TargetFinder.h"
#include "Tracking/Api/Trackable.h"
#include "Tracking/Api/Trackables.h"
#include "Tracking/Api/TrackerManager.h"
#include "Tracking/Api/Trackers.h"

using namespace VRIX;
using namespace VRIX::capi;

namespace
{
// The tracker of the kind, or null; a missing manager is no tracker (asking
// never makes one).
template<class Kind>
Kind* TrackerOf()
{
    TrackerManager* manager = TrackerManager::existing();
    return manager != nullptr ? static_cast<Kind*>(manager->getTracker(Kind::getClassType())) : nullptr;
}

constexpr const char* kNoDataSet = "Error: Data set does not exist";
constexpr const char* kNoObjectTracker = "Error: ObjectTracker does not exist.";
constexpr const char* kNoTextTracker = "Error: Text Tracker does not exist.";
constexpr const char* kNoReconstruction = "Error: Reconstruction does not exist.";

// The first trackable with the id: in the data set when there is one (a
// handle the object tracker does not hold has none), else among the marker
// tracker's markers and then the target finder's image targets (a missing
// tracker or finder is passed over).
Trackable* TrackableWithId(void* dataSet, int32_t id)
{
    if (dataSet != nullptr)
    {
        ObjectTracker* objects = TrackerOf<ObjectTracker>();
        DataSet* set = objects != nullptr ? objects->findDataSet(dataSet) : nullptr;
        for (int32_t i = 0; set != nullptr && i < set->getNumTrackables(); ++i)
        {
            Trackable* trackable = set->getTrackable(i);
            if (trackable != nullptr && trackable->getId() == id)
                return trackable;
        }
    }
    else
    {
        if (MarkerTracker* markers = TrackerOf<MarkerTracker>())
        {
            for (int32_t i = 0; i < markers->getNumMarkers(); ++i)
            {
                MarkerLive* marker = markers->getMarker(i);
                if (marker != nullptr && marker->getId() == id)
                    return marker;
            }
        }
        ObjectTracker* objects = TrackerOf<ObjectTracker>();
        if (TargetFinder* finder = objects != nullptr ? objects->getTargetFinder() : nullptr)
        {
            for (int32_t i = 0; i < finder->getNumImageTargets(); ++i)
            {
                ImageTarget* target = finder->getImageTarget(i);
                if (target != nullptr && target->getId() == id)
                    return target;
            }
        }
    }
    vrixPlatformLog("Trackable not found");
    return nullptr;
}

// The object tracker for a data-set row: a null data set and a missing
// tracker are logged (in that order) and give null.
ObjectTracker* ObjectTrackerFor(void* dataSet, const char* notReady)
{
    if (dataSet == nullptr)
    {
        vrixPlatformLog("%s", kNoDataSet);
        return nullptr;
    }
    ObjectTracker* tracker = TrackerOf<ObjectTracker>();
    if (tracker == nullptr)
        vrixPlatformLog("%s", notReady);
    return tracker;
}

// The object tracker's finder or builder rows: a missing tracker is logged;
// a missing finder or builder is not.
TargetFinder* Finder()
{
    ObjectTracker* tracker = TrackerOf<ObjectTracker>();
    if (tracker == nullptr)
    {
        vrixPlatformLog("%s", kNoObjectTracker);
        return nullptr;
    }
    return tracker->getTargetFinder();
}

ImageTargetBuilder* Builder()
{
    ObjectTracker* tracker = TrackerOf<ObjectTracker>();
    if (tracker == nullptr)
    {
        vrixPlatformLog("%s", kNoObjectTracker);
        return nullptr;
    }
    return tracker->getImageTargetBuilder();
}

// The text tracker's word list; a missing tracker logs the text when asked.
WordList* Words(bool logMissing = true)
{
    TextTracker* tracker = TrackerOf<TextTracker>();
    if (tracker == nullptr)
    {
        if (logMissing)
            vrixPlatformLog("%s", kNoTextTracker);
        return nullptr;
    }
    return &tracker->getWordList();
}

SmartTerrainBuilder* TerrainBuilder()
{
    SmartTerrainTracker* tracker = TrackerOf<SmartTerrainTracker>();
    return tracker != nullptr ? &tracker->getSmartTerrainBuilder() : nullptr;
}

// The reconstruction behind a handle, looked up in the builder that made or
// holds it: a destroyed, foreign or never-issued handle is logged and gives
// null (null itself, and any handle without a tracker, quietly).
Reconstruction* ReconstructionOf(void* handle)
{
    SmartTerrainBuilder* builder = TerrainBuilder();
    if (handle == nullptr || builder == nullptr)
        return nullptr;
    Reconstruction* reconstruction = builder->findReconstruction(handle);
    if (reconstruction == nullptr)
        vrixPlatformLog("%s", kNoReconstruction);
    return reconstruction;
}

int32_t Answer(bool value)
{
    return value ? 1 : 0;
}

// The managed side's vectors have y and z the other way round.
Vec3F Swapped(const Vec3Data& v)
{
    return Vec3F{{v.x, v.z, v.y}};
}
}

extern "C" {
// ---- object tracker ---------------------------------------------------------------

int32_t objectTrackerStart()
{
    vrixPlatformLog("objectTrackerStart");
    ObjectTracker* tracker = TrackerOf<ObjectTracker>();
    return tracker != nullptr ? Answer(tracker->start()) : 0;
}

int32_t objectTrackerStop()
{
    vrixPlatformLog("objectTrackerStop");
    ObjectTracker* tracker = TrackerOf<ObjectTracker>();
    if (tracker == nullptr)
    {
        vrixPlatformLog("Error: Object Tracker could not be stopped.");
        return 0;
    }
    // Stopping answers nothing: a tracker there has stopped.
    tracker->stop();
    return 1;
}

void* objectTrackerCreateDataSet()
{
    vrixPlatformLog("objectTrackerCreateDataSet");
    ObjectTracker* tracker = TrackerOf<ObjectTracker>();
    if (tracker == nullptr)
    {
        vrixPlatformLog("Error: Object Tracker not ready. Could not create data set.");
        return nullptr;
    }
    DataSet* dataSet = tracker->createDataSet();
    vrixPlatformLog("%s", dataSet != nullptr ? "Successfully created data set." : "Error: Data set could not be created.");
    return dataSet;
}

int32_t objectTrackerDestroyDataSet(void* dataSet)
{
    vrixPlatformLog("objectTrackerDestroyDataSet");
    ObjectTracker* tracker = ObjectTrackerFor(dataSet, "Error: Object Tracker not ready. Could not destroy data set.");
    return tracker != nullptr ? Answer(tracker->destroyDataSet(tracker->findDataSet(dataSet))) : 0;
}

int32_t objectTrackerActivateDataSet(void* dataSet)
{
    vrixPlatformLog("objectTrackerActivateDataSet");
    ObjectTracker* tracker =
        ObjectTrackerFor(dataSet, "Error: Object Tracker not ready. Could not activate data set.");
    return tracker != nullptr ? Answer(tracker->activateDataSet(tracker->findDataSet(dataSet))) : 0;
}

int32_t objectTrackerDeactivateDataSet(void* dataSet)
{
    vrixPlatformLog("objectTrackerDeactivateDataSet");
    ObjectTracker* tracker =
        ObjectTrackerFor(dataSet, "Error: Object Tracker not ready. Could not deactivate data set.");
    return tracker != nullptr ? Answer(tracker->deactivateDataSet(tracker->findDataSet(dataSet))) : 0;
}

int32_t objectTrackerPersistExtendedTracking(int32_t on)
{
    vrixPlatformLog("objectTrackerPersistExtendedTracking");
    ObjectTracker* tracker = TrackerOf<ObjectTracker>();
    if (tracker == nullptr)
    {
        vrixPlatformLog("Error: Object Tracker not ready. Could not set persist extended tracking.");
        return 0;
    }
    return Answer(tracker->persistExtendedTracking(on == 1));
}

int32_t objectTrackerResetExtendedTracking()
{
    vrixPlatformLog("objectTrackerResetExtendedTracking");
    ObjectTracker* tracker = TrackerOf<ObjectTracker>();
    if (tracker == nullptr)
    {
        vrixPlatformLog("Error: Object Tracker not ready. Could not reset extended tracking.");
        return 0;
    }
    return Answer(tracker->resetExtendedTracking());
}

int32_t startExtendedTracking(void* dataSet, int32_t trackableId)
{
    vrixPlatformLog("OTT: startExtendedTracking");
    Trackable* trackable = TrackableWithId(dataSet, trackableId);
    return trackable != nullptr ? Answer(trackable->startExtendedTracking()) : 0;
}

int32_t stopExtendedTracking(void* dataSet, int32_t trackableId)
{
    vrixPlatformLog("OTT: stopExtendedTracking");
    Trackable* trackable = TrackableWithId(dataSet, trackableId);
    return trackable != nullptr ? Answer(trackable->stopExtendedTracking()) : 0;
}

// ---- marker tracker ----------------------------------------------------------------

int32_t markerTrackerStart()
{
    vrixPlatformLog("markerTrackerStart");
    MarkerTracker* tracker = TrackerOf<MarkerTracker>();
    if (tracker == nullptr)
    {
        vrixPlatformLog("Error: Marker Tracker does not exist.");
        return 0;
    }
    return Answer(tracker->start());
}

int32_t markerTrackerStop()
{
    vrixPlatformLog("markerTrackerStop");
    MarkerTracker* tracker = TrackerOf<MarkerTracker>();
    if (tracker == nullptr)
    {
        vrixPlatformLog("Error: Marker Tracker could not be stopped.");
        return 0;
    }
    tracker->stop();
    return 1;
}

int32_t markerTrackerCreateMarker(int32_t markerId, const char* name, float size)
{
    vrixPlatformLog("markerTrackerCreateMarker");
    MarkerTracker* tracker = TrackerOf<MarkerTracker>();
    if (tracker == nullptr)
    {
        vrixPlatformLog("Error: Marker Tracker not ready. Could not create Marker.");
        return -1;
    }
    // The tracker refuses a null name; the log line still needs a text.
    const char* shown = name != nullptr ? name : "";
    const MarkerLive* marker = tracker->createFrameMarker(markerId, name, Vec2F{{size, size}});
    if (marker == nullptr)
    {
        vrixPlatformLog("Failed to create Marker: %d, %s, %fx%f.", markerId, shown, static_cast<double>(size),
                        static_cast<double>(size));
        return -1;
    }
    vrixPlatformLog("Successfully created Marker: %d, %s, %fx%f.", markerId, shown, static_cast<double>(size),
                    static_cast<double>(size));
    return marker->getId();
}

int32_t markerTrackerDestroyMarker(int32_t trackableId)
{
    vrixPlatformLog("markerTrackerDestroyMarker");
    MarkerTracker* tracker = TrackerOf<MarkerTracker>();
    if (tracker == nullptr)
    {
        vrixPlatformLog("Error: Marker Tracker not ready. Could not destroy Marker.");
        return 0;
    }
    for (int32_t i = 0; i < tracker->getNumMarkers(); ++i)
    {
        MarkerLive* marker = tracker->getMarker(i);
        if (marker != nullptr && marker->getId() == trackableId)
            return Answer(tracker->destroyMarker(marker));
    }
    vrixPlatformLog("Warning: Failed to destroy Marker. Marker with trackable ID %d does not exist.", trackableId);
    return 0;
}

int32_t markerSetSize(int32_t trackableIndex, float size)
{
    vrixPlatformLog("markerSetSize");
    MarkerTracker* tracker = TrackerOf<MarkerTracker>();
    MarkerLive* marker = tracker != nullptr ? tracker->getMarker(trackableIndex) : nullptr;
    return marker != nullptr ? Answer(marker->setSize(Vec2F{{size, size}})) : 0;
}

// ---- text tracker and its word list ---------------------------------------------------

int32_t textTrackerStart()
{
    vrixPlatformLog("textTrackerStart");
    TextTracker* tracker = TrackerOf<TextTracker>();
    if (tracker == nullptr)
    {
        vrixPlatformLog("%s", kNoTextTracker);
        return 0;
    }
    return Answer(tracker->start());
}

int32_t textTrackerStop()
{
    vrixPlatformLog("textTrackerStop");
    TextTracker* tracker = TrackerOf<TextTracker>();
    if (tracker == nullptr)
    {
        vrixPlatformLog("Error: Text Tracker could not be stopped.");
        return 0;
    }
    tracker->stop();
    return 1;
}

int32_t textTrackerSetRegionOfInterest(int32_t detectionLeftTopX, int32_t detectionLeftTopY,
                                       int32_t detectionRightBottomX, int32_t detectionRightBottomY,
                                       int32_t trackingLeftTopX, int32_t trackingLeftTopY,
                                       int32_t trackingRightBottomX, int32_t trackingRightBottomY,
                                       int32_t upDirection)
{
    vrixPlatformLog("textTrackerSetRegionOfInterest");
    TextTracker* tracker = TrackerOf<TextTracker>();
    if (tracker == nullptr)
    {
        vrixPlatformLog("%s", kNoTextTracker);
        return 0;
    }
    const RectangleInt detection(detectionLeftTopX, detectionLeftTopY, detectionRightBottomX, detectionRightBottomY);
    const RectangleInt tracking(trackingLeftTopX, trackingLeftTopY, trackingRightBottomX, trackingRightBottomY);
    return Answer(tracker->setRegionOfInterest(detection, tracking, upDirection));
}

void textTrackerGetRegionOfInterest(RectangleIntData* detectionROI, RectangleIntData* trackingROI)
{
    vrixPlatformLog("textTrackerGetRegionOfInterest");
    const TextTracker* tracker = TrackerOf<TextTracker>();
    if (tracker == nullptr)
        return;
    RectangleInt detection;
    RectangleInt tracking;
    int32_t upDirection = 0;
    tracker->getRegionOfInterest(detection, tracking, upDirection);
    auto write = [](RectangleIntData* out, const RectangleInt& rectangle) {
        if (out != nullptr)
            *out = RectangleIntData{rectangle.getLeftTopX(), rectangle.getLeftTopY(), rectangle.getRightBottomX(),
                                    rectangle.getRightBottomY()};
    };
    write(detectionROI, detection);
    write(trackingROI, tracking);
}

int32_t wordListLoadWordList(const char* path, int32_t storageType)
{
    vrixPlatformLog("wordListLoadWordList");
    WordList* words = Words(false);
    return words != nullptr ? Answer(words->loadWordList(path, storageType)) : 0;
}

int32_t wordListAddWordsFromFile(const char* path, int32_t storageType)
{
    vrixPlatformLog("wordListAddWordsFromFile");
    WordList* words = Words(false);
    return words != nullptr ? words->addWordsFromFile(path, storageType) : 0;
}

int32_t wordListAddWordU(const char16_t* word)
{
    vrixPlatformLog("wordListAddWordU");
    WordList* words = Words();
    return words != nullptr ? Answer(words->addWordU(word)) : 0;
}

int32_t wordListRemoveWordU(const char16_t* word)
{
    vrixPlatformLog("wordListRemoveWordU");
    WordList* words = Words();
    return words != nullptr ? Answer(words->removeWordU(word)) : 0;
}

int32_t wordListContainsWordU(const char16_t* word)
{
    vrixPlatformLog("wordListContainsWordU");
    WordList* words = Words();
    return words != nullptr ? Answer(words->containsWordU(word)) : 0;
}

int32_t wordListUnloadAllLists()
{
    vrixPlatformLog("wordListUnloadAllLists");
    WordList* words = Words();
    return words != nullptr ? Answer(words->unloadAllLists()) : 0;
}

int32_t wordListSetFilterMode(int32_t mode)
{
    vrixPlatformLog("wordListSetFilterMode");
    WordList* words = Words();
    return words != nullptr ? Answer(words->setFilterMode(mode)) : 0;
}

int32_t wordListGetFilterMode()
{
    vrixPlatformLog("wordListGetFilterMode");
    WordList* words = Words();
    return words != nullptr ? words->getFilterMode() : 0;
}

int32_t wordListAddWordToFilterListU(const char16_t* word)
{
    vrixPlatformLog("wordListAddWordToFilterListU");
    WordList* words = Words();
    return words != nullptr ? Answer(words->addWordToFilterListU(word)) : 0;
}

int32_t wordListRemoveWordFromFilterListU(const char16_t* word)
{
    vrixPlatformLog("wordListRemoveWordFromFilterListU");
    WordList* words = Words();
    return words != nullptr ? Answer(words->removeWordFromFilterListU(word)) : 0;
}

int32_t wordListClearFilterList()
{
    vrixPlatformLog("wordListClearFilterList");
    WordList* words = Words();
    return words != nullptr ? Answer(words->clearFilterList()) : 0;
}

int32_t wordListLoadFilterList(const char* path, int32_t storageType)
{
    vrixPlatformLog("wordListLoadFilterList");
    WordList* words = Words();
    return words != nullptr ? Answer(words->loadFilterList(path, storageType)) : 0;
}

int32_t wordListGetFilterListWordCount()
{
    vrixPlatformLog("wordListGetFilterListWordCount");
    WordList* words = Words();
    return words != nullptr ? words->getFilterListWordCount() : 0;
}

const char16_t* wordListGetFilterListWordU(int32_t index)
{
    vrixPlatformLog("wordListGetFilterListWordU");
    WordList* words = Words();
    return words != nullptr ? words->getFilterListWordU(index) : nullptr;
}

// ---- smart terrain -------------------------------------------------------------------

int32_t smartTerrainTrackerStart()
{
    vrixPlatformLog("smartTerrainTrackerStart");
    SmartTerrainTracker* tracker = TrackerOf<SmartTerrainTracker>();
    if (tracker == nullptr)
    {
        vrixPlatformLog("Error: SmartTerrain Tracker Tracker does not exist.");
        return 0;
    }
    return Answer(tracker->start());
}

int32_t smartTerrainTrackerStop()
{
    vrixPlatformLog("smartTerrainTrackerStop");
    SmartTerrainTracker* tracker = TrackerOf<SmartTerrainTracker>();
    if (tracker == nullptr)
    {
        vrixPlatformLog("Error: SmartTerrain Tracker could not be stopped.");
        return 0;
    }
    tracker->stop();
    return 1;
}

int32_t smartTerrainTrackerSetScaleToMillimeter(float scale)
{
    SmartTerrainTracker* tracker = TrackerOf<SmartTerrainTracker>();
    return tracker != nullptr ? Answer(tracker->setScaleToMillimeter(scale)) : 0;
}

int32_t smartTerrainTrackerInitBuilder()
{
    vrixPlatformLog("smartTerrainTrackerInitBuilder");
    SmartTerrainBuilder* builder = TerrainBuilder();
    return builder != nullptr ? Answer(builder->init()) : 0;
}

int32_t smartTerrainTrackerDeinitBuilder()
{
    vrixPlatformLog("smartTerrainTrackerDeinitBuilder");
    SmartTerrainBuilder* builder = TerrainBuilder();
    return builder != nullptr ? Answer(builder->deinit()) : 0;
}

void* smartTerrainBuilderCreateReconstructionFromTarget()
{
    vrixPlatformLog("smartTerrainBuilderCreateReconstructionFromTarget");
    SmartTerrainBuilder* builder = TerrainBuilder();
    return builder != nullptr ? builder->createReconstruction(ReconstructionFromTarget::getClassType()) : nullptr;
}

void* smartTerrainBuilderCreateReconstructionFromEnvironment()
{
    vrixPlatformLog("smartTerrainBuilderCreateReconstructionFromEnvironment");
    SmartTerrainBuilder* builder = TerrainBuilder();
    return builder != nullptr ? builder->createReconstruction(ReconstructionFromEnvironment::getClassType())
                              : nullptr;
}

int32_t smartTerrainBuilderAddReconstruction(void* reconstruction)
{
    vrixPlatformLog("smartTerrainBuilderAddReconstruction");
    SmartTerrainBuilder* builder = TerrainBuilder();
    Reconstruction* r = ReconstructionOf(reconstruction);
    return builder != nullptr && r != nullptr ? Answer(builder->addReconstruction(r)) : 0;
}

int32_t smartTerrainBuilderRemoveReconstruction(void* reconstruction)
{
    vrixPlatformLog("smartTerrainBuilderRemoveReconstruction");
    SmartTerrainBuilder* builder = TerrainBuilder();
    if (builder == nullptr || reconstruction == nullptr)
        return 0;
    // The last position holding it.
    for (int32_t i = builder->getNumReconstructions() - 1; i >= 0; --i)
    {
        if (builder->getReconstruction(i) == reconstruction)
            return Answer(builder->removeReconstruction(i));
    }
    return 0;
}

int32_t smartTerrainBuilderDestroyReconstruction(void* reconstruction)
{
    vrixPlatformLog("smartTerrainBuilderDestroyReconstruction");
    SmartTerrainBuilder* builder = TerrainBuilder();
    Reconstruction* r = ReconstructionOf(reconstruction);
    return builder != nullptr && r != nullptr ? Answer(builder->destroyReconstruction(r)) : 0;
}

int32_t reconstructionStart(void* reconstruction)
{
    Reconstruction* r = ReconstructionOf(reconstruction);
    return r != nullptr ? Answer(r->start()) : 0;
}

int32_t reconstructionStop(void* reconstruction)
{
    Reconstruction* r = ReconstructionOf(reconstruction);
    return r != nullptr ? Answer(r->stop()) : 0;
}

int32_t reconstructionIsReconstructing(void* reconstruction)
{
    Reconstruction* r = ReconstructionOf(reconstruction);
    return r != nullptr ? Answer(r->isReconstructing()) : 0;
}

int32_t reconstructionReset(void* reconstruction)
{
    vrixPlatformLog("reconstructionReset");
    Reconstruction* r = ReconstructionOf(reconstruction);
    return r != nullptr ? Answer(r->reset()) : 0;
}

void reconstructionSetNavMeshPadding(void* reconstruction, float padding)
{
    if (Reconstruction* r = ReconstructionOf(reconstruction))
        r->setNavMeshPadding(padding);
}

int32_t reconstructionSetMaximumArea(void* reconstruction, const RectangleData* area)
{
    Reconstruction* r = ReconstructionOf(reconstruction);
    if (r == nullptr || area == nullptr)
        return 0;
    const Rectangle rectangle(area->leftTopX, area->leftTopY, area->rightBottomX, area->rightBottomY);
    return Answer(r->setMaximumArea(rectangle));
}

int32_t reconstructioFromEnvironmentGetReconstructionState(void* reconstruction)
{
    // Only a reconstruction from the environment has a state to read.
    Reconstruction* r = ReconstructionOf(reconstruction);
    if (r == nullptr || !r->isOfType(ReconstructionFromEnvironment::getClassType()))
        return 0;
    return static_cast<const ReconstructionFromEnvironment*>(r)->getReconstructionState();
}

int32_t reconstructionFromTargetSetInitializationTarget(void* reconstruction, void* dataSet, int32_t trackableId,
                                                        const Vec3Data* occluderMin, const Vec3Data* occluderMax,
                                                        const Vec3Data* offsetToOccluder,
                                                        const Vec3Data* rotationAxisToOccluder,
                                                        float rotationAngleToOccluder)
{
    Reconstruction* r = ReconstructionOf(reconstruction);
    if (r == nullptr || !r->isOfType(ReconstructionFromTarget::getClassType()))
        return 0;
    const Trackable* trackable = TrackableWithId(dataSet, trackableId);
    if (trackable == nullptr || occluderMin == nullptr || occluderMax == nullptr || offsetToOccluder == nullptr ||
        rotationAxisToOccluder == nullptr)
        return 0;
    const Box3D box(Swapped(*occluderMin), Swapped(*occluderMax));
    Matrix34F offset{};
    const Vec3F axis = Swapped(*rotationAxisToOccluder);
    const Vec3F translation = Swapped(*offsetToOccluder);
    Tool::setPoseRotation(offset, axis.data, rotationAngleToOccluder);
    Tool::setPoseTranslation(offset, translation.data);
    return Answer(static_cast<ReconstructionFromTarget*>(r)->setInitializationTarget(trackable, box, offset));
}

// ---- target finder -------------------------------------------------------------------

int32_t targetFinderStartInit(const char* userKey, const char* secretKey)
{
    vrixPlatformLog("targetFinderStartInit");
    TargetFinder* finder = Finder();
    return finder != nullptr ? Answer(finder->startInit(userKey, secretKey)) : 0;
}

int32_t targetFinderGetInitState()
{
    vrixPlatformLog("targetFinderGetInitState");
    TargetFinder* finder = Finder();
    return finder != nullptr ? finder->getInitState() : 0;
}

int32_t targetFinderDeinit()
{
    vrixPlatformLog("targetFinderDeinit");
    TargetFinder* finder = Finder();
    return finder != nullptr ? Answer(finder->deinit()) : 0;
}

int32_t targetFinderStartRecognition()
{
    vrixPlatformLog("targetFinderStartRecognition");
    TargetFinder* finder = Finder();
    return finder != nullptr ? Answer(finder->startRecognition()) : 0;
}

int32_t targetFinderStop()
{
    vrixPlatformLog("targetFinderStop");
    TargetFinder* finder = Finder();
    return finder != nullptr ? Answer(finder->stop()) : 0;
}

void targetFinderSetUIScanlineColor(float red, float green, float blue)
{
    vrixPlatformLog("targetFinderSetUIScanlineColor");
    if (TargetFinder* finder = Finder())
        finder->setUIScanlineColor(red, green, blue);
}

void targetFinderSetUIPointColor(float red, float green, float blue)
{
    vrixPlatformLog("targetFinderSetUIPointColor");
    if (TargetFinder* finder = Finder())
        finder->setUIPointColor(red, green, blue);
}

void targetFinderUpdate(TargetFinderState* state)
{
    TargetFinder* finder = Finder();
    if (finder == nullptr || state == nullptr)
        return;
    // The update first: the requesting flag and the count are the new ones.
    // The count is read twice, never a second update, which would drop the
    // results just fetched.
    state->updateState = finder->update();
    state->isRequesting = Answer(finder->isRequesting());
    state->resultCount = finder->getResultCount();
    if (finder->getResultCount() >= 1)
        vrixPlatformLog("Found Target!!!");
}

int32_t targetFinderGetResults(capi::TargetSearchResult* results, int32_t capacity)
{
    vrixPlatformLog("targetFinderGetResults");
    TargetFinder* finder = Finder();
    if (finder == nullptr)
        return 1;
    if (results == nullptr)
        capacity = 0;
    for (int32_t i = 0; i < finder->getResultCount(); ++i)
    {
        if (i >= capacity)
            return 0;
        VRIX::TargetSearchResult* result = finder->getResult(i);
        if (result == nullptr)
            continue;
        results[i] = capi::TargetSearchResult{result->getTargetName(), result->getUniqueTargetId(),
                                              result->getMetaData(),   result,
                                              result->getTargetSize(), result->getTrackingRating()};
    }
    return 1;
}

int32_t targetFinderEnableTracking(void* searchResult, ImageTargetData* data)
{
    vrixPlatformLog("targetFinderEnableTracking");
    TargetFinder* finder = Finder();
    if (finder == nullptr)
        return 0;
    // Only a current result: one from before the last update is gone.
    const VRIX::TargetSearchResult* result = nullptr;
    for (int32_t i = 0; i < finder->getResultCount() && result == nullptr; ++i)
    {
        if (finder->getResult(i) == searchResult)
            result = finder->getResult(i);
    }
    const ImageTarget* target = result != nullptr ? finder->enableTracking(*result) : nullptr;
    if (data != nullptr)
    {
        if (target != nullptr)
        {
            const Vec3F size = target->getSize();
            *data = ImageTargetData{target->getId(), {size.data[0], size.data[1], size.data[2]}};
        }
        else
            data->id = -1;
    }
    return finder->getNumImageTargets();
}

void targetFinderGetImageTargets(int32_t* trackableIds, int32_t capacity)
{
    vrixPlatformLog("targetFinderGetImageTargets");
    TargetFinder* finder = Finder();
    if (finder == nullptr || trackableIds == nullptr)
        return;
    int32_t written = 0;
    for (int32_t i = 0; i < finder->getNumImageTargets() && written < capacity; ++i)
    {
        if (const ImageTarget* target = finder->getImageTarget(i))
            trackableIds[written++] = target->getId();
    }
}

void targetFinderClearTrackables()
{
    vrixPlatformLog("targetFinderClearTrackables");
    if (TargetFinder* finder = Finder())
        finder->clearTrackables();
}

// ---- image-target builder --------------------------------------------------------------

int32_t imageTargetBuilderBuild(const char* name, float sceneSizeWidth)
{
    vrixPlatformLog("imageTargetBuilderBuild");
    ImageTargetBuilder* builder = Builder();
    return builder != nullptr ? Answer(builder->build(name, sceneSizeWidth)) : 0;
}

void imageTargetBuilderStartScan()
{
    vrixPlatformLog("imageTargetBuilderStartScan");
    if (ImageTargetBuilder* builder = Builder())
        builder->startScan();
}

void imageTargetBuilderStopScan()
{
    vrixPlatformLog("imageTargetBuilderStopScan");
    if (ImageTargetBuilder* builder = Builder())
        builder->stopScan();
}

int32_t imageTargetBuilderGetFrameQuality()
{
    ImageTargetBuilder* builder = Builder();
    return builder != nullptr ? builder->getFrameQuality() : -1;
}

void* imageTargetBuilderGetTrackableSource()
{
    vrixPlatformLog("imageTargetBuilderGetTrackableSource");
    ImageTargetBuilder* builder = Builder();
    return builder != nullptr ? builder->getTrackableSource() : nullptr;
}
}
