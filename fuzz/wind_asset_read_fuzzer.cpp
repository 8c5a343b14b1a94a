// A SpeedTree wind asset and a wind zone from untrusted bytes: the first byte
// picks the reader (native, swapped, or converting along the class's own
// tree), the second how many of the following bytes are the zone's; the rest
// are the asset's. Both are then used as the engine would: the asset's wind
// registered, retargeted from the zone and advanced, the zone listed and
// asked for its force and tree wind, a tree's wind taken through the
// local-wind manager and written into a property block. No value that
// reaches the shader table, a block or a force may be NaN or infinite.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Shaders/ShaderPropertyBlock.h"
#include "Runtime/Wind/SpeedTreeLocalWind.h"
#include "Runtime/Wind/SpeedTreeWindAsset.h"
#include "Runtime/Wind/WindZone.h"
#include "fuzz/FuzzEngine.h"
#include "tests/support/TransferRoundTrip.h"

namespace
{
// Before the engine's classes register (the replay test's main registers them).
const bool g_Registered = (RegisterWindClasses(), true);

void CheckFinite(const float* values, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        if (!std::isfinite(values[i]))
            __builtin_trap();
}

void CheckFinite(const Vector4f& v)
{
    CheckFinite(v.GetPtr(), 4);
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    EnsureFuzzObjectModel(SpeedTreeWindAsset::kClassID);
    const orvex::test::Reader reader = orvex::test::kAllReaders[data[0] % 3];
    const size_t zoneBytes = data[1] < size - 2 ? data[1] : size - 2;
    const uint8_t* zoneData = data + 2;
    const uint8_t* assetData = zoneData + zoneBytes;
    const size_t assetBytes = size - 2 - zoneBytes;

    WindZone* zone = static_cast<WindZone*>(Object::Produce(WindZone::kClassID, 0, kMemBaseObject, kCreateDefault));
    SpeedTreeWindAsset* asset =
        static_cast<SpeedTreeWindAsset*>(Object::Produce(SpeedTreeWindAsset::kClassID, 0, kMemBaseObject, kCreateDefault));
    if (zone == nullptr || asset == nullptr)
        __builtin_trap();
    orvex::test::ReadObjectBytesAsGiven(*zone, zoneData, zoneBytes, reader);
    orvex::test::ReadObjectBytesAsGiven(*asset, assetData, assetBytes, reader);
    asset->OnAfterLoad(0);

    // The zone on the list (at the origin: it has no game object).
    zone->AddToManager();
    const AABB box(Vector3f(1.0f, 0.5f, 2.0f), Vector3f(1.0f, 2.0f, 1.0f));
    CheckFinite(zone->ComputeWindForce(box, 3.5f));
    CheckFinite(ComputeWindZonesForce(GetWindZoneList(), box));
    Vector4f treeWind;
    if (zone->GetTreeWind(box, treeWind))
        CheckFinite(treeWind);

    // One advance of the asset's wind toward the zone's wind.
    SpeedTreeWind wind = asset->m_Wind;
    wind.Advance(true, 0.0);
    wind.SetDirectionAndStrength(Vector4f(Vector3f(treeWind.x, treeWind.y, treeWind.z), treeWind.w));
    wind.Advance(true, 0.75);
    CheckFinite(wind.GetShaderTable().vectors[0].GetPtr(), 4 * kWindShaderVectors);

    // A tree's wind through the manager, two frames, into a full and a billboard block.
    SpeedTreeLocalWind* manager = GetSpeedTreeLocalWind();
    if (manager != nullptr)
    {
        TreeWindPhases phases;
        LocalWindRecord* slot = nullptr;
        ShaderPropertyBlock full, billboard;
        for (float t : {manager->GetManagerTime() + 1.0f, manager->GetManagerTime() + 2.0f})
        {
            const SpeedTreeWind* treeWindModel = manager->GetWindForTree(phases, slot, box, asset);
            SetWindProperties(full, false, false, treeWindModel, phases);
            SetWindProperties(billboard, false, true, treeWindModel, phases);
            CheckFinite(full.GetValues(), full.GetValueCount());
            CheckFinite(billboard.GetValues(), billboard.GetValueCount());
            manager->Update(t);
        }
        manager->ReleaseLocalWind(slot);
    }
    orvex::test::WriteObjectBytes(*asset);
    zone->RemoveFromManager();
    asset->CleanupBeforeDelete();
    DestroySingleObject(asset);
    DestroySingleObject(zone);
    return 0;
}
