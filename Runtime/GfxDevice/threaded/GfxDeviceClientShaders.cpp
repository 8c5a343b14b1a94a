// The threaded client's shading: texture-combiner records, material
// properties and shader stages (resolved here, patched when recorded), GPU
// programs and texture parameters.
#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceClientWriting.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/Shaders/GlobalShaderState.h"
#include "Runtime/Shaders/Prismel/RuntimeShader.h"
#include "Runtime/Shaders/Prismel/SubProgram.h"
#include "Runtime/Shaders/PropertySheet.h"
#include "Runtime/Shaders/ShaderLanguage.h"
#include "Runtime/Shaders/ShaderPropertyBlock.h"
#include "Runtime/Shaders/TexEnv.h"
#include "Runtime/Logging/LogAssert.h"

using namespace gfxcmd;
using namespace gfxclient;

// ---- texture combiners
ClientTextureCombiners* NewClientTextureCombiners(int count, const Prismel::TextureStage* stages)
{
    ClientTextureCombiners* record = ORVEX_NEW(ClientTextureCombiners, kMemGfxThread)();
    // The count is stored beside the copy because SetTextureCombiners later sizes its payload from
    // it, without the caller's array.
    record->stageCount = count;
    if (count > 0)
    {
        // DeleteClientTextureCombiners releases the array as raw memory and runs no destructors,
        // which is correct just as long as this holds.
        static_assert(std::is_trivially_destructible_v<Prismel::TextureStage>);
        void* memory = ORVEX_MALLOC(kMemGfxThread, sizeof(Prismel::TextureStage) * size_t(count));
        // The copy constructs the stages in raw memory and returns the end of the range;
        // subtracting count gives the start again, already typed.
        record->stages = std::uninitialized_copy(stages, stages + count, static_cast<Prismel::TextureStage*>(memory)) - count;
    }
    return record;
}

void DeleteClientTextureCombiners(ClientTextureCombiners* record)
{
    if (record == nullptr)
        return;
    // The array goes first, because its address is held in the record. A set of zero stages has no
    // array to free.
    if (record->stages != nullptr)
        ORVEX_FREE(kMemGfxThread, record->stages);
    ORVEX_DELETE(record, kMemGfxThread);
}

namespace
{
// The most stages a combiner set binds (the device interface's limit).
constexpr int kMaxCombinerStages = 4;
// SetTextureCombiners aligns its payload to 16 bytes, which is enough for both element types while
// this holds.
static_assert(alignof(Vector4f) <= 16 && alignof(Prismel::TextureBindingRecord) <= 16);

// What a recording follows of a value found for a property: one from the
// given sheet is the recording's own; a global or built-in one is read
// through its address at every replay; a default one is looked up by name in
// the replay's properties.
void PatchFound(DisplayListPatches& patches, int kind, uint32_t source, int32_t nameId, const void* address,
                int64_t offset)
{
    // A literal reports no source and a sheet value belongs to the recording, so the bytes already
    // written remain right at every replay and need no patch.
    if (source == kPropertySourceSheet || source == kPropertySourceNone)
        return;
    DisplayListPatch patch;
    patch.nameId = nameId;
    // A null address marks the lookup by name. For a value at offset 64, a global gives its name
    // id, its address and 64, while a default gives the name id, null and 64.
    patch.value = source == kPropertySourceDefault ? nullptr : address;
    patch.offset = offset;
    patches.entries[kind].push_back(patch);
}

// A program parameter set's patches at a block that starts at base.
void AddParameterPatches(DisplayListPatches& patches, const GfxPatchInfo& info, int64_t base)
{
    // These four kinds share one shape: a source address plus a fallback name. Textures are
    // handled separately below because they carry a texture environment instead.
    const struct
    {
        const std::vector<GfxPatch>* list;
        int kind;
    } lists[] = {{&info.floats, DisplayListPatches::kFloat},
                 {&info.vectors, DisplayListPatches::kVector},
                 {&info.matrices, DisplayListPatches::kMatrix},
                 {&info.buffers, DisplayListPatches::kBuffer}};
    for (const auto& list : lists)
        for (const GfxPatch& patch : *list.list)
        {
            DisplayListPatch entry;
            entry.nameId = patch.nameId;
            entry.value = patch.source;
            // The set's offsets count from its own block, while a patch counts from the start of
            // the stream buffer. A block at 256 with a value at 48 gives 304.
            entry.offset = base + int64_t(patch.offset);
            entry.fallbackNameId = patch.fallbackNameId;
            patches.entries[list.kind].push_back(entry);
        }
    for (const GfxPatch& patch : info.textures)
    {
        DisplayListPatch entry;
        entry.nameId = patch.nameId;
        entry.texEnv = patch.texEnv;
        entry.offset = base + int64_t(patch.offset);
        patches.entries[DisplayListPatches::kTexture].push_back(entry);
    }
}

float ResolveStateFloat(const Prismel::StateFloat& value, const Prismel::PropertySheet* sheet,
                        const GlobalShaderState& globals, uint32_t& source)
{
    source = kPropertySourceNone;
    // An id of -1 means the state holds a literal; the source then stays at none, which makes
    // PatchFound skip it.
    if (value.propertyId == -1)
        return value.value;
    return *FindFloatValue(sheet, globals, value.propertyId, source);
}
} // namespace

TextureCombinersHandle GfxDeviceClient::CreateTextureCombiners(int count, const Prismel::TextureStage* stages,
                                                               const Prismel::PropertySheet* properties,
                                                               bool hasVertexColorOrLighting, bool usesAddSpecular)
{
    TextureCombinersHandle handle;
    // Failure is reported by the empty handle. A zero count is valid even with a null array and
    // gives a record without stages.
    if (count < 0 || count > kMaxCombinerStages || (count > 0 && stages == nullptr))
        return handle;
    // Settled on the main thread from the device's fixed properties.
    const bool threadable = m_Real != nullptr && m_Real->IsThreadable();
    const GlobalShaderState& globals = GetGlobalShaderState();
    for (int i = 0; i < count; ++i)
    {
        // Stage support can be asked just of a threadable device, hence the cast behind the flag.
        // These checks run before the record is made, so an early return has nothing to free.
        if (threadable && !static_cast<GfxThreadableDevice*>(m_Real)->IsCombinerSupported(i))
            return handle;
        if (Prismel::FindTexEnvAnyDimension(stages[i].textureProperty, properties, globals) == nullptr)
            return handle;
    }
    // The stages are copied, so the caller may drop its array once this returns, even though the
    // command is read later.
    ClientTextureCombiners* record = NewClientTextureCombiners(count, stages);
    handle.object = record;
    if (m_Serialize)
    {
        // Made once, not at every replay.
        FailRecording();
        // The command carries the record's address, then the count and the two flags. The record's
        // real object is not set on this path, and the handle is usable by later commands
        // regardless.
        BeginCommand(kCreateTextureCombiners);
        WriteAligned<void*>(Stream(), record);
        WriteRecord(Stream(), CombinersCreateRecord{count, uint8_t(hasVertexColorOrLighting ? 1 : 0),
                                                    uint8_t(usesAddSpecular ? 1 : 0), {0, 0}});
    }
    else if (m_Real != nullptr)
        record->real = m_Real->CreateTextureCombiners(count, record->stages, properties, hasVertexColorOrLighting,
                                                      usesAddSpecular);
    return handle;
}

void GfxDeviceClient::DeleteTextureCombiners(TextureCombinersHandle& combiners)
{
    auto* record = static_cast<ClientTextureCombiners*>(combiners.object);
    // The caller's handle is cleared before anything else, so deleting through it a second time
    // finds null and returns.
    combiners.object = nullptr;
    if (record == nullptr)
        return;
    if (m_Serialize)
    {
        // Deleted once: a replay must not delete it again.
        FailRecording();
        BeginCommand(kDeleteTextureCombiners);
        // The record is left alive here, since earlier commands in the stream can still refer to
        // it; the worker receives its address.
        WriteAligned<void*>(Stream(), record);
        return;
    }
    // The real object is deleted while the record that names it still exists, and the record
    // follows.
    if (m_Real != nullptr)
        m_Real->DeleteTextureCombiners(record->real);
    DeleteClientTextureCombiners(record);
}

void GfxDeviceClient::SetTextureCombiners(TextureCombinersHandle combiners, const Prismel::PropertySheet* properties)
{
    auto* record = static_cast<ClientTextureCombiners*>(combiners.object);
    if (record == nullptr)
        return;
    if (!m_Serialize)
    {
        if (m_Real != nullptr)
            m_Real->SetTextureCombiners(record->real, properties);
        return;
    }
    if (m_Real == nullptr || !m_Real->IsThreadable())
    {
        // Only a threadable device takes resolved stages.
        OnRealDevice([&](GfxDevice& d) { d.SetTextureCombiners(record->real, properties); });
        return;
    }
    // From here on, property lookups happen on this thread and the results are written as plain
    // values, so the reader needs neither the sheet nor the global state.
    const GlobalShaderState& globals = GetGlobalShaderState();
    const int count = record->stageCount;
    // Patches are collected just while recording; a command that runs once is complete with the
    // values written now.
    const bool recording = m_RecordingDepth > 0;
    DisplayListPatches& patches = m_Context->patches;
    CommandStreamBuffer& stream = Stream();
    BeginCommand(kSetTextureCombiners);
    WriteAligned<void*>(stream, record);
    if (count > 0)
    {
        AlignWrite(stream, 16);
        // The block holds count bindings and then count scale-offset vectors, 16 bytes apiece.
        // With 2 stages, bindings sit at 0 and 16 and vectors at 32 and 48, 64 bytes in all.
        auto* block = static_cast<uint8_t*>(stream.GetWriteDataPointer(uint32_t(count) * 32));
        const int64_t blockOffset = block - static_cast<uint8_t*>(stream.GetBuffer());
        for (int i = 0; i < count && block != nullptr; ++i)
        {
            const Prismel::TextureStage& stage = record->stages[i];
            Prismel::TextureBindingRecord binding;
            // Scale 1 and offset 0 leave coordinates unchanged, and are what a stage without a
            // texture environment writes.
            Vector4f scaleOffset(1, 1, 0, 0);
            Prismel::TexEnv* env = const_cast<Prismel::TexEnv*>(
                Prismel::FindTexEnvAnyDimension(stage.textureProperty, properties, globals));
            if (env != nullptr)
            {
                env->GetTextureBinding(binding);
                // The two scales multiply, so a scale of 2 with a UV scale of 0.5 gives 1. The
                // offsets are taken as they are.
                scaleOffset = Vector4f(env->GetScaleX() * env->GetUVScaleX(), env->GetScaleY() * env->GetUVScaleY(),
                                       env->GetOffsetX(), env->GetOffsetY());
                if (recording)
                {
                    DisplayListPatch patch;
                    patch.nameId = stage.textureProperty;
                    patch.texEnv = env;
                    // Points at the binding, not at the scale-offset vector. For stage 1 it lies
                    // 16 bytes after the start of the block.
                    patch.offset = blockOffset + i * 16;
                    patches.entries[DisplayListPatches::kTexture].push_back(patch);
                }
            }
            else
                FailRecording();  // nothing a replay could bind
            std::memcpy(block + i * 16, &binding, 16);
            std::memcpy(block + count * 16 + i * 16, &scaleOffset, 16);
        }
        // One constant color per stage follows in its own reservation, so offsets for these
        // patches start from a new base.
        auto* constants = static_cast<uint8_t*>(stream.GetWriteDataPointer(uint32_t(count) * 16));
        const int64_t constantsOffset = constants - static_cast<uint8_t*>(stream.GetBuffer());
        for (int i = 0; i < count && constants != nullptr; ++i)
        {
            const Prismel::StateVector& color = record->stages[i].constantColor;
            const int64_t at = constantsOffset + i * 16;
            Vector4f value;
            // A color is either one vector property or four separate components, and each
            // component may in turn be a property or a literal.
            if (color.propertyId != -1)
            {
                uint32_t source = kPropertySourceNone;
                const Vector4f* found = FindVectorValue(properties, globals, color.propertyId, source);
                value = *found;
                if (recording)
                    PatchFound(patches, DisplayListPatches::kVector, source, color.propertyId, found, at);
            }
            else
            {
                // Collected as an array so that the component index also gives the byte offset: z
                // is index 2 and lands 8 bytes into the color.
                const Prismel::StateFloat* components[4] = {&color.x, &color.y, &color.z, &color.w};
                for (int c = 0; c < 4; ++c)
                {
                    uint32_t source = kPropertySourceNone;
                    (&value.x)[c] = ResolveStateFloat(*components[c], properties, globals, source);
                    if (recording && components[c]->propertyId != -1)
                    {
                        // ResolveStateFloat returns a value, but a patch needs the address it came
                        // from, so the lookup is repeated to get it. The source from the first
                        // lookup decides whether a patch is made.
                        uint32_t again = kPropertySourceNone;
                        const float* found = FindFloatValue(properties, globals, components[c]->propertyId, again);
                        PatchFound(patches, DisplayListPatches::kFloat, source, components[c]->propertyId, found,
                                   at + c * 4);
                    }
                }
            }
            std::memcpy(constants + i * 16, &value, 16);
        }
    }
    Submit();
}

void GfxDeviceClient::SetTextureOnDevice(ShaderType stage, int unit, int samplerUnit, TextureID texture,
                                 TextureDimension dimension, float mipBias)
{
    // The texture id is widened to 64 bits, and the zero before it fills the record so that the id
    // falls on an 8-byte boundary.
    Forward(kSetTexture, [&](GfxDevice& real) { real.SetTexture(stage, unit, samplerUnit, texture, dimension, mipBias); },
            Aligned(TextureRecord{static_cast<int32_t>(stage), unit, samplerUnit, 0, static_cast<int64_t>(texture.m_ID),
                                  static_cast<int32_t>(dimension), mipBias}));
}

// ---- material properties: the entries and values as they are
void GfxDeviceClient::SetMaterialProperties(const ShaderPropertyBlock& properties)
{
    if (!m_Serialize)
    {
        if (m_Real != nullptr)
            m_Real->SetMaterialProperties(properties);
        return;
    }
    // Sizes are computed in 64 bits, so the limits below are tested against true values and not
    // wrapped ones. The tests come before BeginCommand, so a refused block leaves the stream
    // unchanged.
    const uint64_t entryBytes = uint64_t(properties.GetEntryCount()) * sizeof(ShaderPropertyBlockEntry);
    const uint64_t valueBytes = uint64_t(properties.GetValueCount()) * sizeof(float);
    // The payload carries 32-bit counts and blocks of 32-bit sizes.
    if (properties.GetEntryCount() > INT32_MAX || properties.GetValueCount() > INT32_MAX || entryBytes > UINT32_MAX ||
        valueBytes > UINT32_MAX)
    {
        ORVEX_LOG_ERROR("Material properties too large for the graphics thread");
        return;
    }
    BeginCommand(kSetGpuProgramConstants);
    WriteRecord(Stream(), MaterialPropertiesHeader{int32_t(properties.GetEntryCount()),
                                                   int32_t(properties.GetValueCount())});
    // Decided once for the whole command and used for both blocks. A separate decision per block
    // could differ from the one a reader derives from the two counts.
    const bool inPlace =
        CommandFitsInPlace(Stream(), MaterialPropertiesBytes(properties.GetEntryCount(), properties.GetValueCount()));
    // An empty block is left out altogether; the header's zero count tells the reader not to
    // expect it. The same goes for the values.
    if (entryBytes != 0)
        WriteBlock(Stream(), properties.GetEntries(), uint32_t(entryBytes), inPlace);
    if (valueBytes != 0)
        WriteBlock(Stream(), properties.GetValues(), uint32_t(valueBytes), inPlace);
}

// ---- shader stages: programs and their parameter blocks, filled here
void GfxDeviceClient::SetShadersMainThread(Prismel::SubProgram* const programs[kShaderTypeCount],
                                           const Prismel::PropertySheet* properties)
{
    ShaderStagesRecord record = {};
    uint8_t* flags = m_Context->stageFlags;
    // Flags from the previous set of shaders are cleared first; otherwise IsShaderActive would go
    // on reporting stages that this set does not have.
    std::memset(flags, 0, kStageRecordSlots);
    for (int type = 0; type < kShaderTypeCount; ++type)
    {
        Prismel::SubProgram* subProgram = programs[type];
        if (subProgram == nullptr)
            continue;
        GpuProgramParameters& table = subProgram->GetParameters();
        // Finalized before its size is read, because that size decides how large a block is
        // reserved for the values.
        table.Finalize();
        GpuProgram* program = subProgram->GetGpuProgram();
        // Slots are the stage type plus one, so type 0 fills slot 1. IsShaderActive applies the
        // same shift.
        const int slot = type + 1;
        record.programs[slot] = program;
        record.parameters[slot] = &table;
        // A negative size is stored as zero, which the later loops treat as a stage without a
        // block.
        record.sizes[slot] = std::max(0, table.GetValuesSize());
        // The stage's table and size stay recorded, but no active flag is raised for a stage
        // without a program.
        if (program == nullptr)
            continue;
        // A stage kind is its slot; one GLSL program holds both first stages.
        if (program->programType == GpuProgram::kProgramTypeGLSL)
            flags[1] = flags[2] = 1;
        else if (program->programType >= 0 && program->programType < kStageRecordSlots)
            flags[program->programType] = 1;
    }
    m_Context->shadersSet = true;
    const bool threadable = m_Real != nullptr && m_Real->IsThreadable();
    // Resolved blocks are sent just to a threadable device. The flags above are set before this
    // choice, so IsShaderActive gives the same answer on every path.
    if (m_Serialize && threadable)
    {
        WriteShaderStages(record, properties);
        return;
    }
    if (m_Serialize)
    {
        // A device that binds sub-programs itself does so on this thread.
        OnRealDevice([&](GfxDevice& d) { d.SetShadersMainThread(programs, properties); });
        return;
    }
    if (m_Real == nullptr)
        return;
    if (!threadable)
    {
        m_Real->SetShadersMainThread(programs, properties);
        return;
    }
    GpuProgram* gpuPrograms[kShaderTypeCount] = {};
    const GpuProgramParameters* tables[kShaderTypeCount] = {};
    const uint8_t* buffers[kShaderTypeCount] = {};
    // These vectors own the memory that the buffers array points into, so they must live until the
    // device call at the end has returned.
    std::vector<uint8_t> blocks[kShaderTypeCount];
    const GlobalShaderState& globals = GetGlobalShaderState();
    for (int type = 0; type < kShaderTypeCount; ++type)
    {
        const int slot = type + 1;
        gpuPrograms[type] = static_cast<GpuProgram*>(record.programs[slot]);
        tables[type] = static_cast<const GpuProgramParameters*>(record.parameters[slot]);
        // A stage without values keeps a null buffer, but its program and table are still handed
        // over.
        if (record.sizes[slot] <= 0)
            continue;
        blocks[type].resize(RoundUp4(uint64_t(record.sizes[slot])));
        // Nothing is recorded on this path, so no patch list is asked for.
        static_cast<GpuProgramParameters*>(record.parameters[slot])
            ->PrepareValues(properties, globals, blocks[type].data(), nullptr, nullptr);
        buffers[type] = blocks[type].data();
    }
    static_cast<GfxThreadableDevice*>(m_Real)->SetShadersThreadable(gpuPrograms, tables, buffers);
}

void GfxDeviceClient::WriteShaderStages(ShaderStagesRecord& record, const Prismel::PropertySheet* properties)
{
    BeginCommand(kSetShadersMainThread);
    // The record goes first because its sizes tell the reader which slots have a block and how
    // long each is.
    WriteAligned(Stream(), record);
    const GlobalShaderState& globals = GetGlobalShaderState();
    // In place, each block is filled where it travels; streamed (never while
    // recording, so no patches), it is filled here first.
    const bool inPlace = CommandFitsInPlace(Stream(), ShaderStagesBytes(record.sizes));
    std::vector<uint8_t> filled;
    for (int slot = 0; slot < kStageRecordSlots; ++slot)
    {
        if (record.sizes[slot] <= 0)
            continue;
        auto* table = static_cast<GpuProgramParameters*>(record.parameters[slot]);
        const uint32_t size = RoundUp4(uint64_t(record.sizes[slot]));
        if (!inPlace)
        {
            // The same vector serves slot after slot; assigning it resizes and zeroes it, so
            // values of an earlier stage cannot leak into gaps of this one.
            filled.assign(size, 0);
            table->PrepareValues(properties, globals, filled.data(), nullptr, nullptr);
            WriteBlock(Stream(), filled.data(), size, false);
            continue;
        }
        // Filling the stream memory directly saves a copy and, while recording, gives the block
        // the address from which patch offsets are measured.
        auto* dest = static_cast<uint8_t*>(Stream().GetWriteDataPointer(size));
        if (dest == nullptr)
            continue;
        if (m_RecordingDepth == 0)
        {
            table->PrepareValues(properties, globals, dest, nullptr, nullptr);
            continue;
        }
        GfxPatchInfo info;
        bool missing = false;
        table->PrepareValues(properties, globals, dest, &info, &missing);
        // The distance from the start of the stream buffer is passed as the base, so patches keep
        // their meaning if the recorded bytes are copied elsewhere.
        AddParameterPatches(m_Context->patches, info, dest - static_cast<uint8_t*>(Stream().GetBuffer()));
        // A texture only the defaults answered cannot be followed by a replay.
        if (missing)
            FailRecording();
    }
}

bool GfxDeviceClient::IsShaderActive(ShaderType stage) const
{
    // A stage value of -1 becomes slot 0 and counts as inactive, as does anything past the last
    // slot. The bounds are tested before the array is read.
    const int slot = static_cast<int>(stage) + 1;
    return slot >= 1 && slot < kStageRecordSlots && m_Context->stageFlags[slot] != 0;
}

// ---- programs and texture parameters
void GfxDeviceClient::SetTextureParams(TextureID texture, TextureDimension dimension, TextureFilterMode filter,
                                       TextureWrapMode wrap, int anisoLevel, bool hasMipMap,
                                       TextureColorSpace colorSpace)
{
    ForwardSubmitted(kSetTextureParams,
                     [&](GfxDevice& real) {
                         real.SetTextureParams(texture, dimension, filter, wrap, anisoLevel, hasMipMap, colorSpace);
                     },
                     Aligned(TextureParamsRecord{static_cast<int64_t>(texture.m_ID), static_cast<int32_t>(dimension),
                                                 static_cast<int32_t>(filter), static_cast<int32_t>(wrap), anisoLevel,
                                                 static_cast<uint8_t>(hasMipMap ? 1 : 0), {0, 0, 0},
                                                 static_cast<int32_t>(colorSpace)}));
}

GpuProgram* GfxDeviceClient::CreateGpuProgram(const char* programText, CreateGpuProgramOutput& output)
{
    // The direct call is used unless the client is both threaded and serializing; without a real
    // device the result is null.
    if (!(m_Threaded && m_Serialize))
        return m_Real != nullptr ? m_Real->CreateGpuProgram(programText, output) : nullptr;
    // Synchronous, on the main stream even while recording: a program is
    // made once.
    GpuProgram* result = nullptr;
    BeginMainCommand(kCreateGpuProgram);
    // The record holds the addresses of the caller's text and output and of a local variable. They
    // stay valid because this function does not return before the reply.
    WriteAligned(m_MainStream, ProgramRecord{programText, &output, &result});
    m_MainStream.SubmitWrites();
    m_LastSubmitCount = m_MainStream.GetWriteCount();
    // Must follow SubmitWrites, or this thread could wait for a command that the worker has not
    // been given.
    WaitForReply();
    // A full memory barrier between the reply and the read of result, so the pointer stored by the
    // other thread is seen, along with the output.
    __sync_synchronize();
    return result;
}

void GfxDeviceClient::DestroySubProgram(Prismel::SubProgram*& subProgram)
{
    if (subProgram == nullptr)
        return;
    if (m_Real == nullptr)
    {
        // With no device to hand it to, the sub-program is deleted here.
        Prismel::DeleteSubProgram(subProgram);
        return;
    }
    if (!m_Serialize)
    {
        m_Real->DestroySubProgram(subProgram);
        return;
    }
    // A replay would destroy the same sub-program again, so a recording that contains this command
    // is given up.
    FailRecording();
    BeginCommand(kDestroySubProgram);
    WriteAligned<void*>(Stream(), subProgram);
    // The address now belongs to the command. Clearing the caller's pointer keeps it from being
    // used or destroyed twice.
    subProgram = nullptr;
}

void GfxDeviceClient::RegisterConstantBuffer(int nameId, int size)
{
    // Both numbers are cast to fixed 32-bit types, so the payload's size does not depend on how
    // wide int is.
    Forward(kCreateConstantBuffer, [&](GfxDevice& real) { real.RegisterConstantBuffer(nameId, size); }, int32_t(nameId),
            int32_t(size));
}

void GfxDeviceClient::SetGpuProgramName(GpuProgram* program, const char* name)
{
    // Programs are the real device's own (made synchronously).
    if (m_Serialize)
        WriteNameCommand(kSetGpuProgramName, reinterpret_cast<uint64_t>(program), name);
    else if (m_Real != nullptr)
        m_Real->SetGpuProgramName(program, name);
}
