#include "Scripting/App/Vesprin/AppImage.h"

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Scripting/Vesprin/Behaviours/BackgroundPlaneBehaviour.h"
#include "Scripting/Vesprin/Behaviours/HideExcessAreaBehaviour.h"
#include "Scripting/Vesprin/Behaviours/SceneBehaviours.h"
#include "Scripting/Vesprin/Behaviours/VideoTextureRenderer.h"
#include "Scripting/Vesprin/VesprinImage.h"

namespace Vesprin::App
{
namespace
{
// A concrete component that adds only its constructor; the kit's own
// constructor, where it has one, runs first as compiled code calls it.
constexpr mrt::ClassDef ConcreteClass(const char* name, const mrt::ClassDef* base, int32_t size,
                                      const mrt::MethodDef* methods, int32_t methodCount)
{
    return mrt::ClassDef{.nameSpace = "Vesprin",
                         .name = name,
                         .parent = base,
                         .flags = mrt::kTypeAttrPublic,
                         .elementType = mrt::kTypeClass,
                         .instanceSize = size,
                         .methods = methods,
                         .methodCount = methodCount,
                         .image = &kImage};
}

void NothingToAdd(mrt::Object*) {}
const mrt::MethodDef kPlainConstructor[] = {mrt::InstanceMethod<&NothingToAdd>(".ctor")};
const mrt::MethodDef kPlaneConstructor[] = {mrt::InstanceMethod<&BackgroundPlaneAbstractBehaviour::Ctor>(".ctor")};

const mrt::ClassDef* const kClasses[] = {&kBackgroundPlaneBehaviourClass, &kHideExcessAreaBehaviourClass,
                                         &kVideoBackgroundBehaviourClass, &kVideoTextureRendererClass};
}

const mrt::ClassDef kBackgroundPlaneBehaviourClass =
    ConcreteClass("BackgroundPlaneBehaviour", &BackgroundPlaneAbstractBehaviour::kClassDef,
                  sizeof(BackgroundPlaneAbstractBehaviour), kPlaneConstructor, MRT_COUNT(kPlaneConstructor));
const mrt::ClassDef kHideExcessAreaBehaviourClass =
    ConcreteClass("HideExcessAreaBehaviour", &HideExcessAreaAbstractBehaviour::kClassDef,
                  sizeof(HideExcessAreaAbstractBehaviour), kPlainConstructor, MRT_COUNT(kPlainConstructor));
const mrt::ClassDef kVideoBackgroundBehaviourClass =
    ConcreteClass("VideoBackgroundBehaviour", &VideoBackgroundAbstractBehaviour::kClassDef,
                  sizeof(VideoBackgroundAbstractBehaviour), kPlainConstructor, MRT_COUNT(kPlainConstructor));
const mrt::ClassDef kVideoTextureRendererClass =
    ConcreteClass("VideoTextureRenderer", &VideoTextureRendererAbstractBehaviour::kClassDef,
                  sizeof(VideoTextureRendererAbstractBehaviour), kPlainConstructor, MRT_COUNT(kPlainConstructor));

const mrt::ImageDef kImage = {"App.dll", kClasses, sizeof(kClasses) / sizeof(kClasses[0])};
}

void RegisterAppImage()
{
    RegisterVesprinImage();
    static const bool registered = (mrt::RegisterImage(&Vesprin::App::kImage), true);
    (void)registered;
}
