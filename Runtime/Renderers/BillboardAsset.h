#pragma once
#include <cstdint>

#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Serialize/SerializeTraits.h"
#include "Runtime/Utilities/dynamic_array.h"

namespace Orvex
{
class Material;
}

// What a billboard shows: the quad's size, one atlas rectangle per viewing
// angle (at most 32 drawable) with its rotated flag, the cut-out polygon
// hugging the visible part and the material drawing it. Shared by the asset
// and the batch manager's cache entry.
struct BillboardData
{
    explicit BillboardData(MemLabelId label = kMemDynamicArray)
        : imageTexCoords(label), rotated(label), vertices(label), indices(label)
    {
    }
    float width = 0.0f;
    float bottom = 0.0f;
    float height = 0.0f;
    dynamic_array<Vector4f> imageTexCoords;
    dynamic_array<uint8_t> rotated;
    dynamic_array<Vector2f> vertices;
    dynamic_array<uint16_t> indices;
    PPtr<Orvex::Material> material;

    DECLARE_SERIALIZE(BillboardData)
};

// A tree (or any object) drawn as a camera-facing cut-out (class 226); read
// from bundles, so every count is checked against the bytes read.
class BillboardAsset : public NamedObject
{
    REGISTER_DERIVED_CLASS(BillboardAsset, NamedObject, 226)
    DECLARE_OBJECT_SERIALIZE()
public:
    BillboardAsset(MemLabelId label, ObjectCreationMode mode);
    ~BillboardAsset() override;

    const BillboardData& GetData() const { return m_Data; }
    BillboardData& GetWritableData() { return m_Data; }

private:
    BillboardData m_Data;
};
