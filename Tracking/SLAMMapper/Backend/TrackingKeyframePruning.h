#pragma once
// Which keyframes of a map are worth keeping for tracking: each is scored by
// how squarely it faces the map (its points' normals against the direction
// from the map's centroid to its camera) times its observation count and,
// optionally, its image's sharpness; keyframes are then kept greedily from
// the best score down, a candidate being dropped when a kept keyframe
// already covers its view (its patches, warped through their surface
// normals, are found again in the kept keyframe's image). Dropped keyframes
// can then be removed or detached. The traces ("centre.csv", "data.csv",
// "trackingPruningOutput.txt") are written only when the back end's
// pruning-trace switch is on.
//
// Runs on the back end's thread with its map access lock held, like every
// command; a point's normal bins are read under the point's own lock.
#include <cstdint>

#include "Tracking/Image/Core/ImageBuffer.h"
#include "Tracking/Image/PatchNcc.h"
#include "Tracking/SLAMMapper/Backend/MapCommands.h"

namespace VRIX
{
class Keyframe;
class MapPoint;
class SLAMMap;
struct Observation;

struct PruneRecord
{
    static constexpr int32_t kCandidate = 1;
    static constexpr int32_t kDropped = 2;
    static constexpr int32_t kKept = 3;

    KeyframeHandle handle;
    int32_t observationCount = 0;
    float score = 0;
    int32_t state = kCandidate;
    // Not retained; cleared once the keyframe was removed or detached.
    Keyframe* keyframe = nullptr;
};

// How well a candidate's patches were found again in another keyframe: the
// mean match score (NCC x 128, integer division) and the number of patches
// that matched; -129 and 0 when none did.
struct PruneMatch
{
    int32_t score = kNccInvalid;
    int32_t count = 0;
};

// One patch search a measure made: the sampled patch, the image searched
// and the centre it was searched about.
struct PrunePatchSearch
{
    NccPatch patch;
    const ImageBuffer* image;
    Point2I centre;
};

// The sharpness of an 8-bit grey image over a box of pixel positions (its
// minimum and maximum corners): the root mean square of the horizontal and
// vertical neighbour differences over the pixels whose larger difference
// reaches 6 grey levels, divided by 256; 0 when no pixel counts. A box with
// a corner at -1 takes the whole image.
float KeyframeImageSharpness(const ImageBuffer& image, const float boxMin[2], const float boxMax[2]);

// The instruction sets the pruning's pixel passes can use, all to the same
// values: portable code (GCC vector extensions and plain loops), SSE2, or
// AVX2 (chosen at run time). The passes take the widest the build and CPU
// have; each is callable with a way of its own (one the build or CPU lacks:
// the next narrower).
enum class PruningSimd : int32_t
{
    kPortable,
    kSse2,
    kAvx2,
};
bool PruningSimdAvailable(PruningSimd way);
PruningSimd WidestPruningSimd();
// KeyframeImageSharpness that way (AVX2: thirty-two pixels at a time).
float KeyframeImageSharpnessWith(PruningSimd way, const ImageBuffer& image, const float boxMin[2],
                                 const float boxMax[2]);

// The 8 x 8 patch of an image about a centre, stepping by the columns of a
// 2 x 2 matrix (row by row) from the centre minus four steps each way: 16.16
// fixed point, bilinear with 8-bit fractions. False (the patch untouched)
// when a corner of the grid leaves the image or a value is not finite; the
// patch's flags are cleared otherwise.
bool SampleSteppedPatch(const ImageBuffer& image, const float steps[4], const float centre[2], NccPatch& patch);

// SampleSteppedPatch sampling that way where it can: the portable loop,
// eight samples a row at a time in SSE2 registers, or picked out of a
// window of sixteen image rows with AVX2 byte shuffles (a way the build or
// CPU lacks, or a patch or image it cannot take: the next narrower; AVX2
// takes grids within sixteen columns and rows of images at least 16 wide).
bool SampleSteppedPatchWith(PruningSimd way, const ImageBuffer& image, const float steps[4], const float centre[2],
                            NccPatch& patch);

// Where one keyframe saw each of its points (an open-addressed table of its
// listed points, each with the image position of what
// MapPoint::findObservation answers for the keyframe): built once per kept
// keyframe, so that measuring a candidate against it looks each point up in
// one place rather than scanning the point's observations and reading the
// one found.
class KeyframeObservationLookup
{
public:
    // False when the table cannot be had (measures then scan).
    bool build(Keyframe& keyframe);
    bool usable() const { return m_Usable; }
    // False when the keyframe has no observation of the point.
    bool find(const MapPoint* point, float image[2]) const;

    KeyframeHandle handle;

private:
    struct Slot
    {
        const MapPoint* point;
        float image[2];
        uint32_t seen;
    };
    KitVector<Slot> m_Slots;
    uint64_t m_Mask = 0;
    bool m_Usable = false;
};

class MapCommandPruneTrackingKeyframe : public MapCommand
{
public:
    MapCommandPruneTrackingKeyframe() { m_Search.clearBorders(); }
    VRIX_MAP_COMMAND_NAME(MapCommandPruneTrackingKeyframe)
    KitString resultText(int32_t code) const override;
    KitString description() const override;
    uint32_t flags() const override { return kFlagKeyframesChanged; }
    int32_t execute(SLAMMapperBackend& backend) override;

    // The steps execute takes, in order. Scoring fills the records (sorted
    // by id, then slot) and answers false for a map without a valid point.
    bool scoreKeyframes(SLAMMap& map, bool trace);
    void selectKeyframes(SLAMMap& map);
    // False when either keyframe is missing.
    bool measure(SLAMMap& map, KeyframeHandle candidate, KeyframeHandle kept, PruneMatch& out);
    // Whether a kept keyframe's match covers a candidate with that many
    // active observations.
    bool covers(const PruneMatch& match, int32_t candidateObservations) const;
    void applyPruning(SLAMMap& map);
    // "trackingPruningOutput.txt" (storage type 1); false when it cannot be
    // created.
    bool writeReport() const;

    // Settings.
    bool useSharpness = true;
    // When applying: remove the dropped keyframes (else only detach them).
    bool erase = false;
    bool apply = false;
    bool report = true;
    int32_t minimumMatchScore = 110;
    int32_t minimumMatches = 50;
    float scoreThreshold = 0.0f;

    KitVector<PruneRecord> records;
    float centroid[3] = {0, 0, 0};
    // The patch searches the measures made; with a log, each is appended
    // to it too (what a measurement of their share of the cost replays).
    uint64_t patchSearches = 0;
    KitVector<PrunePatchSearch>* searchLog = nullptr;

private:
    // A listed point of a keyframe with the image position of its
    // observation and what a measure reads of the point (its own normal,
    // when it has one, as read), as scoring read them (entries without an
    // observation left out), and where a keyframe's entries lie.
    struct SeenEntry
    {
        MapPoint* point;
        float image[2];
        float normal[3];
        float position[3];
        uint8_t valid;
        uint8_t ownNormal;
    };
    struct SeenRange
    {
        KeyframeHandle handle;
        uint64_t first;
        uint64_t count;
    };

    void writeData() const;
    // Null when scoring kept nothing for that record.
    const SeenRange* seenOf(uint64_t record, KeyframeHandle handle) const;
    // With a lookup of b's observations, or (null) by scanning; with a's
    // observations as scoring read them, or (null) reading them.
    void measureWith(Keyframe& a, Keyframe& b, const KeyframeObservationLookup* lookup, const SeenRange* seenA,
                     PruneMatch& out);

    // A keyframe's entries with what scoring reads of their observations
    // and points (imageA; usable: counted; the point's own normal, when it
    // has one), or a measure's entries that both keyframes observe, with
    // what the patch work reads of them copied in (read in a short pass, the
    // scattered reads overlap; in the long per-patch pass each would stall
    // it).
    struct SharedSighting
    {
        MapPoint* point;
        ObservationHandle observation;
        float imageB[2];
        float imageA[2];
        float position[3];
        float normal[3];
        // The sampler's steps, once warped.
        float steps[4];
        // In a measure: still to be sampled and searched.
        uint8_t usable;
        uint8_t ownNormal;
    };

    NccSearchBuffer m_Search;
    KitVector<SharedSighting> m_Shared;
    KitVector<SeenEntry> m_Seen;
    // In the records' order, when scoring kept every keyframe's.
    KitVector<SeenRange> m_SeenRanges;
    // One per kept keyframe, in the kept list's order.
    KitVector<KeyframeObservationLookup> m_Lookups;
};
}
