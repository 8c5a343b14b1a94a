#pragma once
#include <cstddef>
#include <cstdint>

#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Vector4.h"

// One value of a property block, copied as it is by the threaded device.
struct ShaderPropertyBlockEntry
{
    int32_t name;
    uint8_t rows;
    uint8_t columns;
    uint8_t textureDimension;
    uint8_t padding;
    int32_t count;
    int32_t offset;  // of the first float in the values
};
static_assert(sizeof(ShaderPropertyBlockEntry) == 16, "entries travel as they are");

// Values that override a material's for one draw: entries in the order added
// and all values in one float buffer, so a block is copied, hashed and sent
// as two flat arrays. No map and no allocation per entry; both arrays double
// when full. Owned by one thread at a time.
class ShaderPropertyBlock
{
public:
    ShaderPropertyBlock() = default;
    // From serialized data: the entries are referred to (not owned, never
    // changed: a later addition copies them first), the values copied.
    ShaderPropertyBlock(const ShaderPropertyBlockEntry* entries, size_t entryCount, const float* values,
                        size_t valueCount);
    ShaderPropertyBlock(const ShaderPropertyBlock& other);
    ShaderPropertyBlock& operator=(const ShaderPropertyBlock& other);
    ~ShaderPropertyBlock();

    // Appends, never looking for an earlier entry of the name.
    void AddValues(int32_t name, const float* data, int rows, int columns, int count);
    void AddFloat(int32_t name, float value) { AddValues(name, &value, 1, 1, 1); }
    void AddVector(int32_t name, const Vector4f& vector) { AddValues(name, vector.GetPtr(), 1, 4, 1); }
    // Converted from gamma to linear (r, g, b) in a linear-space project.
    void AddColor(int32_t name, const ColorRGBAf& color);
    void AddMatrix(int32_t name, const Matrix4x4f& matrix) { AddValues(name, matrix.GetPtr(), 4, 4, 1); }
    void AddTexture(int32_t name, int dimension, uint64_t textureHandle);

    // Replace the first entry of the name, or add one; an entry of another
    // shape logs "The material property is different from already stored
    // property." and stays.
    void SetTexture(int32_t name, int dimension, uint64_t textureHandle);
    void SetVector(int32_t name, const Vector4f& vector);
    void SetFloat(int32_t name, float value) { SetFloatComponent(name, 1, 0, value); }
    void SetFloatComponent(int32_t name, int columns, int index, float value);
    void SetColorComponent(int32_t name, int columns, int index, float value);

    // The first entry of the name and shape (count not compared), or null.
    const float* Find(int32_t name, int rows, int columns) const;
    const float* GetFloat(int32_t name) const { return Find(name, 1, 1); }
    const float* GetVector(int32_t name) const { return Find(name, 1, 4); }
    // Converted back to gamma in a linear-space project; false when absent.
    bool GetColor(int32_t name, ColorRGBAf& out) const;
    // The texture handle of the first 1 x 1, count 2 entry of the name; 0 when none.
    uint64_t GetTexture(int32_t name) const;

    // MurmurHash2A of the values' bytes, seed 0x9747B28C.
    void UpdateHash();
    uint32_t GetHash() const { return m_Hash; }
    static uint32_t GetEmptyHash();

    void Clear();
    size_t GetEntryCount() const { return m_EntryCount; }
    const ShaderPropertyBlockEntry* GetEntries() const { return m_Entries; }
    size_t GetValueCount() const { return m_ValueCount; }
    const float* GetValues() const { return m_Values; }
    // For callers that lay out a block once and refill its values in place
    // each frame (the values are always the block's own); the hash is theirs
    // to refresh.
    float* GetWritableValues() { return m_Values; }

private:
    ShaderPropertyBlockEntry* FindEntry(int32_t name);
    ShaderPropertyBlockEntry& AppendEntry(int32_t name, int rows, int columns, int count);
    float* AppendValues(size_t count);
    void MakeEntriesOwned(size_t capacity);
    void GrowValues(size_t needed);
    static void ReportShapeMismatch();

    ShaderPropertyBlockEntry* m_Entries = nullptr;
    size_t m_EntryCount = 0;
    size_t m_EntryCapacity = 0;
    bool m_EntriesOwned = true;
    float* m_Values = nullptr;
    size_t m_ValueCount = 0;
    size_t m_ValueCapacity = 0;
    uint32_t m_Hash = 0;
};
