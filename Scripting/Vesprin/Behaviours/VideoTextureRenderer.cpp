/*
 * Gives the kit a texture for the video background and takes it back when the component goes away.
 * Awake makes the texture and keeps its native ID, and Start registers the component as an event
 * handler. The handler only raises mVideoBgConfigChanged; the work waits for the next Update,
 * which puts the texture on the plane materials once and then offers it to the kit. The tables at
 * the top describe the class to the managed runtime and route the handler interface to the static
 * method.
 */
#include "Scripting/Vesprin/Behaviours/VideoTextureRenderer.h"

#include <string>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtCorlib.h"
#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Platform/ManagedRuntime/MrtDispatch.h"
#include "Platform/ManagedRuntime/MrtText.h"
#include "Scripting/OrvexEngine/EngineClassShells.h"
#include "Scripting/OrvexEngine/EngineServices.h"
#include "Scripting/OrvexEngine/Graphics.h"
#include "Scripting/OrvexEngine/Object.h"
#include "Scripting/Vesprin/Behaviours/BackgroundPlaneBehaviour.h"
#include "Scripting/Vesprin/Behaviours/VRIXAbstractBehaviour.h"
#include "Scripting/Vesprin/Runtime/VRIXRenderer.h"
#include "Scripting/Vesprin/VesprinImage.h"

namespace Vesprin
{
namespace
{
using Self = VideoTextureRendererAbstractBehaviour;
constexpr char kTextureRendererBase[] = "MonoBehaviour";
constexpr char kTextureRendererTexture[] = "Texture2D";
constexpr char kTextureRendererRenderer[] = "Renderer";

const mrt::FieldDef kTextureRendererFields[] = {
    VRIX_TYPED_FIELD(Self, mTexture, OrvexEngine::EngineClassShell<kTextureRendererTexture>(), kPrivate),
    VRIX_TYPED_FIELD(Self, mVideoBgConfigChanged, &mrt::kBooleanClass, kPrivate),
    VRIX_TYPED_FIELD(Self, mTextureAppliedToMaterial, &mrt::kBooleanClass, kPrivate),
    VRIX_TYPED_FIELD(Self, mNativeTextureID, &mrt::kInt32Class, kPrivate)};
// Interface calls arrive with a plain mrt::Object, so the slot casts it back to this type before
// calling the static method. That holds because the slot is reached only through this class's
// dispatch table.
const IVideoBackgroundEventHandler::Slots kTextureRendererSlots = {
    [](mrt::Object* self) { Self::OnVideoBackgroundConfigChanged(static_cast<Self*>(self)); }};
// Pairs the interface with its slots. The null pair ends the table, as the null ends the interface
// list below, so a new interface needs an entry in both, ahead of the terminators.
const mrt::DispatchTable kTextureRendererTables[] = {{&IVideoBackgroundEventHandler::kClassDef, &kTextureRendererSlots},
                                                     {nullptr, nullptr}};
const mrt::ClassDef* const kTextureRendererInterfaces[] = {&IVideoBackgroundEventHandler::kClassDef, nullptr};
const mrt::MethodDef kTextureRendererMethods[] = {
    mrt::InstanceMethod<&Self::Awake>("Awake"),
    mrt::InstanceMethod<&Self::Start>("Start"),
    mrt::InstanceMethod<&Self::Update>("Update"),
    mrt::InstanceMethod<&Self::OnDestroy>("OnDestroy"),
};

VRIXRendererImpl* TextureRendererKit()
{
    return VRIXRenderer::get_InternalInstance();
}
}

const mrt::ClassDef VideoTextureRendererAbstractBehaviour::kClassDef = RefClass(
    "VideoTextureRendererAbstractBehaviour", {.parent = OrvexEngine::EngineClassShell<kTextureRendererBase>(),
                                              .flags = kAbstractClass,
                                              .instanceSize = sizeof(Self),
                                              .fields = kTextureRendererFields,
                                              .fieldCount = MRT_COUNT(kTextureRendererFields),
                                              .methods = kTextureRendererMethods,
                                              .methodCount = MRT_COUNT(kTextureRendererMethods),
                                              .interfaces = kTextureRendererInterfaces,
                                              .dispatchTables = kTextureRendererTables});

void VideoTextureRendererAbstractBehaviour::Awake(Self* self)
{
    // Made with zero width and height. The native ID is read last, once the texture exists and is
    // configured, and Update later hands that stored ID to the kit along with the texture.
    self->mTexture = OrvexEngine::Texture2D::New(0, 0, OrvexEngine::TextureFormat::RGB565, false);
    OrvexEngine::Texture::set_filterMode(self->mTexture, OrvexEngine::FilterMode::Bilinear);
    OrvexEngine::Texture::set_wrapMode(self->mTexture, OrvexEngine::TextureWrapMode::Clamp);
    self->mNativeTextureID = OrvexEngine::Texture::GetNativeTextureID(self->mTexture);
}

void VideoTextureRendererAbstractBehaviour::Start(Self* self)
{
    auto* behaviour = static_cast<VRIXAbstractBehaviour*>(
        OrvexEngine::Object::FindObjectOfType(mrt::TypeObjectOf(&VRIXAbstractBehaviour::kClassDef)));
    // With no VRIXAbstractBehaviour in the scene nothing is registered. mVideoBgConfigChanged is
    // then not raised from here, and Update keeps returning at its first test.
    if (OrvexEngine::Object::op_Implicit(behaviour))
        VRIXAbstractBehaviour::RegisterVideoBgEventHandler(behaviour, self);
}

void VideoTextureRendererAbstractBehaviour::Update(Self* self)
{
    if (!self->mVideoBgConfigChanged)
        return;
    if (!self->mTextureAppliedToMaterial)
    {
        mrt::Array* planes =
            OrvexEngine::Object::FindObjectsOfType(mrt::TypeObjectOf(&BackgroundPlaneAbstractBehaviour::kClassDef));
        // A null array counts as no planes, so the loop is skipped and the texture is still
        // offered to the kit below.
        const int64_t count = planes == nullptr ? 0 : mrt::ArrayLength(planes);
        for (int64_t i = 0; i < count; ++i)
        {
            auto* plane = reinterpret_cast<OrvexEngine::Component**>(mrt::ArrayData(planes))[i];
            auto* renderer = static_cast<OrvexEngine::Renderer*>(OrvexEngine::Component::GetComponentOfClass(
                plane, OrvexEngine::EngineClassShell<kTextureRendererRenderer>()));
            // A plane without a renderer, or a renderer without a material, is passed over and the
            // remaining planes are still served.
            if (!OrvexEngine::Object::op_Implicit(renderer))
                continue;
            if (OrvexEngine::Material* material = OrvexEngine::Renderer::get_material(renderer);
                OrvexEngine::Object::op_Implicit(material))
                OrvexEngine::Material::set_mainTexture(material, self->mTexture);
        }
        // Set after the walk whatever it found, so later configuration changes go straight to the
        // kit without searching the scene again.
        self->mTextureAppliedToMaterial = true;
    }
    VRIXRendererImpl* kit = TextureRendererKit();
    OrvexEngine::Texture2D* current = VRIXRendererImpl::get_VideoBackgroundTexture(kit);
    // A texture already set by the application wins and only a warning is logged. Finding our own
    // texture here is normal on a second configuration change, and it is then set again with the
    // same ID.
    if (OrvexEngine::Object::op_Implicit(current) && current != self->mTexture)
        OrvexEngine::Debug::LogWarning(mrt::StringNew(
            "VideoTextureRendererBehaviour: not setting Video Background Texture because already set by application code!"));
    else if (!VRIXRendererImpl::SetVideoBackgroundTexture(kit, self->mTexture, self->mNativeTextureID))
        OrvexEngine::Debug::LogError(
            mrt::StringNew(("Failed to setVideoBackgroundTexture " + std::to_string(self->mNativeTextureID)).c_str()));
    // Cleared on success, warning and error alike, so a failed attempt is not repeated each frame
    // but waits for the next configuration event.
    self->mVideoBgConfigChanged = false;
}

void VideoTextureRendererAbstractBehaviour::OnDestroy(Self* self)
{
    VRIXRendererImpl* kit = TextureRendererKit();
    // The kit is reset to no texture and ID 0 only while it still holds ours; a texture the
    // application has put there since is left in place.
    if (self->mTexture != nullptr && VRIXRendererImpl::get_VideoBackgroundTexture(kit) == self->mTexture)
        VRIXRendererImpl::SetVideoBackgroundTexture(kit, nullptr, 0);
}
}
