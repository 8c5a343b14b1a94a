#pragma once
#include <cstdint>
#include <map>
#include <string>

#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Shaders/OrvexPropertySheet.h"
#include "Runtime/Shaders/ShaderKeywords.h"

class Shader;
class Texture;
struct ChannelAssignments;
struct GlobalShaderState;
namespace Prismel
{
class Pass;
class PropertySheet;
}

namespace Orvex
{
// A shader bound to property values and keywords. The saved properties are
// what is stored and what the user set; the runtime sheet, made from the
// shader's declarations and filled from them, is what passes read. Main
// thread; the runtime sheet's reference count is atomic.
class Material : public NamedObject
{
    REGISTER_DERIVED_CLASS(Material, NamedObject, 21)
    DECLARE_OBJECT_SERIALIZE()
public:
    Material(MemLabelId label, ObjectCreationMode mode);
    ~Material() override;

    void CleanupBeforeDelete() override;
    void OnAfterLoad(int mode) override;
    void Reset() override;
    size_t GetRuntimeMemorySize() const override;

    static Material* CreateMaterial(Shader* shader, uint32_t hideFlags);
    static Material* CreateMaterialFromShaderText(const std::string& text, uint32_t hideFlags);
    static Material* CreateMaterialCopy(const Material& source, uint32_t hideFlags);
    // On the shader the name map finds for "Standard", or the error shader
    // (hide flags 61); made once.
    static Material* GetDefaultMaterial();
    static Material* GetShaderlessMaterial();
    // Forgets the two cached materials (class cleanup; not destroyed).
    static void ForgetCachedMaterials();
    // Every live material recomputes its state hashes at its next pass.
    static void MarkAllStateDirty();

    // The shader, or the error shader when the reference does not resolve.
    Shader* GetShader() const;
    InstanceID GetShaderInstanceID() const { return m_Shader.GetInstanceID(); }
    // Null clears the reference only (values and sheet stay).
    void SetShader(Shader* shader);
    int GetActualRenderQueue() const;
    int GetCustomRenderQueue() const { return m_CustomRenderQueue; }
    void SetCustomRenderQueue(int queue) { m_CustomRenderQueue = queue; }
    int GetPassCount() const;

    void SetFloat(int id, float value);
    void SetColor(int id, const ColorRGBAf& color);
    void SetColorComponent(int id, int index, float value);
    void SetMatrix(int id, const Matrix4x4f& matrix);
    void SetTexture(int id, Texture* texture);
    void SetTextureOffset(int id, const Vector2f& offset);
    void SetTextureScale(int id, const Vector2f& scale);
    void SetTextureScaleOffsetComponent(int id, int index, float value);
    float GetFloat(int id);
    ColorRGBAf GetColor(int id);
    Texture* GetTexture(int id);
    bool HasProperty(int id);
    void CopyPropertiesFromMaterial(Material& other);

    void EnableKeyword(const std::string& name);
    void DisableKeyword(const std::string& name);
    void SetKeywordSet(const ShaderKeywordSet& set);
    void SetShaderKeywords(const std::string& text);
    const ShaderKeywordSet& GetKeywordSet() const { return m_KeywordSet; }
    const std::string& GetShaderKeywords() const { return m_ShaderKeywords; }

    int32_t GetTagID(int32_t tagId, bool activeSubShaderOnly);
    int32_t GetOwnTagID(int32_t tagId) const;
    std::string GetTag(const std::string& tagName, bool activeSubShaderOnly, const std::string& defaultValue);
    void SetOwnTag(int32_t tagId, int32_t valueId) { m_Tags[tagId] = valueId; }

    const ChannelAssignments* SetPass(int passIndex, GlobalShaderState& globals, int subShaderIndex);
    const ChannelAssignments* SetPassWithShader(int passIndex, Shader* shader, GlobalShaderState& globals,
                                                int subShaderIndex);
    const ChannelAssignments* SetShadowCasterPass(int subShaderIndex, GlobalShaderState& globals);
    const ChannelAssignments* SetShadowCasterPassWithShader(Shader* shader, GlobalShaderState& globals,
                                                            int subShaderIndex);

    // The object an instance starts from: null for a plain material (a new
    // one is made); a procedural material answers its clone.
    virtual Material* CreateInstanceCopy() { return nullptr; }
    // The material to draw a renderer with when it asks for its own copy.
    static Material* GetInstantiatedMaterial(Material* material, const Object* renderer, bool allowInEditMode);
    uint32_t ComputeCRC() const;
    // Hands the referenced instance IDs to the unused-asset collector's mark
    // operation: the shader's, then each saved texture's in id order.
    void MarkDependencies(void (*markInstanceID)(void* state, InstanceID id), void* state) const;

    void BuildProperties();
    void UpdateStateHashes();
    void ReleaseRuntimeSheet();
    Prismel::PropertySheet* GetRuntimeSheet() const { return m_Sheet; }
    OrvexPropertySheet& GetSavedProperties() { return m_SavedProperties; }
    bool IsStateDirty() const { return m_StateDirty; }
    void SetStateDirty() { m_StateDirty = true; }
    uint32_t GetStateKey() const { return m_StateKey; }
    uint32_t GetShadowCasterHash() const { return m_ShadowCasterHash; }
    InstanceID GetOwnerRenderer() const { return m_OwnerRenderer; }
    uint32_t GetLightmapFlags() const { return m_LightmapFlags; }
    void SetLightmapFlags(uint32_t flags) { m_LightmapFlags = flags; }

private:
    static Material* NewMaterial(uint32_t hideFlags);
    Prismel::PropertySheet* EnsureSheet();
    void PropertyChanged(int id);
    void KeywordsChanged();

    PPtr<Shader> m_Shader;
    Prismel::PropertySheet* m_Sheet = nullptr;
    int32_t m_CustomRenderQueue = -1;
    InstanceID m_OwnerRenderer = 0;
    OrvexPropertySheet m_SavedProperties;
    std::string m_ShaderKeywords;
    ShaderKeywordSet m_KeywordSet;
    uint32_t m_ShadowCasterHash = 0;
    uint32_t m_StateKey = 0;
    uint32_t m_LightmapFlags = 5;
    bool m_StateDirty = false;
    std::map<int32_t, int32_t> m_Tags;
};
}
