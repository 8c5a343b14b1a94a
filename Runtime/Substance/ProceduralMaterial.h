#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Substance/SubstanceSystem.h"
#include "Runtime/Utilities/Hash128.h"

class PixelImage;
class ProceduralTexture;
class SubstanceArchive;
class Texture2D;

struct SubstanceEnumItem
{
    int32_t value = 0;
    std::string text;
    DECLARE_SERIALIZE(SubstanceEnumItem)
};

// One named input of a procedural material.
struct SubstanceInput
{
    enum Flags : uint32_t
    {
        kNoHint = 0x1,
        kChanged = 0x2,
        kReadMark = 0x4,
        kPushAgain = 0x8,
        kClamp = 0x10,
    };

    std::string name;
    std::string label;
    std::string group;
    int32_t type = 1;  // 7 enumeration, 8 texture
    SubstanceValue value;
    int32_t internalType = 0;
    uint32_t internalIndex = 0;
    uint32_t internalIdentifier = 0;
    uint32_t linkedIdentifier = 0;  // not stored
    std::vector<std::string> componentLabels;
    float minimum = -3.40282347e38f;
    float maximum = 3.40282347e38f;
    float step = 0.0f;
    std::vector<SubstanceEnumItem> enumValues;
    uint32_t flags = kPushAgain;
    std::set<uint32_t> alteredTexturesUID;
    DECLARE_SERIALIZE(SubstanceInput)
};

// The kit's image of one image input: the resolved texture, the extracted
// pixels, the descriptor the kit reads and, for 16-bit formats, the buffer.
struct TextureInputRecord
{
    Texture2D* texture = nullptr;
    PixelImage* image = nullptr;
    SubstanceTextureInputDesc* descriptor = nullptr;
    uint8_t* buffer = nullptr;
};

// The result of one link batch, shared by its materials.
struct SubstanceHandleHolder
{
    uint8_t* linkedData = nullptr;
    size_t linkedSize = 0;
    SubstanceHandle* handle = nullptr;
    int32_t referenceCount = 0;
    bool ownsData = false;
};

// A material whose textures are computed from a procedural package by the
// kit. Main thread, save what the worker does through the system (linking,
// computing, queued input values) and the cache, which runs on the worker.
class ProceduralMaterial : public Orvex::Material
{
    REGISTER_DERIVED_CLASS(ProceduralMaterial, Orvex::Material, 185)
    DECLARE_OBJECT_SERIALIZE()
public:
    enum Flags : uint32_t
    {
        kFlagOldLoadingBehavior = 0x1,
        kFlagAnimated = 0x4,
        kFlagClone = 0x8,
        kFlagConstSize = 0x20,
        kFlagForceGenerate = 0x40,
        kFlagShared = 0x80,
        kFlagBroken = 0x800,
        kFlagReadable = 0x1000,
        kFlagLastInBatch = 0x2000,
        kFlagReleased = 0x4000,
        kFlagCacheWritten = 0x8000,
        kFlagInputsChanged = 0x10000,
    };
    enum LoadingBehavior
    {
        kDoNothing = 0,
        kGenerate = 1,
        kBakeAndKeep = 2,
        kBakeAndDiscard = 3,
        kCache = 4,
        kDoNothingAndCache = 5,
    };

    ProceduralMaterial(MemLabelId label, ObjectCreationMode mode);
    ~ProceduralMaterial() override;

    void CleanupBeforeDelete() override;
    void OnAfterLoad(int mode) override;
    // Instancing makes a Clone.
    Orvex::Material* CreateInstanceCopy() override { return Clone(); }

    void AwakeDependencies();
    void UpgradeAlphaSourceUIDs();
    ProceduralMaterial* Clone();
    void RecreateTextures();
    void RequestGeneration();
    void QueueInputValue(const std::string& name, const float value[4]);
    // May change value in place (clamping, rounding, the enumeration check).
    void ApplyInputValue(const std::string& name, SubstanceValue& value);
    void UpdateAnimation(float time);
    SubstanceHandle* GetSubstanceHandle() const { return m_LinkedData != nullptr ? m_LinkedData->handle : nullptr; }
    SubstanceHandleHolder* GetHandleHolder() const { return m_LinkedData; }
    void SetHandleHolder(SubstanceHandleHolder* holder) { m_LinkedData = holder; }
    void ReleaseLinkedData();
    void SetRaisedBudgetLevel(int level) { m_RaisedBudgetLevel = level; }
    int GetRaisedBudgetLevel() const { return m_RaisedBudgetLevel; }
    int GetCacheSize() const { return m_CacheSize; }
    void SetCacheSize(int size) { m_CacheSize = size; }

    // ---- generation (worker)
    bool StartComputation(SubstanceOutputMap& outputs);
    void ApplyInputs(bool& changed, int pass, std::set<uint32_t>& outputs);
    void ApplyOutputs(bool& changed, int pass, std::set<uint32_t>& outputs, const std::set<uint32_t>& cached);
    void FreeTextureInputImages();
    std::string GetCacheFolder() const;
    bool LoadOutputsFromCache(std::set<uint32_t>& cached);
    bool ReadCachedOutput(const std::string& folder, ProceduralTexture* texture,
                          SubstanceOutputMap& found, std::string& path);
    void SaveOutputsToCache(const SubstanceOutputMap& outputs,
                            const std::set<uint32_t>& cached);
    bool WriteCachedOutput(const std::string& folder, ProceduralTexture* texture, const SubstanceOutputImage& output,
                           std::string& path);

    // ---- data
    // The flags word is shared with the worker (broken, batch and cache
    // marks), so every access is atomic.
    uint32_t GetFlags() const { return m_Flags.load(std::memory_order_acquire); }
    void SetFlags(uint32_t flags) { m_Flags.store(flags, std::memory_order_release); }
    bool HasFlag(uint32_t flag) const { return (GetFlags() & flag) != 0; }
    void AddFlags(uint32_t flags) { m_Flags.fetch_or(flags, std::memory_order_acq_rel); }
    void ClearFlags(uint32_t flags) { m_Flags.fetch_and(~flags, std::memory_order_acq_rel); }
    int GetLoadingBehavior() const { return m_LoadingBehavior; }
    void SetLoadingBehavior(int behavior) { m_LoadingBehavior = behavior; }
    int GetLoadCounter() const { return m_LoadCounter; }
    SubstanceArchive* GetPackage() const { return m_Package; }
    PPtr<SubstanceArchive> GetPackageReference() const { return m_SubstancePackage; }
    void SetPackageReference(PPtr<SubstanceArchive> package) { m_SubstancePackage = package; }
    const std::string& GetPrototypeName() const { return m_PrototypeName; }
    void SetPrototypeName(const std::string& name) { m_PrototypeName = name; }
    std::vector<PPtr<ProceduralTexture>>& GetTextureReferences() { return m_Textures; }
    const std::vector<ProceduralTexture*>& GetTextures() const { return m_PingedTextures; }
    // A texture of the list that is being deleted: its places become null.
    void ForgetTexture(const ProceduralTexture* texture);
    std::vector<SubstanceInput>& GetInputs() { return m_Inputs; }
    SubstanceInput* FindInput(const std::string& name);
    std::vector<TextureInputRecord>& GetTextureInputs() { return m_TextureInputs; }
    Hash128& GetHash() { return m_Hash; }
    int GetAnimationUpdateRate() const { return m_AnimationUpdateRate; }
    void SetAnimationUpdateRate(int rate) { m_AnimationUpdateRate = rate; }
    float GetLastAnimationTime() const { return m_LastAnimationTime; }
    int GetWidth() const { return m_Width; }
    int GetHeight() const { return m_Height; }
    void SetSize(int width, int height)
    {
        m_Width = width;
        m_Height = height;
    }
    bool GetGenerateMipmaps() const { return m_GenerateMipmaps; }

private:
    void FreeTextureInputs();
    // Lets go of every texture of the list (each forgets this material).
    void ReleasePingedTextures();

    int32_t m_RaisedBudgetLevel = 0;
    int32_t m_CacheSize = 4;
    PPtr<SubstanceArchive> m_SubstancePackage;
    SubstanceArchive* m_Package = nullptr;
    SubstanceHandleHolder* m_LinkedData = nullptr;
    std::string m_PrototypeName;
    int32_t m_Width = 9;
    int32_t m_Height = 9;
    bool m_GenerateMipmaps = true;
    std::vector<PPtr<ProceduralTexture>> m_Textures;
    std::vector<ProceduralTexture*> m_PingedTextures;
    std::vector<SubstanceInput> m_Inputs;
    Hash128 m_Hash;
    std::vector<TextureInputRecord> m_TextureInputs;
    int32_t m_AnimationUpdateRate = 42;
    float m_LastAnimationTime = 0.0f;
    std::atomic<uint32_t> m_Flags{0};
    int32_t m_LoadingBehavior = kGenerate;
    int32_t m_LoadCounter = 0;
};

// A material made by engine code: produced, given an instance ID, reset and
// loaded with mode 4.
ProceduralMaterial* CreateProceduralMaterialFromCode();
// After the textures were unloaded and/or reloaded (texture reloading).
void ReloadAllProceduralMaterials(bool unload, bool load);
// The linking step (worker, or one material when a link-time constant
// changes); never runs twice at once.
void PackSubstances(std::vector<ProceduralMaterial*>& materials);
// The kit's request for the pixels of an image input, during a computation.
void ApplyTextureInput(ProceduralMaterial* material, unsigned inputIndex, SubstanceTextureInputDesc* descriptor);
// "%u.cache" of the texture's package UID.
std::string GetCachedOutputFileName(const ProceduralTexture& texture);
// The component count of an internal type (0 for image and unsupported types).
int GetSubstanceInputComponentCount(int internalType);
// The process-wide procedural input lock (recursive).
RecursiveMutex& GetProceduralInputLock();
