#pragma once
#include "Platform/ManagedRuntime/MrtTypes.h"

// The application's script image "App.dll": the concrete scene components
// over the kit's abstract ones (namespace Vesprin, as the kit's).
namespace Vesprin::App
{
extern const mrt::ImageDef kImage;
extern const mrt::ClassDef kBackgroundPlaneBehaviourClass;
extern const mrt::ClassDef kHideExcessAreaBehaviourClass;
extern const mrt::ClassDef kVideoBackgroundBehaviourClass;
extern const mrt::ClassDef kVideoTextureRendererClass;
}

// Registers "App.dll" with the runtime, after the kit's image; calling it
// again does nothing.
void RegisterAppImage();
