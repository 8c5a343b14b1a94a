// Writes the seeds of the wind-asset fuzzer into a folder (run once; the seeds
// are kept in fuzz/corpus/wind_asset_read): a default zone and asset, a busy
// spherical zone with a busy asset, and one with non-finite stored floats,
// each for the native, the byte-swapping and the converting reader.
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Wind/SpeedTreeLocalWind.h"
#include "Runtime/Wind/SpeedTreeWindAsset.h"
#include "Runtime/Wind/WindZone.h"
#include "bench/support/ObjectModelEngine.h"
#include "tests/support/TransferRoundTrip.h"

namespace
{
template<class T>
T* Make()
{
    return static_cast<T*>(Object::Produce(T::kClassID, 0, kMemBaseObject, kCreateDefault));
}

// The object's bytes for the reader: swapped along its tree for the swapping one.
std::vector<uint8_t> BytesFor(Object& object, orvex::test::Reader reader)
{
    dynamic_array<uint8_t> bytes = orvex::test::WriteObjectBytes(object);
    if (reader == orvex::test::Reader::Swapped)
        orvex::test::SwapBytesAlongTypeTree(orvex::test::ObjectTypeTree(object), bytes.data(), bytes.size());
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

bool WriteSeed(const std::string& path, int readerIndex, WindZone& zone, SpeedTreeWindAsset& asset)
{
    const orvex::test::Reader reader = orvex::test::kAllReaders[readerIndex];
    const std::vector<uint8_t> zoneBytes = BytesFor(zone, reader);
    const std::vector<uint8_t> assetBytes = BytesFor(asset, reader);
    if (zoneBytes.size() > 255)
        return false;
    std::vector<uint8_t> seed = {static_cast<uint8_t>(readerIndex), static_cast<uint8_t>(zoneBytes.size())};
    seed.insert(seed.end(), zoneBytes.begin(), zoneBytes.end());
    seed.insert(seed.end(), assetBytes.begin(), assetBytes.end());
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    const bool written = std::fwrite(seed.data(), 1, seed.size(), file) == seed.size();
    return std::fclose(file) == 0 && written;
}
}

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    RegisterWindClasses();
    orvex::bench::StartObjectModelEngine();
    WindZone* zone = Make<WindZone>();
    SpeedTreeWindAsset* asset = Make<SpeedTreeWindAsset>();
    const std::string folder = argv[1];
    const char* kReaders[] = {"stream", "swapped", "converting"};
    bool ok = true;
    for (int r = 0; r < 3; ++r)
        ok = WriteSeed(folder + "/default_" + kReaders[r], r, *zone, *asset) && ok;

    zone->SetMode(WindZone::kSpherical);
    zone->SetRadius(30.0f);
    zone->SetWindMain(2.5f);
    zone->SetWindPulseMagnitude(1.5f);
    asset->SetName("busy");
    float* params = &asset->m_Wind.m_sParams.m_fStrengthResponse;
    for (int i = 4; i < 333; ++i)
        params[i] = std::fmod(0.37f * static_cast<float>(i), 3.0f);
    asset->m_Wind.m_fMaxBranchLevel1Length = 4.0f;
    asset->m_Wind.m_abOptions[kBranchDirectional1] = true;
    for (int r = 0; r < 3; ++r)
        ok = WriteSeed(folder + "/spherical_busy_" + kReaders[r], r, *zone, *asset) && ok;

    // Stored floats no setter would let in.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    params[0] = nan;
    params[1] = -inf;
    params[20] = inf;
    params[105] = nan;
    asset->m_Wind.m_fBranchWindAnchor[1] = inf;
    for (int r = 0; r < 3; ++r)
        ok = WriteSeed(folder + "/non_finite_" + kReaders[r], r, *zone, *asset) && ok;

    DestroySingleObject(asset);
    DestroySingleObject(zone);
    orvex::bench::StopObjectModelEngine();
    return ok ? 0 : 1;
}
