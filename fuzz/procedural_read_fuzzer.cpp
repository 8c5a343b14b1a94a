// Procedural materials, textures and packages from untrusted bytes: byte 0
// picks the class and the reader (ProduceObjectFromFuzzBytes); the object is
// then loaded as the engine loads it (OnAfterLoad: references resolved,
// stored texture data uploaded to a null device, the material's inputs set
// again, its texture inputs prepared), written back and destroyed, after which
// the procedural-material system holds nothing of it.
#include <cstddef>
#include <cstdint>

#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/Image/PixelImage.h"
#include "Runtime/Substance/ProceduralMaterial.h"
#include "Runtime/Substance/ProceduralTexture.h"
#include "Runtime/Substance/SubstanceArchive.h"
#include "Runtime/Substance/SubstanceSystem.h"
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
    // With the persistent manager: a texture without stored pixels reloads
    // them from its file.
    EnsureFuzzObjectModelWithFiles();
    static GfxDeviceNull* device = [] {
        GfxDeviceNull* made = new GfxDeviceNull();
        if (!IsGfxDevice())
            SetGfxDevice(made);
        return made;
    }();
    (void)device;
    static const int kClasses[4] = {ProceduralMaterial::kClassID, ProceduralTexture::kClassID,
                                    SubstanceArchive::kClassID, ProceduralMaterial::kClassID};
    Object* object = ProduceObjectFromFuzzBytes(kClasses, data, size);
    object->OnAfterLoadThreaded();
    object->OnAfterLoad(0);
    if (object->GetClassID() == ProceduralTexture::kClassID)
    {
        ProceduralTexture& t = *static_cast<ProceduralTexture*>(object);
        PixelImage view(8, 8, kTexFormatRGB24);
        t.ExtractImage(view);
        t.UploadToGfxDevice();
    }
    else if (object->GetClassID() == ProceduralMaterial::kClassID)
    {
        ProceduralMaterial& m = *static_cast<ProceduralMaterial*>(object);
        for (size_t i = 0; i < m.GetInputs().size() && i < 64; ++i)
        {
            SubstanceValue v = m.GetInputs()[i].value;
            m.ApplyInputValue(m.GetInputs()[i].name, v);
        }
        if (!m.GetTextureInputs().empty())
        {
            SubstanceTextureInputDesc d = {};
            d.requestWidth = 4;
            d.requestHeight = 4;
            d.requestFormat = static_cast<uint8_t>(data[0] & 0x1C);
            ApplyTextureInput(&m, m.GetInputs().empty() ? 0 : m.GetInputs()[0].internalIndex, &d);
        }
        m.UpdateAnimation(1.0f);
    }
    orvex::test::WriteObjectBytes(*object);
    DestroySingleObject(object);
    // Nothing of a deleted object may stay with the system (a later input
    // would find it there).
    if (SubstanceSystem* system = GetSubstanceSystem();
        system != nullptr && (system->GetAnimatedCount() != 0 || system->GetLinkQueueSize() != 0))
        __builtin_trap();
    return 0;
}
