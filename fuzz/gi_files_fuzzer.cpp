// Precomputed GI files come with scenes and bundles: any bytes, as any of
// the seven kinds, must be loaded into the repository or refused without
// fault, and what loads is used: its blocks walked, a system's albedo and
// emissive buffers made, every material of an albedo workspace written, a
// loaded system and probe set made from their cores and added to a stand-in
// manager for one update, probe sets committed, all freed.
// Byte 0 picks the kind (0 input workspace, 1 visibility, 2 system core with
// its normal texture and mask, 3 albedo workspace, 4 probe set); for 2 the
// rest is three parts, the first two after 16-bit lengths.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Platform/Enlighten/EnlightenMaterialAlbedo.h"
#include "Runtime/GI/GICommands.h"
#include "Runtime/GI/GIDataFiles.h"
#include "Runtime/GI/HLRTManager.h"
#include "fuzz/FuzzFiles.h"

namespace
{
uint64_t Walk(const Enlighten::ContainerObject* object)
{
    uint64_t sum = 0;
    if (object != nullptr)
        for (int i = 0; i < object->blockCount; ++i)
            for (int32_t b = 0; b < object->blocks[i].length && object->blocks[i].data != nullptr; ++b)
                sum += static_cast<const uint8_t*>(object->blocks[i].data)[b];
    return sum;
}

// The next part after a 16-bit length (what is left when it runs out).
std::string Part(const uint8_t*& data, size_t& size)
{
    size_t length = size;
    if (size >= 2)
    {
        length = std::min<size_t>(size - 2, size_t(data[0]) | size_t(data[1]) << 8);
        data += 2;
        size -= 2;
    }
    std::string part(reinterpret_cast<const char*>(data), length);
    data += length;
    size -= length;
    return part;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string folder = MakeFuzzFolder("gi_files");
    if (size < 1)
        return 0;
    const int kind = data[0] % 5;
    ++data;
    --size;
    const Hash128 guid(0x0123456789abcdefull, 0xfedcba9876543210ull);
    const std::string sub = folder + "/" + BuildGIFilePath(guid, "x").substr(0, 2);
    std::filesystem::create_directories(sub);
    ClearFuzzFolder(sub);
    auto write = [&](const char* extension, const std::string& bytes) {
        WriteFuzzFile(folder + "/" + BuildGIFilePath(guid, extension), bytes);
    };
    RadiosityDataRepository repository;
    uint64_t sum = 0;
    switch (kind)
    {
    case 0: write("iws.neo", std::string(reinterpret_cast<const char*>(data), size)); repository.LoadInputWorkspace(folder, guid); break;
    case 1: write("vis", std::string(reinterpret_cast<const char*>(data), size)); repository.LoadVisibilityData(folder, guid); break;
    case 2:
    {
        write("rsc.neo", Part(data, size));
        write("rnt", Part(data, size));
        write("ecm", std::string(reinterpret_cast<const char*>(data), size));
        repository.LoadSystemCore(folder, guid);
        break;
    }
    case 3: write("taw", std::string(reinterpret_cast<const char*>(data), size)); repository.LoadAlbedoWorkspace(folder, guid); break;
    default: write("rpc.neo", std::string(reinterpret_cast<const char*>(data), size)); repository.LoadProbeSet(folder, guid); break;
    }
    if (RadiosityData* system = repository.FindSystem(guid))
    {
        sum += Walk(system->inputWorkspace) + Walk(system->systemCore) + Walk(system->albedoWorkspace);
        if (system->normalTexture != nullptr)
            for (int64_t i = 0; i < int64_t(system->normalTexture->width) * system->normalTexture->height; ++i)
                sum += system->normalTexture->texels[i];
        if (system->pixelMask != nullptr && system->pixelMask->words != nullptr)
            sum += system->pixelMask->words[int64_t(system->pixelMask->width) * system->pixelMask->height - 1];
        if (uint8_t* albedo = system->GetAlbedoBuffer())
            sum += albedo[0] + system->GetEmissiveBuffer()[0];
        if (system->albedoWorkspace != nullptr)
        {
            // Every material's runs written (masks of zero match all).
            std::vector<uint8_t> scratch(Enlighten::CalcMaterialGuidsLookupWorkspaceSize(system->albedoWorkspace) + 1);
            std::vector<uint8_t> albedo(16 * 16 * 4), emissive(16 * 16 * 4);
            const Enlighten::MaterialColour colour{1, 2, 3, 4}, scale{97, 97, 97, 97};
            Enlighten::UpdateMaterialInAlbedoTextures(system->albedoWorkspace, albedo.data(), emissive.data(), 16, 16,
                                                      ToGeoGuid(guid), 0, 0, colour, colour, colour, scale, scale,
                                                      scratch.data());
            sum += albedo[albedo.size() - 1] + emissive[0];
        }
    }
    HLRTManager* manager = HLRTManager::Create(MakeGIUpdateManagerProperties(nullptr, nullptr));
    if (RadiosityData* system = repository.FindSystem(guid))
    {
        // Made from the loaded core as the runtime makes it, under the core's
        // GUID.
        if (system->GetAlbedoBuffer() != nullptr &&
            manager->AddSystem(
                manager->AllocateSystem(system->systemCore, system->inputWorkspace, system->visibilityData, 1)))
        {
            const Geo::GeoGuid core = Enlighten::GetCoreGuid(system->systemCore);
            PostSystemAlbedo(*manager, Hash128(core.first, core.second), system->GetAlbedoBuffer(),
                             system->GetEmissiveBuffer());
        }
    }
    std::vector<float> shOutput;
    if (Enlighten::RadProbeSetCore** core = repository.FindProbeSet(guid))
    {
        sum += Walk(*core) + uint64_t(Enlighten::GetCoreEnvironmentResolution(*core));
        shOutput.resize(size_t(Enlighten::GetProbeSetProbeCount(*core)) * 12 + 1);
        manager->AddProbeSet(manager->AllocateProbeSet(*core, nullptr, nullptr, 4, shOutput.data()));
    }
    manager->Update();
    manager->FlushCommands();
    manager->Release();
    repository.FreeAllAlbedoBuffers();
    repository.CommitProbeSets();
    repository.ClearAll();
    volatile uint64_t sink = 0;
    sink = sink ^ sum;
    return 0;
}
