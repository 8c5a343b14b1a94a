#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Runtime/GfxDevice/BuiltinShaderParams.h"

struct GlobalShaderState;
struct ChannelAssignments;
namespace Prismel
{
class PropertySheet;
class TexEnv;
struct PropertyUsage;
}

// Storage types of value parameters (the devices convert on upload).
enum GpuParameterType
{
    kGpuParameterFloat = 0,
    kGpuParameterInt = 1,
    kGpuParameterBool = 2,
    kGpuParameterHalf = 3,
    kGpuParameterShort = 4,
};

// What a display list must read again at playback: the property (or, for
// textures, the binding), where its value was read (null: the default) and
// the byte offset of the value in the values buffer.
struct GfxPatch
{
    int32_t nameId = -1;
    const Prismel::TexEnv* texEnv = nullptr;
    const void* source = nullptr;
    uint32_t offset = 0;
    // Read from the default: the name looked up when nameId has no value at
    // playback (an array's base, for its element 0), or -1.
    int32_t fallbackNameId = -1;
};

struct GfxPatchInfo
{
    std::vector<GfxPatch> floats;
    std::vector<GfxPatch> vectors;
    std::vector<GfxPatch> matrices;
    std::vector<GfxPatch> buffers;
    std::vector<GfxPatch> textures;

    void Clear();
};

// The properties one GPU program reads and where: value parameters (alone or
// in constant buffers), textures, buffers and the per-draw matrices the device
// computes itself. PrepareValues gathers their values into one flat buffer in
// a fixed order, which the device uploads without looking names up:
//   the table's own value parameters in finalised order, then those of each
//   constant buffer; 16 bytes per vector or scalar (a scalar in the first
//   float, then zeros), 68 per matrix or array (the float count 16, then the
//   4x4 matrix); then one 16-byte texture binding per texture parameter, then
//   one 8-byte buffer handle per buffer slot.
class GpuProgramParameters
{
public:
    struct ValueParameter
    {
        int32_t nameId = -1;
        int32_t index = 0;  // the location or byte offset the device uses
        int32_t arraySize = 1;
        int32_t type = kGpuParameterFloat;
        uint8_t rowCount = 1;
        uint8_t colCount = 1;
        bool isMatrix = false;
        // An array's base name and its element 0 address one location: both
        // entries hold the two names and take element 0's value when it has
        // one, else the base's, so neither writes its default over the
        // other's value. -1 on every other parameter.
        int32_t elementZeroNameId = -1;
        int32_t arrayBaseNameId = -1;
    };
    struct TextureParameter
    {
        int32_t nameId = -1;
        int32_t index = 0;  // texture unit
        int32_t samplerIndex = 0;
        int32_t dimension = 0;
    };
    struct BufferParameter
    {
        int32_t nameId = -1;  // -1: an empty slot
        int32_t index = 0;
        int32_t value = 0;
    };
    // An image the OpenGL ES program reads or writes, at its image unit.
    struct ImageParameter
    {
        int32_t nameId = -1;
        int32_t unit = 0;
    };
    struct ConstantBufferInfo
    {
        int32_t nameId = -1;
        std::vector<ValueParameter> valueParameters;
        int32_t size = 0;  // bytes, a multiple of 16
        int32_t bindIndex = -1;
    };
    // One per name of the per-draw matrix table; index -1: not read.
    struct PerDrawMatrixParameter
    {
        int32_t index = -1;
        int16_t rowCount = 0;
        int16_t colCount = 0;
        // 0 outside constant buffers; in buffer b: b's name id | b's size << 16.
        int32_t bufferInfo = 0;
    };
    enum State
    {
        kStateEmpty = 0,
        kStateChanged = 1,
        kStateFinalized = 2,
    };
    // Look-up entries: name id (low 32 bits), constant-buffer index (16 bits,
    // all ones: the table's own list), parameter index (top 16 bits).
    static constexpr uint32_t kNoConstantBuffer = 0xFFFF;

    GpuProgramParameters() = default;

    // Scalar or vector parameters (columns 1: a scalar). A constant-buffer
    // index not naming a buffer puts the parameter in the table's own list.
    // Names that are not built-ins are reported to usage (may be null).
    // Answers the parameter, valid until the next addition.
    ValueParameter* AddValueParameter(int index, int type, int columnCount, const char* name, int constantBuffer,
                           Prismel::PropertyUsage* usage);
    // A name of the per-draw matrix table fills that entry and adds nothing
    // else.
    void AddMatrixParameter(int index, int type, const char* name, int rowCount, int columnCount, int constantBuffer,
                            Prismel::PropertyUsage* usage);
    void AddTextureParameter(int index, int samplerIndex, const char* name, int dimension,
                             Prismel::PropertyUsage* usage);
    // Grows the slots to index + 1 (8 value bytes each); an index outside
    // 0..kMaxBufferSlot is refused with an error log.
    void AddBufferParameter(int index, const char* name, Prismel::PropertyUsage* usage, int value);
    static constexpr int kMaxBufferSlot = 1023;
    // Appends a constant buffer (size rounded up to 16) and answers its index.
    int AddConstantBuffer(int nameId, int size, int bindIndex);
    // The index of the buffer of that name, or -1.
    int FindConstantBuffer(int nameId) const;

    // Sorts every list by name id and rebuilds the name look-up; only after a
    // change.
    void Finalize();

    // The first parameter of that name (own list, then buffers, in look-up
    // order) and its buffer index (-1: own list); null when none.
    const ValueParameter* FindValueParameter(int nameId, int* outConstantBuffer) const;
    const TextureParameter* FindTextureParameter(int nameId, int dimension) const;

    // Fills dest (ValuesSize() bytes) from the local sheet (may be null), the
    // global sheet and the device's built-ins, finalising first when needed;
    // answers the byte after the last one written. While recording (patches
    // given) it notes what playback must read again and sets missing when a
    // texture came from the defaults.
    uint8_t* PrepareValues(const Prismel::PropertySheet* localSheet, const GlobalShaderState& globals,
                           uint8_t* dest, GfxPatchInfo* patches, bool* outMissing);

    const std::vector<ValueParameter>& GetValueParameters() const { return m_ValueParameters; }
    const std::vector<TextureParameter>& GetTextureParameters() const { return m_TextureParameters; }
    const std::vector<BufferParameter>& GetBufferParameters() const { return m_BufferParameters; }
    const std::vector<ConstantBufferInfo>& GetConstantBuffers() const { return m_ConstantBuffers; }
    std::vector<ConstantBufferInfo>& GetConstantBuffers() { return m_ConstantBuffers; }
    const PerDrawMatrixParameter& GetPerDrawMatrix(int entry) const { return m_PerDrawMatrices[entry]; }
    const std::vector<uint64_t>& GetNameLookup() const { return m_NameLookup; }
    // What the OpenGL ES program fills from its own reflection.
    std::vector<int32_t>& GetUniformRecords() { return m_UniformRecords; }
    std::vector<int32_t>& GetAtomicCounterBindings() { return m_AtomicCounterBindings; }
    std::vector<ImageParameter>& GetImageParameters() { return m_ImageParameters; }
    const std::vector<ImageParameter>& GetImageParameters() const { return m_ImageParameters; }
    int32_t GetValuesSize() const { return m_ValuesSize; }
    int32_t GetState() const { return m_State; }

private:
    ValueParameter* AddValue(int constantBuffer);

    std::vector<ValueParameter> m_ValueParameters;
    std::vector<uint64_t> m_NameLookup;
    std::vector<TextureParameter> m_TextureParameters;
    std::vector<BufferParameter> m_BufferParameters;
    std::vector<ConstantBufferInfo> m_ConstantBuffers;
    std::vector<int32_t> m_UniformRecords;
    std::vector<int32_t> m_AtomicCounterBindings;
    std::vector<ImageParameter> m_ImageParameters;
    PerDrawMatrixParameter m_PerDrawMatrices[kBuiltinPerDrawMatrixCount];
    int32_t m_ValuesSize = 0;
    int32_t m_State = kStateEmpty;
};

// What a device fills while it makes a program: the parameter table and the
// channel assignments, each made on first request. Whatever is still attached
// when the output is destroyed goes with it; a caller that keeps one detaches
// it first.
struct CreateGpuProgramOutput
{
    GpuProgramParameters* parameters = nullptr;
    ChannelAssignments* channels = nullptr;
    uint64_t reserved = 0;
    // The sub-program's usage record and name, for the device's reports.
    Prismel::PropertyUsage* usage = nullptr;
    const char* name = nullptr;

    CreateGpuProgramOutput() = default;
    CreateGpuProgramOutput(const CreateGpuProgramOutput&) = delete;
    CreateGpuProgramOutput& operator=(const CreateGpuProgramOutput&) = delete;
    ~CreateGpuProgramOutput();

    GpuProgramParameters& GetParameters();
    ChannelAssignments& GetChannelAssignments();
};
