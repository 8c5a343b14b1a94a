// Bytes as UTF-16 text (little-endian pairs) laid out with the static font
// of the fixtures: byte 0 picks the settings (rich text, wrapping, alignment,
// pixel correction, a height limit, out-of-bounds lines), byte 1 a wrap width;
// then markup, Prepare, Layout and the mesh built from it, as the text mesh
// cache builds one; every index must lie inside the vertices.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshRegistration.h"
#include "Runtime/TextRendering/Font.h"
#include "Runtime/TextRendering/TextMeshCache.h"
#include "Runtime/TextRendering/TextMeshGenerator.h"
#include "Runtime/Textures/Texture2D.h"
#include "fuzz/DeviceFuzzing.h"
#include "fuzz/FuzzEngine.h"
#include "tests/support/FontFixtures.h"

namespace
{
const bool g_Registered =
    (RegisterTextureClasses(), RegisterMeshClasses(), TextRenderingPrivate::Font::RegisterClassCallbacks(), true);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace TextRenderingPrivate;
    if (size < 2)
        return 0;
    EnsureFuzzObjectModel(Font::kClassID);
    EnsureFuzzNullDevice();
    static orvex::test::FontHolder* font = [] {
        auto* made = new orvex::test::FontHolder();
        orvex::test::MakeStaticFont(*made);
        return made;
    }();
    std::vector<uint16_t> text((size - 2) / 2);
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<uint16_t>(data[2 + 2 * i] | (data[3 + 2 * i] << 8));
    TextMeshSettings settings;
    settings.richText = (data[0] & 1) != 0;
    settings.wrapWidth = (data[0] & 2) != 0 ? static_cast<float>(data[1]) : 0.0f;
    settings.alignment = (data[0] >> 2) & 3;
    settings.pixelCorrect = (data[0] & 16) != 0;
    settings.maxHeight = (data[0] & 32) != 0 ? static_cast<float>(data[1]) : 1e30f;
    settings.generateOutOfBounds = (data[0] & 64) != 0;
    settings.tabSize = data[1] & 7;
    dynamic_array<UIVertex> vertices(4 * (text.size() + 1), UIVertex{});
    TextMeshGenerator generator(text.data(), static_cast<int>(text.size()), *font->font, settings, vertices);
    if (generator.Prepare())
        generator.Layout();
    for (int m = 0; m < generator.GetMaterialCount(); ++m)
        for (uint16_t index : generator.GetIndices(m))
            if (index >= vertices.size())
                __builtin_trap();
    CachedTextMesh entry;
    entry.rect = generator.GetTextRect();
    generator.BuildMesh(entry);
    if (entry.GetMesh() != nullptr && entry.GetMesh()->GetVertexCount() != vertices.size())
        __builtin_trap();
    return 0;
}
