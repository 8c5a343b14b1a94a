/*
 * Packs maps, image points and camera poses into fixed-size records and writes them to one socket.
 * Each stream call checks the streaming flag and its arguments, then builds a Burst, whose guard
 * holds the send lock until the call returns. Floats pass through floats(), which copies their
 * bits into words, and reach the socket in record(). A stream call that got past its checks
 * returns true even when a record failed on the way and switched streaming off.
 */
#include "Tracking/SLAMMapper/Debug/MapStreamClient.h"

#include <cstring>

#include "Tracking/Geometry/PoseMath.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMMapper/Hooks/MapperTask.h"

namespace VRIX
{
// The records of one burst, sent under the send lock; the first that
// fails ends streaming, closes the socket and drops the rest.
class MapStreamClient::Burst
{
public:
    explicit Burst(MapStreamClient& client) : m_Client(client), m_Guard(client.m_SendLock) {}

    void record(const char* tag, const uint32_t* values, int count)
    {
        // Tested for each record, because an earlier send in this burst may have failed, or
        // another thread may have switched streaming off; the rest of the burst then falls through
        // here.
        if (!m_Client.streaming())
            return;
        uint8_t bytes[kRecordBytes] = {};
        const size_t tagLength = std::strlen(tag);
        std::memcpy(bytes, tag, tagLength);
        // Words follow the tag without padding, high byte first: after the one-letter tag "p",
        // word 0 fills bytes 1 to 4, and 0x0102 goes out as 0, 0, 1, 2. Tag and words must fit the
        // record: "p" with seven words takes 29 of the 32 bytes, the tail staying zero.
        for (int i = 0; i < count; ++i)
            for (int b = 0; b < 4; ++b)
                bytes[tagLength + 4 * size_t(i) + size_t(b)] = uint8_t(values[i] >> (24 - 8 * b));
        if (!m_Client.m_Socket->send(bytes, sizeof(bytes)))
        {
            m_Client.setStreaming(false);
            m_Client.m_Socket->close();
        }
    }
    void floats(const char* tag, const float* values, int count, const uint32_t* first = nullptr)
    {
        uint32_t words[7];
        int n = 0;
        if (first != nullptr)
            words[n++] = *first;
        for (int i = 0; i < count; ++i)
            std::memcpy(&words[n++], &values[i], 4);
        record(tag, words, n);
    }

private:
    MapStreamClient& m_Client;
    KitLockGuard<KitMutex> m_Guard;
};

namespace
{
// The rotation vector (axis times angle) of a rotation, row by row.
void RotationVector(const float rotation[9], float out[3])
{
    float axis[3], angle = 0;
    RotationToAxisAngle(rotation, axis, angle);
    for (int i = 0; i < 3; ++i)
        out[i] = axis[i] * angle;
}
}

MapStreamClient::MapStreamClient(const SLAMConfiguration* configuration) : m_Socket(new StreamSocket())
{
    if (configuration != nullptr)
        m_Host = configuration->mapStreamHost;
}

bool MapStreamClient::connect()
{
    return !m_Host.empty() && connect(m_Host.c_str());
}

bool MapStreamClient::connect(const char* host)
{
    if (host == nullptr || host[0] == '\0')
        return false;
    // Waits for a running burst, so the socket is not reconnected in the middle of one. Streaming
    // is not switched on here.
    KitLockGuard<KitMutex> guard(m_SendLock);
    return m_Socket->connect(host);
}

bool MapStreamClient::streamMap(SLAMMap* map)
{
    if (!streaming() || map == nullptr)
        return false;
    SLAMMap::refreshSummary(map);
    Burst burst(*this);
    const uint32_t header[3] = {static_cast<uint32_t>(map->revision()),
                                static_cast<uint32_t>(map->info().pointCount),
                                static_cast<uint32_t>(map->keyframes.liveCount())};
    burst.record("sm", header, 3);
    // A point without a normal of its own repeats the one sent before it.
    float normal[3] = {0, 0, 0};
    uint32_t slot = 0;
    // The normal lives outside the lambda and so carries over: a point of status 3 or 4 sends its
    // predecessor's, or zeros if no point has set one yet.
    map->points.forEach([&](const SmartPtr<MapPoint>& point) {
        if (point->status >= 5)
            std::memcpy(normal, point->normal, sizeof(normal));
        else if (point->status == 1 || point->status == 2)
            point->binNormal(normal);
        const float values[6] = {point->position[0], point->position[1], point->position[2],
                                 normal[0],          normal[1],          normal[2]};
        slot = point->handle.slot;
        burst.floats("p", values, 6, &slot);
    });
    map->keyframes.forEach([&](const SmartPtr<Keyframe>& keyframe) {
        float values[6];
        std::memcpy(values, keyframe->pose.centre, 3 * sizeof(float));
        RotationVector(keyframe->pose.rotationTransposed, values + 3);
        const uint32_t id = keyframe->handle.id;
        burst.floats("k", values, 6, &id);
    });
    burst.record("em", nullptr, 0);
    return true;
}

bool MapStreamClient::streamImagePoints(const float* positions, uint64_t count, const float* box)
{
    // Null positions are accepted with a count of 0: the burst is then "si" with 0, the box if
    // given, and "ei".
    if (!streaming() || (positions == nullptr && count != 0))
        return false;
    Burst burst(*this);
    const uint32_t n = static_cast<uint32_t>(count);
    burst.record("si", &n, 1);
    for (uint64_t i = 0; i < count; ++i)
        burst.floats("i", positions + 3 * i, 3);
    if (box != nullptr)
        burst.floats("z", box, 6);
    burst.record("ei", nullptr, 0);
    return true;
}

bool MapStreamClient::streamCameraPose(const float* pose)
{
    if (!streaming() || pose == nullptr)
        return false;
    float values[6];
    // The centre sits behind the nine rotation values in the pose but goes first in the record, as
    // for keyframes.
    std::memcpy(values, pose + 9, 3 * sizeof(float));
    RotationVector(pose, values + 3);
    Burst burst(*this);
    burst.floats("c", values, 6);
    return true;
}
}
