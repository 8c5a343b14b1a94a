/*
 * Fills, copies and clears the snapshots that carry scene data from frame to frame. The reset
 * methods put defaults back and let go of images, meshes and parents, so an object can wait on a
 * free list and be filled again by copyFrom, fill or the setters. Base-class state goes through
 * copyTerrain or TrackableSnapshot::reset, and the code here adds the fields of the concrete kind.
 * The indexed getters share ItemAt, which turns a bad index into null before any list is read.
 */
#include <cfloat>

#include "Tracking/Api/Trackables.h"

// The snapshots of words, smart-terrain surfaces and props, and object scans.
namespace VRIX
{
namespace
{
// Empties the list and keeps its storage, so a pooled snapshot refills
// without allocating.
template<class T>
void Empty(KitVector<T>& list)
{
    // A smaller count passed to KitVector's reserve drops the items above it, unlike
    // std::vector's; the pool's take pops its last item the same way.
    list.reserve(0);
}

template<class T>
const T* ItemAt(const KitVector<T>& list, int32_t index)
{
    // The sign is tested before the cast, as -1 would become a huge unsigned number. With three
    // items, index 2 gives the last one, while 3 and -1 give null.
    return index >= 0 && static_cast<uint64_t>(index) < list.size() ? &list[static_cast<uint64_t>(index)] : nullptr;
}
}

template class TerrainSnapshot<Surface>;
template class TerrainSnapshot<Prop>;

// ---- words ------------------------------------------------------------------------------

const Rectangle* WordState::getLetterBoundingBox(int32_t index) const
{
    return ItemAt(m_LetterBoxes, index);
}

void WordState::fill(int32_t id, int32_t wordId, const Vec2F& size, const KitWideString& text, SharedImageView* mask)
{
    m_Id = id;
    m_WordId = wordId;
    m_Size = size;
    m_Text.assignUnits(text.units(), text.length());
    m_Mask = mask;
}

void WordState::copyFrom(const WordState& previous)
{
    // The mask is handed on as a pointer, so both snapshots refer to one image.
    fill(previous.m_Id, previous.m_WordId, previous.m_Size, previous.m_Text, previous.m_Mask.get());
    // pushBack appends, so boxes left from an earlier use would shift the letters' indices.
    Empty(m_LetterBoxes);
    for (const Rectangle& box : previous.m_LetterBoxes)
        m_LetterBoxes.pushBack(box);
    m_Obb = previous.m_Obb;
    m_Orientation = previous.m_Orientation;
}

void WordState::reset()
{
    m_Id = 0;
    m_WordId = 0;
    m_Size = Vec2F{};
    m_Mask = nullptr;
    m_UserData = nullptr;
    Empty(m_LetterBoxes);
}

// ---- surfaces -----------------------------------------------------------------------------

const SmartTerrainTrackable* SurfaceState::getChild(int32_t index) const
{
    // The list holds pointers, so ItemAt returns a pointer to a pointer; the outer one must be
    // tested before it is followed.
    const PropState* const* child = ItemAt(m_Children, index);
    return child != nullptr ? *child : nullptr;
}

void SurfaceState::copyFrom(const SurfaceState& previous)
{
    copyTerrain(previous);
    m_NavMesh = previous.m_NavMesh;
    m_BoundingBox = previous.m_BoundingBox;
}

void SurfaceState::reset()
{
    TrackableSnapshot::reset();
    m_Revision = -1;
    m_Mesh = nullptr;
    m_NavMesh = nullptr;
    m_BoundingBox = Rectangle();
    m_LocalPose = Matrix34F{};
    // The ones sit on the diagonal of a 3x4 matrix stored by rows (0, 1*4+1=5, 2*4+2=10), which
    // makes the pose an identity with no translation.
    m_LocalPose.data[0] = m_LocalPose.data[5] = m_LocalPose.data[10] = 1;
    Empty(m_Children);
}

// ---- props ----------------------------------------------------------------------------------

void PropState::copyFrom(const PropState& previous)
{
    copyTerrain(previous);
    m_Name = previous.m_Name;
    m_BoundingBox = previous.m_BoundingBox;
    m_LocalPose = previous.m_LocalPose;
    m_LocalPosition = previous.m_LocalPosition;
    m_Parent = previous.m_Parent;
}

void PropState::setBoundingBox(const float* record)
{
    // Elements 6 and 7 are skipped, so the record must hold at least nine floats.
    m_BoundingBox = Obb3D(Vec3F{{record[0], record[1], record[2]}}, Vec3F{{record[3], record[4], record[5]}},
                          record[8]);
}

void PropState::reset()
{
    TrackableSnapshot::reset();
    m_Revision = -1;
    m_Mesh = nullptr;
    m_BoundingBox = Obb3D();
    m_Parent = nullptr;
}

// ---- object scans ----------------------------------------------------------------------------

bool ObjectTargetRawState::setName(const char* name)
{
    m_Name = name != nullptr ? name : "";
    return true;
}

const Matrix34F& ObjectTargetRawState::getPose(int32_t index) const
{
    // The getter returns a reference, so a miss needs an object that outlives the call. A caller
    // can't tell this one from a stored pose of zeros.
    static const Matrix34F zero{};
    const Matrix34F* pose = ItemAt(m_Poses, index);
    return pose != nullptr ? *pose : zero;
}

const ObjectTargetRaw::Point& ObjectTargetRawState::getPoint(int32_t index) const
{
    static const Point zero{};
    const Point* point = ItemAt(m_Points, index);
    return point != nullptr ? *point : zero;
}

void ObjectTargetRawState::clearPoses()
{
    Empty(m_Poses);
    // Storage survives the emptying, so this allocates for the first scan and later ones of up to
    // 200 poses refill in place.
    if (m_Poses.capacity() < 200)
        m_Poses.reserve(200);
}

void ObjectTargetRawState::clearPoints()
{
    Empty(m_Points);
    if (m_Points.capacity() < 5000)
        m_Points.reserve(5000);
}

void ObjectTargetRawState::reset()
{
    TrackableSnapshot::reset();
    m_Tag = -1;
    m_Box = Box3D(Vec3F{{0, 0, 0}}, Vec3F{{20, 20, 20}});
}
}
