#pragma once
#include <cstdint>

#include "Tracking/Base/KitVector.h"

// Cloud image recognition as the application drives it: initialised with
// the two access keys of its cloud database, polled for search results, one
// of which at a time becomes a live image target in the finder's own
// dataset. The keys are only passed on: the finder neither keeps nor logs
// them. Nothing is logged here.
namespace VRIX
{
class CloudRecoRecorder;
struct CloudRecoResult;
class DataSet;
class ImageTarget;
class ObjectTracker;
class TrackableSource;

namespace ImageTargets
{
class CloudTrackableSource;
class SearchResultHandle;
class TargetFinder;
}

// One result of the last update; valid until the next update or the
// finder's end. A result with an image carries a cloud-result source for
// it and the client (the finder's recognition side): the target made from it
// reports its data set's activation there. Over the tracker's own finder it
// reads the finder's handle, whose source it hands out.
class TargetSearchResult
{
public:
    TargetSearchResult(const CloudRecoResult* record, CloudRecoRecorder* client);
    explicit TargetSearchResult(const ImageTargets::SearchResultHandle* handle);
    // Deletes the trackable source.
    virtual ~TargetSearchResult();
    TargetSearchResult(const TargetSearchResult&) = delete;
    TargetSearchResult& operator=(const TargetSearchResult&) = delete;

    virtual const char* getTargetName() const;
    virtual const char* getUniqueTargetId() const;
    virtual float getTargetSize() const;
    virtual const char* getMetaData() const;
    virtual int32_t getTrackingRating() const;
    // Kind 2 over the cloud-result source; null when the record carries no
    // image.
    const TrackableSource* getTrackableSource() const { return m_Source; }

private:
    const CloudRecoResult* m_Record = nullptr;
    const ImageTargets::SearchResultHandle* m_Handle = nullptr;
    ImageTargets::CloudTrackableSource* m_Cloud = nullptr;  // owned
    TrackableSource* m_Source = nullptr;
};

// Over the image tracker's own finder (the recognition node of its chain),
// or over a recognition client set on the tracker.
class TargetFinder
{
public:
    TargetFinder(CloudRecoRecorder* client, ObjectTracker* objectTracker);
    TargetFinder(ImageTargets::TargetFinder* finder, ObjectTracker* objectTracker);
    virtual ~TargetFinder();
    TargetFinder(const TargetFinder&) = delete;
    TargetFinder& operator=(const TargetFinder&) = delete;

    // False for a null key, without asking the client.
    virtual bool startInit(const char* accessKey, const char* secretKey);
    virtual int32_t getInitState();
    // Waits for a started initialisation and answers its state.
    virtual int32_t waitUntilInitFinished();
    // The client's deinit, then the cloud dataset deactivated and destroyed.
    virtual bool deinit();
    virtual bool startRecognition();
    virtual bool stop();
    virtual bool isRequesting();
    // Replaces the results with the client's; the client's status.
    virtual int32_t update();
    virtual int32_t getResultCount();
    // Null outside 0..count-1.
    virtual TargetSearchResult* getResult(int32_t index);
    // The result as the one cloud target (the previous one destroyed),
    // active; null when any step is refused.
    virtual ImageTarget* enableTracking(const TargetSearchResult& result);
    virtual void clearTrackables();
    virtual int32_t getNumImageTargets();
    virtual ImageTarget* getImageTarget(int32_t index);
    // Each component clamped to [0, 1].
    virtual void setUIScanlineColor(float red, float green, float blue);
    virtual void setUIPointColor(float red, float green, float blue);

    DataSet* cloudDataSet() const { return m_CloudDataSet; }

private:
    void clearResults();

    CloudRecoRecorder* m_Client = nullptr;
    ImageTargets::TargetFinder* m_Finder = nullptr;  // the tracker's
    ObjectTracker* m_ObjectTracker;
    KitVector<TargetSearchResult*> m_Results;
    DataSet* m_CloudDataSet = nullptr;
};
}
