#pragma once
// The records the mesh tasks share to colour and texture the fused surface
// from keyframe images: one KeyframeTexture per keyframe (its images, pose
// and the two flags written back to the depth-fusion worker), the set the
// mesh builder copies them into for a pass, the texturing settings, a bit
// set with one bit per keyframe, and the live texturer's scratch records.
// The depth fusion's input side sits here too: the depth-frame queue and the
// frame record used to pair colour and depth by time.
//
// Lock: a KeyframeTextureSet's lock is held for one texturing step and is a
// leaf (nothing else is taken under it).
#include <cstdint>
#include <optional>
#include <vector>

#include "Tracking/Api/Base/ApiTypes.h"
#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Base/SharedImage.h"
#include "Tracking/SLAMMap/KeyframePyramid.h"
#include "Tracking/SLAMMapper/Hooks/DepthFusionSettings.h"

namespace VRIX
{
class Keyframe;
class DepthFrame;

// One keyframe kept for texturing. The grey image is the keyframe's
// pyramid (its level 0 is read); the colour image is "RGB565" and the depth
// "DEPTH-FLOAT" (metres), either may be absent.
struct KeyframeTexture
{
    KeyframeTexture() = default;
    // From the world-to-camera pose.
    KeyframeTexture(uint16_t id, const float pose[12], KeyframePyramid* grey, SharedImage* colour,
                    SharedImage* depth);
    // From the camera-to-world pose (the keyframe's inverse pose): both flags
    // set, weight 1, no points.
    static KeyframeTexture make(uint16_t id, const float cameraToWorld[12], KeyframePyramid* grey,
                                SharedImage* colour, SharedImage* depth);

    // The normalised projection (x/z, y/z) and depth z of every valid map
    // point the keyframe actively observes, in front of it.
    void updatePoints(const Keyframe& keyframe);
    // The world-to-camera pose; the camera-to-world one follows.
    void setPose(const float pose[12]);
    const float* cameraToWorldRotation() const { return inversePose; }
    const float* centre() const { return inversePose + 9; }
    // The grey image (level 0 of the pyramid); null for none.
    const ImageBuffer* greyImage() const;

    uint16_t keyframeId = 0xFFFF;
    // The keyframe carries usable images; records are matched by id among
    // those with it set when flags go back to the worker.
    uint8_t hasImages = 1;
    // The keyframe's images are wanted for texturing; cleared by pruning.
    uint8_t useForTexture = 1;
    // Multiplied into every score of the keyframe.
    float weight = 1.0f;
    SmartPtr<KeyframePyramid> grey;
    SmartPtr<SharedImage> colour;  // "RGB565"
    SmartPtr<SharedImage> depth;   // "DEPTH-FLOAT"
    std::vector<Vec3F> points;
    // World to camera: rotation row by row, then translation.
    float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    // Camera to world: rotation row by row, then the camera centre.
    float inversePose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
};

// One bit per keyframe: bit i is bit (i mod 8) of byte i / 8.
struct KitBitset
{
    uint64_t bitCount = 0;
    KitVector<uint8_t> bytes;

    // bits bits, all cleared; false when the storage cannot be had.
    bool reset(uint64_t bits);
    bool test(uint64_t bit) const { return bit < bitCount && (bytes[bit >> 3] >> (bit & 7) & 1) != 0; }
    void set(uint64_t bit)
    {
        if (bit < bitCount)
            bytes[bit >> 3] = static_cast<uint8_t>(bytes[bit >> 3] | 1u << (bit & 7));
    }
};

// A mesh vertex as one keyframe sees it (rebuilt for every keyframe).
struct VertexView
{
    uint8_t visible;
    float projectedDepth;
    // Measured minus projected depth; 0 without a depth image.
    float depthDifference;
    float viewCosine;
    float imagePosition[2];
    float textureCoordinate[2];
    uint8_t colourVisited;
};

struct TextureCandidate
{
    float score;  // lower is better
    int32_t keyframe;
    float textureCoordinates[3][2];
};

struct TriangleTexture
{
    // Its candidates: `candidateCount` records of the work's candidate
    // table from `firstCandidate` on, ascending scores (equal scores keep
    // their insertion order).
    uint64_t firstCandidate = 0;
    uint32_t candidateCount = 0;
    uint32_t vertices[3] = {0, 0, 0};
    float cornerColours[3][3] = {{0.25f, 0.25f, 0.25f}, {0.25f, 0.25f, 0.25f}, {0.25f, 0.25f, 0.25f}};
};

// The bounds of a run of mesh vertices, so a keyframe that cannot see any
// of them skips the run whole; `finite` is false when a vertex in it is not
// finite, and such a box is never skipped.
struct TexturingBox
{
    float low[3];
    float high[3];
    bool finite;
};

// A vertex's view by one keyframe that sees it: the fields of VertexView
// the live texturer reads (its texture coordinate is the image position).
struct SeenVertex
{
    int32_t keyframe;
    float projectedDepth;
    float depthDifference;
    float viewCosine;
    float imagePosition[2];
};

// The live texturer's scratch. It is kept in the keyframe set and reused
// pass after pass: every table is cleared, not freed, so a pass over a mesh
// no larger than the last allocates none of it again.
struct TexturingWork
{
    KitVector<TriangleTexture> triangles;
    // Every triangle's candidates, triangle after triangle: one flat table
    // the walks read in order.
    KitVector<TextureCandidate> candidates;
    TextureCandidate* candidatesOf(const TriangleTexture& triangle)
    {
        return candidates.data() + triangle.firstCandidate;
    }
    // Per triangle: the keyframes that gave it a candidate.
    KitVector<KitBitset> triangleKeyframes;
    // Per keyframe: triangles it is first for; of those, the ones with a
    // further candidate. best - sharedBest: the triangles only it covers.
    KitVector<int32_t> bestCount;
    KitVector<int32_t> sharedBestCount;
    int32_t texturedTriangles = 0;
    int32_t activeKeyframes = 0;
    // Per keyframe: the triangles whose keyframe set has its bit, in order
    // (the pruning's walk of one keyframe's triangles).
    std::vector<std::vector<uint32_t>> keyframeTriangles;

    // The candidates' walk: the vertices the index list names (first
    // naming order), the triangles whose corners all lie in the vertex
    // table, a bounding box per run of named vertices, and every vertex's
    // views by the keyframes that see it (ascending keyframe, `seenFirst`
    // and `seenCount` per vertex): one projection per vertex and keyframe,
    // read by every triangle at the vertex.
    std::vector<uint32_t> namedVertices;
    std::vector<uint32_t> wholeTriangles;
    std::vector<TexturingBox> vertexBoxes;
    std::vector<SeenVertex> seen;
    std::vector<uint64_t> seenFirst;
    std::vector<uint32_t> seenCount;
    // Per keyframe: its largest occlusion tolerance, its candidates and
    // their summed depth errors (the weight's update).
    std::vector<float> keyframeTolerance;
    std::vector<int32_t> keyframeCandidates;
    std::vector<float> keyframeDepthErrors;
    // The colour balance: per vertex the summed corner colours and their
    // count.
    std::vector<float> colourSums;
    std::vector<int32_t> colourCounts;
};

// The mesh builder's copy of the keyframes for one pass, and the live
// texturer's scratch kept with it between passes (under the same lock).
struct KeyframeTextureSet
{
    KitVector<KeyframeTexture> keyframes;
    TexturingWork work;
    mutable KitMutex lock;
};

// The candidate inserted before the first one of a greater score (equal
// scores keep their order); the vector doubles when full. Its position.
uint64_t InsertCandidate(KitVector<TextureCandidate>& candidates, const TextureCandidate& candidate);
// The same for count sorted records with room for one more after them.
uint64_t InsertCandidate(TextureCandidate* items, uint64_t count, const TextureCandidate& candidate);

// The depth-fusion worker's queue of frames: appending retains, erasing
// moves the later frames up, resizing releases the dropped ones.
using DepthFrameQueue = KitVector<SmartPtr<DepthFrame>>;

// A tracker frame waiting to be paired with a depth frame by time: the
// frame's image time stamps (none for none) and, in the worker's form, its
// camera pose.
class PairingFrame
{
public:
    PairingFrame(std::optional<uint64_t> imageTime, std::optional<uint64_t> depthTime)
        : m_ImageTime(imageTime), m_DepthTime(depthTime)
    {
    }
    virtual ~PairingFrame() = default;
    // The time stamp of the frame's first camera image.
    virtual std::optional<uint64_t> imageTime() const { return m_ImageTime; }
    // The time stamp of its depth image.
    virtual std::optional<uint64_t> depthTime() const { return m_DepthTime; }

private:
    std::optional<uint64_t> m_ImageTime;
    std::optional<uint64_t> m_DepthTime;
};

class PosedPairingFrame : public PairingFrame
{
public:
    PosedPairingFrame(std::optional<uint64_t> imageTime, std::optional<uint64_t> depthTime, const float pose[12]);
    float pose[12];
};
}
