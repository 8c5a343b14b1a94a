#include "Platform/Occlusion/OcclusionKit.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace occlusionkit
{
namespace
{
const size_t kHeaderSize = 20;
const size_t kObjectSize = 28;
const size_t kOccluderSize = 28;
const size_t kPortalSize = 4;

std::atomic<int> g_FailingQueryJob{-1};

uint32_t ReadU32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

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

void WriteBox(std::vector<uint8_t>& out, const Box& box)
{
    for (float v : {box.min.x, box.min.y, box.min.z, box.max.x, box.max.y, box.max.z})
        WriteFloat(out, v);
}

bool IsPortalOpen(const uint32_t* states, int portal)
{
    return states == nullptr || ((states[portal >> 5] >> (portal & 31)) & 1u) != 0;
}

// The segment from a to b passes through the box (slab test over t in [0, 1]).
bool SegmentHitsBox(const Vec3& a, const Vec3& b, const Box& box)
{
    float t0 = 0.0f, t1 = 1.0f;
    const float from[3] = {a.x, a.y, a.z};
    const float delta[3] = {b.x - a.x, b.y - a.y, b.z - a.z};
    const float lo[3] = {box.min.x, box.min.y, box.min.z};
    const float hi[3] = {box.max.x, box.max.y, box.max.z};
    for (int i = 0; i < 3; ++i)
    {
        if (std::fabs(delta[i]) < 1e-12f)
        {
            if (from[i] < lo[i] || from[i] > hi[i])
                return false;
            continue;
        }
        float enter = (lo[i] - from[i]) / delta[i];
        float exit = (hi[i] - from[i]) / delta[i];
        if (enter > exit)
            std::swap(enter, exit);
        t0 = std::max(t0, enter);
        t1 = std::min(t1, exit);
        if (t0 > t1)
            return false;
    }
    return true;
}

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
    status = kStatusCorrupt;
    if (bytes == nullptr || size < kHeaderSize || std::memcmp(bytes, "OCCL", 4) != 0)
        return nullptr;
    if (ReadU32(bytes + 4) != kVersion)
    {
        status = kStatusOlderVersion;
        return nullptr;
    }
    const uint64_t objects = ReadU32(bytes + 8);
    const uint64_t occluders = ReadU32(bytes + 12);
    const uint64_t portals = ReadU32(bytes + 16);
    // Counts below 2^32 each: the sum cannot overflow 64 bits.
    const uint64_t expected = kHeaderSize + objects * kObjectSize + occluders * kOccluderSize + portals * kPortalSize;
    if (expected != size)
        return nullptr;
    std::vector<Object> objectList(static_cast<size_t>(objects));
    std::vector<Occluder> occluderList(static_cast<size_t>(occluders));
    std::vector<Portal> portalList(static_cast<size_t>(portals));
    const uint8_t* p = bytes + kHeaderSize;
    for (Object& object : objectList)
    {
        object.userID = static_cast<int32_t>(ReadU32(p));
        object.bounds = ReadBox(p + 4);
        p += kObjectSize;
    }
    for (Occluder& occluder : occluderList)
    {
        occluder.bounds = ReadBox(p);
        occluder.portal = static_cast<int32_t>(ReadU32(p + 24));
        p += kOccluderSize;
    }
    for (Portal& portal : portalList)
    {
        portal.userID = static_cast<int32_t>(ReadU32(p));
        p += kPortalSize;
    }
    Tome* tome = Create(objectList, occluderList, portalList);
    if (tome != nullptr)
        status = kStatusValid;
    return tome;
}

Tome* Tome::Create(const std::vector<Object>& objects, const std::vector<Occluder>& occluders,
                   const std::vector<Portal>& portals)
{
    for (const Object& object : objects)
        if (!IsValidBox(object.bounds))
            return nullptr;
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

void Tome::Release(Tome* tome)
{
    delete tome;
}

std::vector<uint8_t> Tome::Save() const
{
    std::vector<uint8_t> out;
    out.reserve(GetStoredSize());
    out.insert(out.end(), {'O', 'C', 'C', 'L'});
    WriteU32(out, kVersion);
    WriteU32(out, static_cast<uint32_t>(m_Objects.size()));
    WriteU32(out, static_cast<uint32_t>(m_Occluders.size()));
    WriteU32(out, static_cast<uint32_t>(m_Portals.size()));
    for (const Object& object : m_Objects)
    {
        WriteU32(out, static_cast<uint32_t>(object.userID));
        WriteBox(out, object.bounds);
    }
    for (const Occluder& occluder : m_Occluders)
    {
        WriteBox(out, occluder.bounds);
        WriteU32(out, static_cast<uint32_t>(occluder.portal));
    }
    for (const Portal& portal : m_Portals)
        WriteU32(out, static_cast<uint32_t>(portal.userID));
    return out;
}

size_t Tome::GetStoredSize() const
{
    return kHeaderSize + m_Objects.size() * kObjectSize + m_Occluders.size() * kOccluderSize +
           m_Portals.size() * kPortalSize;
}

bool OcclusionBuffer::IsBoxVisible(const Box& box) const
{
    if (!IsInsidePlanes(box, planes))
        return false;
    for (const Box& solid : solids)
    {
        bool hidden = true;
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

void OcclusionBuffer::Combine(const OcclusionBuffer& other)
{
    for (const Box& solid : other.solids)
        solids.push_back(solid);
}

Status QueryVisibility(const Tome& tome, const uint32_t* portalStates, const QueryCamera& camera, int jobIndex,
                       int jobCount, Visibility& out)
{
    if (jobIndex == g_FailingQueryJob.load(std::memory_order_relaxed))
        return kStatusOutOfSpace;
    out.buffer.eye = camera.eye;
    out.buffer.planes = camera.planes;
    out.buffer.solids.clear();
    for (int o = 0; o < tome.GetOccluderCount(); ++o)
        if (tome.GetOccluder(o).portal < 0 || !IsPortalOpen(portalStates, tome.GetOccluder(o).portal))
            out.buffer.solids.push_back(tome.GetOccluder(o).bounds);
    jobCount = std::max(jobCount, 1);
    const int64_t count = tome.GetObjectCount();
    const int begin = static_cast<int>(count * jobIndex / jobCount);
    const int end = static_cast<int>(count * (jobIndex + 1) / jobCount);
    out.cells.clear();
    if (out.cellCapacity > 0)
        out.cells.push_back(0);
    for (int i = begin; i < end; ++i)
    {
        if (!out.buffer.IsBoxVisible(tome.GetObject(i).bounds))
            continue;
        if (out.objectCount >= out.objectCapacity)
            return kStatusOutOfSpace;
        out.objects[out.objectCount++] = i;
    }
    return kStatusValid;
}

void SetFailingQueryJobForTesting(int jobIndex)
{
    g_FailingQueryJob.store(jobIndex, std::memory_order_relaxed);
}

bool PrepareShadowCulling(ShadowWorkspace& workspace, const Tome&, const Visibility&, const Vec3&, const Box*, int)
{
    workspace.prepared = true;
    return true;
}

bool IsShadowCasterVisible(const ShadowWorkspace&, const Box&)
{
    return true;
}
}
