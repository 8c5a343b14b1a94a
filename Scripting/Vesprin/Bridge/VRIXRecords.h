/*
 * Declares plain structs that nest in one another: a pose sits in tracking results, word results,
 * surfaces and props, and a mesh in surfaces and props. FrameState stands apart as a set of array
 * pointers with their counts. Because of the nesting, a change to an inner record moves the
 * members of the outer ones, and the assertions at the end then stop the build. Members called
 * unused fill bytes that would otherwise be missing or hidden padding.
 */
#pragma once
#include <cstddef>
#include <cstdint>

#include "Scripting/OrvexEngine/MathTypes.h"

// The records that cross the kit's C interface, as the managed side holds
// them: the same fields in the same order, little-endian, 8-byte pointers.
// Each is copied byte for byte between managed values and the unmanaged
// blocks the kit reads and writes, so every size and offset is checked here.
namespace Vesprin
{
// A position and an orientation, the building block of four other records here.
struct PoseData
{
    OrvexEngine::Vector3 position;
    OrvexEngine::Quaternion orientation;
    // Holds bytes 28 to 31. All members have 4-byte alignment, so without it the record would
    // shrink to 28 bytes and status in TrackableResultData would move from 32 to 28.
    int32_t unused;
    // A static member takes no room in the record. A virtual function would, and would shift the
    // fields.
    static const mrt::ClassDef kClassDef;
};

// One trackable's pose and state, tied to the trackable by id.
struct TrackableResultData
{
    PoseData pose;
    int32_t status;
    int32_t id;
    static const mrt::ClassDef kClassDef;
};

struct VirtualButtonData
{
    int32_t id;
    // A full 32-bit integer, which keeps the record at 8 bytes without padding.
    int32_t isPressed;
    static const mrt::ClassDef kClassDef;
};

// A flat box given by its centre and half its extents, so a full side is twice the stored value: a
// halfExtents.x of 3 means a width of 6 before rotation.
struct Obb2D
{
    OrvexEngine::Vector2 center;
    OrvexEngine::Vector2 halfExtents;
    float rotation;
    int32_t unused;
    static const mrt::ClassDef kClassDef;
};

// The box in space turns by a single angle, rotationZ, and not by a quaternion as a pose does.
struct Obb3D
{
    OrvexEngine::Vector3 center;
    OrvexEngine::Vector3 halfExtents;
    float rotationZ;
    int32_t unused;
    static const mrt::ClassDef kClassDef;
};

// Starts with the same members at the same offsets as TrackableResultData, then adds the word's
// box from byte 40 on.
struct WordResultData
{
    PoseData pose;
    int32_t status;
    int32_t id;
    Obb2D orientedBoundingBox;
    static const mrt::ClassDef kClassDef;
};

struct WordData
{
    void* stringValue;  // the word's UTF-16 text, owned by the kit
    int32_t id;
    // Starts at 12, right after id, as its floats need only 4-byte alignment.
    OrvexEngine::Vector2 size;
    int32_t unused;
    static const mrt::ClassDef kClassDef;
};

// An image's description; the pixels lie outside the record, behind data.
struct ImageHeaderData
{
    void* data;
    int32_t width;
    int32_t height;
    // Kept apart from width because a row in memory can be longer than the visible pixels.
    int32_t stride;
    int32_t bufferWidth;
    int32_t bufferHeight;
    int32_t format;
    int32_t reallocate;
    int32_t updated;
    static const mrt::ClassDef kClassDef;
};

// Copying this record copies three addresses, not the arrays, so a copy is usable only as long as
// the arrays behind it live.
struct MeshData
{
    void* positionsArray;
    void* normalsArray;
    void* triangleIdxArray;
    int32_t numVertexValues;
    // Tells whether normals are present, so look at it before reading normalsArray.
    int32_t hasNormals;
    int32_t numTriangleIndices;
    int32_t unused;
    static const mrt::ClassDef kClassDef;
};

// Pairs an id with a revision number, 8 bytes with no filler.
struct SmartTerrainRevisionData
{
    int32_t id;
    int32_t revision;
    static const mrt::ClassDef kClassDef;
};

// A data set's image target as the kit lists them: its id and size.
struct ImageTargetData
{
    int32_t id;
    OrvexEngine::Vector3 size;
    static const mrt::ClassDef kClassDef;
};

// A data set's other trackables as the kit lists them: the id alone.
struct SimpleTargetData
{
    int32_t id;
    int32_t unused;
    static const mrt::ClassDef kClassDef;
};

// Two opposite corners, not a corner and a size: the width is the difference between rightBottomX
// and leftTopX.
struct RectangleData
{
    float leftTopX;
    float leftTopY;
    float rightBottomX;
    float rightBottomY;
    static const mrt::ClassDef kClassDef;
};

// The same in whole pixels (the text tracker's regions of interest).
struct RectangleIntData
{
    int32_t leftTopX;
    int32_t leftTopY;
    int32_t rightBottomX;
    int32_t rightBottomY;
    static const mrt::ClassDef kClassDef;
};

// Holds its two meshes by value, so their array pointers lie inside this record while the arrays
// themselves do not.
struct SurfaceData
{
    void* meshBoundaryArray;
    MeshData meshData;
    MeshData navMeshData;
    RectangleData boundingBox;
    PoseData localPose;
    int32_t id;
    // Refers to the parent by id, not by pointer, so the parent has to be looked up.
    int32_t parentID;
    int32_t numBoundaryIndices;
    int32_t revision;
    static const mrt::ClassDef kClassDef;
};

// Places its members differently from SurfaceData: the mesh comes first and id is at 40, not 136,
// so the two cannot be read through a common prefix.
struct PropData
{
    MeshData meshData;
    int32_t id;
    int32_t parentID;
    Obb3D boundingBox;
    OrvexEngine::Vector2 localPosition;
    PoseData localPose;
    int32_t revision;
    int32_t unused;
    static const mrt::ClassDef kClassDef;
};

// One frame's results: each of the eight array pointers has its own count among the integers
// below, and the count must bound any walk over the array.
struct FrameState
{
    void* trackableDataArray;
    void* vbDataArray;
    void* wordResultArray;
    void* newWordDataArray;
    void* propTrackableDataArray;
    void* smartTerrainRevisionsArray;
    void* updatedSurfacesArray;
    void* updatedPropsArray;
    int32_t numTrackableResults;
    int32_t numVirtualButtonResults;
    // Not a count, although it stands among them.
    int32_t frameIndex;
    int32_t numWordResults;
    int32_t numNewWords;
    int32_t numPropTrackableResults;
    int32_t numSmartTerrainRevisions;
    int32_t numUpdatedSurfaces;
    int32_t numUpdatedProps;
    int32_t unused;
    static const mrt::ClassDef kClassDef;
};

struct Vec2I
{
    int32_t x;
    int32_t y;
    static const mrt::ClassDef kClassDef;
    // Fills the members by position, so x must stay declared before y. As a static function it
    // leaves Vec2I an aggregate, which a constructor would not.
    static Vec2I New(int32_t x, int32_t y) { return Vec2I{x, y}; }
};

// The kit's C side reads and writes 28 bytes of these (and 12 of the video
// mode): the managed side allocates its own size, so the kit never writes
// past a block.
struct VideoBGCfgData
{
    int32_t enabled;
    int32_t synchronous;
    Vec2I position;
    Vec2I size;
    int32_t reflection;
    int32_t unused;
    static const mrt::ClassDef kClassDef;
};

// Two Vec2I sizes kept apart, as the texture may be larger than the image in it.
struct VideoTextureInfo
{
    Vec2I textureSize;
    Vec2I imageSize;
    static const mrt::ClassDef kClassDef;
};

struct VideoModeData
{
    int32_t width;
    int32_t height;
    float frameRate;
    int32_t unused;
    static const mrt::ClassDef kClassDef;
};

// Also pins the engine's types: orientation at 12 needs a 12-byte Vector3, and unused at 28 a
// 16-byte Quaternion.
static_assert(sizeof(PoseData) == 32 && offsetof(PoseData, orientation) == 12 && offsetof(PoseData, unused) == 28);
static_assert(sizeof(TrackableResultData) == 40 && offsetof(TrackableResultData, status) == 32 &&
              offsetof(TrackableResultData, id) == 36);
static_assert(sizeof(VirtualButtonData) == 8 && offsetof(VirtualButtonData, isPressed) == 4);
static_assert(sizeof(Obb2D) == 24 && offsetof(Obb2D, halfExtents) == 8 && offsetof(Obb2D, rotation) == 16 &&
              offsetof(Obb2D, unused) == 20);
static_assert(sizeof(Obb3D) == 32 && offsetof(Obb3D, halfExtents) == 12 && offsetof(Obb3D, rotationZ) == 24 &&
              offsetof(Obb3D, unused) == 28);
static_assert(sizeof(WordResultData) == 64 && offsetof(WordResultData, status) == 32 &&
              offsetof(WordResultData, id) == 36 && offsetof(WordResultData, orientedBoundingBox) == 40);
static_assert(sizeof(WordData) == 24 && offsetof(WordData, id) == 8 && offsetof(WordData, size) == 12 &&
              offsetof(WordData, unused) == 20);
static_assert(sizeof(ImageHeaderData) == 40 && offsetof(ImageHeaderData, width) == 8 &&
              offsetof(ImageHeaderData, height) == 12 && offsetof(ImageHeaderData, stride) == 16 &&
              offsetof(ImageHeaderData, bufferWidth) == 20 && offsetof(ImageHeaderData, bufferHeight) == 24 &&
              offsetof(ImageHeaderData, format) == 28 && offsetof(ImageHeaderData, reallocate) == 32 &&
              offsetof(ImageHeaderData, updated) == 36);
// Needs 8-byte pointers: three of them put numVertexValues at 24, so a build with 4-byte pointers
// stops here.
static_assert(sizeof(MeshData) == 40 && offsetof(MeshData, normalsArray) == 8 &&
              offsetof(MeshData, triangleIdxArray) == 16 && offsetof(MeshData, numVertexValues) == 24 &&
              offsetof(MeshData, hasNormals) == 28 && offsetof(MeshData, numTriangleIndices) == 32 &&
              offsetof(MeshData, unused) == 36);
static_assert(sizeof(SmartTerrainRevisionData) == 8 && offsetof(SmartTerrainRevisionData, revision) == 4);
static_assert(sizeof(ImageTargetData) == 16 && offsetof(ImageTargetData, size) == 4);
static_assert(sizeof(SimpleTargetData) == 8 && offsetof(SimpleTargetData, unused) == 4);
static_assert(sizeof(RectangleData) == 16 && offsetof(RectangleData, rightBottomY) == 12);
static_assert(sizeof(RectangleIntData) == 16 && offsetof(RectangleIntData, rightBottomY) == 12);
// The offsets add up from the nested sizes: 8 + 40 = 48, + 40 = 88, + 16 = 104, + 32 = 136, and
// four integers end at 152.
static_assert(sizeof(SurfaceData) == 152 && offsetof(SurfaceData, meshData) == 8 &&
              offsetof(SurfaceData, navMeshData) == 48 && offsetof(SurfaceData, boundingBox) == 88 &&
              offsetof(SurfaceData, localPose) == 104 && offsetof(SurfaceData, id) == 136 &&
              offsetof(SurfaceData, parentID) == 140 && offsetof(SurfaceData, numBoundaryIndices) == 144 &&
              offsetof(SurfaceData, revision) == 148);
// Likewise 40 + 4 + 4 = 48, + 32 = 80, + 8 = 88, + 32 = 120, and two integers end at 128.
static_assert(sizeof(PropData) == 128 && offsetof(PropData, id) == 40 && offsetof(PropData, parentID) == 44 &&
              offsetof(PropData, boundingBox) == 48 && offsetof(PropData, localPosition) == 80 &&
              offsetof(PropData, localPose) == 88 && offsetof(PropData, revision) == 120 &&
              offsetof(PropData, unused) == 124);
// Eight pointers fill bytes 0 to 63 and ten integers bytes 64 to 103.
static_assert(sizeof(FrameState) == 104 && offsetof(FrameState, vbDataArray) == 8 &&
              offsetof(FrameState, wordResultArray) == 16 && offsetof(FrameState, newWordDataArray) == 24 &&
              offsetof(FrameState, propTrackableDataArray) == 32 &&
              offsetof(FrameState, smartTerrainRevisionsArray) == 40 &&
              offsetof(FrameState, updatedSurfacesArray) == 48 && offsetof(FrameState, updatedPropsArray) == 56 &&
              offsetof(FrameState, numTrackableResults) == 64 && offsetof(FrameState, numVirtualButtonResults) == 68 &&
              offsetof(FrameState, frameIndex) == 72 && offsetof(FrameState, numWordResults) == 76 &&
              offsetof(FrameState, numNewWords) == 80 && offsetof(FrameState, numPropTrackableResults) == 84 &&
              offsetof(FrameState, numSmartTerrainRevisions) == 88 && offsetof(FrameState, numUpdatedSurfaces) == 92 &&
              offsetof(FrameState, numUpdatedProps) == 96 && offsetof(FrameState, unused) == 100);
static_assert(sizeof(Vec2I) == 8);
// unused at 28 marks where the part shared with the C side ends.
static_assert(sizeof(VideoBGCfgData) == 32 && offsetof(VideoBGCfgData, position) == 8 &&
              offsetof(VideoBGCfgData, size) == 16 && offsetof(VideoBGCfgData, reflection) == 24 &&
              offsetof(VideoBGCfgData, unused) == 28);
static_assert(sizeof(VideoTextureInfo) == 16 && offsetof(VideoTextureInfo, imageSize) == 8);
static_assert(sizeof(VideoModeData) == 16 && offsetof(VideoModeData, frameRate) == 8 &&
              offsetof(VideoModeData, unused) == 12);
}
