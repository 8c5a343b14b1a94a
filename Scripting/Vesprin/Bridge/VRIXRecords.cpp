/*
 * Describes the records to the managed runtime as value classes. Each field list names the members
 * of one struct, and the macro at the end joins that list with the struct's name and size into its
 * kClassDef. The lists are written by hand in the order of the structs, so a member added to a
 * struct needs an entry here too: the header's assertions check the layout, not these lists.
 */
#include "Scripting/Vesprin/Bridge/VRIXRecords.h"

#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Scripting/Vesprin/VesprinImage.h"

namespace Vesprin
{
namespace
{
// Filler members are listed like the rest, so the entries account for the record's whole size: 12
// + 16 + 4 = 32 bytes.
const mrt::FieldDef kPoseFields[] = {VRIX_VALUE_FIELD(PoseData, position), VRIX_VALUE_FIELD(PoseData, orientation),
                                     VRIX_VALUE_FIELD(PoseData, unused)};
// The nested pose is one entry, not three; its own members are described by kPoseFields.
const mrt::FieldDef kResultFields[] = {VRIX_VALUE_FIELD(TrackableResultData, pose),
                                       VRIX_VALUE_FIELD(TrackableResultData, status),
                                       VRIX_VALUE_FIELD(TrackableResultData, id)};
// isPressed is an entry for the 32-bit integer the struct holds, not for a bool.
const mrt::FieldDef kButtonFields[] = {VRIX_VALUE_FIELD(VirtualButtonData, id),
                                       VRIX_VALUE_FIELD(VirtualButtonData, isPressed)};
const mrt::FieldDef kObb2DFields[] = {VRIX_VALUE_FIELD(Obb2D, center), VRIX_VALUE_FIELD(Obb2D, halfExtents),
                                      VRIX_VALUE_FIELD(Obb2D, rotation), VRIX_VALUE_FIELD(Obb2D, unused)};
// The angle is called rotationZ here and rotation in the flat box; an entry must use the name of
// its own struct's member.
const mrt::FieldDef kObb3DFields[] = {VRIX_VALUE_FIELD(Obb3D, center), VRIX_VALUE_FIELD(Obb3D, halfExtents),
                                      VRIX_VALUE_FIELD(Obb3D, rotationZ), VRIX_VALUE_FIELD(Obb3D, unused)};
// The first three entries match those of kResultFields; the box follows at offset 40, after 32 + 4
// + 4 bytes.
const mrt::FieldDef kWordResultFields[] = {
    VRIX_VALUE_FIELD(WordResultData, pose), VRIX_VALUE_FIELD(WordResultData, status),
    VRIX_VALUE_FIELD(WordResultData, id), VRIX_VALUE_FIELD(WordResultData, orientedBoundingBox)};
// stringValue is an entry for the pointer alone. The text lies outside the record, so copying the
// record copies only its address.
const mrt::FieldDef kWordFields[] = {VRIX_VALUE_FIELD(WordData, stringValue), VRIX_VALUE_FIELD(WordData, id),
                                     VRIX_VALUE_FIELD(WordData, size), VRIX_VALUE_FIELD(WordData, unused)};
// One pointer and eight integers, 8 + 32 = 40 bytes, leave no gap and so need no filler entry.
const mrt::FieldDef kHeaderFields[] = {
    VRIX_VALUE_FIELD(ImageHeaderData, data),         VRIX_VALUE_FIELD(ImageHeaderData, width),
    VRIX_VALUE_FIELD(ImageHeaderData, height),       VRIX_VALUE_FIELD(ImageHeaderData, stride),
    VRIX_VALUE_FIELD(ImageHeaderData, bufferWidth),  VRIX_VALUE_FIELD(ImageHeaderData, bufferHeight),
    VRIX_VALUE_FIELD(ImageHeaderData, format),       VRIX_VALUE_FIELD(ImageHeaderData, reallocate),
    VRIX_VALUE_FIELD(ImageHeaderData, updated)};
// The three pointers and four integers make 24 + 16 = 40 bytes. Surfaces and props hold this
// record whole, so a change here reaches both.
const mrt::FieldDef kMeshFields[] = {
    VRIX_VALUE_FIELD(MeshData, positionsArray), VRIX_VALUE_FIELD(MeshData, normalsArray),
    VRIX_VALUE_FIELD(MeshData, triangleIdxArray), VRIX_VALUE_FIELD(MeshData, numVertexValues),
    VRIX_VALUE_FIELD(MeshData, hasNormals), VRIX_VALUE_FIELD(MeshData, numTriangleIndices),
    VRIX_VALUE_FIELD(MeshData, unused)};
const mrt::FieldDef kRevisionFields[] = {VRIX_VALUE_FIELD(SmartTerrainRevisionData, id),
                                         VRIX_VALUE_FIELD(SmartTerrainRevisionData, revision)};
// size is a Vector3 of 12 bytes here, while the member of the same name in WordData is a Vector2
// of 8.
const mrt::FieldDef kImageTargetDataFields[] = {VRIX_VALUE_FIELD(ImageTargetData, id),
                                                VRIX_VALUE_FIELD(ImageTargetData, size)};
const mrt::FieldDef kSimpleTargetFields[] = {VRIX_VALUE_FIELD(SimpleTargetData, id),
                                             VRIX_VALUE_FIELD(SimpleTargetData, unused)};
const mrt::FieldDef kRectangleFields[] = {
    VRIX_VALUE_FIELD(RectangleData, leftTopX), VRIX_VALUE_FIELD(RectangleData, leftTopY),
    VRIX_VALUE_FIELD(RectangleData, rightBottomX), VRIX_VALUE_FIELD(RectangleData, rightBottomY)};
// The names and the 16 bytes equal those of kRectangleFields, but these members are integers, so
// one list cannot stand in for the other.
const mrt::FieldDef kRectangleIntFields[] = {
    VRIX_VALUE_FIELD(RectangleIntData, leftTopX), VRIX_VALUE_FIELD(RectangleIntData, leftTopY),
    VRIX_VALUE_FIELD(RectangleIntData, rightBottomX), VRIX_VALUE_FIELD(RectangleIntData, rightBottomY)};
// The two meshes are entries of the same type, 40 bytes each, told apart by name and offset (8 and
// 48).
const mrt::FieldDef kSurfaceFields[] = {
    VRIX_VALUE_FIELD(SurfaceData, meshBoundaryArray), VRIX_VALUE_FIELD(SurfaceData, meshData),
    VRIX_VALUE_FIELD(SurfaceData, navMeshData),       VRIX_VALUE_FIELD(SurfaceData, boundingBox),
    VRIX_VALUE_FIELD(SurfaceData, localPose),         VRIX_VALUE_FIELD(SurfaceData, id),
    VRIX_VALUE_FIELD(SurfaceData, parentID),          VRIX_VALUE_FIELD(SurfaceData, numBoundaryIndices),
    VRIX_VALUE_FIELD(SurfaceData, revision)};
// boundingBox is an Obb3D of 32 bytes here; under the same name a surface has a RectangleData of
// 16.
const mrt::FieldDef kPropFields[] = {
    VRIX_VALUE_FIELD(PropData, meshData),    VRIX_VALUE_FIELD(PropData, id),
    VRIX_VALUE_FIELD(PropData, parentID),    VRIX_VALUE_FIELD(PropData, boundingBox),
    VRIX_VALUE_FIELD(PropData, localPosition), VRIX_VALUE_FIELD(PropData, localPose),
    VRIX_VALUE_FIELD(PropData, revision),    VRIX_VALUE_FIELD(PropData, unused)};
// Eight pointers come first, then the integers. frameIndex stands between the second and third
// counts, so adding eight to a pointer's position does not always give its count: counted from 0,
// wordResultArray is entry 2 but numWordResults is entry 11, and entry 10 is frameIndex.
const mrt::FieldDef kFrameStateFields[] = {
    VRIX_VALUE_FIELD(FrameState, trackableDataArray),       VRIX_VALUE_FIELD(FrameState, vbDataArray),
    VRIX_VALUE_FIELD(FrameState, wordResultArray),          VRIX_VALUE_FIELD(FrameState, newWordDataArray),
    VRIX_VALUE_FIELD(FrameState, propTrackableDataArray),   VRIX_VALUE_FIELD(FrameState, smartTerrainRevisionsArray),
    VRIX_VALUE_FIELD(FrameState, updatedSurfacesArray),     VRIX_VALUE_FIELD(FrameState, updatedPropsArray),
    VRIX_VALUE_FIELD(FrameState, numTrackableResults),      VRIX_VALUE_FIELD(FrameState, numVirtualButtonResults),
    VRIX_VALUE_FIELD(FrameState, frameIndex),               VRIX_VALUE_FIELD(FrameState, numWordResults),
    VRIX_VALUE_FIELD(FrameState, numNewWords),              VRIX_VALUE_FIELD(FrameState, numPropTrackableResults),
    VRIX_VALUE_FIELD(FrameState, numSmartTerrainRevisions), VRIX_VALUE_FIELD(FrameState, numUpdatedSurfaces),
    VRIX_VALUE_FIELD(FrameState, numUpdatedProps),          VRIX_VALUE_FIELD(FrameState, unused)};
const mrt::FieldDef kVec2IFields[] = {VRIX_VALUE_FIELD(Vec2I, x), VRIX_VALUE_FIELD(Vec2I, y)};
// position and size are each one Vec2I entry: 4 + 4 + 8 + 8 + 4 + 4 gives the managed size of 32.
const mrt::FieldDef kBackgroundFields[] = {
    VRIX_VALUE_FIELD(VideoBGCfgData, enabled),  VRIX_VALUE_FIELD(VideoBGCfgData, synchronous),
    VRIX_VALUE_FIELD(VideoBGCfgData, position), VRIX_VALUE_FIELD(VideoBGCfgData, size),
    VRIX_VALUE_FIELD(VideoBGCfgData, reflection), VRIX_VALUE_FIELD(VideoBGCfgData, unused)};
const mrt::FieldDef kTextureInfoFields[] = {VRIX_VALUE_FIELD(VideoTextureInfo, textureSize),
                                            VRIX_VALUE_FIELD(VideoTextureInfo, imageSize)};
// frameRate is the one float here; the other entries are integers.
const mrt::FieldDef kVideoModeFields[] = {VRIX_VALUE_FIELD(VideoModeData, width), VRIX_VALUE_FIELD(VideoModeData, height),
                                          VRIX_VALUE_FIELD(VideoModeData, frameRate),
                                          VRIX_VALUE_FIELD(VideoModeData, unused)};
}

// The compiler works out the size and the number of entries, so neither is kept by hand: PoseData
// becomes ValueClass("PoseData", 32, kPoseFields, 3). The second argument must be the array
// itself, not a pointer to it, and the list written for T, as only the lines below tie the two
// together.
#define VRIX_RECORD_CLASS(T, fields) const mrt::ClassDef T::kClassDef = ValueClass(#T, sizeof(T), fields, MRT_COUNT(fields))
VRIX_RECORD_CLASS(PoseData, kPoseFields);
VRIX_RECORD_CLASS(TrackableResultData, kResultFields);
VRIX_RECORD_CLASS(VirtualButtonData, kButtonFields);
VRIX_RECORD_CLASS(Obb2D, kObb2DFields);
VRIX_RECORD_CLASS(Obb3D, kObb3DFields);
VRIX_RECORD_CLASS(WordResultData, kWordResultFields);
VRIX_RECORD_CLASS(WordData, kWordFields);
VRIX_RECORD_CLASS(ImageHeaderData, kHeaderFields);
VRIX_RECORD_CLASS(MeshData, kMeshFields);
VRIX_RECORD_CLASS(SmartTerrainRevisionData, kRevisionFields);
VRIX_RECORD_CLASS(RectangleData, kRectangleFields);
VRIX_RECORD_CLASS(RectangleIntData, kRectangleIntFields);
VRIX_RECORD_CLASS(ImageTargetData, kImageTargetDataFields);
VRIX_RECORD_CLASS(SimpleTargetData, kSimpleTargetFields);
VRIX_RECORD_CLASS(SurfaceData, kSurfaceFields);
VRIX_RECORD_CLASS(PropData, kPropFields);
// The largest of the lists: 104 bytes in 18 entries.
VRIX_RECORD_CLASS(FrameState, kFrameStateFields);
VRIX_RECORD_CLASS(Vec2I, kVec2IFields);
VRIX_RECORD_CLASS(VideoBGCfgData, kBackgroundFields);
VRIX_RECORD_CLASS(VideoTextureInfo, kTextureInfoFields);
VRIX_RECORD_CLASS(VideoModeData, kVideoModeFields);
#undef VRIX_RECORD_CLASS
}
