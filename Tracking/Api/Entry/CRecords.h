#pragma once
#include <cstddef>
#include <cstdint>

// The flat records the managed kit layer reads and writes through the C
// interface. Every offset and width binds both sides: each record's size and
// field offsets are checked here. Little-endian, 8-byte pointers.
namespace VRIX::capi
{
struct PoseData
{
    float position[3];
    float orientation[4];  // quaternion x, y, z, w
    int32_t unused;
};

struct TrackableResultData
{
    PoseData pose;
    int32_t status;
    int32_t id;
};

struct VirtualButtonData
{
    int32_t id;
    int32_t isPressed;
};

struct Obb2DData
{
    float center[2];
    float halfExtents[2];
    float rotation;
    int32_t unused;
};

struct WordResultData
{
    PoseData pose;
    int32_t status;
    int32_t id;
    Obb2DData orientedBoundingBox;
};

struct WordData
{
    const char16_t* stringValue;
    int32_t id;
    float size[2];
    int32_t unused;
};

struct SmartTerrainRevisionData
{
    int32_t id;
    int32_t revision;
};

struct MeshData
{
    const float* positionsArray;
    const float* normalsArray;
    const uint16_t* triangleIdxArray;
    int32_t numVertexValues;
    int32_t hasNormals;
    int32_t numTriangleIndices;
    int32_t unused;
};

struct RectangleData
{
    float leftTopX;
    float leftTopY;
    float rightBottomX;
    float rightBottomY;
};

// A data set's image target: its id and size; other targets write only the
// id of the shorter record.
struct ImageTargetData
{
    int32_t id;
    float size[3];
};

struct SimpleTargetData
{
    int32_t id;
    int32_t unused;  // not written
};

struct Vec3Data
{
    float x;
    float y;
    float z;
};

struct RectangleIntData
{
    int32_t leftTopX;
    int32_t leftTopY;
    int32_t rightBottomX;
    int32_t rightBottomY;
};

// What targetFinderUpdate reports, in the caller's memory.
struct TargetFinderState
{
    int32_t isRequesting;
    int32_t updateState;
    int32_t resultCount;
};

// One cloud search result as the caller's array receives it. The texts and
// the result belong to the kit and stay valid until the finder's next
// update; result goes back to targetFinderEnableTracking.
struct TargetSearchResult
{
    const char* targetName;
    const char* uniqueTargetId;
    const char* metaData;
    void* result;
    float targetSize;
    int32_t trackingRating;
};

struct Obb3DData
{
    float center[3];
    float halfExtents[3];
    float rotationZ;
    int32_t unused;
};

struct SurfaceData
{
    const void* meshBoundaryArray;
    MeshData meshData;
    MeshData navMeshData;
    RectangleData boundingBox;
    PoseData localPose;
    int32_t id;
    int32_t parentID;
    int32_t numBoundaryIndices;
    int32_t revision;
};

struct PropData
{
    MeshData meshData;
    int32_t id;
    int32_t parentID;
    Obb3DData boundingBox;
    float localPosition[2];
    PoseData localPose;
    int32_t revision;
    int32_t unused;
};

struct FrameState
{
    TrackableResultData* trackableDataArray;
    VirtualButtonData* vbDataArray;
    WordResultData* wordResultArray;
    WordData* newWordDataArray;
    TrackableResultData* propTrackableDataArray;
    SmartTerrainRevisionData* smartTerrainRevisionsArray;
    SurfaceData* updatedSurfacesArray;
    PropData* updatedPropsArray;
    int32_t numTrackableResults;
    int32_t numVirtualButtonResults;
    int32_t frameIndex;
    int32_t numWordResults;
    int32_t numNewWords;
    int32_t numPropTrackableResults;
    int32_t numSmartTerrainRevisions;
    int32_t numUpdatedSurfaces;
    int32_t numUpdatedProps;
};

struct ImageHeaderData
{
    void* data;
    int32_t width;
    int32_t height;
    int32_t stride;
    int32_t bufferWidth;
    int32_t bufferHeight;
    int32_t format;
    int32_t reallocate;
    int32_t updated;
};

struct VideoBGCfgData
{
    int32_t enabled;
    int32_t synchronous;
    int32_t position[2];
    int32_t size[2];
    int32_t reflection;
};

struct VideoTextureInfo
{
    int32_t textureSize[2];
    int32_t imageSize[2];
};

struct VideoModeData
{
    int32_t width;
    int32_t height;
    float frameRate;
};

struct BenchmarkingData
{
    int32_t values[7];
};

static_assert(sizeof(PoseData) == 32 && offsetof(PoseData, orientation) == 12 && offsetof(PoseData, unused) == 28);
static_assert(sizeof(TrackableResultData) == 40 && offsetof(TrackableResultData, status) == 32 &&
              offsetof(TrackableResultData, id) == 36);
static_assert(sizeof(VirtualButtonData) == 8 && offsetof(VirtualButtonData, isPressed) == 4);
static_assert(sizeof(Obb2DData) == 24 && offsetof(Obb2DData, halfExtents) == 8 && offsetof(Obb2DData, rotation) == 16);
static_assert(sizeof(WordResultData) == 64 && offsetof(WordResultData, status) == 32 &&
              offsetof(WordResultData, id) == 36 && offsetof(WordResultData, orientedBoundingBox) == 40);
static_assert(sizeof(WordData) == 24 && offsetof(WordData, id) == 8 && offsetof(WordData, size) == 12 &&
              offsetof(WordData, unused) == 20);
static_assert(sizeof(SmartTerrainRevisionData) == 8 && offsetof(SmartTerrainRevisionData, revision) == 4);
static_assert(sizeof(MeshData) == 40 && offsetof(MeshData, normalsArray) == 8 &&
              offsetof(MeshData, triangleIdxArray) == 16 && offsetof(MeshData, numVertexValues) == 24 &&
              offsetof(MeshData, hasNormals) == 28 && offsetof(MeshData, numTriangleIndices) == 32);
static_assert(sizeof(RectangleData) == 16);
static_assert(sizeof(ImageTargetData) == 16 && offsetof(ImageTargetData, size) == 4);
static_assert(sizeof(SimpleTargetData) == 8 && offsetof(SimpleTargetData, unused) == 4);
static_assert(sizeof(Vec3Data) == 12);
static_assert(sizeof(RectangleIntData) == 16 && offsetof(RectangleIntData, rightBottomY) == 12);
static_assert(sizeof(TargetFinderState) == 12 && offsetof(TargetFinderState, updateState) == 4 &&
              offsetof(TargetFinderState, resultCount) == 8);
static_assert(sizeof(TargetSearchResult) == 40 && offsetof(TargetSearchResult, uniqueTargetId) == 8 &&
              offsetof(TargetSearchResult, metaData) == 16 && offsetof(TargetSearchResult, result) == 24 &&
              offsetof(TargetSearchResult, targetSize) == 32 && offsetof(TargetSearchResult, trackingRating) == 36);
static_assert(sizeof(Obb3DData) == 32 && offsetof(Obb3DData, halfExtents) == 12 && offsetof(Obb3DData, rotationZ) == 24);
static_assert(sizeof(SurfaceData) == 152 && offsetof(SurfaceData, meshData) == 8 &&
              offsetof(SurfaceData, navMeshData) == 48 && offsetof(SurfaceData, boundingBox) == 88 &&
              offsetof(SurfaceData, localPose) == 104 && offsetof(SurfaceData, id) == 136 &&
              offsetof(SurfaceData, parentID) == 140 && offsetof(SurfaceData, numBoundaryIndices) == 144 &&
              offsetof(SurfaceData, revision) == 148);
static_assert(sizeof(PropData) == 128 && offsetof(PropData, id) == 40 && offsetof(PropData, parentID) == 44 &&
              offsetof(PropData, boundingBox) == 48 && offsetof(PropData, localPosition) == 80 &&
              offsetof(PropData, localPose) == 88 && offsetof(PropData, revision) == 120);
static_assert(sizeof(FrameState) == 104 && offsetof(FrameState, numTrackableResults) == 64 &&
              offsetof(FrameState, numVirtualButtonResults) == 68 && offsetof(FrameState, frameIndex) == 72 &&
              offsetof(FrameState, numWordResults) == 76 && offsetof(FrameState, numNewWords) == 80 &&
              offsetof(FrameState, numPropTrackableResults) == 84 &&
              offsetof(FrameState, numSmartTerrainRevisions) == 88 && offsetof(FrameState, numUpdatedSurfaces) == 92 &&
              offsetof(FrameState, numUpdatedProps) == 96);
static_assert(sizeof(ImageHeaderData) == 40 && offsetof(ImageHeaderData, width) == 8 &&
              offsetof(ImageHeaderData, stride) == 16 && offsetof(ImageHeaderData, bufferWidth) == 20 &&
              offsetof(ImageHeaderData, format) == 28 && offsetof(ImageHeaderData, reallocate) == 32 &&
              offsetof(ImageHeaderData, updated) == 36);
static_assert(sizeof(VideoBGCfgData) == 28 && offsetof(VideoBGCfgData, position) == 8 &&
              offsetof(VideoBGCfgData, size) == 16 && offsetof(VideoBGCfgData, reflection) == 24);
static_assert(sizeof(VideoTextureInfo) == 16);
static_assert(sizeof(VideoModeData) == 12 && offsetof(VideoModeData, frameRate) == 8);
static_assert(sizeof(BenchmarkingData) == 28);

// The buffer size of (width, height, public format) computed in 64 bits: 0
// for a format without a size, a negative side or a size above INT32_MAX.
int32_t BufferSize(int32_t width, int32_t height, int32_t format);

// The managed layer's type codes 1-10 to the kit's public type ids (0 for
// any other code) and back (0 for a type none of the ten accepts).
uint16_t TypeForCode(int32_t code);
int32_t CodeForType(uint16_t type);

// The kit pose turned for the screen orientation (1 +90 degrees, 2 -90, 4
// 180 about z; any other none), as position and quaternion with the
// managed side's handedness. pose: 12 floats, row-major, translation in
// the fourth column.
void ConvertPose(const float* pose, int32_t screenOrientation, PoseData& out);
}
