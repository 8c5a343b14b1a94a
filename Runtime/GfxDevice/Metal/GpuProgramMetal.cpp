/*
 * Builds Metal shader programs from text, source or a compiled library, and writes their parameter
 * values into constant memory obtained from the device. The creation functions make a
 * GpuProgramMetal for one stage and have it look up its entry function; on failure the program is
 * either marked unsupported or deleted. Applying a program runs WriteValues, which takes floats
 * from a packed buffer or from the built-in tables and converts them to each parameter's type. The
 * packed buffer carries no offsets, so it has to be walked in its exact layout order: own values,
 * constant buffer values, textures.
 */
#include "Runtime/GfxDevice/Metal/GpuProgramMetal.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Platform/Graphics/Metal.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/GpuProgramCreation.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/GfxDevice/Metal/GfxDeviceMetal.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Utilities/SharedValues.h"

using namespace orvex;

namespace
{
// Truncation toward zero; NaN and values outside 32 bits saturate (0 for NaN)
// instead of being undefined.
int32_t GpuProgram_ToInt(float value)
{
    // NaN fails both range comparisons below, so without this test it would reach the cast.
    if (std::isnan(value))
        return 0;
    // As a float this limit is 2^31. The next smaller float, 2147483520, fits in an int32_t, so
    // whatever passes can be cast.
    if (value >= 2147483647.0f)
        return INT32_MAX;
    if (value <= -2147483648.0f)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

// Wraps rather than saturates in the 16-bit range: 40000 becomes -25536 and 70000 becomes 4464.
// Values beyond 32 bits are saturated first, so a huge positive one ends up as 0xFFFF, which is
// -1.
int16_t GpuProgram_ToShort(float value)
{
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(GpuProgram_ToInt(value)) & 0xFFFFu));
}

// The unused second parameter is there to match the function pointer type that
// GetMetalGpuProgramMaker returns.
GpuProgram* GpuProgram_Make(const char* text, CreateGpuProgramOutput&)
{
    return CreateGpuProgramMetalFromText(text);
}
}

GpuProgramMetal::GpuProgramMetal(int stage) : m_Stage(stage)
{
    // Any stage other than kStageVertex is typed as a fragment program.
    programType = stage == kStageVertex ? kProgramTypeVertex : kProgramTypeFragment;
    implementation = kImplementationMetal;
}

GpuProgramMetal::~GpuProgramMetal()
{
    m_Function.reset();
}

void GpuProgramMetal::SetLabel(const char* label)
{
    m_Label = label != nullptr ? label : "";
    // Keeps a null label distinct from an empty one, since both store the same string.
    m_HasLabel = label != nullptr;
}

bool GpuProgramMetal::FindEntryFunction(const metal::Library* library, const char* entry)
{
    // A failed lookup also clears a function found earlier. Null arguments count as a failed
    // lookup, so callers may pass a null library.
    m_Function = library != nullptr && entry != nullptr ? library->NewFunctionWithName(entry) : nullptr;
    if (m_Function == nullptr)
        PrintConsole("Metal: Failed to get shader entry point '%s'\n", entry != nullptr ? entry : "");
    return m_Function != nullptr;
}

std::shared_ptr<metal::Library> CompileMetalLibrary(const char* source)
{
    metal::Device* device = GetMetalContext().device;
    if (device == nullptr || source == nullptr)
        return nullptr;
    metal::ErrorRef error;
    std::shared_ptr<metal::Library> library = device->NewLibraryWithSource(source, nullptr, &error);
    // An error does not decide the result: it is printed with the source, and a library that came
    // with it is still returned.
    if (error != nullptr)
    {
        const char* description = error->GetLocalizedDescription();
        const char* reason = error->GetLocalizedFailureReason();
        PrintConsole("%s\n%s\n\n", description != nullptr ? description : "<unknown>", reason != nullptr ? reason : "");
        PrintConsoleLines(source, 1023);
    }
    return library;
}

GpuProgram* CreateGpuProgramMetalFromText(const char* text)
{
    // Only the first eight characters are compared. Every other text, null included, makes a
    // fragment program.
    const bool vertex = text != nullptr && std::strncmp(text, "metal_vs", 8) == 0;
    GpuProgramMetal* program =
        ORVEX_NEW(GpuProgramMetal, kMemGfxDevice)(vertex ? GpuProgramMetal::kStageVertex : GpuProgramMetal::kStageFragment);
    // The tag and one separator go; a shorter text has no source.
    const char* source = text != nullptr && std::strlen(text) >= 9 ? text + 9 : "";
    std::shared_ptr<metal::Library> library = CompileMetalLibrary(source);
    // Unlike the two creators below, this one returns a program even on failure, so callers must
    // look at notSupported rather than test for null.
    if (library == nullptr || !program->FindEntryFunction(library.get(), "xlatMtlMain"))
        program->notSupported = true;
    return program;
}

// Returns null on failure, after deleting the half-made program. On success the caller receives
// the new object, allocated under kMemGfxDevice.
GpuProgramMetal* CreateGpuProgramMetalFromSource(int stage, const char* source, const char* entry)
{
    GpuProgramMetal* program = ORVEX_NEW(GpuProgramMetal, kMemGfxDevice)(stage);
    std::shared_ptr<metal::Library> library = CompileMetalLibrary(source);
    if (library == nullptr || !program->FindEntryFunction(library.get(), entry))
    {
        ORVEX_DELETE(program, kMemGfxDevice);
        return nullptr;
    }
    return program;
}

GpuProgramMetal* CreateGpuProgramMetalFromLibrary(int stage, std::shared_ptr<metal::Library> library,
                                                  const char* entry)
{
    GpuProgramMetal* program = ORVEX_NEW(GpuProgramMetal, kMemGfxDevice)(stage);
    if (!program->FindEntryFunction(library.get(), entry))
    {
        ORVEX_DELETE(program, kMemGfxDevice);
        return nullptr;
    }
    return program;
}

GpuProgram* (*GetMetalGpuProgramMaker())(const char* text, CreateGpuProgramOutput& output)
{
    return &GpuProgram_Make;
}

size_t GetConstantValueSize(int type, int count)
{
    // Must come before the unsigned multiplications, where a negative count would wrap to a huge
    // size.
    if (count < 0)
        return 0;
    switch (type)
    {
    case kGpuParameterFloat: return 4u * count;
    case kGpuParameterBool: return 1u * count;
    case kGpuParameterHalf:
    case kGpuParameterShort: return 2u * count;
    default: return 4u * count;
    }
}

// The destination needs room for GetConstantValueSize(type, count) bytes, and count must not be
// negative because the float case passes it to memcpy as a size. The 2- and 4-byte values go
// through memcpy, so the destination may be unaligned.
void WriteConstantValue(uint8_t* destination, int type, const float* value, int count)
{
    switch (type)
    {
    case kGpuParameterFloat: std::memcpy(destination, value, 4u * count); break;
    case kGpuParameterBool:
        for (int i = 0; i < count; ++i)
            destination[i] = value[i] != 0.0f ? 1 : 0;
        break;
    case kGpuParameterHalf:
    {
        HalfConversionTable& table = GetHalfConversionTable();
        for (int i = 0; i < count; ++i)
        {
            uint16_t half;
            ConvertFloatToHalf(table, &value[i], &half);
            std::memcpy(destination + 2 * i, &half, 2);
        }
        break;
    }
    case kGpuParameterShort:
        for (int i = 0; i < count; ++i)
        {
            const int16_t s = GpuProgram_ToShort(value[i]);
            std::memcpy(destination + 2 * i, &s, 2);
        }
        break;
    default:
        for (int i = 0; i < count; ++i)
        {
            const int32_t n = GpuProgram_ToInt(value[i]);
            std::memcpy(destination + 4 * i, &n, 4);
        }
        break;
    }
}

void WriteVectorConstant(uint8_t* stageBlock, int offset, int type, const float* values, int count)
{
    // There is no upper bound here: the caller has to make sure that offset plus the converted
    // size fits in the block.
    if (stageBlock == nullptr || offset < 0)
        return;
    // Bools go as 32-bit integers here.
    WriteConstantValue(stageBlock + offset, type == kGpuParameterBool ? kGpuParameterInt : type, values, count);
}

void WriteMatrixConstant(uint8_t* stageBlock, int offset, int type, const float* values)
{
    if (stageBlock == nullptr || offset < 0)
        return;
    // Types other than float are all written as half, so a matrix takes either 64 or 32 bytes.
    WriteConstantValue(stageBlock + offset, type == kGpuParameterFloat ? kGpuParameterFloat : kGpuParameterHalf,
                       values, 16);
}

// A non-null values pointer selects the packed buffer; otherwise parameters are looked up in
// builtins by nameId.
void GpuProgramMetal::WriteValues(const GpuProgramParameters& parameters, const uint8_t* values,
                                  const BuiltinParamValues* builtins)
{
    const auto& buffers = parameters.GetConstantBuffers();
    // Where the values buffer holds a parameter, as PrepareValues lays it out.
    const auto recordBytes = [](const GpuProgramParameters::ValueParameter& p) {
        // The large record is a 4-byte count followed by 16 floats, the small one is four floats.
        return p.isMatrix || p.arraySize > 1 ? 68u : 16u;
    };
    const uint8_t* cursor = values;
    // The program's own values lie ahead of the constant buffer values and are stepped over here.
    if (cursor != nullptr)
        for (const auto& own : parameters.GetValueParameters())
            cursor += recordBytes(own);
    if (!buffers.empty())
    {
        // A Metal program has all its uniforms in its first buffer.
        const GpuProgramParameters::ConstantBufferInfo& buffer = buffers[0];
        GfxDeviceMetal* device = GetGfxDeviceMetal();
        // With a null base the loop still runs, because the cursor must get past these records to
        // reach the textures.
        uint8_t* base = device != nullptr && buffer.size > 0
                            ? device->GetConstantArea(m_Stage, static_cast<size_t>(buffer.size))
                            : nullptr;
        for (const auto& parameter : buffer.valueParameters)
        {
            // Zeroed so that components without a source value are written as 0.
            float components[16] = {};
            int count;
            // With a packed buffer this test must agree with recordBytes, or each later read would
            // be misplaced.
            const bool record = cursor != nullptr ? parameter.isMatrix || parameter.arraySize > 1
                                                  : parameter.rowCount != 1;
            if (!record)
            {
                count = parameter.colCount;
                if (cursor != nullptr)
                    std::memcpy(components, cursor, 16);
                else
                {
                    // Drops the top two bits of nameId to get the table index. An index outside
                    // the table leaves the components at zero.
                    const uint32_t index = static_cast<uint32_t>(parameter.nameId) & 0x3FFFFFFFu;
                    if (builtins != nullptr && index < static_cast<uint32_t>(kBuiltinVectorCount))
                        std::memcpy(components, &builtins->vectors[index], 16);
                }
            }
            else
            {
                // All 16 values are written whatever the stored count: with a count of 8, the last
                // 8 are zeros.
                count = 16;
                if (cursor != nullptr)
                {
                    int32_t stored = 0;
                    std::memcpy(&stored, cursor, 4);
                    std::memcpy(components, cursor + 4, 4u * std::min(std::max(stored, 0), 16));
                }
                else
                {
                    const uint32_t index = static_cast<uint32_t>(parameter.nameId) & 0x3FFFFFFFu;
                    if (builtins != nullptr && index < static_cast<uint32_t>(kBuiltinMatrixCount))
                        std::memcpy(components, builtins->matrices[index].m_Data, 64);
                }
            }
            // Advanced before the bounds check, whose continue would otherwise leave the cursor on
            // this record.
            if (cursor != nullptr)
                cursor += recordBytes(parameter);
            count = std::min(std::max(count, 0), 16);
            // For example, 16 halves take 32 bytes, so at index 240 of a 256-byte buffer they
            // would end at 272 and are skipped. The sum is done in 64 bits so that a large index
            // cannot overflow.
            const size_t bytes = GetConstantValueSize(parameter.type, count);
            // A parameter that reaches past its buffer (a bad index in the
            // program text) is not written.
            if (parameter.index < 0 || static_cast<int64_t>(parameter.index) + static_cast<int64_t>(bytes) >
                                           static_cast<int64_t>(buffer.size))
            {
                // Logged once per program object, as the same parameter would fail again on each
                // apply.
                if (!m_ReportedOverrun)
                {
                    m_ReportedOverrun = true;
                    ORVEX_LOG_ERROR_FORMAT("Metal: shader parameter at offset %d of %u bytes outside its %d-byte "
                                           "constant buffer",
                                           parameter.index, static_cast<unsigned>(bytes), buffer.size);
                }
                continue;
            }
            if (base != nullptr)
                WriteConstantValue(base + parameter.index, parameter.type, components, count);
        }
        // Values of the remaining buffers are not written, but their records precede the textures
        // and must be skipped.
        if (cursor != nullptr)
            for (size_t b = 1; b < buffers.size(); ++b)
                for (const auto& parameter : buffers[b].valueParameters)
                    cursor += recordBytes(parameter);
    }
    // Built-in values come without texture records, so that path ends here.
    if (cursor == nullptr)
        return;
    GfxDeviceMetal* device = GetGfxDeviceMetal();
    for (const auto& texture : parameters.GetTextureParameters())
    {
        // A texture record is 16 bytes: the id at 0, the mip bias at 8 and the dimension in the
        // low four bits of byte 12, so 0x32 there gives dimension 2.
        TextureID id;
        float mipBias = 0.0f;
        std::memcpy(&id, cursor, sizeof(id));
        std::memcpy(&mipBias, cursor + 8, sizeof(mipBias));
        const TextureDimension dimension = static_cast<TextureDimension>(cursor[12] & 0x0F);
        cursor += 16;
        if (device != nullptr)
            device->SetTexture(m_Stage == kStageVertex ? kShaderVertex : kShaderFragment, texture.index,
                               texture.samplerIndex, id, dimension, m_Stage == kStageFragment ? mipBias : 0.0f);
    }
}

void GpuProgramMetal::ApplyParameters(const GpuProgramParameters& parameters, const uint8_t* values)
{
    WriteValues(parameters, values, nullptr);
}

void GpuProgramMetal::ApplyBuiltinParameters(const GpuProgramParameters& parameters,
                                             const BuiltinParamValues& builtins)
{
    WriteValues(parameters, nullptr, &builtins);
}
