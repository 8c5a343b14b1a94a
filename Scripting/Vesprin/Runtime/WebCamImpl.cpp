#include "Scripting/Vesprin/Runtime/WebCamImpl.h"

#include "Platform/ManagedRuntime/Mrt.h"
#include "Scripting/OrvexEngine/MathTypes.h"
#include "Scripting/Vesprin/VesprinImage.h"

namespace Vesprin
{
const mrt::ClassDef WebCamImpl::kClassDef = RefClass("WebCamImpl", {});

WebCamImpl* WebCamImpl::FromScene()
{
    return nullptr;
}

mrt::Array* WebCamImpl::GetPixels32AndBufferFrame(WebCamImpl*)
{
    return mrt::ArrayNew(&OrvexEngine::Color32::kClassDef, 0);
}
}
