// Off-mesh connections: kept by the mesh apart from the tiles, each end
// snapped to the nearest polygon in reach and linked to it; an end over a
// tile that is not loaded connects when a tile loads in its cell.
#include <cmath>
#include <cstring>

#include "Runtime/Navigation/NavMesh/NavMesh.h"
#include "Runtime/Navigation/NavMesh/NavMeshInternal.h"

namespace
{
// Marks a change to the connections. A stamp of -1 steps straight to 1, so advancing it never
// yields 0.
void BumpStamp(dtNavMesh* mesh)
{
    mesh->offMeshStamp = mesh->offMeshStamp == -1 ? 1 : mesh->offMeshStamp + 1;
}

PolygonRef ConnectionRef(const dtNavMesh* mesh, int32_t index)
{
    // The salt sits from bit 48 up, the kind from bit 16 and the slot index at the bottom: salt 3
    // and index 5 give 3 << 48 and 5 around the kind. The index is not masked, so it must stay
    // below 65536 or it would spill into the kind.
    return (PolygonRef(static_cast<uint32_t>(mesh->offMesh.slots[index].salt)) << 48) |
           (PolygonRef(kPolygonKindOffMesh) << 16) | static_cast<uint32_t>(index);
}

// The live connection's slot of a reference, -1 when it names none.
int32_t ConnectionIndex(const dtNavMesh* mesh, PolygonRef ref)
{
    if (ref == 0 || refKind(ref) != kPolygonKindOffMesh)
        return -1;
    const uint32_t index = refIndex(ref);
    // The bounds test must come before the slot is read. The salt test turns away references kept
    // from an earlier occupant of the slot, since destroying a connection changes its salt.
    if (index >= static_cast<uint32_t>(mesh->offMesh.capacity) ||
        static_cast<uint32_t>(mesh->offMesh.slots[index].salt) != refSalt(ref))
        return -1;
    return static_cast<int32_t>(index);
}
}

// Returns 0 when the mesh has no active tile, the area is out of range or no slot is to be had. An
// end that finds no polygon is not a failure: the connection still exists and that end waits for a
// tile.
PolygonRef createOffMeshConnection(dtNavMesh* mesh, const OffMeshConnectionParams& params)
{
    // The area indexes 32 costs and gives the flag 1 << area.
    if (mesh->activeTileCount == 0 || params.area >= kAreaCount)
        return 0;
    const int32_t index = navTakeOffMeshSlot(mesh);
    if (index == -1)
        return 0;
    OffMeshConnection& connection = mesh->offMesh.slots[index];
    // The salt must outlive the memset, or references to the slot's earlier occupants could match
    // again.
    const int32_t salt = connection.salt;
    std::memset(&connection, 0, sizeof(connection));
    connection.salt = salt;
    connection.next = mesh->offMeshHead;
    mesh->offMeshHead = index;
    std::memcpy(connection.ends[0].position, params.start, sizeof(params.start));
    std::memcpy(connection.ends[1].position, params.end, sizeof(params.end));
    connection.radius = params.radius;
    connection.costOverride = params.costOverride;
    connection.direction = params.direction;
    connection.flags = params.flags;
    connection.area = params.area;
    connection.linkType = params.linkType;
    connection.userId = params.userId;
    // The memset left 0 here, which is a valid link index; -1 is the empty list.
    connection.firstLink = -1;
    // Each end remembers the cell of its own position, by which tile loads and unloads find it
    // later.
    for (OffMeshConnectionEnd& end : connection.ends)
        tileCoordsOf(mesh, end.position, end.cellX, end.cellY);
    connectOffMeshConnection(mesh, index);
    BumpStamp(mesh);
    return ConnectionRef(mesh, index);
}

// Links the ends that are not yet connected, so it can be called again for a connection of which
// one end is already linked.
void connectOffMeshConnection(dtNavMesh* mesh, int32_t index)
{
    const float radius = mesh->params.walkableRadius, climb = mesh->params.walkableClimb;
    const float extents[3] = {radius, climb, radius};
    const PolygonRef self = ConnectionRef(mesh, index);
    for (int i = 0; i < 2; ++i)
    {
        // The pools may grow below: the record is named by its slot.
        if (mesh->offMesh.slots[index].ends[i].connected)
            continue;
        float position[3], point[3];
        std::memcpy(position, mesh->offMesh.slots[index].ends[i].position, sizeof(position));
        const PolygonRef nearest = findNearestPoly(mesh, position, extents, point);
        if (nearest == 0)
            continue;
        // The search box has square corners but the reach is a circle in x-z. With a radius of
        // 0.5, a point 0.4 away on both axes lies in the box, yet 0.32 exceeds 0.25 and the end
        // stays unconnected.
        const float dx = point[0] - position[0], dz = point[2] - position[2];
        if (dx * dx + dz * dz > radius * radius || std::fabs(point[1] - position[1]) > climb)
            continue;
        const dtMeshTile* tile = nullptr;
        const TilePolygon* polygon = nullptr;
        if (navFailed(resolveRef(mesh, nearest, &tile, &polygon)))
            continue;
        OffMeshConnectionEnd& end = mesh->offMesh.slots[index].ends[i];
        std::memcpy(end.snapped, point, sizeof(point));
        // The connection links to the polygon at both ends, with the end's number stored as the
        // link's edge. Detaching a tile and finding the end points both rely on that number.
        navPushLink(mesh, mesh->offMesh.slots[index].firstLink, nearest, static_cast<uint8_t>(i), 0xFF, 0, 0);
        // The polygon links back only where the connection may be entered: at end 0, and at end 1
        // too when bit 0 of direction is set. A one-way connection can thus be left at end 1 but
        // not entered there.
        if (i == 0 || (mesh->offMesh.slots[index].direction & 1) != 0)
            if (int32_t* head = navLinkHeadSlot(mesh, nearest))
                navPushLink(mesh, *head, self, static_cast<uint8_t>(i), 0xFF, 0, 0);
        mesh->offMesh.slots[index].ends[i].connected = 1;
    }
}

void disconnectOffMeshConnection(dtNavMesh* mesh, int32_t index)
{
    const PolygonRef self = ConnectionRef(mesh, index);
    int32_t at = mesh->offMesh.slots[index].firstLink;
    while (at != -1)
    {
        // A copy, because the slot is released before its next index is used.
        const PolyLink link = mesh->links.slots[at];
        removeLinkTo(mesh, link.ref, self);
        navReleaseLink(mesh, at);
        at = link.next;
    }
    mesh->offMesh.slots[index].firstLink = -1;
}

NavStatus destroyOffMeshConnection(dtNavMesh* mesh, PolygonRef ref)
{
    const int32_t index = ConnectionIndex(mesh, ref);
    if (index == -1)
        return kNavFailure | kNavInvalidParam;
    // Must run before the salt changes: the polygons' links back are found by the reference built
    // from the current salt.
    disconnectOffMeshConnection(mesh, index);
    // Walks the places that hold an index rather than the slots, so the head needs no special
    // case. In the list 4, 2, 7, removing 2 writes 7 into slot 4's next.
    for (int32_t* at = &mesh->offMeshHead; *at != -1; at = &mesh->offMesh.slots[*at].next)
        if (*at == index)
        {
            *at = mesh->offMesh.slots[index].next;
            break;
        }
    OffMeshConnection& connection = mesh->offMesh.slots[index];
    // From here on, every reference handed out for this connection fails in ConnectionIndex.
    connection.salt = static_cast<int32_t>(navNextSalt(static_cast<uint32_t>(connection.salt)));
    navReleaseOffMeshSlot(mesh, index);
    BumpStamp(mesh);
    return kNavSuccess;
}

void connectNewTileOffMesh(dtNavMesh* mesh, const dtMeshTile* tile)
{
    const int32_t x = tile->header->x, y = tile->header->y;
    for (int32_t at = mesh->offMeshHead; at != -1; at = mesh->offMesh.slots[at].next)
    {
        const OffMeshConnection& connection = mesh->offMesh.slots[at];
        bool due = false;
        // Only an unconnected end in the new tile's cell makes the connection due; one match is
        // enough, as the call below tries both ends.
        for (const OffMeshConnectionEnd& end : connection.ends)
            due = due || (!end.connected && end.cellX == x && end.cellY == y);
        if (due)
            connectOffMeshConnection(mesh, at);
    }
}

// Undoes the links of the ends lying in the tile's cell but keeps the connections, so that a tile
// loaded there later can link them again. The other end keeps its links.
void detachTileOffMesh(dtNavMesh* mesh, const dtMeshTile* tile)
{
    const int32_t x = tile->header->x, y = tile->header->y;
    for (int32_t at = mesh->offMeshHead; at != -1; at = mesh->offMesh.slots[at].next)
    {
        const PolygonRef self = ConnectionRef(mesh, at);
        for (int i = 0; i < 2; ++i)
        {
            const OffMeshConnectionEnd& end = mesh->offMesh.slots[at].ends[i];
            if (!end.connected || end.cellX != x || end.cellY != y)
                continue;
            // Points at the index that leads to the current link, so a link can be cut out without
            // tracking its predecessor.
            int32_t* link = &mesh->offMesh.slots[at].firstLink;
            while (*link != -1)
            {
                const int32_t index = *link;
                const PolyLink copy = mesh->links.slots[index];
                // Links of the other end share this list and are stepped over.
                if (copy.edge != i)
                {
                    link = &mesh->links.slots[index].next;
                    continue;
                }
                *link = copy.next;
                navReleaseLink(mesh, index);
                // Makes the end eligible again in connectNewTileOffMesh.
                mesh->offMesh.slots[at].ends[i].connected = 0;
                removeLinkTo(mesh, copy.ref, self);
            }
        }
    }
}

// The pointer leads into the slot array, which may move when it grows; across the creation of
// connections keep the reference instead.
const OffMeshConnection* offMeshConnectionByRef(const dtNavMesh* mesh, PolygonRef ref)
{
    const int32_t index = ConnectionIndex(mesh, ref);
    return index != -1 ? &mesh->offMesh.slots[index] : nullptr;
}

// The polygon the traveller comes from decides the direction: if previousRef is linked at end 1,
// the start is ends[1] and the end is ends[0]. The points are the positions given at creation, not
// the snapped ones.
NavStatus offMeshConnectionEndPoints(const dtNavMesh* mesh, PolygonRef previousRef, PolygonRef ref, float outStart[3],
                                     float outEnd[3])
{
    const OffMeshConnection* connection = offMeshConnectionByRef(mesh, ref);
    if (connection == nullptr)
        return kNavFailure | kNavInvalidParam;
    for (const PolyLink* link = linkListHead(mesh, ref); link != nullptr; link = nextLink(mesh, *link))
    {
        if (link->ref != previousRef)
            continue;
        // The edge indexes the two ends, also as 1 - edge, so a larger value must not get through.
        if (link->edge > 1)
            return kNavFailure;
        std::memcpy(outStart, connection->ends[link->edge].position, sizeof(float) * 3);
        std::memcpy(outEnd, connection->ends[1 - link->edge].position, sizeof(float) * 3);
        return kNavSuccess;
    }
    return kNavFailure;
}

NavStatus setOffMeshCostOverride(dtNavMesh* mesh, PolygonRef ref, float cost)
{
    const int32_t index = ConnectionIndex(mesh, ref);
    if (index == -1)
        return kNavFailure | kNavInvalidParam;
    // A negative cost and NaN both become -1, while 0 is kept as a cost.
    mesh->offMesh.slots[index].costOverride = cost >= 0.0f ? cost : -1.0f;
    BumpStamp(mesh);
    return kNavSuccess;
}

NavStatus setOffMeshFlags(dtNavMesh* mesh, PolygonRef ref, uint32_t flags)
{
    const int32_t index = ConnectionIndex(mesh, ref);
    if (index == -1)
        return kNavFailure | kNavInvalidParam;
    // Replaces the whole mask; bits to be kept must be passed in again.
    mesh->offMesh.slots[index].flags = flags;
    BumpStamp(mesh);
    return kNavSuccess;
}

// On failure outUserId is left untouched.
NavStatus offMeshUserId(const dtNavMesh* mesh, PolygonRef ref, int32_t* outUserId)
{
    const int32_t index = ConnectionIndex(mesh, ref);
    if (index == -1)
        return kNavFailure | kNavInvalidParam;
    *outUserId = mesh->offMesh.slots[index].userId;
    return kNavSuccess;
}

// Compare for equality with a stamp taken earlier: creating or destroying a connection and setting
// its cost or flags each advance it.
int32_t offMeshChangeStamp(const dtNavMesh* mesh)
{
    return mesh->offMeshStamp;
}
