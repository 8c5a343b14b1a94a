/*
 * Keeps shader property overrides as two flat arrays, entries and floats, joined by each entry's
 * offset into the floats. An addition runs AppendEntry before AppendValues, because the offset
 * recorded is the value count before the new floats arrive. The replacing setters search with
 * FindEntry first and append only when the name is absent. The entry array may be borrowed, so
 * code that changes or adds an entry goes through MakeEntriesOwned first, while the float array is
 * always the block's own. The stored hash does not follow additions; UpdateHash recomputes it.
 */
#include "Runtime/Shaders/ShaderPropertyBlock.h"

#include <algorithm>
#include <cstring>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Settings/PlayerSettings.h"
#include "Runtime/Shaders/OrvexPropertySheet.h"
#include "Runtime/Utilities/MurmurHash.h"

namespace
{
// Shared by UpdateHash and g_EmptyHash: with different seeds, a block without values would no
// longer hash to GetEmptyHash.
constexpr uint32_t kBlockHashSeed = 0x9747B28Cu;

// Allocates and copies but leaves old for the caller to free. Needs used <= capacity and a T that
// can be copied bytewise. The test on used keeps a null old, passed with used 0, away from memcpy.
template<class T>
T* Grow(T* old, size_t used, size_t capacity)
{
    T* grown = static_cast<T*>(ORVEX_MALLOC_ALIGNED(kMemShader, capacity * sizeof(T), 16));
    if (used != 0)
        std::memcpy(grown, old, used * sizeof(T));
    return grown;
}

// Fixed at start-up (the hash of zero bytes), thread-safely.
const uint32_t g_EmptyHash = MurmurHash2A(nullptr, 0, kBlockHashSeed);
}

// The const_cast lets one pointer serve both borrowed and owned entries; m_EntriesOwned = false is
// what keeps the borrowed array from being written or freed. That array must stay alive until the
// block copies it, clears it or is destroyed.
ShaderPropertyBlock::ShaderPropertyBlock(const ShaderPropertyBlockEntry* entries, size_t entryCount,
                                         const float* values, size_t valueCount)
    : m_Entries(const_cast<ShaderPropertyBlockEntry*>(entries)), m_EntryCount(entryCount),
      m_EntryCapacity(entryCount), m_EntriesOwned(false)
{
    if (valueCount != 0)
    {
        m_Values = Grow<float>(nullptr, 0, valueCount);
        std::memcpy(m_Values, values, valueCount * sizeof(float));
        m_ValueCount = m_ValueCapacity = valueCount;
    }
}

ShaderPropertyBlock::ShaderPropertyBlock(const ShaderPropertyBlock& other)
{
    *this = other;
}

ShaderPropertyBlock& ShaderPropertyBlock::operator=(const ShaderPropertyBlock& other)
{
    if (this == &other)
        return *this;
    // Zero counts first, so that MakeEntriesOwned does not copy old entries that are about to be
    // replaced.
    m_EntryCount = 0;
    m_ValueCount = 0;
    // A borrowed array is replaced even when it is large enough, since the memcpy below would
    // otherwise write into the caller's data.
    if (other.m_EntryCount > m_EntryCapacity || !m_EntriesOwned)
        MakeEntriesOwned(std::max<size_t>(other.m_EntryCount, 1));
    if (other.m_EntryCount != 0)
        std::memcpy(m_Entries, other.m_Entries, other.m_EntryCount * sizeof(ShaderPropertyBlockEntry));
    m_EntryCount = other.m_EntryCount;
    if (other.m_ValueCount > m_ValueCapacity)
    {
        // The old floats are not needed, so they are freed before the new buffer is allocated;
        // GrowValues must do it the other way round.
        ORVEX_FREE(kMemShader, m_Values);
        m_Values = Grow<float>(nullptr, 0, other.m_ValueCount);
        m_ValueCapacity = other.m_ValueCount;
    }
    if (other.m_ValueCount != 0)
        std::memcpy(m_Values, other.m_Values, other.m_ValueCount * sizeof(float));
    m_ValueCount = other.m_ValueCount;
    m_Hash = other.m_Hash;
    return *this;
}

ShaderPropertyBlock::~ShaderPropertyBlock()
{
    // Most blocks of short-lived renderers never held a value: no call into
    // the allocator for them.
    if (m_EntriesOwned && m_Entries != nullptr)
        ORVEX_FREE(kMemShader, m_Entries);
    if (m_Values != nullptr)
        ORVEX_FREE(kMemShader, m_Values);
}

void ShaderPropertyBlock::Clear()
{
    // Borrowed entries are only let go. An owned array and the value buffer keep their capacity,
    // so refilling the block need not allocate.
    if (!m_EntriesOwned)
    {
        m_Entries = nullptr;
        m_EntryCapacity = 0;
        m_EntriesOwned = true;
    }
    m_EntryCount = 0;
    m_ValueCount = 0;
    m_Hash = 0;
}

// Growth is out of line, so that the appends stay small enough to be made in
// line where values are added.
__attribute__((noinline)) void ShaderPropertyBlock::MakeEntriesOwned(size_t capacity)
{
    // The capacity must be at least m_EntryCount, as all current entries are copied. Pointers and
    // references to entries are stale after this call.
    ShaderPropertyBlockEntry* grown = Grow(m_Entries, m_EntryCount, capacity);
    if (m_EntriesOwned)
        ORVEX_FREE(kMemShader, m_Entries);
    m_Entries = grown;
    m_EntryCapacity = capacity;
    m_EntriesOwned = true;
}

__attribute__((noinline)) void ShaderPropertyBlock::GrowValues(size_t needed)
{
    // Doubles from the current capacity until the request fits: capacity 4 and needed 21 gives 8,
    // 16, 32. Starting from at least 1 keeps the loop from doubling zero for ever.
    size_t capacity = std::max<size_t>(m_ValueCapacity, 1);
    while (capacity < needed)
        capacity *= 2;
    float* grown = Grow(m_Values, m_ValueCount, capacity);
    ORVEX_FREE(kMemShader, m_Values);
    m_Values = grown;
    m_ValueCapacity = capacity;
}

inline ShaderPropertyBlockEntry& ShaderPropertyBlock::AppendEntry(int32_t name, int rows, int columns, int count)
{
    // Borrowed entries are copied even if there were room. A borrowed array of 3 becomes an owned
    // one of 6; an empty block starts with 1.
    if (m_EntryCount == m_EntryCapacity || !m_EntriesOwned)
        MakeEntriesOwned(std::max<size_t>(m_EntryCapacity * 2, 1));
    ShaderPropertyBlockEntry& entry = m_Entries[m_EntryCount++];
    // The offset is the value count before this entry's floats, so AppendValues must follow with
    // exactly rows * columns * count floats.
    entry = ShaderPropertyBlockEntry{name, static_cast<uint8_t>(rows), static_cast<uint8_t>(columns), 0, 0, count,
                                     static_cast<int32_t>(m_ValueCount)};
    return entry;
}

inline float* ShaderPropertyBlock::AppendValues(size_t count)
{
    if (m_ValueCount + count > m_ValueCapacity)
        GrowValues(m_ValueCount + count);
    // Taken after any growth, because GrowValues moves the buffer. The floats returned are
    // uninitialized and must be filled by the caller; the next append may move them again.
    float* out = m_Values + m_ValueCount;
    m_ValueCount += count;
    return out;
}

void ShaderPropertyBlock::AddValues(int32_t name, const float* data, int rows, int columns, int count)
{
    // Clamped before the entry is stored, so that its uint8_t shape and the number of floats
    // copied agree: 300 rows become 255, not the 44 a plain cast would leave. A negative count
    // becomes 0, giving an entry without floats.
    rows = std::clamp(rows, 0, 255);
    columns = std::clamp(columns, 0, 255);
    count = std::max(count, 0);
    AppendEntry(name, rows, columns, count);
    const size_t floats = static_cast<size_t>(rows) * static_cast<size_t>(columns) * static_cast<size_t>(count);
    float* out = AppendValues(floats);
    // The usual shapes, a float and a vector, are copied in line.
    if (floats == 1)
        std::memcpy(out, data, sizeof(float));
    else if (floats == 4)
        std::memcpy(out, data, 4 * sizeof(float));
    else if (floats != 0)
        std::memcpy(out, data, floats * sizeof(float));
}

void ShaderPropertyBlock::AddColor(int32_t name, const ColorRGBAf& color)
{
    ColorRGBAf value = color;
    if (IsLinearColorSpace())
        value = ColorRGBAf(GammaToLinearSpace(color.r), GammaToLinearSpace(color.g), GammaToLinearSpace(color.b),
                           color.a);
    AddValues(name, value.GetPtr(), 1, 4, 1);
}

void ShaderPropertyBlock::AddTexture(int32_t name, int dimension, uint64_t textureHandle)
{
    // The handle's 64 bits travel as the bytes of two floats, hence the shape 1 x 1, count 2 that
    // SetTexture and GetTexture look for. The words are only copied, never calculated with.
    float words[2];
    std::memcpy(words, &textureHandle, sizeof(words));
    AddValues(name, words, 1, 1, 2);
    // Set afterwards because AppendEntry stores 0 here; the entry just added is the last one, and
    // the array is owned by now.
    m_Entries[m_EntryCount - 1].textureDimension = static_cast<uint8_t>(dimension);
}

ShaderPropertyBlockEntry* ShaderPropertyBlock::FindEntry(int32_t name)
{
    for (size_t i = 0; i < m_EntryCount; ++i)
        if (m_Entries[i].name == name)
            return &m_Entries[i];
    return nullptr;
}

void ShaderPropertyBlock::ReportShapeMismatch()
{
    ORVEX_LOG_ERROR("The material property is different from already stored property.");
}

void ShaderPropertyBlock::SetTexture(int32_t name, int dimension, uint64_t textureHandle)
{
    ShaderPropertyBlockEntry* entry = FindEntry(name);
    if (entry == nullptr)
        return AddTexture(name, dimension, textureHandle);
    if (entry->rows != 1 || entry->columns != 1 || entry->count != 2)
        return ReportShapeMismatch();
    if (!m_EntriesOwned)
    {
        // The position is saved because MakeEntriesOwned moves the array and leaves entry pointing
        // at the old one.
        const size_t index = static_cast<size_t>(entry - m_Entries);
        MakeEntriesOwned(std::max<size_t>(m_EntryCapacity, 1));
        entry = &m_Entries[index];
    }
    entry->textureDimension = static_cast<uint8_t>(dimension);
    std::memcpy(m_Values + entry->offset, &textureHandle, sizeof(textureHandle));
}

void ShaderPropertyBlock::SetVector(int32_t name, const Vector4f& vector)
{
    ShaderPropertyBlockEntry* entry = FindEntry(name);
    if (entry == nullptr)
        return AddVector(name, vector);
    if (entry->rows != 1 || entry->columns != 4 || entry->count != 1)
        return ReportShapeMismatch();
    // Only the floats change, not the entry, so borrowed entries need no copy here, unlike in
    // SetTexture.
    std::memcpy(m_Values + entry->offset, vector.GetPtr(), 4 * sizeof(float));
}

void ShaderPropertyBlock::SetFloatComponent(int32_t name, int columns, int index, float value)
{
    if (columns < 1 || columns > 255 || index < 0 || index >= columns)
        return;
    ShaderPropertyBlockEntry* entry = FindEntry(name);
    if (entry == nullptr)
    {
        AppendEntry(name, 1, columns, 1);
        float* out = AppendValues(static_cast<size_t>(columns));
        // The components not named start at 0: columns 4, index 2 and value 0.5 on a new name
        // store (0, 0, 0.5, 0). Later calls change just their own component.
        std::fill(out, out + columns, 0.0f);
        out[index] = value;
        return;
    }
    if (entry->rows != 1 || entry->columns != columns || entry->count != 1)
        return ReportShapeMismatch();
    m_Values[entry->offset + index] = value;
}

void ShaderPropertyBlock::SetColorComponent(int32_t name, int columns, int index, float value)
{
    SetFloatComponent(name, columns, index, IsLinearColorSpace() ? GammaToLinearSpace(value) : value);
}

const float* ShaderPropertyBlock::Find(int32_t name, int rows, int columns) const
{
    for (size_t i = 0; i < m_EntryCount; ++i)
    {
        const ShaderPropertyBlockEntry& entry = m_Entries[i];
        if (entry.name == name && entry.rows == rows && entry.columns == columns)
        {
            // Entries from outside data may point past the values.
            const size_t floats = static_cast<size_t>(entry.rows) * entry.columns * static_cast<size_t>(std::max(entry.count, 0));
            // With 8 values, a 1 x 4 entry at offset 6 would end at 10, so null is returned. The
            // search stops there and does not try a later entry of the same name.
            if (entry.offset < 0 || static_cast<size_t>(entry.offset) + floats > m_ValueCount)
                return nullptr;
            return m_Values + entry.offset;
        }
    }
    return nullptr;
}

bool ShaderPropertyBlock::GetColor(int32_t name, ColorRGBAf& out) const
{
    const float* v = Find(name, 1, 4);
    if (v == nullptr)
        return false;
    out = ColorRGBAf(v[0], v[1], v[2], v[3]);
    if (IsLinearColorSpace())
        out = ColorRGBAf(LinearToGammaSpace(out.r), LinearToGammaSpace(out.g), LinearToGammaSpace(out.b), out.a);
    return true;
}

uint64_t ShaderPropertyBlock::GetTexture(int32_t name) const
{
    for (size_t i = 0; i < m_EntryCount; ++i)
    {
        const ShaderPropertyBlockEntry& entry = m_Entries[i];
        // An entry that fails the shape or range test is passed over and the search goes on,
        // whereas Find gives up at an entry out of range.
        if (entry.name == name && entry.rows == 1 && entry.columns == 1 && entry.count == 2 && entry.offset >= 0 &&
            static_cast<size_t>(entry.offset) + 2 <= m_ValueCount)
        {
            uint64_t handle = 0;
            std::memcpy(&handle, m_Values + entry.offset, sizeof(handle));
            return handle;
        }
    }
    return 0;
}

void ShaderPropertyBlock::UpdateHash()
{
    // Names, shapes and offsets are not hashed, so blocks with the same floats under different
    // names get equal hashes.
    m_Hash = MurmurHash2A(m_Values, m_ValueCount * sizeof(float), kBlockHashSeed);
}

uint32_t ShaderPropertyBlock::GetEmptyHash()
{
    return g_EmptyHash;
}
