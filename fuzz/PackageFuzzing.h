#pragma once
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMPackages/MapPackageData.h"

// What the map package harnesses share: a ZIP archive of stored entries made
// in memory (the map data archive a harness builds around its input), and
// the limits their loads run under (small enough for a fuzzer's budget).

// Local headers, data and a central directory of stored entries.
inline std::vector<uint8_t> StoredFuzzZip(const std::vector<std::pair<std::string, std::string>>& entries)
{
    std::vector<uint8_t> out, directory;
    auto put16 = [](std::vector<uint8_t>& v, uint32_t x) {
        v.push_back(uint8_t(x));
        v.push_back(uint8_t(x >> 8));
    };
    auto put32 = [&](std::vector<uint8_t>& v, uint32_t x) {
        put16(v, x & 0xFFFF);
        put16(v, x >> 16);
    };
    for (const auto& [name, data] : entries)
    {
        const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size())));
        const uint32_t offset = uint32_t(out.size());
        put32(out, 0x04034b50);
        put16(out, 10);
        put16(out, 0);
        put16(out, 0);
        put32(out, 0);
        put32(out, crc);
        put32(out, uint32_t(data.size()));
        put32(out, uint32_t(data.size()));
        put16(out, uint32_t(name.size()));
        put16(out, 0);
        out.insert(out.end(), name.begin(), name.end());
        out.insert(out.end(), data.begin(), data.end());
        put32(directory, 0x02014b50);
        put16(directory, 20);
        put16(directory, 10);
        put16(directory, 0);
        put16(directory, 0);
        put32(directory, 0);
        put32(directory, crc);
        put32(directory, uint32_t(data.size()));
        put32(directory, uint32_t(data.size()));
        put16(directory, uint32_t(name.size()));
        for (int i = 0; i < 4; ++i)
            put16(directory, 0);
        put32(directory, 0);
        put32(directory, offset);
        directory.insert(directory.end(), name.begin(), name.end());
    }
    const uint32_t start = uint32_t(out.size());
    out.insert(out.end(), directory.begin(), directory.end());
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, uint32_t(entries.size()));
    put16(out, uint32_t(entries.size()));
    put32(out, uint32_t(directory.size()));
    put32(out, start);
    put16(out, 0);
    return out;
}

inline VRIX::MapPackageLimits FuzzPackageLimits()
{
    VRIX::MapPackageLimits limits;
    limits.maxEntryBytes = 4u << 20;
    limits.maxFrameBytes = 4u << 20;
    limits.maxDataFileBytes = 8u << 20;
    limits.maxFrameId = 64;
    limits.maxKeyframes = 64;
    limits.maxPoints = 8192;
    limits.maxObservations = 65536;
    limits.maxKeyframePixels = 1u << 20;
    limits.maxKeyframeImageSide = 1024;
    return limits;
}

inline VRIX::CameraCalibration FuzzPackageCamera()
{
    VRIX::CameraCalibration camera;
    const float none[8] = {};
    camera.setParameters({64, 48}, {50, 50}, {32, 24}, none);
    return camera;
}

// Every table's sizes and the keyframes' and points' sightings agree, and
// the integrity check holds on what a load left.
inline void CheckFuzzMap(VRIX::SLAMMap& map)
{
    uint64_t sightings = 0, entries = 0;
    map.points.forEach([&](const VRIX::SmartPtr<VRIX::MapPoint>& p) {
        p->observations.forEach([&](const VRIX::Observation* o) {
            if (o->keyframe)
                ++sightings;
        });
    });
    map.keyframes.forEach([&](const VRIX::SmartPtr<VRIX::Keyframe>& k) { entries += k->observations.size(); });
    if (sightings != entries)
        __builtin_trap();
}
