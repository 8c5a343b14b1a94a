// Texture data as the Metal device receives it from texture files: a header
// of nine bytes (dimension, format, width, height, depth, mip count, colour
// space, a sub-rectangle) and the data. The device uploads it as a 2D, cube
// or volume texture and a sub-rectangle into it, whatever the sizes claim,
// then uses it as the engine would: sampling settings, a binding in a pass, a
// read-back of a render target it was copied into, and deletion. Nothing may
// write outside the data or the software Metal's storage; the stand-in's
// validation must see no region outside a texture: the device keeps its
// writes inside.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "Platform/Graphics/Metal.h"
#include "Runtime/GfxDevice/Metal/GfxDeviceMetal.h"
#include "Runtime/GfxDevice/Metal/TexturesMetal.h"
#include "Runtime/GfxDevice/NativeTextureRegistry.h"
#include "Runtime/Image/ImageRef.h"
#include "fuzz/FuzzEngine.h"

namespace
{
GfxDeviceMetal& FuzzDevice()
{
    static GfxDeviceMetal* device = [] {
        EnsureFuzzEngine();
        orvex::metal::SetSoftwareDeviceEnabled(true);
        orvex::metal::LoadFrameworkBundle("/System/Library/Frameworks/Metal.framework");
        CreateNativeTextureRegistry();
        GfxDeviceMetal* made = static_cast<GfxDeviceMetal*>(CreateGfxDeviceMetal());
        if (made == nullptr)
            __builtin_trap();
        SetGfxDevice(made);
        return made;
    }();
    return *device;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 9)
        return 0;
    GfxDeviceMetal& device = FuzzDevice();
    orvex::metal::ResetValidationErrors();
    const int kind = data[0] % 4;
    const int format = data[1] % 64;
    const int width = 1 + data[2] % 64;
    const int height = 1 + data[3] % 64;
    const int depth = 1 + data[4] % 8;
    const int mips = data[5] % 16;
    const TextureColorSpace colorSpace = static_cast<TextureColorSpace>(data[6] & 1);
    const int subX = data[7] % 16, subY = data[8] % 16;
    const uint8_t* pixels = data + 9;
    const size_t bytes = size - 9;
    // The data is copied so that a read past it is caught exactly.
    std::vector<uint8_t> copy(pixels, pixels + bytes);

    const TextureID id = device.CreateTextureID();
    switch (kind)
    {
    case 0:
    case 3:
        device.UploadTexture2D(id, kTexDim2D, copy.data(), copy.size(), width, height, format, mips, 0, 0,
                               colorSpace);
        break;
    case 1:
        device.UploadTextureCube(id, copy.data(), copy.size(), copy.size() / 6, width, format, mips, 0, colorSpace);
        break;
    default:
        device.UploadTexture3D(id, copy.data(), copy.size(), width, height, depth, format, mips, 0);
        break;
    }
    // A rectangle anywhere, also past the texture or in another format.
    if (kind == 3)
        device.UploadTextureSubData2D(id, copy.data(), copy.size(), data[5] % 3, subX, subY, 1 + data[2] % 8,
                                      1 + data[3] % 8, format, colorSpace);
    device.SetTextureParams(id, kTexDim2D, static_cast<TextureFilterMode>(data[5] % 3),
                            static_cast<TextureWrapMode>(data[6] >> 7), data[4], (data[5] & 1) != 0, colorSpace);

    // Bound in a pass over a small target, read back, then gone.
    RenderSurfaceBase* target = device.CreateRenderColorSurface(device.CreateTextureID(), 8, 8, 1, 1, kTexDim2D, 0, 0);
    RenderTargetSetup setup;
    setup.color[0] = target;
    setup.colorCount = 1;
    device.SetRenderTargets(setup);
    device.EnsureRenderPass();
    device.SetTexture(kShaderFragment, data[7] % 16, data[8] % 16, id, kTexDim2D, 0.0f);
    std::vector<uint8_t> back(8 * 8 * 4);
    ImageRef image(8, 8, 32, 4, back.data());
    device.ReadbackImage(image, 0, 0, 8, 8, 0, 0);
    device.SetTexture(kShaderFragment, data[7] % 16, data[8] % 16, TextureID(), kTexDim2D, 0.0f);
    device.DeleteTexture(id);
    device.DestroyRenderSurface(target);
    if (orvex::metal::CommandBufferRef buffer = EndFrameMetal())
        buffer->Commit();
    if (orvex::metal::GetValidationErrorCount() != 0 || device.GetNativeTexturePointer(id) != nullptr)
    {
        std::fprintf(stderr, "Metal validation: %s\n", orvex::metal::GetLastValidationError().c_str());
        __builtin_trap();
    }
    return 0;
}
