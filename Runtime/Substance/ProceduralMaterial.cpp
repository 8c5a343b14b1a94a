/*
 * Loads, edits, clones and tears down materials whose textures the substance system generates from
 * a package. After deserialization, OnAfterLoad turns stored references into raw pointers and,
 * depending on the loading behavior, queues the material with the system. New input values pass
 * through the system and are sanitized and stored by ApplyInputValue, which marks what changed and
 * relinks the material when a link-time constant is set. A clone shares its source's textures
 * until its first generation request gives it copies. Linked data sits in a reference-counted
 * holder that several materials may share, so it must be dropped through ReleaseLinkedData.
 */
#include "Runtime/Substance/ProceduralMaterial.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/Image/PixelImage.h"
#include "Runtime/Serialize/ConvertingReadTransfer.h"
#include "Runtime/Serialize/FoundationTransfers.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Substance/ProceduralTexture.h"
#include "Runtime/Substance/SubstanceArchive.h"
#include "Runtime/Textures/Texture2D.h"

IMPLEMENT_REGISTER_CLASS(ProceduralMaterial, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(ProceduralMaterial)

RecursiveMutex& GetProceduralInputLock()
{
    // A function-local static is built on the first call, in a thread-safe way, so code running
    // during static initialization can already take the lock.
    static RecursiveMutex lock;
    return lock;
}

int GetSubstanceInputComponentCount(int internalType)
{
    // Types 0 to 3 are floats with 1 to 4 components.
    if (internalType >= 0 && internalType <= 3)
        return internalType + 1;
    if (internalType == 4)
        return 1;
    // Integer vectors: 8, 9 and 10 give 2, 3 and 4 components.
    if (internalType >= 8 && internalType <= 10)
        return internalType - 6;
    // Image inputs (type 5) end here. ApplyInputValue relies on the 0 to skip its scalar loops and
    // comparison for them.
    return 0;
}

namespace
{
bool IsIntegerType(int internalType)
{
    return internalType == 4 || (internalType >= 8 && internalType <= 10);
}

// Truncation toward zero, saturated at the int32 limits (NaN gives 0).
int32_t SaturatingInt(float v)
{
    // Only NaN differs from itself. It and out-of-range values must be caught before the cast,
    // which is undefined for them.
    if (!(v == v))
        return 0;
    // 2^31 is exact as a float, while INT32_MAX is not and would round up to it, so the test is >=
    // against 2^31.
    if (v >= 2147483648.0f)
        return INT32_MAX;
    if (v <= -2147483648.0f)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

// Inputs whose values are built in when linking. ApplyInputValue relinks a material flagged
// kFlagConstSize when one of these is set.
bool IsLinkConstantName(const std::string& name)
{
    return name == "$outputsize" || name == "$randomseed";
}
}

template<class TransferFunction>
void SubstanceEnumItem::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(value, "value");
    transfer.Transfer(text, "text");
}

template<class TransferFunction>
void SubstanceInput::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(name, "name");
    transfer.Transfer(label, "label");
    transfer.Transfer(group, "group");
    transfer.Transfer(type, "type");
    transfer.Transfer(value.scalar[0], "scalar[0]");
    transfer.Transfer(value.scalar[1], "scalar[1]");
    transfer.Transfer(value.scalar[2], "scalar[2]");
    transfer.Transfer(value.scalar[3], "scalar[3]");
    transfer.Transfer(value.texture, "texture");
    transfer.Transfer(internalType, "internalType");
    transfer.Transfer(internalIndex, "internalIndex");
    transfer.Transfer(internalIdentifier, "internalIdentifier");
    transfer.Transfer(componentLabels, "componentLabels");
    transfer.Transfer(minimum, "minimum");
    transfer.Transfer(maximum, "maximum");
    transfer.Transfer(step, "step");
    transfer.Transfer(flags, "flags");
    // The set travels as a vector: written in ascending order, and with duplicates collapsed when
    // it is read back.
    std::vector<uint32_t> altered;
    if constexpr (TransferFunction::IsWriting())
        altered.assign(alteredTexturesUID.begin(), alteredTexturesUID.end());
    transfer.Transfer(altered, "alteredTexturesUID");
    if constexpr (TransferFunction::IsReading())
    {
        // A converting read may not find the property. The current set is then kept instead of
        // being replaced by an empty one.
        bool read = true;
        if constexpr (std::is_same_v<TransferFunction, ConvertingReadTransfer>)
            read = transfer.DidReadLastProperty();
        if (read)
            alteredTexturesUID = std::set<uint32_t>(altered.begin(), altered.end());
    }
    transfer.Transfer(enumValues, "enumValues");
    // Whatever was stored, a loaded input has kReadMark cleared and kPushAgain set. Stored flags
    // 0x16 become 0x1A.
    if constexpr (TransferFunction::IsReading())
        flags = (flags & ~(kReadMark | kPushAgain)) | kPushAgain;
}

ProceduralMaterial::ProceduralMaterial(MemLabelId label, ObjectCreationMode mode) : Material(label, mode)
{
    if (SubstanceSystem* system = GetSubstanceSystem())
        m_LoadCounter = system->m_LoadCounter.load();
}

ProceduralMaterial::~ProceduralMaterial()
{
    // Only the image input records are freed here. Linked data and texture pins are let go
    // earlier, in CleanupBeforeDelete.
    FreeTextureInputs();
}

template<class TransferFunction>
void ProceduralMaterial::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    constexpr bool kConverting = std::is_same_v<TransferFunction, ConvertingReadTransfer>;
    if constexpr (kConverting)
    {
        // Data up to version 2 holds one size for both sides. It is applied before m_Width and
        // m_Height are transferred, so those fields win if they are present.
        if (transfer.IsVersionAtMost(2))
        {
            int32_t maximumSize = 0;
            transfer.Transfer(maximumSize, "m_MaximumSize");
            if (transfer.DidReadLastProperty())
                m_Width = m_Height = maximumSize;
        }
    }
    transfer.Transfer(m_Width, "m_Width");
    transfer.Transfer(m_Height, "m_Height");
    // Set ahead of the transfer so that data lacking the field ends up with mipmaps on, whatever
    // the object held before.
    if constexpr (kConverting)
        m_GenerateMipmaps = true;
    transfer.Transfer(m_GenerateMipmaps, "m_GenerateMipmaps");
    transfer.Align();
    transfer.Transfer(m_Textures, "m_Textures");
    uint32_t flags = GetFlags();
    transfer.Transfer(flags, "m_Flags");
    if constexpr (TransferFunction::IsReading())
    {
        // Bit 0 of the flags can carry the loading behavior: set gives kGenerate (1), clear gives
        // kDoNothing (0). The m_LoadingBehavior transfer below comes later, so a stored field
        // overrides this.
        m_LoadingBehavior = static_cast<int32_t>(flags & kFlagOldLoadingBehavior);
        flags &= ~kFlagOldLoadingBehavior;
        // The system's bookkeeping of this object stays its own: a stored
        // "released" bit would make the release at deletion a no-op and leave
        // the system holding the deleted material.
        constexpr uint32_t kBookkeeping = kFlagReleased | kFlagLastInBatch;
        flags = (flags & ~kBookkeeping) | (GetFlags() & kBookkeeping);
    }
    // Writing transfers pass here too, so saving also clears the inputs-changed mark on the live
    // object.
    SetFlags(flags & ~kFlagInputsChanged);
    transfer.Transfer(m_LoadingBehavior, "m_LoadingBehavior");
    transfer.Transfer(m_SubstancePackage, "m_SubstancePackage");
    transfer.Transfer(m_Inputs, "m_Inputs");
    transfer.Transfer(m_PrototypeName, "m_PrototypeName");
    transfer.Transfer(m_AnimationUpdateRate, "m_AnimationUpdateRate");
    transfer.Transfer(m_Hash, "m_Hash");
    if (m_PrototypeName.empty())
        m_PrototypeName = GetName();
}

// Linear search in which the first match wins. The pointer leads into m_Inputs and dies when that
// vector is reassigned or resized.
SubstanceInput* ProceduralMaterial::FindInput(const std::string& name)
{
    for (SubstanceInput& input : m_Inputs)
        if (input.name == name)
            return &input;
    return nullptr;
}

ProceduralMaterial* CreateProceduralMaterialFromCode()
{
    Object* object = Object::Produce(ProceduralMaterial::kClassID, 0, kMemBaseObject, kCreateDefault);
    ProceduralMaterial* material = object != nullptr && object->GetClassID() == ProceduralMaterial::kClassID
                                       ? static_cast<ProceduralMaterial*>(object)
                                       : nullptr;
    if (material == nullptr)
        return nullptr;
    material->Reset();
    material->OnAfterLoad(4);
    return material;
}

void ProceduralMaterial::OnAfterLoad(int mode)
{
    Material::OnAfterLoad(mode);
    // Must precede the UID upgrade, which walks the m_PingedTextures list filled here.
    AwakeDependencies();
    UpgradeAlphaSourceUIDs();
    SubstanceSystem* system = GetSubstanceSystem();
    if (system == nullptr)
        return;
    // The two do-nothing behaviors wait for an explicit request, but every material that gets this
    // far is still registered for animation.
    if (m_LoadingBehavior != kDoNothing && m_LoadingBehavior != kDoNothingAndCache)
        system->QueueForGeneration(this);
    system->RegisterAnimated(this);
}

void ProceduralMaterial::ForgetTexture(const ProceduralTexture* texture)
{
    // Entries are nulled, not erased, so indices keep matching m_Textures. Loops over the list
    // therefore have to test for null.
    std::replace(m_PingedTextures.begin(), m_PingedTextures.end(), const_cast<ProceduralTexture*>(texture),
                 static_cast<ProceduralTexture*>(nullptr));
}

void ProceduralMaterial::ReleasePingedTextures()
{
    for (ProceduralTexture*& texture : m_PingedTextures)
    {
        if (texture != nullptr)
            texture->RemovePinningMaterial(this);
        texture = nullptr;
    }
}

// Resolves the package, image inputs and textures to raw pointers. It marks the material broken
// and stops early when there are no textures, when a needed package is missing, or at the first
// missing texture.
void ProceduralMaterial::AwakeDependencies()
{
    // The list is made again from the references: what it held is let go
    // first (a clone given textures of its own no longer holds its source's).
    ReleasePingedTextures();
    if (m_Textures.empty())
    {
        AddFlags(kFlagBroken);
        return;
    }
    m_Package = m_SubstancePackage.Dereference();
    if (m_Package == nullptr)
    {
        m_SubstancePackage = PPtr<SubstanceArchive>();
        // Baked textures can do without the package, so this behavior carries on with m_Package
        // null.
        if (m_LoadingBehavior != kBakeAndDiscard)
        {
            AddFlags(kFlagBroken);
            return;
        }
    }
    // k counts image inputs only, so a record's index is not the input's index. With internal
    // types 0, 5, 4, 5, inputs 1 and 3 use records 0 and 1. Records from an earlier call are
    // reused.
    size_t k = 0;
    for (SubstanceInput& input : m_Inputs)
    {
        if (input.internalType != 5)
            continue;
        if (m_TextureInputs.size() < k + 1)
        {
            TextureInputRecord record;
            record.descriptor = new SubstanceTextureInputDesc();
            std::memset(record.descriptor, 0, sizeof(SubstanceTextureInputDesc));
            m_TextureInputs.push_back(record);
        }
        m_TextureInputs[k].texture = input.value.texture.Dereference();
        if (m_TextureInputs[k].texture == nullptr)
            input.value.texture = PPtr<Texture2D>();
        ++k;
    }
    // Old entries were nulled by ReleasePingedTextures and new ones start null, so if the loop
    // stops at a missing texture, all entries after it are null.
    m_PingedTextures.resize(m_Textures.size(), nullptr);
    for (size_t i = 0; i < m_Textures.size(); ++i)
    {
        ProceduralTexture* texture = m_Textures[i].Dereference();
        m_PingedTextures[i] = texture;
        if (texture == nullptr)
        {
            m_Textures[i] = PPtr<ProceduralTexture>();
            AddFlags(kFlagBroken);
            return;
        }
        texture->SetMaterialIfUnset(this);
        // Undone by RemovePinningMaterial in ReleasePingedTextures; the two must stay paired.
        texture->AddPinningMaterial(this);
    }
}

void ProceduralMaterial::UpgradeAlphaSourceUIDs()
{
    for (ProceduralTexture* t : m_PingedTextures)
    {
        // Only textures with an alpha source and a UID whose upper half is still zero are
        // upgraded, so a UID already completed is left alone.
        if (t == nullptr || t->GetAlphaSource() == 0 || (t->GetAlphaSourceUID() >> 32) != 0)
            continue;
        for (ProceduralTexture* u : m_PingedTextures)
            if (u != nullptr && u->GetType() == t->GetAlphaSource())
            {
                // Takes the upper 32 bits from the first texture whose type matches the alpha
                // source and keeps the lower ones: 0x700000012 and 0x3 give 0x700000003.
                t->SetAlphaSourceUID((u->GetSubstanceTextureUID() & ~0xFFFFFFFFull) |
                                     (t->GetAlphaSourceUID() & 0xFFFFFFFFull));
                break;
            }
    }
}

void ProceduralMaterial::ApplyInputValue(const std::string& name, SubstanceValue& value)
{
    MutexLock lock(GetProceduralInputLock());
    SubstanceInput* input = FindInput(name);
    if (input == nullptr)
        return;
    const int n = GetSubstanceInputComponentCount(input->internalType);
    float* s = value.scalar;
    // The enumeration check comes before clamping, so minimum and maximum play no part for such
    // inputs. With allowed values 2 and 5, an incoming 3.7 truncates to 3, is not listed, and
    // becomes 2.
    if (input->type == 7 && !input->enumValues.empty())
    {
        const int32_t e = SaturatingInt(s[0]);
        const bool allowed = std::any_of(input->enumValues.begin(), input->enumValues.end(),
                                         [e](const SubstanceEnumItem& item) { return item.value == e; });
        if (!allowed)
            s[0] = static_cast<float>(input->enumValues.front().value);
    }
    else if ((input->flags & SubstanceInput::kClamp) != 0)
    {
        for (int k = 0; k < n; ++k)
        {
            if (IsIntegerType(input->internalType))
            {
                // The default limits of about ±3.4e38 saturate to the int32 limits, so an unset
                // range does not narrow the value.
                const int32_t lo = SaturatingInt(input->minimum), hi = SaturatingInt(input->maximum);
                // Adding a half before truncation rounds positive values: 2.6 becomes 3.1, then 3,
                // and a maximum of 2 brings it down to 2.
                int32_t r = SaturatingInt(s[k] + 0.5f);
                r = std::max(lo, std::min(hi, r));
                s[k] = static_cast<float>(r);
            }
            else if (s[k] < input->minimum)
                s[k] = input->minimum;
            else if (s[k] > input->maximum)
                s[k] = input->maximum;
        }
    }
    else if (IsIntegerType(input->internalType))
        for (int k = 0; k < n; ++k)
            s[k] = static_cast<float>(SaturatingInt(s[k] + 0.5f));
    bool changed = false;
    // Textures are not compared: assigning one always counts as a change, even if it is the same
    // one.
    if (input->type == 8)
    {
        input->value.texture = value.texture;
        changed = true;
    }
    else if (n > 0 && std::memcmp(input->value.scalar, s, sizeof(float) * static_cast<size_t>(n)) != 0)
    {
        std::memcpy(input->value.scalar, s, sizeof(float) * static_cast<size_t>(n));
        changed = true;
    }
    if (changed)
    {
        input->flags |= SubstanceInput::kChanged;
        // Only the caching behaviors need the material-wide mark; the input's own kChanged is set
        // for all.
        if (m_LoadingBehavior == kCache || m_LoadingBehavior == kDoNothingAndCache)
            AddFlags(kFlagInputsChanged);
    }
    // A link-time constant cannot be changed in data already linked. The material gives up its
    // share of the batch and is linked again by itself. Clearing the flag first means this is not
    // repeated unless the flag is set again.
    if (HasFlag(kFlagConstSize) && IsLinkConstantName(input->name))
    {
        ClearFlags(kFlagConstSize);
        ReleaseLinkedData();
        std::vector<ProceduralMaterial*> alone{this};
        PackSubstances(alone);
    }
}

void ProceduralMaterial::QueueInputValue(const std::string& name, const float value[4])
{
    MutexLock lock(GetProceduralInputLock());
    if (FindInput(name) == nullptr)
        return;
    SubstanceValue v;
    // Copies all the scalars, so the caller supplies four floats even for an input with fewer
    // components.
    std::memcpy(v.scalar, value, sizeof(v.scalar));
    if (SubstanceSystem* system = GetSubstanceSystem())
        system->SetInputAsync(this, name, v);
}

void ProceduralMaterial::UpdateAnimation(float t)
{
    if (m_AnimationUpdateRate <= 0)
        return;
    const float last = m_LastAnimationTime;
    // Updates when the interval has passed or when time has run backwards, as after a restart. At
    // the default rate of 42, with a last update at 1.0 s, 1.03 does nothing and 1.05 updates.
    if (t < last || t > last + static_cast<float>(m_AnimationUpdateRate) / 1000.0f)
    {
        m_LastAnimationTime = t;
        const float value[4] = {t, 0.0f, 0.0f, 0.0f};
        QueueInputValue("$time", value);
        RequestGeneration();
    }
}

void ProceduralMaterial::RequestGeneration()
{
    // A clone still refers to its source's textures. It must get its own before generating, or the
    // results would land in the shared ones.
    if (HasFlag(kFlagClone))
        RecreateTextures();
    if (IsWorldPlaying() && m_LoadingBehavior == kBakeAndDiscard)
        return;
    if (SubstanceSystem* system = GetSubstanceSystem())
        system->QueueForGeneration(this);
}

void ProceduralMaterial::RecreateTextures()
{
    // Cleared before the early return, so the copying is attempted only once per clone.
    ClearFlags(kFlagClone);
    if (IsWorldPlaying() && m_LoadingBehavior == kBakeAndDiscard)
        return;
    for (PPtr<ProceduralTexture>& entry : m_Textures)
    {
        ProceduralTexture* texture = entry.Dereference();
        ProceduralTexture* copy = texture != nullptr ? texture->CreateCopy(this) : nullptr;
        // A failed copy leaves a reference to ID 0, keeping the list's length and order.
        entry = PPtr<ProceduralTexture>(copy != nullptr ? copy->GetInstanceID() : 0);
    }
    for (SubstanceInput& input : m_Inputs)
        input.flags |= SubstanceInput::kPushAgain;
    // Drops the pins on the source's textures and pins the copies instead.
    AwakeDependencies();
    if (m_LoadingBehavior == kDoNothing || m_LoadingBehavior == kDoNothingAndCache)
        AddFlags(kFlagForceGenerate);
}

ProceduralMaterial* ProceduralMaterial::Clone()
{
    ProceduralMaterial* c = CreateProceduralMaterialFromCode();
    if (c == nullptr)
        return nullptr;
    c->m_SubstancePackage = m_SubstancePackage;
    c->m_PrototypeName = m_PrototypeName;
    c->m_Width = m_Width;
    c->m_Height = m_Height;
    c->m_Textures = m_Textures;
    c->m_AnimationUpdateRate = m_AnimationUpdateRate;
    c->m_Inputs = m_Inputs;
    c->m_LoadingBehavior = m_LoadingBehavior;
    // Replaces the whole word, which also removes the broken mark the new object got from loading
    // with no textures. The clone has no linked data yet, so kFlagConstSize is not carried over.
    c->SetFlags((GetFlags() & ~(kFlagClone | kFlagConstSize | kFlagShared)) | kFlagClone | kFlagShared);
    c->AwakeDependencies();
    return c;
}

void ReloadAllProceduralMaterials(bool unload, bool load)
{
    std::vector<InstanceID> ids;
    FindInstanceIDsOfType(ProceduralMaterial::kClassID, &ids, false);
    SubstanceSystem* system = GetSubstanceSystem();
    if (ids.empty() || system == nullptr)
        return;
    // Waits for pending work to finish before texture states are reset below.
    system->WaitForAll();
    for (InstanceID id : ids)
    {
        Object* object = FindLoadedObject(id);
        if (object == nullptr || !object->IsDerivedFrom<ProceduralMaterial>())
            continue;
        ProceduralMaterial& m = *static_cast<ProceduralMaterial*>(object);
        // When unloading and loading together, one texture that is missing or neither stored nor
        // generated is enough to keep this material from being reloaded.
        bool ok = load;
        if (unload)
            for (PPtr<ProceduralTexture>& entry : m.GetTextureReferences())
            {
                ProceduralTexture* t = entry.Dereference();
                if (t != nullptr && (t->GetDataState() == ProceduralTexture::kDataStored ||
                                     t->GetDataState() == ProceduralTexture::kDataGenerated))
                {
                    t->ResetGeneratedState();
                    t->UnloadFromGfxDevice(false);
                }
                else
                    ok = false;
            }
        if (ok && load)
        {
            // Discarded materials upload the data their textures already hold; the others are
            // computed again.
            if (m.GetLoadingBehavior() == ProceduralMaterial::kBakeAndDiscard)
            {
                for (PPtr<ProceduralTexture>& entry : m.GetTextureReferences())
                    if (ProceduralTexture* t = entry.Dereference())
                        t->UploadToGfxDevice();
            }
            else
                m.RequestGeneration();
        }
    }
    // The requests above are only queued, so this wait makes them complete before returning.
    system->WaitForAll();
}

void ProceduralMaterial::ReleaseLinkedData()
{
    if (m_LinkedData != nullptr)
    {
        // The last user frees the holder: a count of 3 drops to 2, then 1, and the third release
        // destroys it. The handle goes first, while the linked data still exists, and that data is
        // freed only if the holder owns it.
        if (m_LinkedData->referenceCount <= 1)
        {
            if (m_LinkedData->handle != nullptr)
                SubstanceHandleRelease(m_LinkedData->handle);
            if (m_LinkedData->ownsData)
                FreeWithLabel(m_LinkedData->linkedData, kMemSubstance);
            m_LinkedData->~SubstanceHandleHolder();
            FreeWithLabel(m_LinkedData, kMemSubstance);
        }
        else
            --m_LinkedData->referenceCount;
    }
    m_LinkedData = nullptr;
    // A handle linked later knows none of the current values, so every input has to be pushed
    // again.
    for (SubstanceInput& input : m_Inputs)
        input.flags |= SubstanceInput::kPushAgain;
}

void ProceduralMaterial::CleanupBeforeDelete()
{
    if (SubstanceSystem* system = GetSubstanceSystem())
    {
        // Gives up this thread's holds on the object registry so that ReleaseMaterial does not run
        // under them, then takes back the same number. The system must let go of the material
        // before its textures and linked data are released.
        const int holds = ReleaseObjectRegistry();
        system->ReleaseMaterial(this);
        RetakeObjectRegistry(holds);
    }
    ReleasePingedTextures();
    ReleaseLinkedData();
    Material::CleanupBeforeDelete();
}

void ProceduralMaterial::FreeTextureInputImages()
{
    for (TextureInputRecord& record : m_TextureInputs)
    {
        delete record.image;
        // Nulled because the record lives on and FreeTextureInputs deletes the image pointer
        // again. Descriptor and buffer are kept.
        record.image = nullptr;
    }
}

void ProceduralMaterial::FreeTextureInputs()
{
    // The records own raw pointers without a destructor, so clearing the vector alone would leak
    // them. The texture is only referenced and is not freed.
    for (TextureInputRecord& record : m_TextureInputs)
    {
        delete record.descriptor;
        delete record.image;
        FreeWithLabel(record.buffer, kMemSubstance);
    }
    m_TextureInputs.clear();
}
