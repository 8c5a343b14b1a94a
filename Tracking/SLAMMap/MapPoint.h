#pragma once
// A 3D point of a SLAM map with the keyframes that observed it: each
// sighting is an Observation owned by the point in its observation table;
// switching observations on and off keeps the point's active count and the
// observing keyframe's in step (not in state 102, whose changes leave the
// keyframes' counts alone).
#include <atomic>
#include <cstdint>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/SLAMMap/Keyframe.h"
#include "Tracking/SLAMMap/Hooks/SlotTable.h"
#include "Tracking/SLAMMap/SummedPosition.h"

namespace VRIX
{
struct Observation
{
    float image[2] = {0, 0};       // pixels in the keyframe's image
    float normalised[2] = {0, 0};  // undistorted, focal length 1
    float bearing[3] = {0, 0, 1};  // (x, y, 1) / |(x, y, 1)|
    float value = 0;
    ObservationHandle handle;
    uint8_t active = 1;
    // Times the keyframe linker found this inactive sighting again.
    uint64_t relinks = 0;
    SmartPtr<Keyframe> keyframe;
    // The image position and normalised coordinates, with the bearing
    // they give.
    void setSighting(const float imagePosition[2], const float normalisedPosition[2]);
};

using ObservationTable = SlotTable<Observation*, uint16_t>;

// The directions a point was seen from, counted in the 20 face bins of a
// regular icosahedron; the normal is the normalised sum of the occupied
// bins' face directions.
struct NormalBins
{
    static constexpr int32_t kBins = 20;
    // The bin of a direction: of the four candidates its signs name, the one
    // with the largest dot product (the first on ties); -1 for a direction
    // no candidate faces (a non-finite one).
    static int32_t binOf(const float direction[3]);
    // The face direction of a bin.
    static const float* face(int32_t bin);
    // Counts the direction; true (and the normal recomputed) when its bin
    // was empty until now.
    bool add(const float direction[3]);

    int32_t counters[kBins] = {};
    float normal[3] = {0, 0, 0};
};

class MapPoint : public KitRefCounted
{
public:
    static constexpr int32_t kStateBuilt = 100;
    static constexpr int32_t kStateDensified = 101;
    // Observation changes leave the keyframes' active counts alone.
    static constexpr int32_t kStateKeyframesUncounted = 102;

    MapPoint(int32_t firstFlag, uint8_t secondFlag, uint8_t valid)
        : valid(valid), secondFlag(secondFlag), firstFlag(firstFlag)
    {
    }
    // Deletes every observation (releasing its keyframe).
    ~MapPoint() override;
    MapPoint(const MapPoint&) = delete;
    MapPoint& operator=(const MapPoint&) = delete;

    // A new active observation from the keyframe (retained), its id the low
    // 16 bits of the point's counter; the keyframe's own list and count are
    // the caller's. The invalid handle when the table refuses it.
    ObservationHandle addObservation(Keyframe* keyframe, const float image[2], const float normalised[2],
                                     float value);
    bool removeObservation(ObservationHandle observation);
    bool setObservationActive(ObservationHandle observation, bool active);
    bool isObservationActive(ObservationHandle observation);
    // Every observation inactive, then the valid flag cleared.
    void deactivate();
    // Counts a unit viewing direction (point towards a camera centre) in the
    // normal bins (under the point's lock); a status of 0 becomes 2. Any
    // thread.
    void addViewDirection(const float direction[3]);
    // The first observation (slot order) from the keyframe of that handle,
    // or null: the id must match, and the slot too when it is valid (an
    // invalid id names nothing).
    Observation* findObservation(KeyframeHandle keyframe);
    // With exactly two observations: the midpoint of the closest points of
    // their rays, true; parallel or non-finite rays false. With any other
    // number: the triangulated flag.
    bool triangulateTwoView();
    // Every active observation's camera sees the point in front (none: true).
    bool isInFrontOfCameras() const;
    // A copy of the bins' normal, under the point's lock.
    void binNormal(float out[3]) const;
    // Once: the depth point and normal of the first observation (slot
    // order) whose keyframe's depth source has both at its image position.
    bool sampleDepth(const CameraCalibration& depthCamera);

    MapPointHandle handle;
    float position[3] = {0, 0, 0};
    // Further geometry and a value a point's creator copies in (a keyframe
    // command's candidate); read by nothing here.
    float geometry[9] = {};
    float value = 0;
    // Whether the position carries a covariance (2 and 3 do: the states an
    // adjustment that estimates it leaves; 0 none) and the covariance, row
    // by row.
    int32_t uncertaintyState = 0;
    float positionCovariance[9] = {};
    uint8_t triangulated = 0;
    uint8_t valid = 0;
    // Left alone by the outlier remover's pass.
    uint8_t excluded = 0;
    // Kept by the outlier remover however few of its sightings agree (not
    // when a camera sees it from behind).
    uint8_t removalProtected = 0;
    // Held still by every bundle adjustment.
    uint8_t isFixed = 0;
    // Its active observations from keyframes a local window adjusted.
    uint64_t locallyAdjustedObservations = 0;
    uint8_t secondFlag = 0;
    // The normal's state (0 none, 1 and 2 being estimated from view
    // directions, 5 and above established). Atomic: readers' view
    // directions raise 0 to 2 from their own threads while the back end
    // reads and sets it.
    std::atomic<int32_t> status{0};
    uint64_t activeObservations = 0;
    // The active observations when the map was read from a file.
    uint64_t activeObservationsAtLoad = 0;
    int32_t state = kStateBuilt;
    int32_t firstFlag = 0;
    ObservationTable observations;
    uint64_t nextObservationId = 0;
    float normal[3] = {0, 0, 0};
    int32_t problemIndices[4] = {2147483647, 2147483647, 2147483647, 2147483647};
    // What sampleDepth found (world point and unit normal).
    uint8_t depthSampled = 0;
    float depthPoint[3] = {0, 0, 0};
    float depthNormal[3] = {0, 0, 0};
    // The map's table's: what its sums hold of the point.
    SummedPosition summed;

private:
    mutable KitMutex m_BinLock;  // guards m_Bins; a leaf
    NormalBins m_Bins;
};
}
