// A billboard asset from untrusted bytes: byte 0 picks the reader; the rest
// is the asset's data. The asset then goes where a renderer would take it:
// grouped by the batch manager (given a material, as its own reference
// names none that resolves here), its group material built, and a few of its
// instances expanded by one FillBillboardBatch into buffers of exactly the
// batch's totals, whose indices must all fall within the written vertices.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Runtime/Meshes/MeshRegistration.h"
#include "Runtime/Renderers/BillboardBatchManager.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "fuzz/FuzzEngine.h"
#include "tests/support/TransferRoundTrip.h"

namespace
{
// The material classes too: without them a placeholder is made where the
// harness's Material belongs (the replay program's engine registers them,
// this program alone does not).
const bool g_Registered = (RegisterMeshClasses(), RegisterShaderClasses(), true);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || !g_Registered)
        return 0;
    EnsureFuzzObjectModel(BillboardAsset::kClassID);
    static Orvex::Material* material = Orvex::Material::CreateMaterial(nullptr, 0);
    auto* asset = static_cast<BillboardAsset*>(
        Object::Produce(BillboardAsset::kClassID, 0, kMemBaseObject, kCreateDefault));
    if (asset == nullptr)
        __builtin_trap();
    orvex::test::ReadObjectBytesAsGiven(*asset, data + 1, size - 1, orvex::test::kAllReaders[data[0] % 3]);
    asset->GetWritableData().material = PPtr<Orvex::Material>(material);

    BillboardBatchManager& manager = GetBillboardBatchManager();
    const InstanceID id = asset->GetInstanceID();
    manager.AddBillboard(id);
    if (const BillboardAssetEntry* entry = manager.FindEntry(id); entry != nullptr && entry->group != nullptr)
    {
        manager.GetRendererMaterial(id);
        const BillboardData& member = entry->data;
        const uint32_t instances = 3;
        std::vector<uint32_t> words;
        for (uint32_t n = 0; n < instances; ++n)
        {
            const float values[8] = {float(n), 0, 0, 0, 1, 1, 0, 0};
            uint32_t w[8];
            std::memcpy(w, values, sizeof(w));
            w[3] = 0;  // the only member, index 0
            words.insert(words.end(), w, w + 8);
        }
        const uint64_t vertexTotal = uint64_t(member.vertices.size()) * instances;
        const uint64_t indexTotal = uint64_t(member.indices.size()) * instances;
        if (vertexTotal <= 65536 * 4 && indexTotal <= 65536 * 4)
        {
            std::vector<uint8_t> vertices(size_t(vertexTotal) * kBillboardStride + 1);
            std::vector<uint16_t> indices(size_t(indexTotal) + 1);
            const void* table[4] = {&member, nullptr, nullptr, nullptr};
            uint32_t written = 0, indexCount = 0;
            FillBillboardBatch(vertices.data(), indices.data(), 0, table, 4, words.data(), uint32_t(words.size()),
                               uint32_t(vertexTotal), uint32_t(indexTotal), written, indexCount);
            if (written > vertexTotal || indexCount > indexTotal)
                __builtin_trap();
            for (uint32_t i = 0; i < indexCount; ++i)
                if (indices[i] >= written)
                    __builtin_trap();
        }
    }
    manager.ReleaseBillboard(id);
    DestroySingleObject(asset);
    return 0;
}
