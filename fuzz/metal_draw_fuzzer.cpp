// What a Metal draw takes from files: a mesh's channel layout, stride and
// draw ranges, and a shader pass's fixed-function state (combiner words from
// its texture stages, lighting, colour material, fog, alpha test). The draw
// goes through the fixed-function generator, the software Metal's compiler,
// the pipeline builder and the encoder; generated programs must always
// compile, whatever the key.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Platform/Graphics/Metal.h"
#include "Runtime/GfxDevice/Metal/GfxDeviceMetal.h"
#include "Runtime/GfxDevice/NativeTextureRegistry.h"
#include "Runtime/Shaders/Prismel/RuntimeShader.h"
#include "fuzz/FuzzEngine.h"

namespace
{
// Device and resources shared by every input. They are built once and never released here, so
// device state left by one input is still there when the next one starts, unless that input sets
// it again.
struct DrawFuzz
{
    GfxDeviceMetal* device = nullptr;
    RenderSurfaceBase* color = nullptr;
    RenderSurfaceBase* depth = nullptr;
    VertexBuffer* vertices = nullptr;
    IndexBuffer* indices = nullptr;
};

// The static's initialiser runs on the first call only; later calls return the same object.
DrawFuzz& Fuzz()
{
    static DrawFuzz fuzz = [] {
        EnsureFuzzEngine();
        orvex::metal::SetSoftwareDeviceEnabled(true);
        orvex::metal::LoadFrameworkBundle("/System/Library/Frameworks/Metal.framework");
        CreateNativeTextureRegistry();
        DrawFuzz made;
        made.device = static_cast<GfxDeviceMetal*>(CreateGfxDeviceMetal());
        if (made.device == nullptr)
            __builtin_trap();
        SetGfxDevice(made.device);
        made.color = made.device->CreateRenderColorSurface(made.device->CreateTextureID(), 8, 8, 1, 1, kTexDim2D, 0, 0);
        made.depth = made.device->CreateRenderDepthSurface(TextureID(), 8, 8, 1, kTexDim2D, 2, 0);
        made.vertices = made.device->CreateVertexBuffer();
        // One zeroed block fills both buffers: all 4096 bytes for the vertices and the first 512
        // for the indices, so every index stored is 0.
        std::vector<uint8_t> bytes(4096, 0);
        made.device->UpdateVertexBuffer(made.vertices, 0, 0, bytes.size(), bytes.data());
        made.indices = made.device->CreateIndexBuffer();
        made.device->UpdateIndexBuffer(made.indices, 0, 0, 512, bytes.data());
        return made;
    }();
    return fuzz;
}

// Cursor over the input, which it does not own. Past the end it yields zeros without touching the
// data, so a short or empty input still describes a complete draw.
struct Reader
{
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint8_t Byte() { return at < size ? data[at++] : 0; }
    // Builds the value lowest byte first: 34 12 followed by the end of input gives 0x1234. The
    // cast comes before the shift because a byte of 0x80 or more, promoted to int, would not fit
    // when shifted by 24.
    uint32_t Word()
    {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value |= static_cast<uint32_t>(Byte()) << (8 * i);
        return value;
    }
};
}

// The order of the reads below is the input format. A read added or removed in the middle changes
// the meaning of every later byte in saved inputs.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    DrawFuzz& fuzz = Fuzz();
    GfxDeviceMetal& device = *fuzz.device;
    Reader in{data, size};

    RenderTargetSetup setup;
    setup.color[0] = fuzz.color;
    setup.colorCount = 1;
    setup.depth = fuzz.depth;
    device.SetRenderTargets(setup);
    GfxBlendState blend;
    // The alpha test value is passed unreduced, 0 to 255, while the write mask keeps its low four
    // bits.
    blend.alphaTest = in.Byte();
    blend.renderTargetWriteMask = in.Byte() & 15;
    device.SetBlendState(device.CreateBlendState(blend), 0.5f);
    device.SetDepthState(device.CreateDepthState(GfxDepthState()));
    GfxRasterState raster;
    raster.cullMode = in.Byte() % 3;
    device.SetRasterState(device.CreateRasterState(raster));

    // The pass's fixed-function state.
    const uint8_t flags = in.Byte();
    // Bits 0 and 1 are the two switches and bits 2 and 3 a number: 0x0B gives true, true and 2.
    // The high four bits are ignored.
    device.SetFFLighting((flags & 1) != 0, (flags & 2) != 0, (flags >> 2) & 3);
    GfxVertexLight light;
    for (int i = 0; i < 8; ++i)
    {
        light.type = in.Byte() % 3;
        device.SetLight(i, light);
    }
    // Gives 0 to 8, so one past the last light index, 7, is also tried.
    device.DisableLights(in.Byte() % 9);
    GfxFogParams fog;
    // The signed cast lets the remainder go negative, giving -3 to 3: 0xFF is -1 and stays -1,
    // 0x85 is -123 and gives -3.
    fog.fogMode = static_cast<int8_t>(in.Byte()) % 4;
    // Start and end are independent, so they may be equal or reversed.
    fog.start = static_cast<float>(in.Byte());
    fog.end = static_cast<float>(in.Byte());
    fog.density = 0.5f;
    device.EnableFog(fog);
    Prismel::TextureStage stages[4];
    // Zero to four stages, nine bytes each; the combiner words are used whole, with no range
    // applied.
    const int stageCount = in.Byte() % 5;
    for (int i = 0; i < stageCount; ++i)
    {
        stages[i].colorCombiner = in.Word();
        stages[i].alphaCombiner = in.Word();
        stages[i].flags = in.Byte();
    }
    TextureCombinersHandle combiners = device.CreateTextureCombiners(stageCount, stages, nullptr, false, false);
    Prismel::TextureBindingRecord bindings[4];
    Vector4f scaleOffsets[4], colors[4];
    for (int i = 0; i < 4; ++i)
        bindings[i].dimension = (in.Byte() & 1) != 0 ? kTexDimCUBE : kTexDim2D;
    device.SetTextureCombinersThreadable(combiners, bindings, scaleOffsets, colors);
    // With null programs for every stage, the draw depends on generated ones.
    GpuProgram* none[kShaderTypeCount] = {};
    const GpuProgramParameters* noParams[kShaderTypeCount] = {};
    const uint8_t* noValues[kShaderTypeCount] = {};
    device.SetShadersThreadable(none, noParams, noValues);

    // The mesh's layout, stride and ranges.
    ChannelInfo channels[kVertexChannelCount];
    // Streams run from 0 to 3 but the draw supplies only one, so a channel may name a stream that
    // has no source.
    for (ChannelInfo& channel : channels)
    {
        channel.stream = in.Byte() % 4;
        channel.offset = in.Byte();
        channel.format = in.Byte() % 5;
        channel.dimension = in.Byte() % 5;
    }
    VertexDeclaration* declaration = device.GetVertexDeclaration(channels);
    ChannelAssignments assignments;
    // One bit per target, and a source byte is read only for a set bit: 5 binds targets 0 and 2
    // and consumes two bytes. The shift needs kTargetCount to be at most 32.
    const uint32_t bound = in.Word();
    for (int target = 0; target < ChannelAssignments::kTargetCount; ++target)
        if ((bound & (1u << target)) != 0)
            assignments.Bind(in.Byte() % 8, target);
    VertexStreamSource stream;
    stream.buffer = fuzz.vertices;
    // Any stride from 0 to 255, unrelated to the channel offsets above.
    stream.stride = in.Byte();
    MeshDrawRange ranges[4];
    const int rangeCount = in.Byte() % 5;
    for (int i = 0; i < rangeCount; ++i)
    {
        ranges[i].topology = static_cast<int32_t>(in.Byte() % 7);
        ranges[i].indexCount = in.Byte();
        ranges[i].baseVertex = in.Byte();
        ranges[i].firstVertex = in.Byte();
        ranges[i].vertexCount = in.Byte();
    }
    // The call is made even with no ranges, and the check after it expects both programs in that
    // case too.
    device.DrawBuffers((in.Byte() & 1) != 0 ? fuzz.indices : nullptr, &stream, 1, ranges, rangeCount, declaration,
                       assignments);
    // Every key's generated source compiles.
    if (device.GetBoundProgram(kShaderVertex) == nullptr || device.GetBoundProgram(kShaderFragment) == nullptr)
        __builtin_trap();
    device.DeleteTextureCombiners(combiners);
    // Waiting here finishes this input's commands before the next input reuses the shared surfaces
    // and buffers.
    if (orvex::metal::CommandBufferRef buffer = EndFrameMetal())
    {
        buffer->Commit();
        buffer->WaitUntilCompleted();
    }
    // Validation errors do not fail this target; clearing them keeps them from carrying over to
    // the next input.
    orvex::metal::ResetValidationErrors();
    return 0;
}
