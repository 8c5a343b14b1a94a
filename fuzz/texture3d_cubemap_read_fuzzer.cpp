// A volume, sparse or cube texture from untrusted bytes: byte 0 picks the
// reader (low two bits), the class (next two) and whether the device has
// volume textures (bit 0x40); the rest is the texture's data. Then it is used
// as after a load: uploaded to a null device, its mip chain rebuilt, its
// first image extracted and the texture written again. A volume whose bytes
// do not hold its chain must never reach the device.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Image/ImageRef.h"
#include "Runtime/Textures/Cubemap.h"
#include "Runtime/Textures/Texture3D.h"
#include "fuzz/FuzzEngine.h"
#include "tests/support/TransferRoundTrip.h"

namespace
{
const bool g_Registered = (RegisterTextureClasses(), true);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    EnsureFuzzObjectModel(Texture3D::kClassID);
    static GfxDeviceNull* device = [] {
        GfxDeviceNull* made = new GfxDeviceNull();
        if (!IsGfxDevice())
            SetGfxDevice(made);
        return made;
    }();
    (void)device;
    GetGraphicsCaps().has3DTextures = (data[0] & 0x40) != 0;
    GetGraphicsCaps().maxTextureSize = 4096;
    const int kinds[] = {Texture3D::kClassID, Cubemap::kClassID, SparseTexture::kClassID};
    const int classID = kinds[((data[0] >> 2) & 3) % 3];
    Texture* texture = static_cast<Texture*>(Object::Produce(classID, 0, kMemBaseObject, kCreateDefault));
    if (texture == nullptr)
        __builtin_trap();
    orvex::test::ReadObjectBytesAsGiven(*texture, data + 1, size - 1, orvex::test::kAllReaders[(data[0] & 3) % 3]);

    std::vector<uint8_t> rgba(8 * 8 * 4);
    ImageRef view(8, 8, 32, kTexFormatRGBA32, rgba.data());
    if (Texture3D* volume = dynamic_cast<Texture3D*>(texture))
    {
        volume->OnAfterLoad(0);
        if (volume->IsUploaded() &&
            (volume->GetExpectedDataSize() == 0 || volume->GetExpectedDataSize() > volume->GetDataSize()))
            __builtin_trap();
        volume->UpdateImageData(true);
        volume->ExtractImage(view, 3);
        volume->UnloadFromGfxDevice(false);
        volume->UploadToGfxDevice();
    }
    else if (Cubemap* cube = dynamic_cast<Cubemap*>(texture))
    {
        cube->RebuildMipMap();
        cube->OnAfterLoad(0);
        if (cube->GetTextureData() != nullptr)
            cube->ExtractImage(view, 5);
        cube->UploadToGfxDevice();
    }
    else
    {
        texture->UploadToGfxDevice();
        texture->UnloadFromGfxDevice(true);
    }
    orvex::test::WriteObjectBytes(*texture);
    DestroySingleObject(texture);
    return 0;
}
