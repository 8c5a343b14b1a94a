/*
 * Plays back a stream of recorded rendering commands on the graphics device. Execute walks the
 * stream record by record, checks each against the stream's end, resolves the instance IDs and
 * target names it holds, and then draws, switches targets or sets global shader values. Materials
 * and meshes are cached for one execution, while temporary render textures are kept in the buffer
 * and outlive it, until a release command or the last Release returns them to the pool. A
 * malformed record ends the playback, whereas a command whose objects are missing is merely
 * skipped. Either way the render targets active at the start are put back if a command changed
 * them.
 */
#include "Runtime/Camera/RenderingCommandBuffer.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraRenderServices.h"
#include "Runtime/Camera/ImageFilters.h"
#include "Runtime/GfxDevice/GfxBuffer.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/RenderSurface.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Renderers/Renderer.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/GlobalShaderState.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPropertyBlock.h"
#include "Runtime/Textures/DrawingHelpers.h"
#include "Runtime/Textures/RenderBufferManager.h"
#include "Runtime/Textures/RenderTexture.h"

namespace
{
// Main thread.
CommandBufferMeshDraw g_MeshDraw = nullptr;
// Held at 1 by PassFlagScope while a buffer executes.
uint8_t g_CommandBufferPassFlag = 0;

// Built-in types run from 1 to this value; ResolveTarget treats any other as "no built-in type"
// and goes on to the name.
constexpr int kBuiltinTypeCount = 14;
// Also fixes the layout of the SetRenderTargetMulti record: three columns of 8 ints, the IDs from
// offset 4, the types from 4 + 8 * 4 = 36 and the names from 68, with the depth target following
// at 100.
constexpr int kMaxColorTargets = 8;
// Log modes: this one for bad records and pass indices, the next for targets that cannot be used.
constexpr int kLogOnceCommand = 0x100;
constexpr int kLogOnceTarget = 0x200;

size_t Align(size_t position, size_t alignment)
{
    // Rounds up, leaving multiples alone: with alignment 4, 13 becomes 16 and 16 stays 16. It
    // works on offsets from the start of the stream, not on addresses.
    return (position + alignment - 1) / alignment * alignment;
}

// Reads little pieces of a record by offset (records are only 4-aligned).
class RecordReader
{
public:
    // Borrows the stream's memory and checks no offset: Execute must have made sure that the whole
    // record lies inside the stream.
    explicit RecordReader(const uint8_t* data) : m_Data(data) {}
    int32_t Int(size_t offset) const { return Read<int32_t>(offset); }
    int16_t Short(size_t offset) const { return Read<int16_t>(offset); }
    float Float(size_t offset) const { return Read<float>(offset); }
    uint64_t Long(size_t offset) const { return Read<uint64_t>(offset); }
    Matrix4x4f Matrix(size_t offset) const
    {
        Matrix4x4f matrix;
        std::memcpy(matrix.GetPtr(), m_Data + offset, 64);
        return matrix;
    }
    Vector4f Vector(size_t offset) const
    {
        float v[4];
        std::memcpy(v, m_Data + offset, sizeof(v));
        return Vector4f(v[0], v[1], v[2], v[3]);
    }

private:
    template<class T>
    T Read(size_t offset) const
    {
        T value;
        // Copied rather than read through a cast pointer, which would be undefined behaviour for a
        // value that is not aligned for its type.
        std::memcpy(&value, m_Data + offset, sizeof(value));
        return value;
    }

    const uint8_t* m_Data;
};

template<class T>
T* Resolve(int32_t instanceID)
{
    // An ID of 0 means no object and costs no lookup. The cast relies on the lookup being made for
    // T's own class.
    return instanceID != 0 ? static_cast<T*>(DereferenceInstanceIDOfClass(instanceID, T::GetClassIDStatic())) : nullptr;
}

// The attribute has the compiler check the arguments from the third parameter on against the
// format in the second.
void LogOnceFormat(int mode, const char* format, ...) __attribute__((format(printf, 2, 3)));
void LogOnceFormat(int mode, const char* format, ...)
{
    char text[1024];
    va_list arguments;
    va_start(arguments, format);
    // Longer messages are cut to 1023 characters and the terminator.
    std::vsnprintf(text, sizeof(text), format, arguments);
    va_end(arguments);
    LogMessageOnce(text, mode, 0);
}

const char* PassCommandName(uint32_t code)
{
    static const char* const kNames[] = {"DrawRenderer", "DrawMesh", "DrawProcedural", "DrawProceduralIndirect"};
    // No range check: the four drawing commands must keep the codes 0 to 3 in the order of the
    // names. Only DrawWithPasses calls this, and only drawing commands reach it.
    return kNames[code];
}

// A material as the drawing commands use it. Within one execution no command
// can destroy an object, so consecutive commands of the same material or mesh
// resolve it once.
struct ResolvedMaterial
{
    int32_t id = 0;
    Orvex::Material* material = nullptr;
    int passCount = 0;
    int subShader = 0;

    Orvex::Material* Get(int32_t instanceID)
    {
        // A failed lookup is remembered too, as a null material under its ID. ID 0 never counts as
        // cached, because it is also the initial value; it runs on and resets every field.
        if (instanceID == id && instanceID != 0)
            return material;
        id = instanceID;
        material = Resolve<Orvex::Material>(instanceID);
        Shader* shader = material != nullptr ? material->GetShader() : nullptr;
        // Pass count and subshader are taken together with the material, so DrawWithPasses needs a
        // Get of the same material before it.
        passCount = material != nullptr ? material->GetPassCount() : 0;
        subShader = shader != nullptr ? shader->GetActiveSubShaderIndex() : 0;
        return material;
    }
};

struct ResolvedMesh
{
    int32_t id = 0;
    Object* mesh = nullptr;

    Object* Get(int32_t instanceID)
    {
        if (instanceID != id || instanceID == 0)
        {
            id = instanceID;
            mesh = instanceID != 0 ? DereferenceInstanceIDOfClass(instanceID, Mesh::kClassID) : nullptr;
        }
        return mesh;
    }
};

// Every pass (-1) or the one given: draw(channels) after each applied pass.
template<class DrawFunction>
void DrawWithPasses(const ResolvedMaterial& resolved, int pass, uint32_t code, GlobalShaderState& globals,
                    DrawFunction&& draw)
{
    // The caller must have seen Get return a material; null is not tested again.
    Orvex::Material& material = *resolved.material;
    const int count = resolved.passCount;
    // A pass that SetPass does not apply returns no channels, and its draw is left out while the
    // other passes go on.
    auto drawPass = [&](int index) {
        if (const ChannelAssignments* channels = material.SetPass(index, globals, resolved.subShader))
            draw(*channels);
    };
    // With 2 passes, -1 draws 0 and then 1, a pass of 0 or 1 draws alone, and 2 or -2 is logged
    // and draws nothing.
    if (pass == -1)
        for (int i = 0; i < count; ++i)
            drawPass(i);
    else if (pass < 0 || pass >= count)
        LogOnceFormat(kLogOnceCommand, "RenderingCommandBuffer: invalid pass index %i in %s", pass, PassCommandName(code));
    else
        drawPass(pass);
}

// The overrides of a drawing command as a property block: entries whose
// values lie outside the floats are dropped.
void BuildOverrides(const uint8_t* entries, int32_t entryCount, const uint8_t* floats, int32_t floatCount,
                    ShaderPropertyBlock& block)
{
    // Execute leaves both pointers null when either count is zero, so this return also keeps null
    // out of the copies below.
    if (entryCount <= 0 || floatCount <= 0)
        return;
    dynamic_array<float> values(kMemTempAlloc);
    values.resize_uninitialized(size_t(floatCount));
    std::memcpy(values.data(), floats, size_t(floatCount) * sizeof(float));
    for (int32_t i = 0; i < entryCount; ++i)
    {
        ShaderPropertyBlockEntry entry;
        // Steps by the size of the struct, while Execute reckons 16 bytes per entry: the two have
        // to stay equal.
        std::memcpy(&entry, entries + size_t(i) * sizeof(entry), sizeof(entry));
        // Taken in 64 bits so that a huge count cannot wrap: a 4 by 4 entry with count 0x10000000
        // would come to 0 in 32 bits and pass the range test. A count of 2 at offset 10 needs 10 +
        // 32 = 42 floats.
        const int64_t size = int64_t(entry.rows) * entry.columns * entry.count;
        if (entry.textureDimension != 0)
        {
            // Texture entries hold the 64-bit handle in two floats.
            if (entry.offset < 0 || int64_t(entry.offset) + 2 > floatCount)
                continue;
            uint64_t handle;
            std::memcpy(&handle, values.data() + entry.offset, sizeof(handle));
            block.AddTexture(entry.name, entry.textureDimension, handle);
            continue;
        }
        if (entry.rows == 0 || entry.columns == 0 || entry.count <= 0 || entry.offset < 0 ||
            int64_t(entry.offset) + size > floatCount)
            continue;
        block.AddValues(entry.name, values.data() + entry.offset, entry.rows, entry.columns, entry.count);
    }
}

bool IsValidTopology(int32_t topology)
{
    // Relies on the valid topologies forming one unbroken range from triangles to points.
    return topology >= kPrimitiveTriangles && topology <= kPrimitivePoints;
}

// Puts the command-buffer pass flag back on every way out.
struct PassFlagScope
{
    // Member initialisers run before the constructor's body, so this holds the flag's old value.
    // Restoring it, rather than writing 0, keeps the flag set for an outer execution.
    uint8_t saved = g_CommandBufferPassFlag;
    PassFlagScope() { g_CommandBufferPassFlag = 1; }
    ~PassFlagScope() { g_CommandBufferPassFlag = saved; }
};
}

void SetCommandBufferMeshDraw(CommandBufferMeshDraw draw)
{
    g_MeshDraw = draw;
}

uint8_t GetCommandBufferPassFlag()
{
    return g_CommandBufferPassFlag;
}

// ---- the buffer

RenderingCommandBuffer::RenderingCommandBuffer(const char* name)
    : m_Stream(kMemRenderer), m_Temporaries(kMemRenderer), m_Name(name != nullptr ? name : "")
{
}

// Does not return the temporaries to the pool; Release does that before it deletes the buffer.
RenderingCommandBuffer::~RenderingCommandBuffer() = default;

RenderingCommandBuffer* RenderingCommandBuffer::Create(const char* name)
{
    return ORVEX_NEW(RenderingCommandBuffer, kMemRenderer)(name);
}

void RenderingCommandBuffer::Release()
{
    // fetch_sub gives the count from before, so 1 marks the last reference. The acquire and
    // release order makes the other owners' writes visible to the thread that deletes.
    if (m_RefCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
    {
        // Temporaries still held go back rather than staying borrowed.
        ReleaseTemporaries();
        RenderingCommandBuffer* self = this;
        ORVEX_DELETE(self, kMemRenderer);
    }
}

void RenderingCommandBuffer::ReleaseTemporaries()
{
    if (m_Temporaries.empty())
        return;
    TempBufferManager* pool = GetTempBufferManager();
    // A texture may have been destroyed since it was borrowed. The stored pointer is only compared
    // until the lookup by ID yields the same object, so a dead one is never followed or handed
    // back.
    for (const Temporary& temporary : m_Temporaries)
        if (pool != nullptr && temporary.texture != nullptr && FindLoadedObject(temporary.instanceID) == temporary.texture)
            pool->ReleaseTempBuffer(temporary.texture);
    m_Temporaries.clear();
}

// The caller fills texture from the record's instance ID first. A built-in type replaces it, else
// a name does, and with neither (name -1) it stays as it is. False means that the failure is
// logged and the command must be dropped; true can still come with a null texture.
bool RenderingCommandBuffer::ResolveTarget(int builtinType, int nameID, const char* commandText, Texture*& texture) const
{
    if (builtinType >= 1 && builtinType <= kBuiltinTypeCount)
    {
        const CameraRegistry* registry = GetCameraRegistry();
        const Camera* camera = registry != nullptr ? registry->GetCurrentCamera() : nullptr;
        texture = camera != nullptr ? camera->GetRenderTextureForTarget(builtinType) : nullptr;
        // For types 1 and 2 a null texture is a valid answer; for the others it is an error.
        if (texture != nullptr || builtinType == 1 || builtinType == 2)
            return true;
        LogOnceFormat(kLogOnceTarget, "CommandBuffer: built-in render texture type %i not found while executing %s (%s)",
                      builtinType, m_Name.c_str(), commandText);
        return false;
    }
    if (nameID == -1)
        return true;
    for (const Temporary& temporary : m_Temporaries)
        if (temporary.nameID == nameID)
        {
            if (temporary.texture == nullptr)
                break;
            texture = temporary.texture;
            return true;
        }
    texture = nullptr;
    LogOnceFormat(kLogOnceTarget, "CommandBuffer: temporary render texture %s not found while executing %s (%s)",
                  FastPropertyName(nameID).GetName(), m_Name.c_str(), commandText);
    return false;
}

// A command is a 4-byte code, its record at the next aligned offset and, for some drawing
// commands, override entries followed by their floats. Since a bad record leaves no way to find
// the next one, the loop stops there; what has already run stays done.
void RenderingCommandBuffer::Execute(GlobalShaderState& globals)
{
    if (m_Stream.empty())
        return;
    GfxDevice* device = GetGfxDevicePtr();
    if (device == nullptr)
        return;

    DeviceMatrixScope matrices(*device);
    RenderTexture* savedActive = RenderTexture::GetActive();
    // Kept within 1 to 8, so the count fits the array and the restore at the end names at least
    // one target.
    const int savedCount = std::clamp(device->GetActiveRenderTargetCount(), 1, kMaxColorTargets);
    RenderSurfaceBase* savedColors[kMaxColorTargets] = {};
    for (int i = 0; i < savedCount; ++i)
        savedColors[i] = device->GetActiveRenderColorSurface(i);
    RenderSurfaceBase* savedDepth = device->GetActiveRenderDepthSurface();
    const int savedFace = device->GetActiveCubeFace();
    PassFlagScope passFlag;
    bool targetsChanged = false;
    // No real command has this value, so a log showing it as the previous command means that the
    // first one failed.
    uint32_t previous = kRenderCommandCount;
    ResolvedMaterial material;
    ResolvedMesh meshes;

    // The stream may come from outside: every record and its overrides are
    // checked against the stream's end before they are read.
    const uint8_t* const stream = m_Stream.data();
    const size_t length = m_Stream.size();
    size_t position = 0;
    while (position < length)
    {
        position = Align(position, 4);
        // Leftover bytes are logged only if they start on an aligned offset. With length 14 and
        // position 12 two bytes remain and count as truncated; with length 10, position 9 aligns
        // to 12 and the padding ends the stream quietly.
        if (position + 4 > length)
        {
            if (position < length)
                LogOnceFormat(kLogOnceCommand, "RenderingCommandBuffer: truncated command (previous command: %d) in %s",
                              int(previous), m_Name.c_str());
            break;
        }
        uint32_t code;
        std::memcpy(&code, stream + position, sizeof(code));
        position += 4;
        // Also guards the record size table, which is indexed with the code below.
        if (code >= kRenderCommandCount)
        {
            LogOnceFormat(kLogOnceCommand, "Unknown RenderingCommandBuffer command: %d (previous command: %d) in %s",
                          int(code), int(previous), m_Name.c_str());
            break;
        }
        // The indirect record holds a 64-bit value and starts on a multiple of 8: after a code at
        // 16, position 20 moves on to 24, where other records start at 20.
        const size_t recordStart = Align(position, code == kRenderCommandDrawProceduralIndirect ? 8 : 4);
        const size_t recordSize = kRenderCommandRecordSize[code];
        // The order of the tests matters: the sizes are unsigned, so the subtraction would wrap if
        // the start lay past the end.
        if (recordStart > length || length - recordStart < recordSize)
        {
            LogOnceFormat(kLogOnceCommand, "RenderingCommandBuffer: command %d runs past the end of the stream in %s",
                          int(code), m_Name.c_str());
            break;
        }
        const RecordReader record(stream + recordStart);
        // Moved on before the command runs, so a break inside the switch skips that command alone
        // and the next one is still found.
        position = recordStart + recordSize;

        // The overrides of the drawing commands.
        const uint8_t* overrideEntries = nullptr;
        const uint8_t* overrideFloats = nullptr;
        int32_t entryCount = 0;
        int32_t floatCount = 0;
        // Needs the codes from DrawMesh to DrawProceduralIndirect to be consecutive and each of
        // their records to end with the two counts. DrawRenderer carries no overrides.
        if (code >= kRenderCommandDrawMesh && code <= kRenderCommandDrawProceduralIndirect)
        {
            entryCount = record.Int(recordSize - 8);
            floatCount = record.Int(recordSize - 4);
            // If either count is zero, no override bytes are expected and the next command follows
            // the record directly.
            if (entryCount != 0 && floatCount != 0)
            {
                const size_t start = Align(position, 4);
                // 3 entries and 20 floats take 48 + 80 = 128 bytes. The 64-bit sum cannot overflow
                // for any pair of 32-bit counts.
                const uint64_t bytes = uint64_t(uint32_t(entryCount)) * 16u + uint64_t(uint32_t(floatCount)) * 4u;
                if (entryCount < 0 || floatCount < 0 || start > length || uint64_t(length - start) < bytes)
                {
                    LogOnceFormat(kLogOnceCommand,
                                  "RenderingCommandBuffer: command %d runs past the end of the stream in %s", int(code),
                                  m_Name.c_str());
                    break;
                }
                overrideEntries = stream + start;
                overrideFloats = overrideEntries + size_t(entryCount) * 16u;
                position = start + size_t(bytes);
            }
        }

        switch (code)
        {
        case kRenderCommandDrawRenderer:
        {
            Renderer* renderer = material.Get(record.Int(4)) != nullptr ? Resolve<Renderer>(record.Int(0)) : nullptr;
            if (renderer == nullptr)
                break;
            BaseRenderer& drawn = *renderer;
            // A renderer that moved since its last update would otherwise be drawn with its old
            // matrix.
            if (drawn.IsTransformDirty() || drawn.IsBoundsDirty())
            {
                drawn.UpdateTransformAndBounds();
                drawn.ClearTransformDirty();
            }
            SetupObjectMatrix(drawn.GetTransformInfo().worldMatrix, int(drawn.GetTransformInfo().transformType));
            const int subset = drawn.GetSubsetIndex(record.Short(8));
            // Short keeps the sign, so a stored pass of 0xFFFF arrives as -1 and draws every pass.
            DrawWithPasses(material, record.Short(10), code, globals,
                           [&](const ChannelAssignments& channels) { drawn.Render(subset, channels); });
            break;
        }
        case kRenderCommandDrawMesh:
        {
            // The material comes first: without one, nothing can be drawn and the mesh is not
            // looked up.
            Object* mesh = material.Get(record.Int(68)) != nullptr ? meshes.Get(record.Int(64)) : nullptr;
            if (mesh == nullptr)
                break;
            ShaderPropertyBlock block;
            BuildOverrides(overrideEntries, entryCount, overrideFloats, floatCount, block);
            SetupObjectMatrix(record.Matrix(0), 1);
            const int subMesh = record.Short(72);
            DrawWithPasses(material, record.Short(74), code, globals, [&](const ChannelAssignments& channels) {
                // Set again for each pass, after SetPass has applied the material, so that the
                // overrides come last.
                device->SetMaterialProperties(block);
                if (g_MeshDraw != nullptr)
                    g_MeshDraw(channels, *mesh, subMesh);
            });
            break;
        }
        case kRenderCommandDrawProcedural:
        case kRenderCommandDrawProceduralIndirect:
        {
            if (material.Get(record.Int(64)) == nullptr)
                break;
            const int32_t topology = record.Int(72);
            ShaderPropertyBlock block;
            BuildOverrides(overrideEntries, entryCount, overrideFloats, floatCount, block);
            SetupObjectMatrix(record.Matrix(0), 1);
            if (code == kRenderCommandDrawProcedural)
            {
                const int32_t vertexCount = record.Int(76);
                const int32_t instanceCount = record.Int(80);
                // Counts and topologies from the stream are checked before
                // they reach the device.
                if (!IsValidTopology(topology) || vertexCount < 0 || instanceCount < 0)
                    break;
                DrawWithPasses(material, record.Int(68), code, globals, [&](const ChannelAssignments&) {
                    device->SetMaterialProperties(block);
                    DrawProcedural(topology, vertexCount, instanceCount);
                });
            }
            else
            {
                // The argument buffer is named by its ID, never followed as
                // an address.
                ComputeBufferID buffer;
                // Keeps the low 32 bits of the stored 64-bit value.
                buffer.m_ID = uint32_t(record.Long(80));
                const uint32_t offset = uint32_t(record.Int(88));
                if (!IsValidTopology(topology))
                    break;
                DrawWithPasses(material, record.Int(68), code, globals, [&](const ChannelAssignments&) {
                    device->SetMaterialProperties(block);
                    DrawProceduralIndirect(topology, buffer, offset);
                });
            }
            break;
        }
        case kRenderCommandSetRenderTarget:
        {
            Texture* texture = Resolve<RenderTexture>(record.Int(0));
            if (ResolveTarget(record.Int(4), record.Int(8), "SetRenderTarget", texture))
            {
                // The cast gives null for a null texture and for one that is not a render texture.
                RenderTexture::SetActive(dynamic_cast<RenderTexture*>(texture), 0, -1, 0);
                targetsChanged = true;
            }
            break;
        }
        case kRenderCommandSetRenderTargetMulti:
        {
            const int32_t count = record.Int(0);
            if (count < 1 || count > kMaxColorTargets)
            {
                LogOnceFormat(kLogOnceTarget,
                              "RenderingCommandBuffer: SetRenderTargetMulti needs 1 to 8 colour targets, got %d in %s",
                              int(count), m_Name.c_str());
                break;
            }
            RenderSurfaceBase* colors[kMaxColorTargets] = {};
            RenderTexture* first = nullptr;
            bool resolved = true;
            // Stops at the first target that fails, so one command logs one failure. Nothing is
            // bound until every colour and the depth target have been resolved.
            for (int i = 0; i < count && resolved; ++i)
            {
                Texture* texture = Resolve<RenderTexture>(record.Int(4 + 4 * i));
                resolved = ResolveTarget(record.Int(36 + 4 * i), record.Int(68 + 4 * i), "SetRenderTarget color buffer",
                                         texture);
                RenderTexture* target = RenderTexture::EnsureCreated(dynamic_cast<RenderTexture*>(texture));
                // A slot without a render texture draws to the back buffer; the depth below
                // follows the same rule.
                colors[i] = target != nullptr ? target->GetColorSurface() : device->GetBackBufferColorSurface();
                if (i == 0)
                    first = target;
            }
            if (!resolved)
                break;
            Texture* depthTexture = Resolve<RenderTexture>(record.Int(100));
            if (!ResolveTarget(record.Int(104), record.Int(108), "SetRenderTarget depth buffer", depthTexture))
                break;
            RenderTexture* depthTarget = RenderTexture::EnsureCreated(dynamic_cast<RenderTexture*>(depthTexture));
            RenderSurfaceBase* depth =
                depthTarget != nullptr ? depthTarget->GetDepthSurface() : device->GetBackBufferDepthSurface();
            RenderTexture::SetActiveMRT(count, colors, depth, first, 0, -1, 0);
            targetsChanged = true;
            break;
        }
        case kRenderCommandBlit:
        {
            // Unlike the destination, the source starts as null, and its instance ID is used only
            // when neither type nor name yields a texture.
            Texture* source = nullptr;
            const bool sourceResolved = ResolveTarget(record.Int(4), record.Int(8), "Blit source", source);
            if (source == nullptr)
                source = Resolve<Texture>(record.Int(0));
            Texture* destination = Resolve<RenderTexture>(record.Int(12));
            // If the source failed, the destination is not resolved, so only the first failure is
            // logged.
            if (!sourceResolved || !ResolveTarget(record.Int(16), record.Int(20), "Blit destination", destination))
                break;
            // Set before the material is looked up, so even a blit that finds none leads to a
            // restore at the end.
            targetsChanged = true;
            RenderTexture* target = dynamic_cast<RenderTexture*>(destination);
            const int32_t materialID = record.Int(24);
            // ID 0 asks for a plain copy. Any other ID that finds no material draws nothing,
            // rather than falling back to the copy.
            if (materialID == 0)
                ImageFilters::BlitCopy(source, target);
            else if (Orvex::Material* blitMaterial = Resolve<Orvex::Material>(materialID))
                ImageFilters::Blit(source, target, blitMaterial, record.Short(28), true, -1);
            break;
        }
        case kRenderCommandClearRenderTarget:
        {
            const Vector4f color = record.Vector(0);
            // Only the lowest three flag bits reach the device: 0xF is passed on as 7.
            device->Clear(uint32_t(record.Int(16)) & 7u, ColorRGBAf(color.x, color.y, color.z, color.w),
                          record.Float(20), record.Int(24));
            break;
        }
        case kRenderCommandGetTemporaryRT:
        {
            TempBufferManager* pool = GetTempBufferManager();
            if (pool == nullptr)
                break;
            // INT_MIN has no negation: it asks for the camera's size too.
            const int32_t width = record.Int(4) == INT_MIN ? -1 : record.Int(4);
            const int32_t height = record.Int(8) == INT_MIN ? -1 : record.Int(8);
            RenderTexture* texture = pool->GetTempBuffer(width, height, record.Int(16), record.Int(12), 0,
                                                         record.Int(24), record.Int(28));
            // A request the pool refuses records nothing.
            if (texture == nullptr)
                break;
            texture->SetFilterMode(std::clamp(record.Int(20), 0, 2));
            globals.globalProperties.SetTexture(record.Int(0), texture);
            // The ID is kept beside the pointer so that ReleaseTemporaries can tell whether the
            // texture still exists. The entry stays after this execution, and a later one can use
            // the name.
            m_Temporaries.push_back(Temporary{record.Int(0), texture, texture->GetInstanceID()});
            break;
        }
        case kRenderCommandReleaseTemporaryRT:
        {
            const int32_t nameID = record.Int(0);
            for (size_t i = 0; i < m_Temporaries.size(); ++i)
                if (m_Temporaries[i].nameID == nameID)
                {
                    if (TempBufferManager* pool = GetTempBufferManager())
                        pool->ReleaseTempBuffer(m_Temporaries[i].texture);
                    // The last entry fills the hole, which changes the list's order, so the loop
                    // must end here. A name that is not in the list is ignored.
                    m_Temporaries[i] = m_Temporaries.back();
                    m_Temporaries.pop_back();
                    break;
                }
            break;
        }
        // Global values are written to the caller's state and, unlike the render targets, are not
        // put back at the end.
        case kRenderCommandSetGlobalFloat:
            globals.globalProperties.SetFloat(record.Int(0), record.Float(4));
            break;
        case kRenderCommandSetGlobalVector:
            globals.globalProperties.SetVector(record.Int(0), record.Vector(4));
            break;
        case kRenderCommandSetGlobalMatrix:
            globals.globalProperties.SetMatrix(record.Int(0), record.Matrix(4));
            break;
        case kRenderCommandSetGlobalTexture:
        {
            Texture* texture = Resolve<Texture>(record.Int(4));
            // The record's type or name takes precedence over the instance ID. On failure the
            // property keeps its earlier value.
            if (ResolveTarget(record.Int(8), record.Int(12), "SetGlobalTexture", texture))
                globals.globalProperties.SetTexture(record.Int(0), texture);
            break;
        }
        default:
            break;
        }
        // Reached by skipped commands too, so logs name the last command read, not the last that
        // drew.
        previous = code;
    }

    // Every way out of the loop leads here, a bad record included, so the caller gets its targets
    // and cube face back.
    if (targetsChanged)
        RenderTexture::SetActiveMRT(savedCount, savedColors, savedDepth, savedActive, 0, savedFace, 0);
}
