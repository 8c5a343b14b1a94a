#include <cstddef>
#include <cstdint>

#include "Runtime/Image/ImageRef.h"
#include "Runtime/Graphics/ScriptingTexture.h"
#include "fuzz/FuzzEngine.h"

// Photos from the game centre are PNG bytes from outside: a load either
// succeeds with pixels of the image's size or leaves the texture as it was.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    EnsureFuzzEngine();
    ScriptingTextureRef texture(CreateScriptingTexture(76, 76, kTexFormatARGB32, false));
    if (!texture)
        __builtin_trap();
    if (LoadImageIntoTexture(*texture.get(), data, size))
    {
        const size_t expected = static_cast<size_t>(texture->GetWidth()) * static_cast<size_t>(texture->GetHeight()) * 4;
        if (texture->GetPixels().size() != expected)
            __builtin_trap();
    }
    else if (texture->GetWidth() != 76 || !texture->GetPixels().empty())
        __builtin_trap();
    return 0;
}
