// A procedural output's disk-cache file from untrusted bytes: byte 0 picks
// the texture's output format code (bits 0-1); the rest is the file, read
// back as the cache reads it. A file is accepted only when its size field is
// the chain its record describes and every byte is there; an accepted output
// is then uploaded as a generated one, which reads the whole chain.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "Runtime/Files/FileUtilities.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/Image/TextureFormat.h"
#include "Runtime/Substance/ProceduralMaterial.h"
#include "Runtime/Substance/ProceduralTexture.h"
#include "Runtime/Substance/SubstanceArchive.h"
#include "Runtime/Textures/Texture2D.h"
#include "fuzz/FuzzEngine.h"

namespace
{
const bool g_Registered = (RegisterTextureClasses(), RegisterSubstanceClasses(), true);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    EnsureFuzzObjectModelWithFiles();
    static GfxDeviceNull* device = [] {
        GfxDeviceNull* made = new GfxDeviceNull();
        if (!IsGfxDevice())
            SetGfxDevice(made);
        return made;
    }();
    (void)device;
    const std::string folder = "mem:/substance_cache";
    CreateDirectoryWithReport(folder);
    ProceduralMaterial* material =
        static_cast<ProceduralMaterial*>(Object::Produce(ProceduralMaterial::kClassID, 0, kMemBaseObject, kCreateDefault));
    ProceduralTexture* texture =
        static_cast<ProceduralTexture*>(Object::Produce(ProceduralTexture::kClassID, 0, kMemBaseObject, kCreateDefault));
    if (material == nullptr || texture == nullptr)
        __builtin_trap();
    texture->SetSubstanceTextureUID(7ull << 32);
    texture->SetFormat(data[0] & 3);
    WriteBytesToFile(data + 1, size - 1, folder + "/" + GetCachedOutputFileName(*texture));
    SubstanceOutputMap found;
    std::string path;
    if (material->ReadCachedOutput(folder, texture, found, path))
    {
        SubstanceOutputImage& output = found[texture];
        const uint64_t chain = CalculateMipMapOffset(output.width, output.height, texture->GetTextureFormat(),
                                                     output.mipCount == 0 ? CalculateMipCount(output.width, output.height)
                                                                          : output.mipCount);
        if (chain == 0 || chain + 20 > size - 1)
            __builtin_trap();
        texture->UploadGenerated(output);
        SubstanceSystem::OnFreeMemory(output.buffer);
    }
    else if (!found.empty())
        __builtin_trap();
    DeletePathRecursive(path);
    DestroySingleObject(texture);
    DestroySingleObject(material);
    return 0;
}
