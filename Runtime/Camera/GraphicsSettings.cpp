/*
 * Stores the graphics settings, warms up the listed shader variant collections and checks custom
 * render path shaders. Registering the class also ties the camera registry's creation and
 * destruction to its start-up and clean-up. The settings object itself is reached through the
 * manager context, not through a global kept here.
 */
#include "Runtime/Camera/GraphicsSettings.h"

#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Prismel/RuntimeShader.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderVariantCollection.h"

namespace
{
// The camera registry lives with the graphics settings class.
void GraphicsSettingsPostInitialize()
{
    CreateCameraRegistry();
}

void GraphicsSettingsCleanup()
{
    DestroyCameraRegistry();
}
}

IMPLEMENT_REGISTER_CLASS(GraphicsSettings, &GraphicsSettingsPostInitialize, nullptr, &GraphicsSettingsCleanup)
IMPLEMENT_OBJECT_SERIALIZE(GraphicsSettings)

template<class TransferFunction>
void BuiltinShaderSettings::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_Mode, "m_Mode");
    transfer.Transfer(m_Shader, "m_Shader");
}

template<class TransferFunction>
void GraphicsSettings::Transfer(TransferFunction& transfer)
{
    // The version is set before any field is transferred.
    transfer.SetVersion(3);
    Super::Transfer(transfer);
    transfer.Transfer(m_Deferred, "m_Deferred");
    transfer.Transfer(m_LegacyDeferred, "m_LegacyDeferred");
    transfer.Transfer(m_AlwaysIncludedShaders, "m_AlwaysIncludedShaders");
    transfer.Transfer(m_PreloadedShaders, "m_PreloadedShaders");
}

void GraphicsSettings::ResetFromContext()
{
    Super::ResetFromContext();
    // Only the modes are set here; the shader references keep what they held.
    m_Deferred.m_Mode = 1;
    m_LegacyDeferred.m_Mode = 1;
}

void GraphicsSettings::WarmUpPreloadedShaders()
{
    // References that do not resolve are skipped without a message.
    for (const PPtr<ShaderVariantCollection>& reference : m_PreloadedShaders)
        if (ShaderVariantCollection* collection = reference.Dereference())
            collection->WarmUp();
}

void GraphicsSettings::ValidateRenderPathShader(PPtr<Shader> reference, Orvex::Material*& cachedMaterial,
                                                int minPasses)
{
    Shader* shader = reference.Dereference();
    // An unset shader is no error: nothing is logged and the cached material stays as it was.
    if (shader == nullptr)
        return;
    const Prismel::RuntimeShader* runtime = shader->GetRuntimeShader();
    const int active = shader->GetActiveSubShaderIndex();
    // The tests run in this order so that a negative index never reaches the cast to size_t, where
    // -1 would become a huge number. With minPasses 2, a subshader with one pass fails.
    const bool enough = runtime != nullptr && !runtime->subshaders.empty() && active >= 0 &&
                        static_cast<size_t>(active) < runtime->subshaders.size() &&
                        static_cast<int>(runtime->subshaders[static_cast<size_t>(active)]->passes.size()) >= minPasses;
    // Returning here leaves cachedMaterial untouched, so a shader that fails never replaces the
    // one in use.
    if (!enough)
    {
        LogMessageFormat(kLogModeError, "", __LINE__, shader->GetInstanceID(),
                         "This custom render path shader needs to have at least %i passes.", minPasses);
        return;
    }
    // The caller's pointer is filled on first success. Later calls keep that material and change
    // its shader only when it differs, so other holders of the pointer stay valid.
    if (cachedMaterial == nullptr)
        cachedMaterial = Orvex::Material::CreateMaterial(shader, 61);
    else if (cachedMaterial->GetShader() != shader)
        cachedMaterial->SetShader(shader);
}

GraphicsSettings* GetGraphicsSettingsPtr()
{
    // The cast is unchecked and relies on this slot holding a GraphicsSettings; a null slot gives
    // null, so callers must test the result.
    return static_cast<GraphicsSettings*>(GetManagerFromContext(kGraphicsSettings));
}
