#include "Runtime/Renderers/RendererComponentClasses.h"

void RegisterSpriteRendererClass();
void RegisterLineRendererClass();
void RegisterTrailRendererClass();

void RegisterRendererComponentClasses()
{
    RegisterSpriteRendererClass();
    RegisterLineRendererClass();
    RegisterTrailRendererClass();
}
