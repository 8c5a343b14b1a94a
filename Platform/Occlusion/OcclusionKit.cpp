/*
 * Turns a baked set of objects, occluders, portals and cells into visibility answers for a camera.
 * Load (or Create, for data already in memory) checks every index and box once and hands out a
 * Tome, so the queries index its lists without checking again; Save writes the same byte layout
 * back. QueryVisibility does one job's share of the work: it fixes the solids from the portal
 * states, then either walks cells through open portals or tests a plain slice of the object list.
 * What it leaves in the Visibility's buffer (eye, planes, solids, reached cells) can afterwards
 * test other boxes through IsBoxVisible, or be joined to another query's buffer by Combine.
 */
#include "Platform/Occlusion/OcclusionKit.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace occlusionkit
{
namespace
{
// Stored sizes in bytes, which Load, Save and GetStoredSize must agree on. The plain header is the
// tag, the version and three counts (5 * 4 = 20); an object is an id and six floats (4 + 24 = 28).
const size_t kHeaderSize = 20;
const size_t kObjectSize = 28;
const size_t kOccluderSize = 28;
const size_t kPortalSize = 4;
// The header with cells holds the tag, the version, the total length and five counts (8 * 4 = 32).
// A portal here is an id, a box and two cell indexes (4 + 24 + 8 = 36); a cell is a box, then the
// first position and the count of its object entries (24 + 8 = 32).
const size_t kCellHeaderSize = 32;
const size_t kCellPortalSize = 36;
const size_t kCellSize = 32;
const size_t kCellObjectSize = 4;

// The job number QueryVisibility fails on purpose. At -1 no job numbered from 0 matches.
std::atomic<int> g_FailingQueryJob{-1};

// Puts the value together from single bytes, lowest first, so p needs no alignment and the host's
// byte order does not matter: the bytes 2, 1, 0, 0 give 2 + 1 * 256 = 258.
uint32_t ReadU32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// Takes over the bit pattern unchanged, so a NaN or an infinity can come out of it; IsValidBox is
// what keeps those out of a tome.
float ReadFloat(const uint8_t* p)
{
    const uint32_t bits = ReadU32(p);
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

void WriteU32(std::vector<uint8_t>& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void WriteFloat(std::vector<uint8_t>& out, float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    WriteU32(out, bits);
}

// Infinities would pass the min/max comparison, hence the separate finite test. A flat box (min
// equal to max on an axis) is valid.
bool IsValidBox(const Box& box)
{
    const float values[6] = {box.min.x, box.min.y, box.min.z, box.max.x, box.max.y, box.max.z};
    for (float v : values)
        if (!std::isfinite(v))
            return false;
    return box.min.x <= box.max.x && box.min.y <= box.max.y && box.min.z <= box.max.z;
}

Box ReadBox(const uint8_t* p)
{
    Box box;
    box.min = Vec3{ReadFloat(p), ReadFloat(p + 4), ReadFloat(p + 8)};
    box.max = Vec3{ReadFloat(p + 12), ReadFloat(p + 16), ReadFloat(p + 20)};
    return box;
}

// The object and occluder records both versions start with; answers where
// the next records begin.
const uint8_t* ReadObjectsAndOccluders(const uint8_t* p, std::vector<Object>& objects,
                                       std::vector<Occluder>& occluders)
{
    // The caller has sized both lists from the stored counts and compared the total length with
    // the bytes given, so these loops read without bounds checks.
    for (Object& object : objects)
    {
        object.userID = static_cast<int32_t>(ReadU32(p));
        object.bounds = ReadBox(p + 4);
        p += kObjectSize;
    }
    for (Occluder& occluder : occluders)
    {
        // The box comes first here and the index last, the other way round from an object record.
        occluder.bounds = ReadBox(p);
        occluder.portal = static_cast<int32_t>(ReadU32(p + 24));
        p += kOccluderSize;
    }
    return p;
}

void WriteBox(std::vector<uint8_t>& out, const Box& box)
{
    for (float v : {box.min.x, box.min.y, box.min.z, box.max.x, box.max.y, box.max.z})
        WriteFloat(out, v);
}

// The object and occluder records both versions start with.
void WriteObjectsAndOccluders(std::vector<uint8_t>& out, const std::vector<Object>& objects,
                              const std::vector<Occluder>& occluders)
{
    for (const Object& object : objects)
    {
        WriteU32(out, static_cast<uint32_t>(object.userID));
        WriteBox(out, object.bounds);
    }
    for (const Occluder& occluder : occluders)
    {
        WriteBox(out, occluder.bounds);
        WriteU32(out, static_cast<uint32_t>(occluder.portal));
    }
}

// One bit for each portal, 32 to a word: portal 37 is bit 5 of word 1. Null states mean that every
// portal is open. The index must not be negative, so a caller with an occluder tests for -1 first.
bool IsPortalOpen(const uint32_t* states, int portal)
{
    return states == nullptr || ((states[portal >> 5] >> (portal & 31)) & 1u) != 0;
}

// The segment from a to b passes through the box (slab test over t in [0, 1]).
bool SegmentHitsBox(const Vec3& a, const Vec3& b, const Box& box)
{
    // t0 and t1 bound the part of the segment that lies inside the slabs looked at so far. From x
    // = 0 to x = 10 against a box from 4 to 6, the x axis narrows it to 0.4 to 0.6; once the range
    // is empty the segment misses. A segment that only touches the box still counts as a hit.
    float t0 = 0.0f, t1 = 1.0f;
    const float from[3] = {a.x, a.y, a.z};
    const float delta[3] = {b.x - a.x, b.y - a.y, b.z - a.z};
    const float lo[3] = {box.min.x, box.min.y, box.min.z};
    const float hi[3] = {box.max.x, box.max.y, box.max.z};
    for (int i = 0; i < 3; ++i)
    {
        // Hardly any movement along this axis: dividing by delta would give huge or undefined
        // values, so it is enough that the start lies between the two faces.
        if (std::fabs(delta[i]) < 1e-12f)
        {
            if (from[i] < lo[i] || from[i] > hi[i])
                return false;
            continue;
        }
        float enter = (lo[i] - from[i]) / delta[i];
        float exit = (hi[i] - from[i]) / delta[i];
        // Moving in the negative direction meets the high face first.
        if (enter > exit)
            std::swap(enter, exit);
        t0 = std::max(t0, enter);
        t1 = std::min(t1, exit);
        if (t0 > t1)
            return false;
    }
    return true;
}

// Boxes that only share a face, an edge or a corner count as overlapping.
bool BoxesOverlap(const Box& a, const Box& b)
{
    return a.min.x <= b.max.x && b.min.x <= a.max.x && a.min.y <= b.max.y && b.min.y <= a.max.y &&
           a.min.z <= b.max.z && b.min.z <= a.max.z;
}

bool ContainsPoint(const Box& box, const Vec3& p)
{
    return p.x >= box.min.x && p.x <= box.max.x && p.y >= box.min.y && p.y <= box.max.y && p.z >= box.min.z &&
           p.z <= box.max.z;
}

// Tests, for each plane, the corner lying farthest along its normal, found from the centre and
// half extents; the box fails only if even that corner is behind. For the plane x - 5 >= 0, a box
// from x = 2 to 6 gives 4 - 5 + 2 = 1 and stays, while one from 0 to 4 gives 2 - 5 + 2 = -1 and is
// out. A box outside the volume but not wholly behind a single plane still passes, and so does any
// box when there are no planes.
bool IsInsidePlanes(const Box& box, const std::vector<Plane>& planes)
{
    const float cx = (box.min.x + box.max.x) * 0.5f, cy = (box.min.y + box.max.y) * 0.5f,
                cz = (box.min.z + box.max.z) * 0.5f;
    const float ex = (box.max.x - box.min.x) * 0.5f, ey = (box.max.y - box.min.y) * 0.5f,
                ez = (box.max.z - box.min.z) * 0.5f;
    for (const Plane& p : planes)
        if (p.a * cx + p.b * cy + p.c * cz + p.d + std::fabs(p.a) * ex + std::fabs(p.b) * ey + std::fabs(p.c) * ez <
            0.0f)
            return false;
    return true;
}
}

Tome* Tome::Load(const uint8_t* bytes, size_t size, Status& status)
{
    // Set first, so that each early return below reports corrupt data unless it says otherwise.
    status = kStatusCorrupt;
    if (bytes == nullptr || size < kHeaderSize || std::memcmp(bytes, "OCCL", 4) != 0)
        return nullptr;
    const uint32_t version = ReadU32(bytes + 4);
    if (version == kCellVersion)
        return LoadCells(bytes, size, status);
    if (version != kVersion)
    {
        status = kStatusOlderVersion;
        return nullptr;
    }
    const uint64_t objects = ReadU32(bytes + 8);
    const uint64_t occluders = ReadU32(bytes + 12);
    const uint64_t portals = ReadU32(bytes + 16);
    // Counts below 2^32 each: the sum cannot overflow 64 bits.
    const uint64_t expected = kHeaderSize + objects * kObjectSize + occluders * kOccluderSize + portals * kPortalSize;
    // The length must match exactly, with no trailing bytes: 2 objects, 1 occluder and 3 portals
    // need 20 + 56 + 28 + 12 = 116. This has to come before the lists are sized from the counts.
    if (expected != size)
        return nullptr;
    std::vector<Object> objectList(static_cast<size_t>(objects));
    std::vector<Occluder> occluderList(static_cast<size_t>(occluders));
    std::vector<Portal> portalList(static_cast<size_t>(portals));
    const uint8_t* p = ReadObjectsAndOccluders(bytes + kHeaderSize, objectList, occluderList);
    for (Portal& portal : portalList)
    {
        portal.userID = static_cast<int32_t>(ReadU32(p));
        p += kPortalSize;
    }
    // The box and index checks are left to Create; when it refuses, status is still
    // kStatusCorrupt.
    Tome* tome = Create(objectList, occluderList, portalList);
    if (tome != nullptr)
        status = kStatusValid;
    return tome;
}

Tome* Tome::LoadCells(const uint8_t* bytes, size_t size, Status& status)
{
    status = kStatusCorrupt;
    // The header carries its own total length. It is read only after size is known to cover the
    // whole header, since Load has checked just the shorter one.
    if (size < kCellHeaderSize || ReadU32(bytes + 8) != size)
        return nullptr;
    const uint64_t objects = ReadU32(bytes + 12);
    const uint64_t occluders = ReadU32(bytes + 16);
    const uint64_t portals = ReadU32(bytes + 20);
    const uint64_t cells = ReadU32(bytes + 24);
    const uint64_t entries = ReadU32(bytes + 28);
    // Counts below 2^32 each: the sum cannot overflow 64 bits. Equal to the
    // length, so nothing below allocates more than the bytes can hold.
    const uint64_t expected = kCellHeaderSize + objects * kObjectSize + occluders * kOccluderSize +
                              portals * kCellPortalSize + cells * kCellSize + entries * kCellObjectSize;
    if (expected != size)
        return nullptr;
    std::vector<Object> objectList(static_cast<size_t>(objects));
    std::vector<Occluder> occluderList(static_cast<size_t>(occluders));
    std::vector<Portal> portalList(static_cast<size_t>(portals));
    std::vector<Cell> cellList(static_cast<size_t>(cells));
    const uint8_t* p = ReadObjectsAndOccluders(bytes + kCellHeaderSize, objectList, occluderList);
    for (Portal& portal : portalList)
    {
        portal.userID = static_cast<int32_t>(ReadU32(p));
        portal.bounds = ReadBox(p + 4);
        portal.cells[0] = static_cast<int32_t>(ReadU32(p + 28));
        portal.cells[1] = static_cast<int32_t>(ReadU32(p + 32));
        p += kCellPortalSize;
    }
    // The object entries of all cells follow the last cell record, so the loop reads from two
    // places: p steps over the records while entryBase stays put.
    const uint8_t* entryBase = p + cells * kCellSize;
    for (Cell& cell : cellList)
    {
        cell.bounds = ReadBox(p);
        const uint64_t first = ReadU32(p + 24);
        const uint64_t count = ReadU32(p + 28);
        p += kCellSize;
        // Both are 64-bit here, so the sum cannot wrap. The check must precede the reads through
        // entryBase below.
        if (first + count > entries)
            return nullptr;
        cell.objects.resize(static_cast<size_t>(count));
        for (uint64_t i = 0; i < count; ++i)
            cell.objects[static_cast<size_t>(i)] =
                static_cast<int32_t>(ReadU32(entryBase + (first + i) * kCellObjectSize));
    }
    // Every entry must belong to exactly the cells' ranges laid end to end,
    // so that the data save back to the same bytes.
    uint64_t next = 0;
    p = bytes + kCellHeaderSize + objects * kObjectSize + occluders * kOccluderSize + portals * kCellPortalSize;
    for (uint64_t c = 0; c < cells; ++c, p += kCellSize)
    {
        // With counts 3 and 2 the firsts must be 0 and 3, and the entries 5 in total. A gap, an
        // overlap or another order is refused.
        if (ReadU32(p + 24) != next)
            return nullptr;
        next += ReadU32(p + 28);
    }
    if (next != entries)
        return nullptr;
    // Data of this version without a cell is refused: Create would return a tome with no cells,
    // which Save would write in the other layout.
    Tome* tome = cellList.empty() ? nullptr : Create(objectList, occluderList, portalList, cellList);
    if (tome != nullptr)
        status = kStatusValid;
    return tome;
}

Tome* Tome::Create(const std::vector<Object>& objects, const std::vector<Occluder>& occluders,
                   const std::vector<Portal>& portals, const std::vector<Cell>& cells)
{
    const int32_t cellCount = static_cast<int32_t>(cells.size());
    const int32_t objectCount = static_cast<int32_t>(objects.size());
    // Portal boxes and cell links matter only when there are cells; without them they are not
    // looked at. Checking here, before the tome is made, leaves nothing to free on failure.
    if (cellCount > 0)
    {
        for (const Portal& portal : portals)
            if (!IsValidBox(portal.bounds) || portal.cells[0] < 0 || portal.cells[0] >= cellCount ||
                portal.cells[1] < 0 || portal.cells[1] >= cellCount)
                return nullptr;
        for (const Cell& cell : cells)
        {
            if (!IsValidBox(cell.bounds))
                return nullptr;
            for (int32_t object : cell.objects)
                if (object < 0 || object >= objectCount)
                    return nullptr;
        }
    }
    // The shorter overload checks objects and occluders and makes the tome. Null means that it
    // refused them.
    Tome* tome = Create(objects, occluders, portals);
    if (tome == nullptr || cellCount == 0)
        return tome;
    tome->m_Cells = cells;
    tome->m_CellPortals.resize(cells.size());
    for (size_t i = 0; i < portals.size(); ++i)
    {
        // Lists the portal under the cells on both its sides, so the search in QueryCells can
        // cross it either way. A portal with the same cell on both sides is listed once.
        tome->m_CellPortals[static_cast<size_t>(portals[i].cells[0])].push_back(static_cast<int32_t>(i));
        if (portals[i].cells[1] != portals[i].cells[0])
            tome->m_CellPortals[static_cast<size_t>(portals[i].cells[1])].push_back(static_cast<int32_t>(i));
    }
    return tome;
}

Tome* Tome::Create(const std::vector<Object>& objects, const std::vector<Occluder>& occluders,
                   const std::vector<Portal>& portals)
{
    for (const Object& object : objects)
        if (!IsValidBox(object.bounds))
            return nullptr;
    // An occluder's portal is -1 for none, else an index into portals. QueryVisibility relies on
    // this when it looks up the portal's state bit.
    for (const Occluder& occluder : occluders)
        if (!IsValidBox(occluder.bounds) || occluder.portal < -1 ||
            occluder.portal >= static_cast<int32_t>(portals.size()))
            return nullptr;
    Tome* tome = new Tome();
    tome->m_Objects = objects;
    tome->m_Occluders = occluders;
    tome->m_Portals = portals;
    return tome;
}

// Ends the life of a tome made by Load or Create. Null is allowed, as deleting it does nothing.
void Tome::Release(Tome* tome)
{
    delete tome;
}

std::vector<uint8_t> Tome::Save() const
{
    std::vector<uint8_t> out;
    out.reserve(GetStoredSize());
    // Byte by byte like the fields after it: GCC 12 misreads an inlined
    // initializer-list insert into the reserved vector as an overflow.
    for (char tag : {'O', 'C', 'C', 'L'})
        out.push_back(static_cast<uint8_t>(tag));
    if (HasCells())
    {
        size_t entries = 0;
        for (const Cell& cell : m_Cells)
            entries += cell.objects.size();
        WriteU32(out, kCellVersion);
        // LoadCells compares this word with the length it is given, so GetStoredSize must count
        // exactly the bytes written here.
        WriteU32(out, static_cast<uint32_t>(GetStoredSize()));
        for (size_t count : {m_Objects.size(), m_Occluders.size(), m_Portals.size(), m_Cells.size(), entries})
            WriteU32(out, static_cast<uint32_t>(count));
        WriteObjectsAndOccluders(out, m_Objects, m_Occluders);
        for (const Portal& portal : m_Portals)
        {
            WriteU32(out, static_cast<uint32_t>(portal.userID));
            WriteBox(out, portal.bounds);
            WriteU32(out, static_cast<uint32_t>(portal.cells[0]));
            WriteU32(out, static_cast<uint32_t>(portal.cells[1]));
        }
        // Running total of the entries before the current cell, which lays the ranges end to end
        // as LoadCells demands.
        uint32_t first = 0;
        for (const Cell& cell : m_Cells)
        {
            WriteBox(out, cell.bounds);
            WriteU32(out, first);
            WriteU32(out, static_cast<uint32_t>(cell.objects.size()));
            first += static_cast<uint32_t>(cell.objects.size());
        }
        for (const Cell& cell : m_Cells)
            for (int32_t object : cell.objects)
                WriteU32(out, static_cast<uint32_t>(object));
        return out;
    }
    WriteU32(out, kVersion);
    WriteU32(out, static_cast<uint32_t>(m_Objects.size()));
    WriteU32(out, static_cast<uint32_t>(m_Occluders.size()));
    WriteU32(out, static_cast<uint32_t>(m_Portals.size()));
    WriteObjectsAndOccluders(out, m_Objects, m_Occluders);
    for (const Portal& portal : m_Portals)
        WriteU32(out, static_cast<uint32_t>(portal.userID));
    return out;
}

// Must follow any change to the layout in Save. With cells, 1 object, no occluder, 1 portal, 2
// cells and 2 entries take 32 + 28 + 36 + 64 + 8 = 168 bytes.
size_t Tome::GetStoredSize() const
{
    if (HasCells())
    {
        size_t entries = 0;
        for (const Cell& cell : m_Cells)
            entries += cell.objects.size();
        return kCellHeaderSize + m_Objects.size() * kObjectSize + m_Occluders.size() * kOccluderSize +
               m_Portals.size() * kCellPortalSize + m_Cells.size() * kCellSize + entries * kCellObjectSize;
    }
    return kHeaderSize + m_Objects.size() * kObjectSize + m_Occluders.size() * kOccluderSize +
           m_Portals.size() * kPortalSize;
}

bool OcclusionBuffer::IsBoxVisible(const Box& box) const
{
    if (!IsInsidePlanes(box, planes))
        return false;
    // After a cell query, a box that touches none of the reached cells cannot be seen, even inside
    // the planes. This and the plane test come before the solids, which cost up to eight segment
    // tests each.
    if (cellsOnly && std::none_of(reachedCells.begin(), reachedCells.end(),
                                  [&](const Box& cell) { return BoxesOverlap(box, cell); }))
        return false;
    return IsNotHidden(box);
}

// A box is hidden when the segments from the eye to its eight corners all pass through one and the
// same solid. The region behind a convex solid is itself convex, so the corners being in it puts
// the whole box in it. Two solids that hide a box only between them do not count, so the answer
// errs towards visible.
bool OcclusionBuffer::IsNotHidden(const Box& box) const
{
    for (const Box& solid : solids)
    {
        bool hidden = true;
        // Stops at the first corner in sight; the bits of i choose min or max on x, y and z, so 5
        // (binary 101) is max x, min y, max z.
        for (int i = 0; i < 8 && hidden; ++i)
        {
            const Vec3 corner{(i & 1) ? box.max.x : box.min.x, (i & 2) ? box.max.y : box.min.y,
                              (i & 4) ? box.max.z : box.min.z};
            hidden = SegmentHitsBox(eye, corner, solid);
        }
        if (hidden)
            return false;
    }
    return true;
}

// Keeps this buffer's own eye and planes and adds the other's solids to its own. The other buffer
// must not be this one, since its list is walked while this one grows.
void OcclusionBuffer::Combine(const OcclusionBuffer& other)
{
    // Every query of one camera reaches the same cells: the boxes are shared.
    if (other.cellsOnly && !cellsOnly)
    {
        cellsOnly = true;
        reachedCells = other.reachedCells;
    }
    for (const Box& solid : other.solids)
        solids.push_back(solid);
}

namespace
{
// The buffer's eye, planes and solids are set. Locals only: queries of one
// tome run at once.
Status QueryCells(const Tome& tome, const uint32_t* portalStates, int jobIndex, int jobCount, Visibility& out)
{
    const int cellCount = tome.GetCellCount();
    int start = -1;
    // Where cells overlap or share a face, the one with the lowest index wins, so every job of a
    // query starts from the same cell.
    for (int c = 0; c < cellCount && start < 0; ++c)
        if (ContainsPoint(tome.GetCell(c).bounds, out.buffer.eye))
            start = c;
    // Cleared before the early return, so a camera outside the cells leaves no cells from an
    // earlier query.
    out.cells.clear();
    if (start < 0)
        return kStatusCameraOutsideCells;
    // Breadth-first over a list: each cell enters once, each portal is
    // looked at once, so the work is bounded by cells + portals.
    std::vector<uint8_t> cellReached(static_cast<size_t>(cellCount), 0);
    std::vector<uint8_t> portalSeen(static_cast<size_t>(tome.GetPortalCount()), 0);
    std::vector<int32_t> reached;
    reached.push_back(start);
    cellReached[static_cast<size_t>(start)] = 1;
    for (size_t head = 0; head < reached.size(); ++head)
    {
        const int32_t cell = reached[head];
        for (int32_t p : tome.GetCellPortals(cell))
        {
            if (portalSeen[static_cast<size_t>(p)])
                continue;
            // Marked before the tests: whether a portal is open and inside the planes does not
            // depend on the side it is reached from, so a rejected one need not be tried again.
            portalSeen[static_cast<size_t>(p)] = 1;
            const Portal& portal = tome.GetPortal(p);
            if (!IsPortalOpen(portalStates, p) || !IsInsidePlanes(portal.bounds, out.buffer.planes))
                continue;
            // The cell on the far side. For a portal with the same cell on both sides this is the
            // current cell, which is already marked as reached.
            const int32_t other = portal.cells[0] == cell ? portal.cells[1] : portal.cells[0];
            if (!cellReached[static_cast<size_t>(other)])
            {
                cellReached[static_cast<size_t>(other)] = 1;
                reached.push_back(other);
            }
        }
    }
    out.buffer.cellsOnly = true;
    // Takes every reached cell, not just this job's share, so the buffer of a single job can judge
    // boxes anywhere in view.
    for (int32_t cell : reached)
        out.buffer.reachedCells.push_back(tome.GetCell(cell).bounds);
    // An object may be listed by several cells; the marks let this call test and write it once.
    std::vector<uint8_t> taken(static_cast<size_t>(tome.GetObjectCount()), 0);
    // Every job repeats the same search and gets the same order, then takes every jobCount-th
    // cell: of 5 cells and 2 jobs, job 0 takes positions 0, 2 and 4, job 1 takes 1 and 3. jobCount
    // must be at least 1 or k would not advance; QueryVisibility sees to that.
    for (size_t k = static_cast<size_t>(jobIndex); k < reached.size(); k += static_cast<size_t>(jobCount))
    {
        const Cell& cell = tome.GetCell(reached[k]);
        // A full cell list is no error: further cells are left off it, but their objects are still
        // tested.
        if (static_cast<int>(out.cells.size()) < out.cellCapacity)
            out.cells.push_back(reached[k]);
        for (int32_t object : cell.objects)
        {
            if (taken[static_cast<size_t>(object)])
                continue;
            taken[static_cast<size_t>(object)] = 1;
            const Box& bounds = tome.GetObject(object).bounds;
            // Uses IsNotHidden and not IsBoxVisible: the object is listed by a reached cell, so
            // its box need not be matched against the cells again.
            if (!IsInsidePlanes(bounds, out.buffer.planes) || !out.buffer.IsNotHidden(bounds))
                continue;
            // Fails only when one more visible object turns up, so an exactly full list is still
            // valid. The objects written so far stay in place.
            if (out.objectCount >= out.objectCapacity)
                return kStatusOutOfSpace;
            out.objects[out.objectCount++] = object;
        }
    }
    return kStatusValid;
}
}

Status QueryVisibility(const Tome& tome, const uint32_t* portalStates, const QueryCamera& camera, int jobIndex,
                       int jobCount, Visibility& out)
{
    // Returns before anything in out is touched.
    if (jobIndex == g_FailingQueryJob.load(std::memory_order_relaxed))
        return kStatusOutOfSpace;
    out.buffer.eye = camera.eye;
    out.buffer.planes = camera.planes;
    out.buffer.solids.clear();
    // An occluder without a portal is always solid; one tied to a portal is solid only while that
    // portal is closed. With null states every portal is open, so only the first kind hides
    // anything.
    for (int o = 0; o < tome.GetOccluderCount(); ++o)
        if (tome.GetOccluder(o).portal < 0 || !IsPortalOpen(portalStates, tome.GetOccluder(o).portal))
            out.buffer.solids.push_back(tome.GetOccluder(o).bounds);
    jobCount = std::max(jobCount, 1);
    // The buffer may still hold the cells of an earlier query; without this reset IsBoxVisible
    // would filter by them.
    out.buffer.cellsOnly = false;
    out.buffer.reachedCells.clear();
    if (tome.HasCells())
        return QueryCells(tome, portalStates, jobIndex, jobCount, out);
    // 64 bits, so that the products below do not overflow an int. The slices meet without gap or
    // overlap: 10 objects in 3 jobs give 0 to 3, 3 to 6 and 6 to 10.
    const int64_t count = tome.GetObjectCount();
    const int begin = static_cast<int>(count * jobIndex / jobCount);
    const int end = static_cast<int>(count * (jobIndex + 1) / jobCount);
    out.cells.clear();
    // Without cells the whole scene is reported as cell 0, if there is room for it.
    if (out.cellCapacity > 0)
        out.cells.push_back(0);
    for (int i = begin; i < end; ++i)
    {
        if (!out.buffer.IsBoxVisible(tome.GetObject(i).bounds))
            continue;
        if (out.objectCount >= out.objectCapacity)
            return kStatusOutOfSpace;
        // Appends after what out already counts: objectCount is not reset here, so the caller sets
        // it before the call.
        out.objects[out.objectCount++] = i;
    }
    return kStatusValid;
}

// Relaxed order is enough, as no other data is published with the number. Passing -1 turns the
// failure off again.
void SetFailingQueryJobForTesting(int jobIndex)
{
    g_FailingQueryJob.store(jobIndex, std::memory_order_relaxed);
}

// Looks at none of the scene arguments; it marks the workspace as prepared and succeeds.
bool PrepareShadowCulling(ShadowWorkspace& workspace, const Tome&, const Visibility&, const Vec3&, const Box*, int)
{
    workspace.prepared = true;
    return true;
}

// True for any box, so no shadow caster is culled through this call.
bool IsShadowCasterVisible(const ShadowWorkspace&, const Box&)
{
    return true;
}
}
