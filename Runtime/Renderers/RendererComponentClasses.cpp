#include "Runtime/Renderers/RendererComponentClasses.h"

void RegisterSpriteRendererClass();

void RegisterRendererComponentClasses()
{
    RegisterSpriteRendererClass();
}
