/*
 * Implements what textures share: device ids, sampling settings, the bindings that use them, and
 * reloading them all. Setters store a value and go through ApplySettings, which updates the device
 * and then calls back the registered bindings. Each binding keeps its own index in its texture's
 * user list, and both sides have to change together. Global settings such as the mip limit and
 * anisotropy are stored first and then applied by walking the live textures. Procedural materials
 * and sprites are reached through installed function pointers.
 */
#include "Runtime/Textures/Texture.h"

#include <cmath>
#include <unordered_map>
#include <vector>

#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Settings/PlayerSettings.h"
#include "Runtime/Shaders/GlobalShaderState.h"
#include "Runtime/Shaders/OrvexPropertySheet.h"
#include "Runtime/Shaders/PropertySheet.h"
#include "Runtime/Shaders/TexEnv.h"

namespace
{
TextureID g_DefaultTextures[kTexDimCount];

// The id map lives while the class is registered; its clean-up empties it.
std::unordered_map<uint32_t, Texture*>& IdMap()
{
    // A function-local static is built on first use, so the map is ready however early another
    // file's initialiser reaches it.
    static std::unordered_map<uint32_t, Texture*> map;
    return map;
}

void ReloadEveryTexture()
{
    // Users are kept, so materials still show their textures after the device has recreated its
    // resources.
    ReloadAllTextures(true, true, false, true);
}

// The device's texture reload (bit 2 of its resource reloaders) lives while
// the class is registered.
void InitializeTextureClass()
{
    SetGfxResourceReloader(2, &ReloadEveryTexture);
}

void CleanupTextureClass()
{
    SetGfxResourceReloader(2, nullptr);
    IdMap().clear();
}

ProceduralMaterialsReloader g_ProceduralMaterialsReloader = nullptr;
SpriteUVsDirtyMarker g_SpriteUVsDirtyMarker = nullptr;
// Both reload loops skip this class; the installed reloader handles those textures afterwards.
constexpr int kProceduralTextureClassID = 186;

void ReloadProceduralMaterialsIfInstalled(bool unload, bool upload)
{
    if (g_ProceduralMaterialsReloader != nullptr)
        g_ProceduralMaterialsReloader(unload, upload);
}

void MarkAllSpriteUVsDirtyIfInstalled()
{
    if (g_SpriteUVsDirtyMarker != nullptr)
        g_SpriteUVsDirtyMarker();
}

int g_MasterTextureLimit = 0;
int g_AnisoMode = kAnisoEnabled;
constexpr int kForcedMinAniso = 9;
constexpr int kForcedMaxAniso = 16;

// Every live texture (class 27 and below), by instance ID when sorted.
std::vector<Object*> LiveTextures(bool sorted)
{
    std::vector<Object*> textures;
    // The result is a snapshot of raw pointers: a texture destroyed while a caller walks the list
    // would leave a dangling entry.
    FindObjectsOfType(Texture::GetClassIDStatic(), &textures, sorted);
    return textures;
}
}

IMPLEMENT_REGISTER_CLASS(Texture, &InitializeTextureClass, nullptr, &CleanupTextureClass)

Texture::Texture(MemLabelId label, ObjectCreationMode mode)
    : NamedObject(label, mode),
      m_TexID(CreateTextureID()),
      m_TexelSizeX(1.0f),
      m_TexelSizeY(1.0f),
      m_TexEnvUsers(kMemTexture)
{
}

Texture::~Texture()
{
    // An object freed without its clean-up (a failed read) leaves no entry
    // pointing here.
    if (TextureIdMapFind(m_TexID) == this)
        TextureIdMapErase(m_TexID);
    DetachAllUsers();
}

// The map entry goes before the id is given back, so the map never leads from a freed id to this
// texture. Clearing m_TexID then keeps the destructor from acting on an id that may belong to
// another texture by then.
void Texture::CleanupBeforeDelete()
{
    TextureIdMapErase(m_TexID);
    FreeTextureID(m_TexID);
    m_TexID = TextureID();
    DetachAllUsers();
    NamedObject::CleanupBeforeDelete();
}

void Texture::CheckConsistency()
{
    NamedObject::CheckConsistency();
    m_TextureSettings.CheckConsistency();
}

// Writes the fields directly without ApplySettings, so the device learns of the change at the next
// apply.
void Texture::Reset()
{
    NamedObject::Reset();
    m_UsageMode = 0;
    m_ColorSpaceMode = 0;
}

TextureColorSpace Texture::GetSamplingColorSpace() const
{
    return GetActiveColorSpace() == 1 && m_ColorSpaceMode != 0 ? kTexColorSpaceSRGB : kTexColorSpaceLinear;
}

// GetDimension and HasMipMap are virtual, so this must run on a fully constructed texture: called
// from this class's constructor it would see the base answers, no dimension and no mip maps.
void Texture::ApplySettings()
{
    m_TextureSettings.Apply(m_TexID, GetDimension(), HasMipMap(), GetSamplingColorSpace());
    NotifyMipBiasChanged();
}

// Unlike the setters below, this notifies the users even when the scale is unchanged.
void Texture::SetUVScale(float x, float y)
{
    m_UVScaleX = x;
    m_UVScaleY = y;
    NotifyUVScaleChanged();
}

void Texture::SetFilterMode(int mode)
{
    if (m_TextureSettings.m_FilterMode == mode)
        return;
    m_TextureSettings.m_FilterMode = mode;
    ApplySettings();
}

void Texture::SetWrapMode(int mode)
{
    if (m_TextureSettings.m_WrapMode == mode)
        return;
    m_TextureSettings.m_WrapMode = mode;
    ApplySettings();
}

void Texture::SetMipBias(float bias)
{
    // The comparison is exact. A NaN bias never equals itself, so setting one applies the settings
    // on each call.
    if (m_TextureSettings.m_MipBias == bias)
        return;
    m_TextureSettings.m_MipBias = bias;
    ApplySettings();
}

void Texture::SetLightmapFormat(int mode)
{
    if (m_UsageMode == mode)
        return;
    m_UsageMode = mode;
    ApplySettings();
}

// The device sees the mode through GetSamplingColorSpace, so in gamma rendering the settings are
// applied again but sampling stays linear.
void Texture::SetColorSpace(int mode)
{
    if (m_ColorSpaceMode == mode)
        return;
    m_ColorSpaceMode = mode;
    ApplySettings();
}

uint32_t Texture::GetNativeTextureID() const
{
    GfxDevice* device = GetGfxDevicePtr();
    return device != nullptr ? device->EnsureNativeTextureID(m_TexID, GetDimension()) : 0;
}

// The binding must not be registered with another texture: its old index is overwritten here, and
// the old list would keep a pointer that can no longer be removed by index.
void Texture::AddTextureUser(Prismel::TexEnv& binding)
{
    binding.m_Texture = this;
    binding.m_UserIndex = m_TexEnvUsers.size();
    m_TexEnvUsers.push_back(&binding);
}

void Texture::RemoveTextureUser(Prismel::TexEnv& binding, size_t index)
{
    // An index that does not name this binding changes nothing: the list
    // would lose another user.
    if (index >= m_TexEnvUsers.size() || m_TexEnvUsers[index] != &binding)
        return;
    // Removal takes constant time but does not keep the order: removing index 0 from A, B, C
    // leaves C, B, and C's stored index becomes 0. When the binding is itself the last user the
    // move changes nothing, and clearing its fields afterwards still leaves index 0.
    Prismel::TexEnv* last = m_TexEnvUsers.back();
    m_TexEnvUsers[index] = last;
    last->m_UserIndex = index;
    m_TexEnvUsers.pop_back();
    binding.m_Texture = nullptr;
    binding.m_UserIndex = 0;
}

void Texture::DetachAllUsers()
{
    for (Prismel::TexEnv* user : m_TexEnvUsers)
    {
        user->m_Texture = nullptr;
        user->m_UserIndex = 0;
    }
    m_TexEnvUsers.clear();
}

void Texture::NotifyMipBiasChanged()
{
    // The callbacks must not add or remove users of this texture, since that would change the list
    // while it is being walked.
    for (Prismel::TexEnv* user : m_TexEnvUsers)
        user->OnMipBiasChanged(m_TextureSettings.m_MipBias);
}

void Texture::NotifyUVScaleChanged()
{
    for (Prismel::TexEnv* user : m_TexEnvUsers)
        user->OnUVScaleChanged(m_UVScaleX, m_UVScaleY);
}

TextureID CreateTextureID()
{
    return IsGfxDevice() ? GetRealGfxDevice().CreateTextureID() : AllocateGlobalTextureID();
}

void FreeTextureID(TextureID texture)
{
    // Id 0 means none and is skipped, so a texture whose id was already given back can be cleaned
    // up again.
    if (texture.m_ID != 0 && IsGfxDevice())
        GetRealGfxDevice().FreeTextureID(texture);
}

void TextureIdMapInsert(TextureID texture, Texture* owner)
{
    // try_emplace makes no node when the ID is already mapped (every upload
    // after a texture's first).
    IdMap().try_emplace(texture.m_ID, owner);
}

void TextureIdMapErase(TextureID texture)
{
    IdMap().erase(texture.m_ID);
}

Texture* TextureIdMapFind(TextureID texture)
{
    // find leaves the map unchanged for an unknown id, where the index operator would add a null
    // entry.
    const auto found = IdMap().find(texture.m_ID);
    return found != IdMap().end() ? found->second : nullptr;
}

int GetMasterTextureLimit()
{
    return g_MasterTextureLimit;
}

void SetMasterTextureLimit(int limit, bool reloadTextures)
{
    if (limit == g_MasterTextureLimit)
        return;
    // Stored before the loop so that the uploads below already work with the new limit.
    g_MasterTextureLimit = limit;
    // Without the reload the limit waits for each texture's next upload:
    // nothing on the device changes, procedural textures included.
    if (!reloadTextures)
        return;
    for (Object* object : LiveTextures(false))
    {
        if (object->GetClassID() == kProceduralTextureClassID)
            continue;
        Texture& texture = static_cast<Texture&>(*object);
        texture.UnloadFromGfxDevice(false);
        texture.UploadToGfxDevice();
    }
    ReloadProceduralMaterialsIfInstalled(true, true);
    MarkAllSpriteUVsDirtyIfInstalled();
}

// Each texture is unloaded and uploaded before the next one is touched. With keepUsers false the
// bindings lose their texture for good: the upload does not register them again. The two hooks at
// the end run whatever the flags are.
void ReloadAllTextures(bool unload, bool upload, bool forceUnloadAll, bool keepUsers)
{
    for (Object* object : LiveTextures(true))
    {
        if (object->GetClassID() == kProceduralTextureClassID)
            continue;
        Texture& texture = static_cast<Texture&>(*object);
        if (unload)
        {
            texture.UnloadFromGfxDevice(forceUnloadAll);
            if (!keepUsers)
                texture.DetachAllUsers();
        }
        if (upload)
            texture.UploadToGfxDevice();
    }
    ReloadProceduralMaterialsIfInstalled(unload, upload);
    MarkAllSpriteUVsDirtyIfInstalled();
}

void SetProceduralMaterialsReloader(ProceduralMaterialsReloader reloader)
{
    g_ProceduralMaterialsReloader = reloader;
}

void SetSpriteUVsDirtyMarker(SpriteUVsDirtyMarker marker)
{
    g_SpriteUVsDirtyMarker = marker;
}

int GetAnisotropicFilteringMode()
{
    return g_AnisoMode;
}

void SetAnisotropicFilteringMode(int mode, bool force)
{
    if (mode == g_AnisoMode && !force)
        return;
    g_AnisoMode = mode;
    // The limits have to be in place before the loop, because ApplySettings hands the device
    // settings that depend on them. Procedural textures are not skipped here, and a mode outside
    // the three named ones gets the enabled limits.
    if (mode == kAnisoForced)
        SetAnisoLimits(kForcedMinAniso, kForcedMaxAniso);
    else if (mode == kAnisoDisabled)
        SetAnisoLimits(1, 1);
    else
        SetAnisoLimits(1, kForcedMaxAniso);
    for (Object* object : LiveTextures(false))
        static_cast<Texture*>(object)->ApplySettings();
}

Vector4f GetTextureDecodeValues(int usageMode, bool linear, float intensity)
{
    switch (usageMode)
    {
    case 0: return Vector4f(linear ? GammaToLinearSpace(intensity) : intensity, 0.01f, 0.0f, 0.0f);
    case 1:
    case 7: return Vector4f(2.0f * intensity, 0.01f, 0.0f, 0.0f);
    case 2:
    case 5:
        // With intensity 1 the result is (34.493244, 2.2) in linear space, which is 5 to the power
        // 2.2, and (5, 1) otherwise. The intensity is converted to linear space before it is
        // multiplied in.
        if (linear)
            return Vector4f(34.493244f * GammaToLinearSpace(intensity), 2.2f, 0.0f, 0.0f);
        return Vector4f(5.0f * intensity, 1.0f, 0.0f, 0.0f);
    // Scale 2 and offset -1 turn a stored 0..1 into -1..1: 0.5 becomes 0. The intensity plays no
    // part.
    case 4: return Vector4f(2.0f, 0.01f, -1.0f, 0.0f);
    default: return Vector4f(1.0f, 0.01f, 0.0f, 0.0f);
    }
}

TextureID GetDefaultTextureForDimension(int dimension)
{
    return dimension >= 0 && dimension < kTexDimCount ? g_DefaultTextures[dimension] : TextureID();
}

void SetDefaultTextureForDimension(int dimension, TextureID texture)
{
    // A dimension outside the table is ignored without a message, matching the getter, which
    // returns an empty id for it.
    if (dimension >= 0 && dimension < kTexDimCount)
        g_DefaultTextures[dimension] = texture;
}

void SetGlobalShaderTexture(Texture* texture, int nameID)
{
    // The texture's own UV scale is not read here; the property gets the neutral scale and offset.
    GetGlobalShaderState().globalProperties.SetTextureWithScaleOffset(nameID, texture, Vector2f(1.0f, 1.0f),
                                                                      Vector2f(0.0f, 0.0f));
}
