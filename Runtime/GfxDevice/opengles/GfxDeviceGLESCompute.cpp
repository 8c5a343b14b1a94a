// The OpenGL ES device's random-write targets, compute buffers and memory
// barriers as draws use them: targets bound as images and storage buffers
// before a draw, the barriers their writes need issued lazily.

#include <algorithm>
#include <cstring>
#include <limits>

#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/opengles/DataBufferGLES.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/GfxDevice/opengles/TextureFormatsGLES.h"
#include "Runtime/GfxDevice/opengles/GlslGpuProgramGLES.h"
#include "Runtime/GfxDevice/opengles/TextureRecordMap.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Shaders/ComputeShader.h"

namespace
{
// Guards the randomWrite array for both setters. Valid indices run from 0 to kRandomWriteSlots -
// 1; for anything else a warning is logged and the setter returns with its state unchanged.
bool RandomWriteIndexFits(int index)
{
    // Negative indices too: they would reach before the slots.
    if (index >= 0 && index < ComputeStateGLES::kRandomWriteSlots)
        return true;
    ORVEX_LOG_WARNING("Random write target index out of bounds");
    return false;
}
}

// ---- barriers

void GfxDeviceGLES::IssuePendingBarriers()
{
    // Sends the barriers that are both pending and relevant to the coming operation, then opens a
    // new serial. Writes of that operation were marked currentSerial + 1 while binding. With
    // currentSerial at 7, an image about to be written is marked 8; issuing sets the kind's serial
    // to 7 and currentSerial to 8, so the mark still exceeds the kind's serial and the next use
    // asks for a barrier.
    ComputeStateGLES& state = m_Compute;
    if (state.pendingBarriers == 0)
    {
        // A narrower mask set for one operation must not outlive it.
        state.relevantBarriers = ComputeStateGLES::kDrawRelevantBarriers;
        return;
    }
    // Bits outside the relevant mask stay pending, because the mask-out below removes just what
    // was issued. A later operation that does care about them still gets its barrier.
    const uint32_t issued = state.pendingBarriers & state.relevantBarriers;
    if (m_Api.glMemoryBarrier != nullptr)
        m_Api.glMemoryBarrier(issued);
    // The covered kinds are stamped before the serial advances. Stamping them afterwards would
    // make the writes of the coming draw look covered by a barrier that ran ahead of them.
    for (int kind = 0; kind < ComputeStateGLES::kBarrierKindCount; ++kind)
        if ((issued & m_Api.TranslateBarrier(kind)) != 0)
            state.kindSerials[kind] = state.currentSerial;
    state.pendingBarriers &= ~issued;
    ++state.currentSerial;
    state.relevantBarriers = ComputeStateGLES::kDrawRelevantBarriers;
}

// The immediate counterpart of AddBarrierIfWritten, used where the CPU or a copy touches a buffer
// outside a draw. It returns without a GL call when a barrier of this kind is already as recent as
// the given write serial, or when the kind is out of range.
void GfxDeviceGLES::EnsureBarrier(uint64_t serial, int kind)
{
    ComputeStateGLES& state = m_Compute;
    if (kind < 0 || kind >= ComputeStateGLES::kBarrierKindCount || state.kindSerials[kind] >= serial)
        return;
    const uint32_t bit = m_Api.TranslateBarrier(kind);
    if (m_Api.glMemoryBarrier != nullptr)
        m_Api.glMemoryBarrier(bit);
    // Outside a draw the barrier covers every write so far, including those a
    // draw marked as following the current serial.
    state.kindSerials[kind] = ++state.currentSerial;
    // A request for the same bit queued by an earlier bind has just been met, so it is dropped;
    // other kinds stay queued.
    state.pendingBarriers &= ~bit;
}

// Queues a barrier without issuing it, so that several bindings share one glMemoryBarrier call in
// IssuePendingBarriers. The comparison is strict: a write marked 8 needs a barrier while the kind
// stands at 7 and none once it stands at 8. The kind is not range-checked here, unlike in
// EnsureBarrier, so callers must pass a valid one.
void GfxDeviceGLES::AddBarrierIfWritten(uint64_t serial, int kind)
{
    if (serial > m_Compute.kindSerials[kind])
        m_Compute.pendingBarriers |= m_Api.TranslateBarrier(kind);
}

// ---- random-write targets

void GfxDeviceGLES::SetRandomWriteTargetTexture(int index, TextureID texture)
{
    if (!RandomWriteIndexFits(index))
        return;
    // The high-water mark bounds the loops that bind and clear the slots. Setting an empty ID
    // raises it too, and the bind loop then skips that slot.
    m_Compute.highestRandomWrite = std::max(m_Compute.highestRandomWrite, index);
    m_Compute.randomWrite[index].texture = texture;
    m_Compute.randomWrite[index].buffer = ComputeBufferID();
}

void GfxDeviceGLES::SetRandomWriteTargetBuffer(int index, ComputeBufferID buffer)
{
    if (!RandomWriteIndexFits(index))
        return;
    m_Compute.highestRandomWrite = std::max(m_Compute.highestRandomWrite, index);
    m_Compute.randomWrite[index].buffer = buffer;
    // A slot holds a texture or a buffer, not both. BindRandomWriteTargets tests the texture
    // first, so one left behind here would hide the new buffer.
    m_Compute.randomWrite[index].texture = TextureID();
}

// Resets just the slots up to the high-water mark. With nothing set the mark is -1 and the loop
// does not run.
void GfxDeviceGLES::ClearRandomWriteTargets()
{
    for (int i = 0; i <= m_Compute.highestRandomWrite; ++i)
        m_Compute.randomWrite[i] = ComputeStateGLES::RandomWriteTarget();
    m_Compute.highestRandomWrite = -1;
}

// Binds each filled slot to the image unit or storage binding of the same number. The counters
// come from the current program's parameters, so the program must be chosen before this runs.
void GfxDeviceGLES::BindRandomWriteTargets()
{
    const GpuProgramParameters* parameters = static_cast<const GpuProgramParameters*>(m_State.currentParameters);
    for (int slot = 0; slot <= m_Compute.highestRandomWrite; ++slot)
    {
        const ComputeStateGLES::RandomWriteTarget& target = m_Compute.randomWrite[slot];
        if (target.texture.m_ID != 0)
        {
            BindImageTexture(target.texture, slot);
            continue;
        }
        if (target.buffer.m_ID == 0)
            continue;
        // The program's storage block at that binding names its counter's.
        int counter = -1;
        // The slot number doubles as the position in the program's buffer list. Without a program,
        // past the end of the list, or at an entry whose name is -1, the counter stays -1 and
        // BindComputeBuffer leaves the atomic counter bindings alone.
        if (parameters != nullptr && static_cast<size_t>(slot) < parameters->GetBufferParameters().size())
        {
            const GpuProgramParameters::BufferParameter& block = parameters->GetBufferParameters()[slot];
            if (block.nameId != -1)
                counter = block.value;
        }
        // The three flags reset the counter, mark the buffer used and mark it written. A draw
        // target's count thus restarts at zero with each bind, whereas BindComputeResources passes
        // false for the reset and keeps the count between dispatches.
        BindComputeBuffer(target.buffer, slot, counter, true, true, true);
    }
}

// Binds mip level 0 of a render texture for writing, with all its layers, and records the write
// for later barriers. Textures that are not render textures have no format here and are refused
// with the warning.
void GfxDeviceGLES::BindImageTexture(TextureID texture, int unit)
{
    const RenderTexture* renderTexture = RenderTexture::FindByTextureID(texture);
    const int format = renderTexture != nullptr ? renderTexture->GetColorFormat() : -1;
    const GraphicsCaps& caps = GetGraphicsCaps();
    const uint32_t imageFormat = format >= 0 && format < kRenderTextureFormatCount ? GetGLRenderTextureFormat(format) : 0;
    // The order of these tests matters: an unknown format gives imageFormat 0, which ends the
    // condition before the format, possibly -1, is used as an array index.
    if (imageFormat == 0 || !caps.supportsRandomWriteFormat[format] || m_Api.glBindImageTexture == nullptr)
    {
        ORVEX_LOG_WARNING("Bad render texture format for random writes: Not supported as GL image unit format.");
        return;
    }
    uint64_t& written = m_Compute.textureWriteSerials[texture.m_ID];
    // The earlier write is tested before its serial is replaced. In the other order the barrier
    // would be judged by the write this operation has yet to make.
    AddBarrierIfWritten(written, ComputeStateGLES::kBarrierShaderImageAccess);
    // The write happens after the barriers of this operation are issued, hence the serial
    // following the current one.
    written = m_Compute.currentSerial + 1;
    // The texture record is the first source of the GL name; textures without a record go through
    // the native ID lookup.
    const GLESTexture* record = TextureRecordMap::Find(texture);
    const GLuint name = record != nullptr ? record->name : GetNativeTextureID(texture);
    m_Api.glBindImageTexture(static_cast<GLuint>(unit), name, 0, GL_TRUE, 0, GL_WRITE_ONLY, imageFormat);
}

// ---- compute buffers

void GfxDeviceGLES::CreateComputeBuffer(ComputeBufferID buffer, size_t count, size_t stride, uint32_t flags)
{
    if (!GetGraphicsCaps().hasComputeShaders || buffer.m_ID == 0)
        return;
    // Sizes come from scripts: no product that wraps, nothing empty.
    if (count == 0 || stride == 0 || count > static_cast<size_t>(std::numeric_limits<GLsizeiptr>::max()) / stride)
    {
        ORVEX_LOG_ERROR_FORMAT("Compute buffer of %zu elements of %zu bytes refused", count, stride);
        return;
    }
    // An ID that is already in use gets replaced: its old buffers are released first, since
    // overwriting the table entry would lose the pointers to them.
    DestroyComputeBuffer(buffer);
    BufferPoolGLES& pool = BufferPoolGLES::Get();
    ComputeBufferGLES record;
    record.count = count;
    record.stride = stride;
    record.flags = flags;
    const size_t bytes = count * stride;
    record.data = pool.AcquireBuffer(bytes, kDataBufferCompute);
    record.data->EnsureAllocated(bytes);
    // GL leaves storage allocated without data undefined, so the buffer is cleared by hand. The
    // whole range is overwritten, which is why the old contents may be invalidated.
    if (void* mapped = record.data->Map(0, bytes, GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT))
    {
        std::memset(mapped, 0, bytes);
        record.data->Unmap();
    }
    if ((flags & ComputeBufferGLES::kFlagCounterMask) != 0)
    {
        const uint32_t zero = 0;
        record.counter = pool.AcquireBuffer(sizeof(zero), kDataBufferComputeCounter);
        record.counter->RecreateStorage(sizeof(zero), &zero);
    }
    m_Compute.buffers[buffer.m_ID] = record;
}

// Gives the data buffer and the optional counter back before the entry goes, as the entry holds
// the pointers needed for that. Unknown IDs are ignored, which lets CreateComputeBuffer call this
// unconditionally.
void GfxDeviceGLES::DestroyComputeBuffer(ComputeBufferID buffer)
{
    const auto found = m_Compute.buffers.find(buffer.m_ID);
    if (found == m_Compute.buffers.end())
        return;
    found->second.data->Release();
    if (found->second.counter != nullptr)
        found->second.counter->Release();
    m_Compute.buffers.erase(found);
}

void GfxDeviceGLES::DestroyComputeBuffers()
{
    // Destroying a buffer erases its table entry, so the loop takes the first remaining one each
    // time instead of keeping an iterator that would become invalid.
    while (!m_Compute.buffers.empty())
    {
        ComputeBufferID buffer;
        buffer.m_ID = m_Compute.buffers.begin()->first;
        DestroyComputeBuffer(buffer);
    }
}

// The result points into the buffer table: it is null for an unknown ID and must not be kept
// beyond the destruction of that buffer.
const ComputeBufferGLES* GfxDeviceGLES::FindComputeBuffer(ComputeBufferID buffer) const
{
    const auto found = m_Compute.buffers.find(buffer.m_ID);
    return found != m_Compute.buffers.end() ? &found->second : nullptr;
}

// Binds the data to a storage binding and, where both exist, the counter to an atomic counter
// binding. Barriers are only queued here, so binding must come before the IssuePendingBarriers
// call of the draw or dispatch that uses the buffer.
void GfxDeviceGLES::BindComputeBuffer(ComputeBufferID buffer, int storageIndex, int counterIndex, bool resetCounter,
                                      bool markUsed, bool markWritten)
{
    const auto found = m_Compute.buffers.find(buffer.m_ID);
    if (found == m_Compute.buffers.end())
        return;
    ComputeBufferGLES& record = found->second;
    m_Api.BindShaderStorageBufferBase(storageIndex, record.data->GetName());
    if (markUsed)
        record.data->RecordRender();
    // Both checks look at the previous write and so must precede the update of lastWriteSerial
    // below. A buffer that can hold indirect arguments also queues the command barrier, because
    // those are read by the draw command and not through a storage block.
    AddBarrierIfWritten(record.lastWriteSerial, ComputeStateGLES::kBarrierShaderStorage);
    if ((record.flags & ComputeBufferGLES::kFlagIndirectArguments) != 0)
        AddBarrierIfWritten(record.lastWriteSerial, ComputeStateGLES::kBarrierCommand);
    if (markWritten)
    {
        record.lastWriteSerial = m_Compute.currentSerial + 1;
        record.data->RecordUpdate();
    }
    // A negative counter index means the shader uses no counter for this buffer; the data binding
    // made above stands either way.
    if (record.counter == nullptr || counterIndex < 0)
        return;
    if (resetCounter)
    {
        const uint32_t zero = 0;
        record.counter->Upload(0, sizeof(zero), &zero);
    }
    m_Api.BindAtomicCounterBufferBase(counterIndex, record.counter->GetName());
}

// Replaces the start of the buffer with data from the CPU. Null data, a zero length and an unknown
// ID leave the buffer as it is.
void GfxDeviceGLES::SetComputeBufferData(ComputeBufferID buffer, const void* data, size_t bytes)
{
    const auto found = m_Compute.buffers.find(buffer.m_ID);
    if (found == m_Compute.buffers.end() || (data == nullptr && bytes != 0) || bytes == 0)
        return;
    ComputeBufferGLES& record = found->second;
    // Storage that the GPU may still be using, or that is too small, is exchanged for another
    // buffer instead of being overwritten in place. The exchange needs no barrier for earlier
    // shader writes, as those went to the released storage. Its GL name can differ, so bindings
    // made before this call must be made again.
    if (record.data->IsInFlight() || record.data->GetSize() < bytes)
    {
        record.data->Release();
        record.data = BufferPoolGLES::Get().AcquireBuffer(bytes, kDataBufferCompute);
        record.data->EnsureAllocated(bytes);
    }
    else
        EnsureBarrier(record.lastWriteSerial, ComputeStateGLES::kBarrierBufferUpdate);
    record.data->Upload(0, bytes, data);
    // If EnsureBarrier has just issued its barrier, the kind's serial equals currentSerial and the
    // next line queues nothing: both go from 7 to 8, and 8 is not above 8. If the kind's serial is
    // older, the next line queues the barrier.
    record.lastWriteSerial = m_Compute.currentSerial;
    AddBarrierIfWritten(record.lastWriteSerial, ComputeStateGLES::kBarrierBufferUpdate);
}

// Reads the buffer back into CPU memory. The barrier comes before the mapping so that shader
// writes are visible in it. If the mapping fails, the destination is left untouched.
void GfxDeviceGLES::GetComputeBufferData(ComputeBufferID buffer, void* destination, size_t bytes)
{
    const auto found = m_Compute.buffers.find(buffer.m_ID);
    if (found == m_Compute.buffers.end() || destination == nullptr || bytes == 0)
        return;
    ComputeBufferGLES& record = found->second;
    EnsureBarrier(record.lastWriteSerial, ComputeStateGLES::kBarrierBufferUpdate);
    // A request larger than the buffer is cut to its size, so the tail of the destination keeps
    // what it held.
    bytes = std::min(bytes, record.data->GetSize());
    if (const void* mapped = record.data->Map(0, bytes, GL_MAP_READ_BIT))
    {
        std::memcpy(destination, mapped, bytes);
        record.data->Unmap();
    }
}

// Copies the append count of one buffer into the data of another. The source must have been
// created with a counter flag, otherwise nothing happens.
void GfxDeviceGLES::CopyComputeBufferCount(ComputeBufferID source, ComputeBufferID destination, uint32_t offset)
{
    const auto from = m_Compute.buffers.find(source.m_ID);
    const auto to = m_Compute.buffers.find(destination.m_ID);
    if (from == m_Compute.buffers.end() || to == m_Compute.buffers.end() || from->second.counter == nullptr)
        return;
    // The count is four bytes: it must fit the destination at the offset.
    if (static_cast<uint64_t>(offset) + 4 > to->second.data->GetSize())
        return;
    // The counter has no serial of its own and is covered by that of its data buffer. When the
    // first call issues a barrier, the second finds the kind up to date and makes no GL call.
    EnsureBarrier(from->second.lastWriteSerial, ComputeStateGLES::kBarrierBufferUpdate);
    EnsureBarrier(to->second.lastWriteSerial, ComputeStateGLES::kBarrierBufferUpdate);
    to->second.data->CopyFrom(*from->second.counter, 0, offset, 4);
}

// ---- compute programs

namespace
{
// The GL program of a handle, or 0 for none and for a failed link.
GLuint ComputeProgramName(const void* program)
{
    if (program == nullptr)
        return 0;
    const GLuint name = *static_cast<const GLuint*>(program);
    return name == kGLNoObject ? 0 : name;
}

// The type code the compute uniform list gives unsigned integers (beyond
// the parameter types, which record them as int).
const int kComputeUniformUnsigned = 5;

// Wraps an existing name index without any text lookup, so the index must come from the same name
// table that FastPropertyName uses.
FastPropertyName ComputeName(int nameId)
{
    FastPropertyName name;
    name.index = nameId;
    return name;
}

ComputeShaderResource ComputeResource(int nameId, int bindPoint, int secondary)
{
    ComputeShaderResource resource;
    resource.name = resource.generatedName = ComputeName(nameId);
    resource.bindPoint = bindPoint;
    resource.secondaryBindPoint = secondary;
    return resource;
}

// Copies a reflected value into the form the compute code keeps. The type is passed separately
// because reflection records unsigned values as int. The index becomes the offset, which
// UpdateComputeConstantBuffer later uses as the uniform location.
ComputeShaderParam ComputeParam(const GpuProgramParameters::ValueParameter& value, int type)
{
    ComputeShaderParam param;
    param.name = ComputeName(value.nameId);
    param.type = type;
    param.offset = value.index;
    param.arraySize = value.arraySize;
    param.rowCount = value.rowCount;
    param.colCount = value.colCount;
    return param;
}
}

// Compiles and links a compute shader and returns a heap-allocated GL name as an opaque handle.
// Failed compilation gives null, but a failed link still gives a handle, holding kGLNoObject.
// ComputeProgramName turns that into 0, so updates and dispatches skip it, yet the handle still
// has to go through DestroyComputeProgram.
void* GfxDeviceGLES::CreateComputeProgram(const uint8_t* code, size_t codeSize)
{
    if (!GetGraphicsCaps().hasComputeShaders || code == nullptr || codeSize == 0)
        return nullptr;
    // The code need not end in a zero.
    const std::string text(reinterpret_cast<const char*>(code), codeSize);
    GLuint shader = m_Api.CreateShader(kGLStageCompute, text.c_str());
    if (!m_Api.CheckShader(shader))
        return nullptr;
    GLuint program = m_Api.CreateComputeProgramObject(shader);
    if (!m_Api.CheckProgram(program))
    {
        ORVEX_LOG_ERROR("ERROR: Unable to link compute shader!");
        program = kGLNoObject;
    }
    // Linked or not, the program needs the shader no more.
    m_Api.DeleteShader(shader);
    GLuint* handle = ORVEX_NEW(GLuint, kMemGfxDevice)(program);
    return handle;
}

// Frees the GL program and the heap cell that holds its name. The caller's pointer is cleared
// through the reference, so a second call with it does nothing.
void GfxDeviceGLES::DestroyComputeProgram(void*& program)
{
    if (program == nullptr)
        return;
    GLuint* handle = static_cast<GLuint*>(program);
    m_Api.DeleteProgram(*handle);
    ORVEX_DELETE(handle, kMemGfxDevice);
    program = nullptr;
}

// Reads the linked program's uniforms, blocks, textures, buffers and images into the kernel,
// variant and state. With resourcesResolved false the kernel's resource lists are rebuilt from the
// program; with true they already exist and mostly get new bind points. Constant buffers and loose
// uniforms are rebuilt in both cases.
void GfxDeviceGLES::ResolveComputeProgramResources(void* program, ComputeShaderKernel& kernel,
                                                   ComputeShaderVariant& variant, ComputeKernelState& state,
                                                   bool resourcesResolved)
{
    const GLuint name = ComputeProgramName(program);
    if (name == 0)
        return;
    if (!resourcesResolved)
    {
        kernel.inBuffers.clear();
        kernel.textures.clear();
        kernel.outBuffers.clear();
    }
    kernel.cbs.clear();
    BindProgram(name);
    GpuProgramParameters parameters;
    FillGlslParams(m_Api, name, parameters, nullptr, true);

    // Unsigned uniforms by name: the parameters record them as int.
    std::vector<int> unsignedNames;
    GLint uniforms = 0;
    m_Api.glGetProgramiv(name, GL_ACTIVE_UNIFORMS, &uniforms);
    for (GLint uniform = 0; uniform < uniforms; ++uniform)
    {
        char text[256];
        GLsizei length = 0;
        GLint size = 0;
        GLenum type = 0;
        m_Api.glGetActiveUniform(name, GLuint(uniform), sizeof(text), &length, &size, &type, text);
        if (type == GL_UNSIGNED_INT || type == GL_UNSIGNED_INT_VEC2 || type == GL_UNSIGNED_INT_VEC3 ||
            type == GL_UNSIGNED_INT_VEC4)
            unsignedNames.push_back(FastPropertyName::FromText(GetGlslPropertyName(text).c_str()));
    }
    // Looks the value up by name among the unsigned uniforms. GL's active uniform list includes
    // members of uniform blocks, so the same lookup serves loose uniforms and the block layouts
    // below.
    const auto typeOf = [&unsignedNames](const GpuProgramParameters::ValueParameter& value) {
        return std::find(unsignedNames.begin(), unsignedNames.end(), value.nameId) != unsignedNames.end()
                   ? kComputeUniformUnsigned
                   : value.type;
    };

    state.uniforms.clear();
    for (const GpuProgramParameters::ValueParameter& value : parameters.GetValueParameters())
        state.uniforms.push_back(ComputeParam(value, typeOf(value)));

    // Layouts are shared by the variant's kernels: found by name and size,
    // appended when new, never emptied here (an earlier kernel's bind
    // points index them).
    for (const GpuProgramParameters::ConstantBufferInfo& block : parameters.GetConstantBuffers())
    {
        // Name and size must both match: two kernels may declare a block of the same name with
        // different contents, and each size then gets its own layout.
        auto layout = std::find_if(variant.constantBuffers.begin(), variant.constantBuffers.end(),
                                   [&block](const ComputeShaderCB& cb) {
                                       return cb.name.index == block.nameId && cb.byteSize == block.size;
                                   });
        if (layout == variant.constantBuffers.end())
        {
            ComputeShaderCB added;
            added.name = ComputeName(block.nameId);
            added.byteSize = block.size;
            variant.constantBuffers.push_back(added);
            // The push may have moved the vector's storage, so the iterator is taken afresh from
            // the end, where the new layout sits.
            layout = variant.constantBuffers.end() - 1;
        }
        // The first kernel that brings members fills the layout; later kernels sharing it find it
        // filled and do not append the members again.
        if (layout->params.empty())
            for (const GpuProgramParameters::ValueParameter& member : block.valueParameters)
                layout->params.push_back(ComputeParam(member, typeOf(member)));
        kernel.cbs.push_back(ComputeResource(block.nameId, block.bindIndex, 0));
    }

    const auto findByName = [](std::vector<ComputeShaderResource>& list, int nameId) {
        return std::find_if(list.begin(), list.end(),
                            [nameId](const ComputeShaderResource& entry) { return entry.name.index == nameId; });
    };
    for (const GpuProgramParameters::TextureParameter& texture : parameters.GetTextureParameters())
    {
        if (!resourcesResolved)
        {
            kernel.textures.push_back(ComputeResource(texture.nameId, texture.index, texture.samplerIndex));
            continue;
        }
        // The texture list first, else the image list (each iterator
        // compared with its own list's end).
        ComputeShaderResource* entry = nullptr;
        const auto sampled = findByName(kernel.textures, texture.nameId);
        if (sampled != kernel.textures.end())
            entry = &*sampled;
        else
        {
            const auto image = findByName(kernel.outBuffers, texture.nameId);
            if (image != kernel.outBuffers.end())
                entry = &*image;
        }
        if (entry == nullptr)
            continue;
        entry->bindPoint = texture.index;
        // A negative sampler index means the program names none, so a sampler already set in the
        // resolved entry is kept.
        if (texture.samplerIndex >= 0)
            entry->secondaryBindPoint = texture.samplerIndex;
    }

    const std::vector<GpuProgramParameters::BufferParameter>& buffers = parameters.GetBufferParameters();
    if (!resourcesResolved)
    {
        // The counter binding travels as the secondary bind point. Entries named -1 are places in
        // the list without a block and are not exposed.
        for (const GpuProgramParameters::BufferParameter& buffer : buffers)
            if (buffer.nameId != -1)
                kernel.inBuffers.push_back(ComputeResource(buffer.nameId, buffer.index, buffer.value));
    }
    else
        for (size_t i = kernel.inBuffers.size(); i-- > 0;)
        {
            const auto reflected = std::find_if(buffers.begin(), buffers.end(), [&](const auto& buffer) {
                return buffer.nameId != -1 && buffer.nameId == kernel.inBuffers[i].name.index;
            });
            if (reflected == buffers.end())
                kernel.inBuffers.erase(kernel.inBuffers.begin() + static_cast<std::ptrdiff_t>(i));
            else
                kernel.inBuffers[i].bindPoint = reflected->index;
        }

    for (const GpuProgramParameters::ImageParameter& image : parameters.GetImageParameters())
    {
        if (!resourcesResolved)
        {
            kernel.outBuffers.push_back(ComputeResource(image.nameId, image.unit, 0));
            continue;
        }
        // The loop does not stop at the first match, so all entries carrying that name receive the
        // unit.
        for (ComputeShaderResource& entry : kernel.outBuffers)
            if (entry.name.index == image.nameId)
                entry.bindPoint = image.unit;
    }
}

// Fills the whole output array: a size of zero, or a device without compute shaders, gives a null
// entry. The update and destroy functions skip null entries, so the array can be passed on as it
// is.
void GfxDeviceGLES::CreateComputeConstantBuffers(unsigned count, const uint32_t* sizes, void** outBuffers)
{
    if (outBuffers == nullptr)
        return;
    const bool compute = GetGraphicsCaps().hasComputeShaders && sizes != nullptr;
    for (unsigned i = 0; i < count; ++i)
    {
        outBuffers[i] = nullptr;
        if (!compute || sizes[i] == 0)
            continue;
        DataBufferGLES* buffer = BufferPoolGLES::Get().AcquireBuffer(sizes[i], kDataBufferUniforms);
        buffer->EnsureAllocated(sizes[i]);
        outBuffers[i] = buffer;
    }
}

// Must be given the same array that UpdateComputeConstantBuffers worked on, since that call may
// have exchanged entries. Entries are nulled after release, so a repeated call releases nothing
// twice.
void GfxDeviceGLES::DestroyComputeConstantBuffers(unsigned count, void** buffers)
{
    if (buffers == nullptr)
        return;
    for (unsigned i = 0; i < count; ++i)
    {
        if (buffers[i] != nullptr)
            static_cast<DataBufferGLES*>(buffers[i])->Release();
        buffers[i] = nullptr;
    }
}

// Sets one loose uniform directly on the program object, so the program that is currently bound
// does not change.
void GfxDeviceGLES::UpdateComputeConstantBuffer(void* program, const ComputeShaderParam& uniform, size_t byteLength,
                                                const void* data)
{
    const GLuint name = ComputeProgramName(program);
    if (name == 0 || data == nullptr)
        return;
    // Sizes are compared in four-byte elements. An array of three float4 has 1 column, 4 rows and
    // 3 entries, so 12 are expected. 64 bytes give 16: a warning is logged and GL reads the first
    // 12. 40 bytes give 10 and the update is refused, as GL would read past the data. The 64-bit
    // product avoids overflow.
    const int64_t expected = int64_t(std::max(uniform.colCount, 0)) * std::max(uniform.rowCount, 0) *
                             std::max(uniform.arraySize, 0);
    const int64_t given = static_cast<int64_t>(byteLength / 4);
    if (given > expected)
        ORVEX_LOG_WARNING_FORMAT("ComputeShader: Trying to set uniform with %i elements whereas only %i were expected. "
                                 "The excess data is being discarded.",
                                 int(given), int(expected));
    else if (given < expected)
    {
        ORVEX_LOG_ERROR_FORMAT("ComputeShader: Trying to set uniform with %i elements whereas %i were expected. Could "
                               "not set uniform.",
                               int(given), int(expected));
        return;
    }
    GLApi& gl = m_Api;
    const GLint location = uniform.offset;
    const GLsizei count = uniform.arraySize;
    const int rows = uniform.rowCount, columns = uniform.colCount;
    const float* floats = static_cast<const float*>(data);
    const GLint* ints = static_cast<const GLint*>(data);
    const GLuint* uints = static_cast<const GLuint*>(data);
    if (uniform.type == kGpuParameterFloat && columns > 1)
    {
        const auto matrix = [&](auto function) { function(name, location, count, GL_FALSE, floats); };
        // The key is columns times ten plus rows, in the order GL names its matrix calls: 2
        // columns of 3 rows give 23 and select Matrix2x3. Nothing is transposed, so the data must
        // come column by column.
        switch (columns * 10 + rows)
        {
        case 22: matrix(gl.glProgramUniformMatrix2fv); break;
        case 33: matrix(gl.glProgramUniformMatrix3fv); break;
        case 44: matrix(gl.glProgramUniformMatrix4fv); break;
        case 23: matrix(gl.glProgramUniformMatrix2x3fv); break;
        case 32: matrix(gl.glProgramUniformMatrix3x2fv); break;
        case 24: matrix(gl.glProgramUniformMatrix2x4fv); break;
        case 42: matrix(gl.glProgramUniformMatrix4x2fv); break;
        case 34: matrix(gl.glProgramUniformMatrix3x4fv); break;
        case 43: matrix(gl.glProgramUniformMatrix4x3fv); break;
        default: break;
        }
        return;
    }
    // The type picks the tens and the row count the units: a float3 gives 3, a uint3 gives 13 and
    // an int3 gives 23. A shape outside the table sets nothing.
    switch (uniform.type == kGpuParameterFloat ? rows : (uniform.type == kComputeUniformUnsigned ? 10 : 20) + rows)
    {
    case 1: gl.glProgramUniform1fv(name, location, count, floats); break;
    case 2: gl.glProgramUniform2fv(name, location, count, floats); break;
    case 3: gl.glProgramUniform3fv(name, location, count, floats); break;
    case 4: gl.glProgramUniform4fv(name, location, count, floats); break;
    case 11: gl.glProgramUniform1uiv(name, location, count, uints); break;
    case 12: gl.glProgramUniform2uiv(name, location, count, uints); break;
    case 13: gl.glProgramUniform3uiv(name, location, count, uints); break;
    case 14: gl.glProgramUniform4uiv(name, location, count, uints); break;
    case 21: gl.glProgramUniform1iv(name, location, count, ints); break;
    case 22: gl.glProgramUniform2iv(name, location, count, ints); break;
    case 23: gl.glProgramUniform3iv(name, location, count, ints); break;
    case 24: gl.glProgramUniform4iv(name, location, count, ints); break;
    default: break;
    }
}

// Uploads the blocks whose dirty bit is set and binds each block that has a buffer and a
// non-negative bind point, changed or not. The data of block i starts at offsets[i] and is
// sizes[i] bytes long.
void GfxDeviceGLES::UpdateComputeConstantBuffers(unsigned count, void** buffers, uint32_t dirtyMask,
                                                 const uint8_t* data, const uint32_t* sizes, const uint32_t* offsets,
                                                 const int* bindPoints)
{
    if (buffers == nullptr || bindPoints == nullptr)
        return;
    for (unsigned i = 0; i < count; ++i)
    {
        DataBufferGLES* buffer = static_cast<DataBufferGLES*>(buffers[i]);
        if (buffer == nullptr || bindPoints[i] < 0)
            continue;
        // The test against 32 comes first because shifting a 32-bit value by 32 or more is
        // undefined.
        if (i < 32 && (dirtyMask & (1u << i)) != 0 && data != nullptr && sizes != nullptr && offsets != nullptr)
        {
            // A buffer that earlier GPU work may still read is exchanged instead of overwritten.
            // The new pointer goes back into the caller's array, since the old one has been
            // released.
            if (buffer->IsInFlight() || buffer->GetSize() < sizes[i])
            {
                buffer->Release();
                buffer = BufferPoolGLES::Get().AcquireBuffer(sizes[i], kDataBufferUniforms);
                buffer->EnsureAllocated(sizes[i]);
                buffers[i] = buffer;
            }
            buffer->Upload(0, sizes[i], data + offsets[i]);
        }
        // Binding follows the upload because the exchange above can change the GL name.
        m_Api.BindUniformBufferBase(bindPoints[i], buffer->GetName());
        buffer->RecordRender();
    }
}

namespace
{
// A binding that does not fit is logged and skipped on its own; the caller goes on with the
// remaining ones.
bool ComputeBindingFits(int index, int limit)
{
    if (index >= 0 && index < limit)
        return true;
    ORVEX_LOG_WARNING("Random write target index out of bounds");
    return false;
}
}

// Binds what a dispatch reads and writes and queues the barriers this needs, so it has to run
// before DispatchComputeProgram. Buffers in the second list are bound as read, those in the third
// as written, which decides whether later uses wait for them.
void GfxDeviceGLES::BindComputeResources(const ComputeTextureBinding* textures, unsigned textureCount,
                                         const ComputeBufferBinding* buffers, unsigned bufferCount,
                                         const ComputeImageBinding* images, unsigned imageCount)
{
    const GraphicsCapsGLES& gles = GetGraphicsCaps().gles;
    for (unsigned i = 0; i < textureCount; ++i)
    {
        const ComputeTextureBinding& binding = textures[i];
        if (!ComputeBindingFits(binding.unit, GLESDeviceState::kTextureUnitCount))
            continue;
        SetTexture(kShaderFragment, binding.unit, binding.unit, binding.texture,
                   static_cast<TextureDimension>(binding.dimension), 0.0f);
        // SetTexture is not told the sampler kind, so a unit whose kind differs is bound once
        // more. The name has to be read before the record is cleared.
        if (binding.samplerKind != m_State.textureUnits[binding.unit].samplerKind)
        {
            const GLuint name = m_State.textureUnits[binding.unit].texture;
            m_State.textureUnits[binding.unit].texture = kGLNoObject;  // rebinds with the sampler
            BindTextureOnUnit(name, binding.dimension, binding.unit, binding.samplerKind);
        }
    }
    for (unsigned i = 0; i < bufferCount; ++i)
    {
        const ComputeBufferBinding& binding = buffers[i];
        if (!ComputeBindingFits(binding.storageIndex, gles.maxShaderStorageBufferBindings) ||
            (binding.counterIndex >= 0 && !ComputeBindingFits(binding.counterIndex, gles.maxAtomicCounterBufferBindings)))
            continue;
        BindComputeBuffer(binding.buffer, binding.storageIndex, binding.counterIndex, false, true, false);
    }
    for (unsigned i = 0; i < imageCount; ++i)
    {
        const ComputeImageBinding& binding = images[i];
        // The top bit of the unit separates images from written buffers. 0x80000002 is negative as
        // an int and means a texture on image unit 2, whereas a plain 2 means a buffer on storage
        // binding 2. A unit of -1 becomes 0x7FFFFFFF and is refused by the range check.
        if (binding.unit < 0)
        {
            const int unit = binding.unit & 0x7FFFFFFF;
            if (ComputeBindingFits(unit, ComputeStateGLES::kRandomWriteSlots))
                BindImageTexture(binding.texture, unit);
            continue;
        }
        if (!ComputeBindingFits(binding.unit, gles.maxShaderStorageBufferBindings) ||
            (binding.counterIndex >= 0 && !ComputeBindingFits(binding.counterIndex, gles.maxAtomicCounterBufferBindings)))
            continue;
        BindComputeBuffer(binding.buffer, binding.unit, binding.counterIndex, false, true, true);
    }
}

// Sorts flat arrays into the three lists BindComputeResources takes. A set top bit in a bind point
// means the resource is written. Null arrays count as empty, and no counters are bound in this
// form.
void GfxDeviceGLES::UpdateComputeResources(unsigned textureCount, const TextureID* textures,
                                           const int* textureBindPoints, unsigned bufferCount,
                                           const ComputeBufferID* buffers, const int* bufferBindPoints)
{
    std::vector<ComputeTextureBinding> sampled;
    std::vector<ComputeBufferBinding> read;
    std::vector<ComputeImageBinding> written;
    for (unsigned i = 0; textures != nullptr && textureBindPoints != nullptr && i < textureCount; ++i)
    {
        if (textureBindPoints[i] < 0)
        {
            // The top bit is left in place for textures, as BindComputeResources recognises an
            // image by it.
            written.push_back(ComputeImageBinding{textures[i], ComputeBufferID(), textureBindPoints[i], -1});
            continue;
        }
        // The unit keeps its sampler: this form names none.
        const GLESTexture* record = TextureRecordMap::Find(textures[i]);
        const int unit = textureBindPoints[i];
        // The unit is checked before the sampler kind is read because the range check proper comes
        // later, in BindComputeResources, which then refuses the entry.
        sampled.push_back(ComputeTextureBinding{textures[i], record != nullptr ? record->dimension : kTexDim2D, unit,
                                                unit < GLESDeviceState::kTextureUnitCount
                                                    ? m_State.textureUnits[unit].samplerKind
                                                    : TextureUnitGLES::kSamplerNone});
    }
    for (unsigned i = 0; buffers != nullptr && bufferBindPoints != nullptr && i < bufferCount; ++i)
    {
        if (bufferBindPoints[i] < 0)
            written.push_back(ComputeImageBinding{TextureID(), buffers[i], bufferBindPoints[i] & 0x7FFFFFFF, -1});
        else
            read.push_back(ComputeBufferBinding{buffers[i], bufferBindPoints[i], -1});
    }
    BindComputeResources(sampled.data(), static_cast<unsigned>(sampled.size()), read.data(),
                         static_cast<unsigned>(read.size()), written.data(), static_cast<unsigned>(written.size()));
}

// Runs the program with the resources bound beforehand. A null handle, a failed link or a device
// without dispatch does nothing, and barriers already queued then stay queued.
void GfxDeviceGLES::DispatchComputeProgram(void* program, unsigned threadGroupsX, unsigned threadGroupsY,
                                           unsigned threadGroupsZ)
{
    const GLuint name = ComputeProgramName(program);
    if (name == 0 || m_Api.glDispatchCompute == nullptr)
        return;
    BindProgram(name);
    // Uniform, texture fetch, shader image access, transform feedback,
    // atomic counter and shader storage.
    m_Compute.relevantBarriers = 0x382C;
    // This must directly precede the dispatch: it applies the mask set above and puts the draw
    // mask back, so the compute mask lasts for this one call.
    IssuePendingBarriers();
    m_Api.glDispatchCompute(threadGroupsX, threadGroupsY, threadGroupsZ);
}

// Draws without vertex data, taking the draw arguments from a buffer. In a 64-byte buffer the last
// offset accepted is 48, as 16 bytes are read, and GL requires the offset to be a multiple of
// four.
void GfxDeviceGLES::DrawNullGeometryIndirect(int32_t topology, ComputeBufferID arguments, uint32_t argumentsOffset)
{
    const ComputeBufferGLES* record = FindComputeBuffer(arguments);
    // Four 32-bit arguments must lie in the buffer.
    if (record == nullptr || m_Api.glDrawArraysIndirect == nullptr ||
        static_cast<uint64_t>(argumentsOffset) + 16 > record->data->GetSize() || (argumentsOffset & 3) != 0)
        return;
    // The draws' barriers and the command one, for arguments a shader wrote.
    AddBarrierIfWritten(record->lastWriteSerial, ComputeStateGLES::kBarrierCommand);
    // The wider mask has to be in place before the barriers are issued, or the command bit queued
    // above could be left pending while the draw reads its arguments.
    m_Compute.relevantBarriers = ComputeStateGLES::kDrawRelevantBarriers | m_Api.TranslateBarrier(ComputeStateGLES::kBarrierCommand);
    if (!PrepareDraw())
        return;
    m_Api.BindDrawIndirectBuffer(record->data->GetName());
    m_Api.DrawArraysIndirect(topology, argumentsOffset);
}
