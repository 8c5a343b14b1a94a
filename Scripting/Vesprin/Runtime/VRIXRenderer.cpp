#include "Scripting/Vesprin/Runtime/VRIXRenderer.h"

#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Scripting/OrvexEngine/Graphics.h"
#include "Scripting/Vesprin/Runtime/KitSingleton.h"
#include "Scripting/Vesprin/Runtime/VRIXRuntimeUtilities.h"

namespace Vesprin
{
namespace
{
const mrt::FieldDef kRendererStatics[] = {MRT_STATIC_FIELD(VRIXRenderer::Statics, sInstance)};
const mrt::FieldDef kRendererImplFields[] = {
    VRIX_TYPED_FIELD(VRIXRendererImpl, mVideoBGConfigSet, &mrt::kBooleanClass, kPrivate)};
}

const mrt::ClassDef kRenderEventClass = EnumClass("RenderEvent");
const mrt::ClassDef VRIXRenderer::kClassDef =
    RefClass("VRIXRenderer", {.flags = kAbstractClass, .fields = kRendererStatics, .fieldCount = MRT_COUNT(kRendererStatics),
                              .staticsSize = sizeof(VRIXRenderer::Statics)});
const mrt::ClassDef VRIXRendererImpl::kClassDef = RefClass("VRIXRendererImpl", {.parent = &VRIXRenderer::kClassDef,
                                                                     .instanceSize = sizeof(VRIXRendererImpl),
                                                                     .fields = kRendererImplFields,
                                                                     .fieldCount = MRT_COUNT(kRendererImplFields)});

VRIXRenderer::Statics& VRIXRenderer::GetStatics()
{
    return *static_cast<Statics*>(mrt::ClassGetStatics(&kClassDef));
}

VRIXRenderer* VRIXRenderer::get_Instance()
{
    return SingletonInstance(GetStatics().sInstance, &kClassDef,
                             [] { return static_cast<VRIXRenderer*>(VRIXRendererImpl::New()); });
}

VRIXRendererImpl* VRIXRenderer::get_InternalInstance()
{
    return static_cast<VRIXRendererImpl*>(get_Instance());
}

VRIXRendererImpl* VRIXRendererImpl::New()
{
    return static_cast<VRIXRendererImpl*>(mrt::ObjectNew(&kClassDef));
}

void VRIXRendererImpl::OrvexRenderEvent(VRIXRendererImpl*, ::Vesprin::RenderEvent renderEvent)
{
    OrvexEngine::GL::IssuePluginEvent(static_cast<int32_t>(renderEvent));
}

void VRIXRendererImpl::ClearVideoBackgroundConfig(VRIXRendererImpl* self)
{
    if (VRIXRuntimeUtilities::IsPlayMode())
        self->mVideoBGConfigSet = false;
}
}
