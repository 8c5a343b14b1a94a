#include "Runtime/TextRendering/Font.h"
#include "Runtime/Textures/Texture2D.h"

namespace
{
// In place of the placeholders, before the engine registers its classes.
struct FontClassReplacement
{
    FontClassReplacement()
    {
        RegisterTextureClasses();
        TextRenderingPrivate::Font::RegisterClassCallbacks();
    }
} g_FontClassReplacement;
}
