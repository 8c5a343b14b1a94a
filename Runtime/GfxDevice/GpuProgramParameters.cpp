/*
 * Builds the table of properties a GPU program reads and packs their current values into one flat
 * byte buffer. Adding a value, texture or buffer parameter also adds its bytes to a running total
 * and marks the table changed. The next Finalize sorts the value parameters by name id and
 * rebuilds a packed look-up of their positions. PrepareValues finalises first, then walks the
 * lists in a fixed order, finds each value in the sheet, the globals or the defaults, and copies
 * it to the next free bytes. While recording, it also notes the offsets that playback must
 * refresh. The program output at the end creates the table and the channel assignments on demand
 * and owns them.
 */
#include "Runtime/GfxDevice/GpuProgramParameters.h"

#include <algorithm>
#include <cstring>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/GlobalShaderState.h"
#include "Runtime/Shaders/Prismel/PropertyUsage.h"
#include "Runtime/Shaders/ShaderLanguage.h"
#include "Runtime/Shaders/TexEnv.h"

namespace
{
// Bytes per entry in the values buffer. The Add functions add these to m_ValuesSize and
// PrepareValues advances by them, so a change here alters both the space counted and the layout
// the device reads.
const int32_t kVectorBytes = 16;
const int32_t kMatrixBytes = 68;  // the float count, then 16 floats
const int32_t kTextureBytes = 16;
const int32_t kBufferBytes = 8;

// PrepareValues copies sizeof(record) bytes but advances by kTextureBytes; if the two differed,
// entries would overlap or leave gaps.
static_assert(sizeof(Prismel::TextureBindingRecord) == kTextureBytes, "texture entries are 16 bytes");

int32_t Intern(const char* name)
{
    return FastPropertyName::FromText(name != nullptr ? name : "");
}

void Report(Prismel::PropertyUsage* usage, int32_t id, int32_t size)
{
    if (usage != nullptr)
        usage->Add(id, size);
}

// Name id 5 at index 2 of constant buffer 1 packs to 0x0002000100000005. The name goes through
// uint32_t first, because sign-extending an id of -1 would fill the buffer and index bits with
// ones.
uint64_t LookupEntry(int32_t nameId, uint32_t constantBuffer, size_t index)
{
    return static_cast<uint64_t>(static_cast<uint32_t>(nameId)) | static_cast<uint64_t>(constantBuffer & 0xFFFF) << 32 |
           static_cast<uint64_t>(index & 0xFFFF) << 48;
}

// Keeping only the low 32 bits drops buffer and index, and a negative id comes back unchanged.
int32_t LookupName(uint64_t entry)
{
    return static_cast<int32_t>(static_cast<uint32_t>(entry));
}

// Compares ids as signed numbers, as the look-up sort in Finalize does, so the lists and the
// look-up agree on order.
bool ByName(const GpuProgramParameters::ValueParameter& a, const GpuProgramParameters::ValueParameter& b)
{
    return a.nameId < b.nameId;
}

// A scalar's or vector's value and the name it was found under: its own, or
// for an array's base and element 0 element 0's when it has one, else the
// base's.
template <typename Value>
const Value* FindSharedValue(const Value* (*find)(const Prismel::PropertySheet*, const GlobalShaderState&, int,
                                                  uint32_t&),
                             const Prismel::PropertySheet* sheet, const GlobalShaderState& globals,
                             const GpuProgramParameters::ValueParameter& parameter, uint32_t& source,
                             int32_t& foundName)
{
    // Say element 0 has id 7 and the base id 5. Both entries try 7 first; if 7 has only a default
    // and 5 is set, both write 5's value, so the order in which they reach their shared location
    // does not matter.
    foundName = parameter.elementZeroNameId != -1 ? parameter.elementZeroNameId : parameter.nameId;
    const Value* value = find(sheet, globals, foundName, source);
    // A parameter that belongs to no array has no base to try, so its default is final.
    if (source != kPropertySourceDefault || parameter.arrayBaseNameId == -1)
        return value;
    uint32_t baseSource = kPropertySourceNone;
    const Value* base = find(sheet, globals, parameter.arrayBaseNameId, baseSource);
    // With neither name set, the element 0 result stands and foundName stays element 0; Patch then
    // records the base as the fallback for playback.
    if (baseSource == kPropertySourceDefault)
        return value;
    // Source and name change together with the value, so that a patch names the property that
    // really supplied it.
    source = baseSource;
    foundName = parameter.arrayBaseNameId;
    return base;
}

// Records one value for playback to read again. Values from the local sheet, or with no source,
// leave no patch. The address is kept rather than the value, so the storage behind a global or
// built-in must still be there at playback.
void Patch(GfxPatchInfo* patches, std::vector<GfxPatch> GfxPatchInfo::*list, uint32_t source, int32_t nameId,
           const void* address, size_t offset, int32_t fallbackNameId = -1)
{
    if (patches == nullptr || source == kPropertySourceSheet || source == kPropertySourceNone)
        return;
    GfxPatch patch;
    patch.nameId = nameId;
    patch.source = source == kPropertySourceDefault ? nullptr : address;
    patch.offset = static_cast<uint32_t>(offset);
    // Only a default needs a second name. With element 0 as id 7 and base 5, the patch holds name
    // 7, a null source and fallback 5; an equal fallback would only repeat the same look-up.
    if (source == kPropertySourceDefault && fallbackNameId != nameId)
        patch.fallbackNameId = fallbackNameId;
    (patches->*list).push_back(patch);
}
}

// Clearing keeps each vector's capacity, so an object reused for another recording can avoid new
// allocations.
void GfxPatchInfo::Clear()
{
    floats.clear();
    vectors.clear();
    matrices.clear();
    buffers.clear();
    textures.clear();
}

// Leaves the size total and the state to the caller. Finalize sorts these lists, so a pointer kept
// across it may refer to a different parameter.
GpuProgramParameters::ValueParameter* GpuProgramParameters::AddValue(int constantBuffer)
{
    std::vector<ValueParameter>& list = constantBuffer >= 0 && static_cast<size_t>(constantBuffer) < m_ConstantBuffers.size()
                                            ? m_ConstantBuffers[static_cast<size_t>(constantBuffer)].valueParameters
                                            : m_ValueParameters;
    list.emplace_back();
    return &list.back();
}

GpuProgramParameters::ValueParameter* GpuProgramParameters::AddValueParameter(int index, int type, int columnCount,
                                                                             const char* name, int constantBuffer,
                                                                             Prismel::PropertyUsage* usage)
{
    ValueParameter* parameter = AddValue(constantBuffer);
    parameter->nameId = Intern(name);
    parameter->index = index;
    parameter->type = type;
    parameter->rowCount = 1;
    // A count of 1 selects the float look-up in PrepareValues and 2 to 4 the vector look-up; both
    // take the same 16 bytes.
    parameter->colCount = static_cast<uint8_t>(std::clamp(columnCount, 1, 4));
    m_ValuesSize += kVectorBytes;
    m_State = kStateChanged;
    Report(usage, parameter->nameId, kVectorBytes);
    return parameter;
}

void GpuProgramParameters::AddMatrixParameter(int index, int type, const char* name, int rowCount, int columnCount,
                                              int constantBuffer, Prismel::PropertyUsage* usage)
{
    const uint8_t rows = static_cast<uint8_t>(std::clamp(rowCount, 1, 4));
    const uint8_t columns = static_cast<uint8_t>(std::clamp(columnCount, 1, 4));
    // The range test guards the index into m_PerDrawMatrices. A match takes no space in the values
    // buffer, is not reported to usage and leaves the state alone, since PrepareValues does not
    // write these matrices.
    int perDraw = -1;
    if (name != nullptr && FindBuiltinPerDrawMatrix(name, perDraw) && perDraw >= 0 &&
        perDraw < kBuiltinPerDrawMatrixCount)
    {
        PerDrawMatrixParameter& entry = m_PerDrawMatrices[perDraw];
        entry.index = index;
        entry.rowCount = rows;
        entry.colCount = columns;
        // Adding the same name again overwrites its entry, so an earlier buffer's information must
        // be reset.
        entry.bufferInfo = 0;
        if (constantBuffer >= 0 && static_cast<size_t>(constantBuffer) < m_ConstantBuffers.size())
        {
            const ConstantBufferInfo& buffer = m_ConstantBuffers[static_cast<size_t>(constantBuffer)];
            // Name id 3 and size 64 give 0x00400003. Both are copied now, so the constant buffer
            // has to be added before its matrices.
            entry.bufferInfo = static_cast<int32_t>(static_cast<uint32_t>(buffer.nameId) |
                                                    static_cast<uint32_t>(buffer.size) << 16);
        }
        return;
    }
    ValueParameter* parameter = AddValue(constantBuffer);
    parameter->nameId = Intern(name);
    parameter->index = index;
    parameter->type = type;
    parameter->rowCount = rows;
    parameter->colCount = columns;
    parameter->isMatrix = true;
    m_ValuesSize += kMatrixBytes;
    m_State = kStateChanged;
    Report(usage, parameter->nameId, kMatrixBytes);
}

// Textures stay in the order they were added, as Finalize does not sort them; that order is also
// their order in the values buffer.
void GpuProgramParameters::AddTextureParameter(int index, int samplerIndex, const char* name, int dimension,
                                               Prismel::PropertyUsage* usage)
{
    TextureParameter parameter;
    parameter.nameId = Intern(name);
    parameter.index = index;
    parameter.samplerIndex = samplerIndex;
    parameter.dimension = dimension;
    m_TextureParameters.push_back(parameter);
    m_ValuesSize += kTextureBytes;
    m_State = kStateChanged;
    Report(usage, parameter.nameId, kTextureBytes);
}

void GpuProgramParameters::AddBufferParameter(int index, const char* name, Prismel::PropertyUsage* usage, int value)
{
    // The index comes from shader text: growing the slots to it must stay
    // bounded.
    if (index < 0 || index > kMaxBufferSlot)
    {
        ORVEX_LOG_ERROR_FORMAT("Buffer parameter '%s' has an invalid index %d", name != nullptr ? name : "", index);
        return;
    }
    // Index 3 on an empty table makes slots 0 to 3 and adds 32 bytes; a later index 1 fills an
    // existing slot and adds none. Naming a used slot again replaces its contents.
    while (m_BufferParameters.size() <= static_cast<size_t>(index))
    {
        m_BufferParameters.emplace_back();
        m_ValuesSize += kBufferBytes;
    }
    BufferParameter& slot = m_BufferParameters[static_cast<size_t>(index)];
    slot.nameId = Intern(name);
    slot.index = index;
    slot.value = value;
    m_State = kStateChanged;
    Report(usage, slot.nameId, kBufferBytes);
}

int GpuProgramParameters::AddConstantBuffer(int nameId, int size, int bindIndex)
{
    ConstantBufferInfo buffer;
    buffer.nameId = nameId;
    // A size of 20 becomes 35, then 32 once the low four bits are cleared. The sum is done in 64
    // bits because adding 15 near the int limit would overflow; the cap is the largest int32_t
    // multiple of 16. Zero and negative sizes give 0.
    buffer.size = size <= 0 ? 0 : static_cast<int32_t>(std::min<int64_t>((static_cast<int64_t>(size) + 15) & ~int64_t(15), 0x7FFFFFF0));
    buffer.bindIndex = bindIndex;
    m_ConstantBuffers.push_back(std::move(buffer));
    m_State = kStateChanged;
    return static_cast<int>(m_ConstantBuffers.size() - 1);
}

// Adding does not check for duplicate names; the first buffer of a name is the one found.
int GpuProgramParameters::FindConstantBuffer(int nameId) const
{
    for (size_t i = 0; i < m_ConstantBuffers.size(); ++i)
        if (m_ConstantBuffers[i].nameId == nameId)
            return static_cast<int>(i);
    return -1;
}

void GpuProgramParameters::Finalize()
{
    if (m_State != kStateChanged)
        return;
    m_NameLookup.clear();
    // The lists must be sorted before their entries are made, because each entry stores a position
    // in the sorted list. Equal names keep the order they were added.
    std::stable_sort(m_ValueParameters.begin(), m_ValueParameters.end(), ByName);
    for (size_t i = 0; i < m_ValueParameters.size(); ++i)
        m_NameLookup.push_back(LookupEntry(m_ValueParameters[i].nameId, kNoConstantBuffer, i));
    for (size_t b = 0; b < m_ConstantBuffers.size(); ++b)
    {
        std::vector<ValueParameter>& list = m_ConstantBuffers[b].valueParameters;
        std::stable_sort(list.begin(), list.end(), ByName);
        for (size_t i = 0; i < list.size(); ++i)
            m_NameLookup.push_back(LookupEntry(list[i].nameId, static_cast<uint32_t>(b), i));
    }
    // Compares names only: the parameter index sits in the top bits, so comparing whole entries
    // would sort by index first. Being stable, it keeps the table's own entry ahead of those in
    // constant buffers when they share a name.
    std::stable_sort(m_NameLookup.begin(), m_NameLookup.end(),
                     [](uint64_t a, uint64_t b) { return LookupName(a) < LookupName(b); });
    m_State = kStateFinalized;
}

// Scans the look-up as the last Finalize left it, so a parameter added since then is not found
// until the next one. When nothing matches, outConstantBuffer is left untouched.
const GpuProgramParameters::ValueParameter* GpuProgramParameters::FindValueParameter(int nameId,
                                                                                     int* outConstantBuffer) const
{
    for (uint64_t entry : m_NameLookup)
    {
        if (LookupName(entry) != nameId)
            continue;
        const uint32_t buffer = static_cast<uint32_t>(entry >> 32) & 0xFFFF;
        const size_t index = static_cast<size_t>(entry >> 48);
        const std::vector<ValueParameter>* list = &m_ValueParameters;
        if (buffer != kNoConstantBuffer)
        {
            // The buffer list can be changed through its non-const getter after finalising, so
            // stored positions are checked before use.
            if (buffer >= m_ConstantBuffers.size())
                return nullptr;
            list = &m_ConstantBuffers[buffer].valueParameters;
        }
        if (index >= list->size())
            return nullptr;
        if (outConstantBuffer != nullptr)
            *outConstantBuffer = buffer == kNoConstantBuffer ? -1 : static_cast<int>(buffer);
        return &(*list)[index];
    }
    return nullptr;
}

// Name and dimension must both match: one name may be listed once per dimension.
const GpuProgramParameters::TextureParameter* GpuProgramParameters::FindTextureParameter(int nameId,
                                                                                         int dimension) const
{
    for (const TextureParameter& parameter : m_TextureParameters)
        if (parameter.nameId == nameId && parameter.dimension == dimension)
            return &parameter;
    return nullptr;
}

uint8_t* GpuProgramParameters::PrepareValues(const Prismel::PropertySheet* localSheet, const GlobalShaderState& globals,
                                             uint8_t* dest, GfxPatchInfo* patches, bool* outMissing)
{
    // Sorting has to come first, since the order of the lists decides every offset below.
    Finalize();
    uint8_t* const start = dest;
    const auto writeValues = [&](const std::vector<ValueParameter>& list) {
        for (const ValueParameter& parameter : list)
        {
            uint32_t source = kPropertySourceNone;
            if (parameter.isMatrix || parameter.arraySize > 1)
            {
                const int32_t count = 16;
                std::memcpy(dest, &count, sizeof(count));
                const Matrix4x4f* value = FindMatrixValue(localSheet, globals, parameter.nameId, source);
                std::memcpy(dest + 4, value->m_Data, sizeof(value->m_Data));
                // The offset skips the 4-byte count: a matrix at the very start of the buffer is
                // patched at 4. It is taken before dest advances, as in the other branches.
                Patch(patches, &GfxPatchInfo::matrices, source, parameter.nameId, value,
                      static_cast<size_t>(dest + 4 - start));
                dest += kMatrixBytes;
            }
            else if (parameter.colCount == 1)
            {
                int32_t found = -1;
                const float* value = FindSharedValue(FindFloatValue, localSheet, globals, parameter, source, found);
                const float values[4] = {*value, 0.0f, 0.0f, 0.0f};
                std::memcpy(dest, values, sizeof(values));
                // Passes the name that supplied the value, which for an array may be the base and
                // not the parameter's own.
                Patch(patches, &GfxPatchInfo::floats, source, found, value, static_cast<size_t>(dest - start),
                      parameter.arrayBaseNameId);
                dest += kVectorBytes;
            }
            else
            {
                int32_t found = -1;
                const Vector4f* value = FindSharedValue(FindVectorValue, localSheet, globals, parameter, source, found);
                const float values[4] = {value->x, value->y, value->z, value->w};
                std::memcpy(dest, values, sizeof(values));
                Patch(patches, &GfxPatchInfo::vectors, source, found, value, static_cast<size_t>(dest - start),
                      parameter.arrayBaseNameId);
                dest += kVectorBytes;
            }
        }
    };
    writeValues(m_ValueParameters);
    for (const ConstantBufferInfo& buffer : m_ConstantBuffers)
        writeValues(buffer.valueParameters);

    for (const TextureParameter& parameter : m_TextureParameters)
    {
        uint32_t source = kPropertySourceNone;
        const Prismel::TexEnv* env = FindTexEnv(localSheet, globals, parameter.nameId, parameter.dimension, source);
        Prismel::TextureBindingRecord record;
        // The binding settles on its default texture the first time it is
        // bound; the look-ups answer bindings the sheets and the device own.
        const_cast<Prismel::TexEnv*>(env)->GetTextureBinding(record);
        std::memcpy(dest, &record, sizeof(record));
        if (patches != nullptr)
        {
            // Textures do not go through Patch, as they also need texEnv. A default texture gets
            // no patch; it raises outMissing instead, and only while recording.
            if (source == kPropertySourceGlobal || source == kPropertySourceBuiltin)
            {
                GfxPatch patch;
                patch.nameId = parameter.nameId;
                patch.texEnv = env;
                patch.source = env;
                patch.offset = static_cast<uint32_t>(dest - start);
                patches->textures.push_back(patch);
            }
            else if (source == kPropertySourceDefault && outMissing != nullptr)
                *outMissing = true;
        }
        dest += kTextureBytes;
    }

    // Empty slots are written too, so slot i's handle is always 8 * i bytes past the textures.
    // Handles are copied with memcpy because dest may be unaligned: after a single matrix, the
    // first one lies at offset 68.
    for (const BufferParameter& slot : m_BufferParameters)
    {
        uint32_t source = kPropertySourceNone;
        const ComputeBufferID* value = FindBufferValue(localSheet, globals, slot.nameId, source);
        const uint64_t handle = value->m_ID;
        std::memcpy(dest, &handle, sizeof(handle));
        Patch(patches, &GfxPatchInfo::buffers, source, slot.nameId, value, static_cast<size_t>(dest - start));
        dest += kBufferBytes;
    }
    return dest;
}

// A caller that keeps either object must take its pointer and set the member to null first, or it
// is deleted here.
CreateGpuProgramOutput::~CreateGpuProgramOutput()
{
    if (parameters != nullptr)
        ORVEX_DELETE(parameters, kMemGfxDevice);
    if (channels != nullptr)
        ORVEX_DELETE(channels, kMemGfxDevice);
}

// Later calls answer the same table, so parameters added through separate calls gather in one
// place. A null member means that no table was requested.
GpuProgramParameters& CreateGpuProgramOutput::GetParameters()
{
    if (parameters == nullptr)
        parameters = ORVEX_NEW(GpuProgramParameters, kMemGfxDevice)();
    return *parameters;
}

ChannelAssignments& CreateGpuProgramOutput::GetChannelAssignments()
{
    if (channels == nullptr)
        channels = ORVEX_NEW(ChannelAssignments, kMemGfxDevice)();
    return *channels;
}
