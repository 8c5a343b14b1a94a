// Linking packages, computing outputs, image inputs and the disk cache of
// generated outputs (worker thread, save PackSubstances for one material).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Platform/Folders.h"
#include "Platform/SaturatingCast.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/AssetBundles/BundleCache.h"
#include "Runtime/Files/File.h"
#include "Runtime/Files/FileSystemHandler.h"
#include "Runtime/Files/FileUtilities.h"
#include "Runtime/Files/PathNameUtility.h"
#include "Runtime/Image/PixelImage.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Substance/ProceduralMaterial.h"
#include "Runtime/Substance/ProceduralTexture.h"
#include "Runtime/Substance/SubstanceArchive.h"
#include "Runtime/Textures/Texture2D.h"

namespace
{
// The version and target are passed to both linker contexts made here, the temporary one in
// UpgradeInputIdentifiers and the main one in PackSubstances, so both links are made for the same
// target.
constexpr unsigned kLinkerApiVersion = 65537;
constexpr unsigned kLinkerTarget = 19;
constexpr int kLinkerCollisionSlot = 4;
constexpr unsigned kShuffleFlags = 2;
constexpr unsigned kSelectReset = 2;
constexpr unsigned kSelectOne = 1;
constexpr unsigned kPushOutputs = 2;
// This is kPushOutputs with the hint bit 0x800 added, and kPushInputHint is that bit alone. Pass 1
// of ApplyInputs and ApplyOutputs pushes with these values, pass 0 without the bit.
constexpr unsigned kPushOutputsHint = 0x802;
constexpr unsigned kPushInputHint = 0x800;
constexpr uint32_t kNoIndex = 0xFFFFFFFFu;

// PackSubstances never runs twice at once: the worker's link step and a
// main-thread relink of one material both take it. A leaf lock: nothing is
// locked while it is held.
Mutex& PackLock()
{
    // A function-local static is built on the first call, so the lock does not depend on the order
    // in which global objects are constructed.
    static Mutex lock;
    return lock;
}

// The material whose package is being pushed, for the collision callback.
ProceduralMaterial* g_LinkingMaterial = nullptr;

// These two inputs are fixed at link time for a material with kFlagConstSize. PackSubstances then
// tolerates their absence from the linked package, and ApplyInputs skips them, because their index
// may be kNoIndex.
bool IsLinkConstant(const SubstanceInput& input)
{
    return input.name == "$outputsize" || input.name == "$randomseed";
}

// The linker calls this while a package is pushed and one of its identifiers is already taken.
// Matching is done on the package's own identifier, which never changes here, and the replacement
// goes into the linked one. For output 7 renamed to 12, a texture with package UID 7 gets linked
// UID 12, and an alpha source of 7 in both halves keeps 7 in the high half and gets 12 in the low
// half.
void OnLinkerIdentifierCollision(void* userData, unsigned kind, uint32_t oldId, uint32_t newId)
{
    ProceduralMaterial* m = g_LinkingMaterial;
    if (m == nullptr)
        return;
    if (kind == 0)
    {
        // There is no break here, unlike for inputs: one renamed output can be the main source of
        // one texture and the alpha source of several others.
        for (ProceduralTexture* t : m->GetTextures())
        {
            if (t == nullptr)
                continue;
            if (t->GetPackageUID() == oldId)
                t->SetLinkedUID(newId);
            if (static_cast<uint32_t>(t->GetAlphaSourceUID() >> 32) == oldId)
                t->SetAlphaSourceUID((t->GetAlphaSourceUID() & ~0xFFFFFFFFull) | newId);
        }
    }
    else if (kind == 1)
    {
        for (SubstanceInput& input : m->GetInputs())
            if (input.internalIdentifier == oldId)
            {
                input.linkedIdentifier = newId;
                break;
            }
    }
}

// Formats not listed give 0, which covers the uncompressed ones. ARGB32 is among them, and its
// different byte order is handled in ShuffleOutputs by reordering the channels, not by a format
// value.
unsigned KitOutputFormat(int textureFormat)
{
    switch (textureFormat)
    {
    case kTexFormatDXT1: return 1;
    case kTexFormatDXT5: return 17;
    case kTexFormatPVRTC_RGB4:
    case kTexFormatPVRTC_RGBA4: return 7;
    case kTexFormatETC_RGB4: return 11;
    default: return 0;
    }
}

// Describes where one output channel comes from. A range of 0 to 1 keeps the source value, while
// low 1 and high 0 turn it round, so that 0 becomes 1 and 1 becomes 0.
void SetChannel(SubstanceShuffleChannel& c, uint32_t uid, uint32_t channel, float low, float high)
{
    c.sourceUID = uid;
    c.sourceChannel = channel;
    c.low = low;
    c.high = high;
}

// Adds one shuffled output per texture to the linker, with its channels picked from the outputs of
// the pushed package. It must run after the push, since it reads the linked UIDs that the
// collision callback may have changed. It stops at the first linker error and returns that code;
// textures handled before it already carry their new UID.
int ShuffleOutputs(SubstanceLinkerHandle* linker, const std::vector<ProceduralTexture*>& textures,
                   std::vector<SubstanceInput>& inputs)
{
    for (ProceduralTexture* t : textures)
    {
        if (t == nullptr)
            continue;
        const uint32_t u = t->GetLinkedUID();
        // The linked UID is replaced by the shuffled output's UID further down, so the one it had
        // before is kept here. PackSubstances needs it later to select outputs.
        t->SetShuffleSourceUID(u);
        SubstanceShuffleChannel red = {}, green = {}, blue = {}, alpha = {};
        uint32_t levelsUsed = 0;
        const int usage = t->GetLightmapFormat();
        if (usage == 3)
        {
            // levelsUsed is 1 in each branch where at least one channel has a turned range, and 0
            // where all four keep 0 to 1.
            levelsUsed = 1;
            SetChannel(red, u, 1, 1.0f, 0.0f);
            SetChannel(green, u, 1, 1.0f, 0.0f);
            SetChannel(blue, u, 1, 1.0f, 0.0f);
            SetChannel(alpha, u, 0, 0.0f, 1.0f);
        }
        else if (usage == 4)
        {
            // Here the channels stay in their places and only green has its range turned.
            levelsUsed = 1;
            SetChannel(red, u, 0, 0.0f, 1.0f);
            SetChannel(green, u, 1, 1.0f, 0.0f);
            SetChannel(blue, u, 2, 0.0f, 1.0f);
            SetChannel(alpha, u, 3, 0.0f, 1.0f);
        }
        else
        {
            // The low half of the alpha source UID is the linked identifier and the high half the
            // package's. With no alpha source, or a linked identifier of 0, the alpha comes from
            // the texture's own output.
            const uint32_t alphaLinked = static_cast<uint32_t>(t->GetAlphaSourceUID());
            const uint32_t alphaUID = t->GetAlphaSource() != 0 && alphaLinked != 0 ? alphaLinked : u;
            // A grayscale source carries its value in channel 0; otherwise the value is taken from
            // the fourth channel.
            const uint32_t alphaChannel = t->GetAlphaSourceIsGrayscale() ? 0 : 3;
            const bool inverted = t->GetAlphaSourceIsInverted();
            levelsUsed = inverted ? 1 : 0;
            const float lo = 0.0f, hi = 1.0f;
            SetChannel(red, u, 0, lo, hi);
            SetChannel(green, u, 1, lo, hi);
            SetChannel(blue, u, 2, lo, hi);
            SetChannel(alpha, alphaUID, alphaChannel, inverted ? 1.0f : 0.0f, inverted ? 0.0f : 1.0f);
        }
        SubstanceShuffleDesc desc = {};
        if (t->GetTextureFormat() == kTexFormatARGB32)
        {
            // ARGB32 stores alpha first, so each colour moves up one slot; the other formats take
            // red, green, blue, alpha.
            desc.channels[0] = alpha;
            desc.channels[1] = red;
            desc.channels[2] = green;
            desc.channels[3] = blue;
        }
        else
        {
            desc.channels[0] = red;
            desc.channels[1] = green;
            desc.channels[2] = blue;
            desc.channels[3] = alpha;
        }
        desc.levelsUsed = levelsUsed;
        uint32_t newUID = 0;
        const int e = SubstanceLinkerHandleShuffleOutput(linker, &newUID, KitOutputFormat(t->GetTextureFormat()),
                                                         static_cast<unsigned>(t->GetMipmaps()), kShuffleFlags, &desc);
        if (e != 0)
            return e;
        t->SetLinkedUID(newUID);
        // A texture that borrows its alpha from another output has to be recomputed when that
        // output changes. Each input that alters the alpha source is therefore marked as altering
        // this texture too. If input A alters output 7 and texture 9 takes its alpha from 7, A's
        // set gains 9, and ApplyInputs then requests 9 whenever A changes.
        if (t->GetAlphaSource() != 0)
        {
            const uint32_t alphaPackage = static_cast<uint32_t>(t->GetAlphaSourceUID() >> 32);
            for (SubstanceInput& input : inputs)
                if (input.alteredTexturesUID.count(alphaPackage) != 0)
                    input.alteredTexturesUID.insert(t->GetPackageUID());
        }
    }
    return 0;
}

// Step 3.4: data older than identifiers takes them from a link of the
// package alone. False when the linker fails.
bool UpgradeInputIdentifiers(ProceduralMaterial& m, SubstanceArchive& package)
{
    SubstanceLinkerContext* context = nullptr;
    SubstanceLinkerHandle* linker = nullptr;
    const void* data = nullptr;
    size_t size = 0;
    // The chain stops at the first failing call, which leaves the later pointers null; the
    // releases at the end test for that.
    bool ok = SubstanceLinkerContextInit(&context, kLinkerApiVersion, kLinkerTarget) == 0 &&
              SubstanceLinkerHandleInit(&linker, context) == 0 &&
              SubstanceLinkerHandlePushAssemblyMemory(linker, package.GetPackageData(),
                                                      static_cast<size_t>(package.GetPackageSize())) == 0 &&
              SubstanceLinkerHandleLink(linker, &data, &size) == 0;
    if (ok)
    {
        SubstanceHandle* handle = nullptr;
        SubstanceSystem* system = GetSubstanceSystem();
        if (system != nullptr && SubstanceHandleInit(&handle, system->GetContext(), data, size, nullptr) == 0)
        {
            // The stored internalIndex still refers to the package linked by itself, which is why
            // a separate link is needed to look up identifiers by index. PackSubstances later
            // overwrites internalIndex with positions in the merged package, so this has to happen
            // before that. An input whose description cannot be read keeps its old identifier.
            for (SubstanceInput& input : m.GetInputs())
            {
                SubstanceInputDesc desc = {};
                if (SubstanceHandleGetInputDesc(handle, input.internalIndex, &desc) == 0)
                    input.internalIdentifier = desc.identifier;
            }
            // The handle was built on data returned by the linker, so it is released before the
            // linker is.
            SubstanceHandleRelease(handle);
        }
    }
    if (linker != nullptr)
        SubstanceLinkerHandleRelease(linker);
    if (context != nullptr)
        SubstanceLinkerContextRelease(context);
    return ok;
}

void MarkBroken(std::vector<ProceduralMaterial*>& list)
{
    for (ProceduralMaterial* m : list)
        m->AddFlags(ProceduralMaterial::kFlagBroken);
}

// Accepts null, so error paths can call it before a holder exists. The linked bytes are freed only
// when the holder owns them; with ownsData false they belong to the material's package. The
// destructor is called by hand because the holder was built with placement new in labelled memory.
void FreeHolder(SubstanceHandleHolder* holder)
{
    if (holder == nullptr)
        return;
    if (holder->ownsData)
        FreeWithLabel(holder->linkedData, kMemSubstance);
    holder->~SubstanceHandleHolder();
    FreeWithLabel(holder, kMemSubstance);
}
}

// Links the packages of all usable materials into one and gives those materials a common handle.
// It runs in steps: reset identifiers, push and shuffle for each material, select outputs, link,
// open the handle, then look up each input's index. A failure that concerns one material marks it
// kFlagBroken and the others go on; a failure of a shared step marks all materials still in the
// list.
void PackSubstances(std::vector<ProceduralMaterial*>& materials)
{
    if (materials.empty())
        return;
    PlainMutexLock packLock(PackLock());
    SubstanceSystem* system = GetSubstanceSystem();
    SubstanceLinkerContext* context = nullptr;
    SubstanceLinkerHandle* linker = nullptr;
    if (SubstanceLinkerContextInit(&context, kLinkerApiVersion, kLinkerTarget) != 0 ||
        SubstanceLinkerContextSetCallback(context, kLinkerCollisionSlot,
                                          reinterpret_cast<void*>(&OnLinkerIdentifierCollision)) != 0 ||
        SubstanceLinkerHandleInit(&linker, context) != 0)
    {
        ORVEX_LOG_ERROR("Failed to initialize substance linker");
        MarkBroken(materials);
        if (context != nullptr)
            SubstanceLinkerContextRelease(context);
        return;
    }
    std::vector<ProceduralMaterial*> toLink;
    // A material reaches toLink only by passing each step of this loop. Those that drop out with
    // an error are marked broken, while baked-and-discarded ones are just skipped.
    for (ProceduralMaterial* m : materials)
    {
        if (m->HasFlag(ProceduralMaterial::kFlagBroken) ||
            m->GetLoadingBehavior() == ProceduralMaterial::kBakeAndDiscard)
            continue;
        SubstanceArchive* package = m->GetPackage();
        if (package == nullptr)
        {
            m->AddFlags(ProceduralMaterial::kFlagBroken);
            continue;
        }
        // The callback has no other way to know whose identifiers to update, so this is set before
        // anything of the material is pushed.
        g_LinkingMaterial = m;
        // Linked UIDs may still hold values from an earlier link, such as shuffled UIDs. They go
        // back to the package's values before the push, since the callback then overwrites just
        // those that collide. Resetting after the push would lose the renames; the same holds for
        // the input identifiers and alpha sources below.
        for (ProceduralTexture* t : m->GetTextures())
            if (t != nullptr)
                t->SetLinkedUID(t->GetPackageUID());
        std::vector<SubstanceInput>& inputs = m->GetInputs();
        // Identifier 0 on the first input stands for the whole material having none, so the other
        // inputs are not tested. A material without inputs needs no upgrade.
        if (!inputs.empty() && inputs.front().internalIdentifier == 0 && !UpgradeInputIdentifiers(*m, *package))
        {
            LogMessage("Failed to initialize substance linker", 0, "", __LINE__, kLogModeError, m->GetInstanceID());
            m->AddFlags(ProceduralMaterial::kFlagBroken);
            continue;
        }
        for (SubstanceInput& input : inputs)
            input.linkedIdentifier = input.internalIdentifier;
        // Copies the package half of the alpha source UID, the upper 32 bits, over the linked
        // half. With 7 above and an old 31 below, the result is 7 in both.
        for (ProceduralTexture* t : m->GetTextures())
            if (t != nullptr)
                t->SetAlphaSourceUID((t->GetAlphaSourceUID() & ~0xFFFFFFFFull) |
                                     static_cast<uint32_t>(t->GetAlphaSourceUID() >> 32));
        // Materials with different prototypes from the same package can share one push, as they
        // use different outputs of it. A second material of the same prototype needs outputs of
        // its own, so the package is pushed again and the linker reports the repeated identifiers
        // to the callback. For prototypes A, B, A this makes two pushes: one for the first A, none
        // for B, one for the second A.
        if (!package->m_AssemblyPushed || package->m_LinkedPrototypeNames.count(m->GetPrototypeName()) != 0)
        {
            if (SubstanceLinkerHandlePushAssemblyMemory(linker, package->GetPackageData(),
                                                        static_cast<size_t>(package->GetPackageSize())) != 0)
            {
                LogMessage("Failed to pack substance (substanceLinkerHandlePushAssemblyMemory)", 0, "", __LINE__,
                           kLogModeError, m->GetInstanceID());
                m->AddFlags(ProceduralMaterial::kFlagBroken);
                continue;
            }
            package->m_AssemblyPushed = true;
        }
        package->m_LinkedPrototypeNames.insert(m->GetPrototypeName());
        if (const int e = ShuffleOutputs(linker, m->GetTextures(), inputs))
        {
            LogMessageFormat(kLogModeError, "", __LINE__, 0, "Failed to pack substance (ShuffleOutputs, %d)", e);
            m->AddFlags(ProceduralMaterial::kFlagBroken);
            continue;
        }
        // The output size and random seed are built into the linked package at this point.
        // Changing them later for such a material has no effect until it is linked again.
        if (m->HasFlag(ProceduralMaterial::kFlagConstSize))
            for (SubstanceInput& input : inputs)
            {
                if (!IsLinkConstant(input))
                    continue;
                // Stored values are floats whatever the input's type.
                int32_t values[4];
                for (int k = 0; k < 4; ++k)
                    values[k] = orvex::platform::SaturatingCast<int32_t>(input.value.scalar[k]);
                if (SubstanceLinkerHandleSetConstantInput(linker, input.linkedIdentifier, values) != 0)
                    break;
            }
        toLink.push_back(m);
    }
    // No material's identifiers may change after this point, as the callback returns at once when
    // this is null.
    g_LinkingMaterial = nullptr;

    SubstanceHandleHolder* holder = nullptr;
    ProceduralMaterial* first = nullptr;
    // Ends the pass: the packages' pass state, the linker.
    auto endPass = [&]() {
        // Goes through materials and not toLink, because a material that was dropped after its
        // push has also left pass state in its package. State left behind would make the next pass
        // skip a push it needs.
        for (ProceduralMaterial* m : materials)
            if (SubstanceArchive* package = m->GetPackage())
            {
                package->m_AssemblyPushed = false;
                package->m_LinkedPrototypeNames.clear();
            }
        if (linker != nullptr)
            SubstanceLinkerHandleRelease(linker);
        if (context != nullptr)
            SubstanceLinkerContextRelease(context);
        // Cleared so that a second call of endPass would not release them twice.
        linker = nullptr;
        context = nullptr;
    };
    auto fail = [&]() {
        endPass();
        FreeHolder(holder);
    };
    // The holder is still null here, which FreeHolder accepts.
    if (toLink.empty())
    {
        fail();
        return;
    }
    // The selection is reset once for the whole linker, then outputs are added one at a time, so
    // the link covers what the materials' textures ask for.
    if (SubstanceLinkerHandleSelectOutputs(linker, kSelectReset, 0) != 0)
    {
        ORVEX_LOG_ERROR("Failed to pack substances (substanceLinkerHandleSelectOutputs)");
        MarkBroken(toLink);
        fail();
        return;
    }
    // Going from the back lets a failed material be erased without upsetting the loop. With three
    // materials and a failure at index 1, the old index 2 moves to 1 but has been handled already,
    // and the loop goes on at 0.
    for (size_t i = toLink.size(); i-- > 0;)
    {
        ProceduralMaterial* m = toLink[i];
        for (ProceduralTexture* t : m->GetTextures())
        {
            if (t == nullptr)
                continue;
            if (const int e = SubstanceLinkerHandleSelectOutputs(linker, kSelectOne, t->GetShuffleSourceUID()))
            {
                LogMessageFormat(kLogModeError, "", __LINE__, 0,
                                 "Failed to pack substance (Substance_Linker_Select_Select, %d)", e);
                m->AddFlags(ProceduralMaterial::kFlagBroken);
                toLink.erase(toLink.begin() + static_cast<ptrdiff_t>(i));
                break;
            }
        }
    }
    if (toLink.empty())
    {
        fail();
        return;
    }
    // The allocation returns null when memory runs out, so the failure can be reported and the
    // materials marked broken.
    void* holderMemory =
        AllocateWithLabel(sizeof(SubstanceHandleHolder), 32, kMemSubstance, kAllocateOptionReturnNullIfOutOfMemory,
                          "", __LINE__);
    if (holderMemory == nullptr)
    {
        ORVEX_LOG_ERROR("Could not allocate memory for Substance data (PackSubstances)");
        MarkBroken(toLink);
        fail();
        return;
    }
    holder = new (holderMemory) SubstanceHandleHolder();
    first = toLink.front();
    SubstanceArchive* firstPackage = first->GetPackage();
    // Linked data can be stored in the package for reuse by prototype name only when it comes from
    // a single material. A link of several materials holds a mixture that no one prototype name
    // describes.
    const bool sharing = toLink.size() == 1 && first->HasFlag(ProceduralMaterial::kFlagShared);
    // The link itself is skipped when the package already has the result. The push and shuffle
    // above were still needed, since they set the linked UIDs and identifiers on this material's
    // textures and inputs.
    if (sharing && firstPackage->HasLinkedData(first->GetPrototypeName()))
    {
        holder->linkedData = firstPackage->GetLinkedData(first->GetPrototypeName());
        holder->linkedSize = firstPackage->GetLinkedDataSize(first->GetPrototypeName());
        holder->ownsData = false;
    }
    else
    {
        const void* data = nullptr;
        size_t size = 0;
        if (SubstanceLinkerHandleLink(linker, &data, &size) != 0)
        {
            LogMessage("Failed to pack substances (substanceLinkerHandleLink)", 0, "", __LINE__, kLogModeError,
                       first->GetInstanceID());
            MarkBroken(toLink);
            fail();
            return;
        }
        bool stored = false;
        if (sharing)
        {
            // On success the holder points at the package's bytes and must not free them. On
            // failure it falls back to a private copy, so the material still works and only the
            // reuse is lost.
            if (firstPackage->SaveLinkedData(first->GetPrototypeName(), static_cast<const uint8_t*>(data), size))
            {
                holder->linkedData = firstPackage->GetLinkedData(first->GetPrototypeName());
                holder->linkedSize = size;
                holder->ownsData = false;
                stored = true;
            }
            else
                LogMessageFormat(kLogModeWarning, "", __LINE__, 0, "Failed to save SBSBIN data for material %s",
                                 first->GetName());
        }
        if (!stored)
        {
            // The linked data is copied because endPass releases the linker that returned it,
            // while the handle goes on using the bytes for as long as the holder exists.
            uint8_t* copy = static_cast<uint8_t*>(AllocateWithLabel(size, 32, kMemSubstance,
                                                                    kAllocateOptionReturnNullIfOutOfMemory, "", __LINE__));
            if (copy == nullptr)
            {
                ORVEX_LOG_ERROR("Could not allocate memory for Substance linked data");
                MarkBroken(toLink);
                fail();
                return;
            }
            if (size != 0)
                std::memcpy(copy, data, size);
            holder->linkedData = copy;
            holder->linkedSize = size;
            holder->ownsData = true;
        }
    }
    // From here on the holder no longer depends on the linker, and later errors free the holder
    // directly instead of calling fail.
    endPass();
    SubstanceContext* kitContext = system != nullptr ? system->GetContext() : nullptr;
    if (SubstanceHandleInit(&holder->handle, kitContext, holder->linkedData, holder->linkedSize, nullptr) != 0)
    {
        LogMessage("Failed to pack substances (substanceHandleInit)", 0, "", __LINE__, kLogModeError,
                   first->GetInstanceID());
        MarkBroken(toLink);
        FreeHolder(holder);
        return;
    }
    for (ProceduralMaterial* m : toLink)
    {
        bool fault = false;
        for (SubstanceInput& input : m->GetInputs())
        {
            // Indices refer to the merged package, so they are found by identifier and not carried
            // over. The scan ends when the kit has no description for an index, and the first
            // match is used. If material A contributes inputs 0 to 2, the first input of B may
            // well be at 3.
            input.internalIndex = kNoIndex;
            SubstanceInputDesc desc = {};
            for (unsigned index = 0; SubstanceHandleGetInputDesc(holder->handle, index, &desc) == 0; ++index)
                if (desc.identifier == input.linkedIdentifier)
                {
                    input.internalIndex = index;
                    break;
                }
            // An input without an index cannot be set, so it makes the material broken, unless it
            // is one of the constants fixed at link time.
            if (input.internalIndex == kNoIndex && !(m->HasFlag(ProceduralMaterial::kFlagConstSize) &&
                                                     IsLinkConstant(input)))
                fault = true;
        }
        if (fault)
        {
            LogMessage("Failed to pack substances (SubstanceInputDesc)", 0, "", __LINE__, kLogModeError,
                       m->GetInstanceID());
            m->AddFlags(ProceduralMaterial::kFlagBroken);
            continue;
        }
        m->SetHandleHolder(holder);
        // The count equals the number of materials that received the holder, so a material marked
        // broken just above holds no reference.
        ++holder->referenceCount;
    }
    // No material took the holder, so nobody would ever free it. The handle goes first, as it was
    // opened on the linked data.
    if (holder->referenceCount == 0)
    {
        SubstanceHandleRelease(holder->handle);
        FreeHolder(holder);
    }
}

// ---- one computation

bool ProceduralMaterial::StartComputation(SubstanceOutputMap& requestOutputs)
{
    // True is returned for a broken material, for a full cache hit and after a run. False means
    // that no system or handle was available, or that nothing needed computing.
    if (HasFlag(kFlagBroken))
        return true;
    std::set<uint32_t> cached;
    if (LoadOutputsFromCache(cached))
        return true;
    SubstanceSystem* system = GetSubstanceSystem();
    SubstanceHandle* handle = GetSubstanceHandle();
    if (system == nullptr || handle == nullptr)
        return false;
    system->RaiseBudget();
    std::set<uint32_t> outputs;
    bool changed = false;
    // The order of the four calls matters. Pass 0 pushes real values and gathers the outputs they
    // alter, then requests those outputs; pass 1 repeats both as hints. The changed flag is
    // settled by the last ApplyOutputs, which sets it to false when no output is left to compute.
    ApplyInputs(changed, 0, outputs);
    // A readable material requests all its pinged textures and runs even when no input has
    // changed.
    if (HasFlag(kFlagReadable))
        for (ProceduralTexture* t : m_PingedTextures)
            if (t != nullptr)
                outputs.insert(t->GetPackageUID());
    ApplyOutputs(changed, 0, outputs, cached);
    ApplyInputs(changed, 1, outputs);
    ApplyOutputs(changed, 1, outputs, cached);
    if (HasFlag(kFlagReadable) || changed)
    {
        if (SubstanceHandleRun(handle, 0) != 0)
            LogMessage("Failed to start substance computation", 0, "", __LINE__, kLogModeError, GetInstanceID());
        SubstanceHandleFlush(handle);
        // Saving comes after the run and the flush, since it needs finished pixels. Outputs that
        // were just loaded from the cache are passed along so that they are not written again.
        SaveOutputsToCache(requestOutputs, cached);
        return true;
    }
    SubstanceHandleFlush(handle);
    return false;
}

// Pass 0 pushes the values of changed inputs and adds the textures they alter to outputs. Pass 1
// pushes no values: it sends hints, reports the change and clears the flags. The flags have to
// survive pass 0 because pass 1 decides by them.
void ProceduralMaterial::ApplyInputs(bool& changed, int pass, std::set<uint32_t>& outputs)
{
    SubstanceHandle* handle = GetSubstanceHandle();
    size_t k = 0;
    for (SubstanceInput& input : m_Inputs)
    {
        // Image inputs have no index of their own into m_TextureInputs; it is their position among
        // inputs of type 5. Counting comes before any continue, so skipped inputs still count.
        // With types 0, 5, 1, 5 the two images get records 0 and 1.
        const size_t imageIndex = k;
        if (input.internalType == 5)
            ++k;
        if (HasFlag(kFlagConstSize) && IsLinkConstant(input))
            continue;
        if (pass == 1)
        {
            // kReadMark also leads to a hint for inputs whose value did not change, and it stays
            // set, whereas kChanged is cleared here. kNoHint suppresses the push but not the
            // report of a change.
            if ((input.flags & (SubstanceInput::kChanged | SubstanceInput::kReadMark)) != 0)
            {
                if ((input.flags & SubstanceInput::kNoHint) == 0 &&
                    SubstanceHandlePushSetInput(handle, kPushInputHint, input.internalIndex,
                                                static_cast<unsigned>(input.internalType), nullptr, nullptr) != 0)
                    LogMessage("Failed to apply substance input as hint", 0, "", __LINE__, kLogModeError,
                               GetInstanceID());
                changed = true;
                input.flags &= ~SubstanceInput::kChanged;
            }
            // Asks for one more push of an unchanged value; pass 0 has done that by now, so the
            // request is used up.
            if ((input.flags & SubstanceInput::kPushAgain) != 0)
            {
                changed = true;
                input.flags &= ~SubstanceInput::kPushAgain;
            }
            continue;
        }
        if ((input.flags & (SubstanceInput::kChanged | SubstanceInput::kPushAgain)) == 0)
            continue;
        int result = 0;
        const int type = input.internalType;
        if (type >= 0 && type <= 3)
            result = SubstanceHandlePushSetInput(handle, 0, input.internalIndex, static_cast<unsigned>(type),
                                                 input.value.scalar, nullptr);
        else if (type == 4 || (type >= 8 && type <= 10))
        {
            int32_t values[4];
            for (int c = 0; c < 4; ++c)
                values[c] = orvex::platform::SaturatingCast<int32_t>(input.value.scalar[c]);
            result = SubstanceHandlePushSetInput(handle, 0, input.internalIndex, static_cast<unsigned>(type), values,
                                                 nullptr);
        }
        else if (type == 5)
        {
            if (imageIndex < m_TextureInputs.size())
                result = SubstanceHandlePushSetInput(handle, 0, input.internalIndex, 5,
                                                     m_TextureInputs[imageIndex].descriptor, nullptr);
            else
                LogMessage("failed to apply substance input image", 0, "", __LINE__, kLogModeError, GetInstanceID());
        }
        else
            LogMessage("unsupported substance input type", 0, "", __LINE__, kLogModeError, GetInstanceID());
        if (result != 0)
            LogMessage("Failed to apply substance input", 0, "", __LINE__, kLogModeError, GetInstanceID());
        // These are package UIDs, which ApplyOutputs compares with those of the pinged textures.
        outputs.insert(input.alteredTexturesUID.begin(), input.alteredTexturesUID.end());
    }
}

void ProceduralMaterial::ApplyOutputs(bool& changed, int pass, std::set<uint32_t>& outputs,
                                      const std::set<uint32_t>& cached)
{
    // A texture with no data yet must be computed even if no input has changed.
    if (pass == 0)
        for (ProceduralTexture* t : m_PingedTextures)
            if (t != nullptr && t->GetDataWidth() == 0)
            {
                outputs.insert(t->GetPackageUID());
                changed = true;
            }
    SubstanceSystem* system = GetSubstanceSystem();
    if (system == nullptr)
        return;
    // The table is rebuilt in each pass, keyed by linked UID, which is how the merged package
    // knows the output. Textures restored from the cache are left out of it and are not requested.
    std::map<uint32_t, ProceduralTexture*>& table = system->GetOutputTable();
    table.clear();
    std::vector<uint32_t> list;
    for (ProceduralTexture* t : m_PingedTextures)
        if (t != nullptr && outputs.count(t->GetPackageUID()) != 0 && cached.count(t->GetPackageUID()) == 0)
        {
            table[t->GetLinkedUID()] = t;
            list.push_back(t->GetLinkedUID());
        }
    // Clearing outputs matters after pass 0: the second ApplyInputs may set changed again, and the
    // second ApplyOutputs then finds an empty list and sets it back to false.
    if (list.empty())
    {
        outputs.clear();
        changed = false;
        return;
    }
    if (SubstanceHandlePushOutputs(GetSubstanceHandle(), pass == 0 ? kPushOutputs : kPushOutputsHint, list.data(),
                                   static_cast<unsigned>(list.size()), 0) != 0)
        LogMessage("Failed to apply substance texture outputs", 0, "", __LINE__, kLogModeError, GetInstanceID());
}

// ---- image inputs

namespace
{
// Returns 0 for a format that cannot be supplied, which ApplyTextureInput treats as a refusal.
int ImageBytesPerPixel(int format)
{
    switch (format)
    {
    case 0: return 4;
    case 8: return 3;
    case 12: return 1;
    case 16: return 8;
    case 24: return 6;
    case 28: return 2;
    default: return 0;
    }
}

// Textures are extracted at 8 bits per channel and converted afterwards. Formats 0 and 16 have
// neither bit of 0xC set and need four channels; 8, 12, 24 and 28 have at least one and start from
// RGB. For example, 24 & 0xC is 8, so it gives RGB24.
int ExtractionFormat(int format)
{
    return (format & 0xC) == 0 ? kTexFormatRGBA32 : kTexFormatRGB24;
}
}

// Fills the descriptor d with the pixels for one image input, in the size and format it requests.
// The image and buffer belong to the material's record and are kept between calls, so d points at
// memory that the record owns. On a refused request d is left as it was.
void ApplyTextureInput(ProceduralMaterial* material, unsigned inputIndex, SubstanceTextureInputDesc* d)
{
    if (material == nullptr || d == nullptr)
        return;
    size_t k = 0;
    SubstanceInput* input = nullptr;
    for (SubstanceInput& candidate : material->GetInputs())
    {
        // The test comes before the count, so k ends as the number of image inputs in front of the
        // match, the same numbering ApplyInputs uses.
        if (candidate.internalIndex == inputIndex)
        {
            input = &candidate;
            break;
        }
        if (candidate.internalType == 5)
            ++k;
    }
    std::vector<TextureInputRecord>& records = material->GetTextureInputs();
    if (input == nullptr || k >= records.size())
    {
        LogMessage("Failed to push Substance texture input", 0, "", __LINE__, kLogModeError,
                   material->GetInstanceID());
        return;
    }
    const int f = d->requestFormat;
    const int bpp = ImageBytesPerPixel(f);
    if (bpp == 0)
    {
        LogMessageFormat(kLogModeError, "", __LINE__, 0,
                         "Failed to push Substance texture input : unsupported format %d for input %s of material %s",
                         f, input->name.c_str(), material->GetName());
        return;
    }
    TextureInputRecord& record = records[k];
    const int width = d->requestWidth, height = d->requestHeight;
    // Requests past the largest output side are refused like bad formats.
    if (width <= 0 || height <= 0 || width > kSubstanceMaxOutputSide || height > kSubstanceMaxOutputSide)
    {
        LogMessage("Failed to push Substance texture input", 0, "", __LINE__, kLogModeError,
                   material->GetInstanceID());
        return;
    }
    const bool wide = (f & kSubstanceImage16Bit) != 0;
    const int extraction = ExtractionFormat(f);
    SubstanceTextureInputDesc* own = record.descriptor;
    // The extraction format is compared as well because format 12 replaces the record's image by
    // an Alpha8 one. The next request of that format therefore rebuilds the image as RGB24 instead
    // of extracting into one channel.
    const bool reuse = own->width == width && own->height == height && own->format == f && record.image != nullptr &&
                       record.image->GetFormat() == extraction;
    if (!reuse)
    {
        // The whole descriptor is copied first and the fields below are then overwritten, so the
        // order cannot be swapped. The record's descriptor may be d itself, in which case there is
        // nothing to copy.
        if (own != d)
            std::memcpy(own, d, sizeof(SubstanceTextureInputDesc));
        own->width = static_cast<uint16_t>(width);
        own->height = static_cast<uint16_t>(height);
        own->format = static_cast<uint8_t>(f);
        own->channelOrder = 0;
        own->mipCount = d->requestMips;
        if (record.image == nullptr)
            record.image = new PixelImage();
        record.image->SetImage(width, height, extraction, true);
        FreeWithLabel(record.buffer, kMemSubstance);
        record.buffer = nullptr;
        if (wide)
        {
            // 16-bit formats need a buffer of their own because PixelImage holds the 8-bit source.
            // The cast makes the product size_t: 256 x 256 in format 16 takes 256 * 8 * 256 =
            // 524288 bytes.
            record.buffer = static_cast<uint8_t*>(AllocateWithLabel(
                static_cast<size_t>(width) * bpp * height, 16, kMemSubstance, kAllocateOptionReturnNullIfOutOfMemory,
                "", __LINE__));
            if (record.buffer == nullptr)
            {
                ORVEX_LOG_ERROR("Could not allocate memory for textureInput.buffer (ApplyTextureInput)");
                return;
            }
            own->pixels = record.buffer;
        }
        else
            own->pixels = record.image->GetImageData();
    }
    PixelImage& image = *record.image;
    // Without a texture the input is transparent black. A texture that cannot be extracted gives
    // opaque red, so the failure shows in the result. Only an extracted image is flipped, since a
    // single colour looks the same either way up.
    if (record.texture == nullptr)
        image.ClearImage(ColorRGBA32(0, 0, 0, 0), 3);
    else if (record.texture->ExtractImage(image, 0))
        image.FlipImageY();
    else
    {
        LogMessage("Incorrect ProceduralMaterial input", 0, "", __LINE__, kLogModeError, material->GetInstanceID());
        if (record.texture->GetPixelDataSize() != 0)
            LogMessage("ProceduralMaterial: Texture input is compressed in undecompressable format, you should "
                       "switch it to RAW, then reimport the material",
                       0, "", __LINE__, kLogModeError, record.texture->GetInstanceID());
        else
            LogMessage("ProceduralMaterial: Unexpected error (Texture input is not in RAM), try a reimport", 0, "",
                       __LINE__, kLogModeError, record.texture->GetInstanceID());
        image.ClearImage(ColorRGBA32(255, 0, 0, 255), 3);
    }
    // Every image is converted to the requested layout, the cleared ones
    // too, so the kit never reads bytes nobody wrote.
    const uint8_t* src = image.GetImageData();
    const size_t pixels = static_cast<size_t>(width) * height;
    if (f == 12)
    {
        PixelImage* luminance = new PixelImage(width, height, kTexFormatAlpha8);
        uint8_t* dst = luminance->GetImageData();
        // Averages the three colour bytes: 30, 60 and 90 give 180 / 3 = 60. The sum is an int, so
        // it does not overflow a byte.
        for (size_t i = 0; i < pixels; ++i)
            dst[i] = static_cast<uint8_t>((src[3 * i] + src[3 * i + 1] + src[3 * i + 2]) / 3);
        // src points into the old image and is invalid after this, and so was the pixel pointer in
        // the descriptor, which is set again below.
        delete record.image;
        record.image = luminance;
        own->pixels = luminance->GetImageData();
    }
    else if (f == 16 || f == 24)
    {
        // Format 16 has four values per pixel and 24 has three, matching the channels extracted.
        // Multiplying by 257 spreads a byte over the full 16-bit range: 0 stays 0, 128 becomes
        // 32896 and 255 becomes 65535.
        const size_t values = pixels * (f == 16 ? 4 : 3);
        uint16_t* dst = reinterpret_cast<uint16_t*>(record.buffer);
        for (size_t i = 0; i < values; ++i)
            dst[i] = static_cast<uint16_t>(src[i] * 257);
    }
    else if (f == 28)
    {
        uint16_t* dst = reinterpret_cast<uint16_t*>(record.buffer);
        for (size_t i = 0; i < pixels; ++i)
            dst[i] = static_cast<uint16_t>(((src[3 * i] + src[3 * i + 1] + src[3 * i + 2]) * 256) / 3);
    }
    // Only the first 16 bytes are handed back, so whatever follows them in d keeps the caller's
    // values.
    if (own != d)
        std::memcpy(d, own, 16);
    if (SubstanceSystem* system = GetSubstanceSystem())
        system->AddInputImageHolder(material->GetSubstanceHandle(), material);
}

// ---- the disk cache

std::string GetCachedOutputFileName(const ProceduralTexture& texture)
{
    // The package UID is used because linked UIDs can differ from one link to the next. The
    // longest name, 4294967295.cache, has 16 characters and fits the array.
    char name[32];
    std::snprintf(name, sizeof(name), "%u.cache", texture.GetPackageUID());
    return name;
}

namespace
{
BundleCache* CurrentCache()
{
    return GetBundleCacheManager().GetCurrentCache();
}

bool UsesCache(int behavior)
{
    return behavior == ProceduralMaterial::kCache || behavior == ProceduralMaterial::kDoNothingAndCache;
}

// The chain bytes a cache record implies in the texture's format; 0 when
// the record cannot describe one.
uint64_t ChainBytes(const SubstanceOutputImage& o, int format)
{
    // The record may come from a file, so its sizes are checked before anything is computed from
    // them.
    if (o.width == 0 || o.height == 0 || o.width > kSubstanceMaxOutputSide || o.height > kSubstanceMaxOutputSide)
        return 0;
    const int full = CalculateMipCount(o.width, o.height, 1);
    // A mip count of 0 stands for the full chain. A larger count than the size allows is rejected.
    const int mips = o.mipCount == 0 ? full : o.mipCount;
    if (mips > full)
        return 0;
    // The offset of level mips is the total size of the levels before it. At 4 bytes per pixel,
    // three levels from 4 x 4 take 64 + 16 + 4 = 84 bytes.
    return CalculateMipMapOffset(o.width, o.height, format, mips);
}

void RemoveListed(std::vector<std::string>& list, const std::string& path)
{
    list.erase(std::remove(list.begin(), list.end(), path), list.end());
}
}

// The folder name is the 16 hash bytes in decimal, one after the other, so changing this form
// would leave existing entries unfound. An empty result means that there is no usable cache. The
// folder is created if needed, even when the caller only wants to read.
std::string ProceduralMaterial::GetCacheFolder() const
{
    std::string name;
    for (int i = 0; i < 16; ++i)
        name += std::to_string(static_cast<unsigned>(m_Hash.hashData.bytes[i]));
    BundleCache* cache = CurrentCache();
    if (cache == nullptr)
        return std::string();
    const std::string folder = cache->GetPath(name, true);
    if (folder.empty() || !CreateDirectoryRecursive(folder))
        return std::string();
    return folder;
}

bool ProceduralMaterial::ReadCachedOutput(const std::string& folder, ProceduralTexture* t,
                                          SubstanceOutputMap& found,
                                          std::string& path)
{
    // The path is set before anything can fail, since the caller uses it to delete a bad file.
    path = folder + "/" + GetCachedOutputFileName(*t);
    File file;
    if (!file.Open(path, kFileRead))
        return false;
    SubstanceOutputImage record = {};
    int32_t n = 0;
    // A file holds the output record, a 4-byte pixel size and then the pixels, in the order
    // WriteCachedOutput writes them. The record is stored as raw memory, so a change to its layout
    // changes the file format.
    uint8_t header[sizeof(record) + 4];
    bool ok = file.Read(header, sizeof(header)) == sizeof(header);
    std::memcpy(&record, header, sizeof(record));
    std::memcpy(&n, header + sizeof(record), 4);
    // Only a size that matches the record's chain is allocated (at most the
    // chain of a 2048 x 2048 output), and only all of it is accepted.
    const uint64_t expected = ok ? ChainBytes(record, t->GetTextureFormat()) : 0;
    ok = ok && n > 0 && expected == static_cast<uint64_t>(n);
    void* pixels = nullptr;
    if (ok)
    {
        pixels = SubstanceSystem::OnMalloc(static_cast<size_t>(n), 16);
        ok = pixels != nullptr && file.Read(pixels, static_cast<uint64_t>(n)) == static_cast<uint64_t>(n);
    }
    file.Close();
    if (!ok)
    {
        SubstanceSystem::OnFreeMemory(pixels);
        found.erase(t);
        return false;
    }
    // The pointer saved in the file belonged to the run that wrote it, so it is replaced by the
    // buffer just read.
    record.buffer = pixels;
    found[t] = record;
    return true;
}

// Returns true only if each pinged texture was read. After a partial hit, cached names the
// textures that were, and StartComputation computes the rest. Nothing is loaded once the inputs
// have changed, as the stored pixels belong to the original values.
bool ProceduralMaterial::LoadOutputsFromCache(std::set<uint32_t>& cached)
{
    if (!UsesCache(m_LoadingBehavior) || HasFlag(kFlagInputsChanged))
        return false;
    const std::string folder = GetCacheFolder();
    if (folder.empty())
        return false;
    std::vector<std::string> list;
    std::string info;
    if (!ReadEntryInfoFile(folder, nullptr, &list, &info) || list.empty())
        return false;
    SubstanceOutputMap found;
    bool all = true;
    for (ProceduralTexture* t : m_PingedTextures)
    {
        if (t == nullptr)
            continue;
        std::string path;
        if (ReadCachedOutput(folder, t, found, path))
            cached.insert(t->GetPackageUID());
        else
        {
            // A file that could not be read in full is deleted and taken off the list, so that it
            // can be written afresh after the computation.
            DeletePathRecursive(path);
            RemoveListed(list, path);
            all = false;
        }
    }
    // Outputs that were read are handed over even when others are missing, because the later
    // passes no longer request them.
    if (SubstanceSystem* system = GetSubstanceSystem())
        system->SetCurrentOutputs(found);
    if (list.empty())
    {
        DeletePathRecursive(folder);
        return false;
    }
    // Within the second of the last write, with nothing removed, the file
    // already holds what would be written.
    WriteEntryInfoFile(folder, list, &info);
    if (BundleCache* cache = CurrentCache())
        cache->Touch(folder, static_cast<uint64_t>(GetBundleCacheTime()));
    return all;
}

bool ProceduralMaterial::WriteCachedOutput(const std::string& folder, ProceduralTexture* t,
                                           const SubstanceOutputImage& output, std::string& path)
{
    path = folder + "/" + GetCachedOutputFileName(*t);
    // An existing file is kept while the texture's data is in one of these two states, and counts
    // as written.
    if (FileExists(path) && (t->GetDataState() == ProceduralTexture::kDataStored ||
                             t->GetDataState() == ProceduralTexture::kDataGenerated))
        return true;
    const uint64_t n = ChainBytes(output, t->GetTextureFormat());
    // The size is stored as a signed 32-bit number, which sets the upper limit. Zero means the
    // record describes no valid chain.
    if (n == 0 || n > INT32_MAX || output.buffer == nullptr)
        return false;
    BundleCache* cache = CurrentCache();
    // Room is made before the file is opened, so a full cache fails without leaving a partial
    // file.
    if (cache == nullptr || !cache->MakeRoom(static_cast<int64_t>(n + 20)))
        return false;
    File file;
    if (!file.Open(path, kFileWrite))
        return false;
    const int32_t size = static_cast<int32_t>(n);
    const bool ok = file.Write(&output, sizeof(output)) && file.Write(&size, 4) && file.Write(output.buffer, n);
    file.Close();
    SetExcludedFromBackup(path.c_str(), true);
    return ok;
}

void ProceduralMaterial::SaveOutputsToCache(const SubstanceOutputMap& outputs,
                                            const std::set<uint32_t>& cached)
{
    // Each material writes its outputs once, which kFlagCacheWritten records. Outputs from changed
    // inputs are not stored, as the folder would then give wrong pixels to the next load.
    if (!UsesCache(m_LoadingBehavior) || HasFlag(kFlagCacheWritten) || HasFlag(kFlagInputsChanged))
        return;
    const std::string folder = GetCacheFolder();
    if (folder.empty())
        return;
    std::vector<std::string> list;
    // Starts from the entries already listed, so files written earlier for other textures stay
    // part of the folder. The result is not tested: without a readable list, the outputs below
    // start a new one.
    ReadEntryInfoFile(folder, nullptr, &list);
    for (const auto& entry : outputs)
    {
        ProceduralTexture* t = entry.first;
        if (t == nullptr || cached.count(t->GetPackageUID()) != 0)
            continue;
        std::string path;
        if (WriteCachedOutput(folder, t, entry.second, path))
        {
            if (std::find(list.begin(), list.end(), path) == list.end())
                list.push_back(path);
        }
        else
        {
            // A failed write can leave a cut-off file, so it is removed together with its entry.
            DeletePathRecursive(path);
            RemoveListed(list, path);
        }
    }
    if (!list.empty())
    {
        WriteEntryInfoFile(folder, list);
        AddFlags(kFlagCacheWritten);
    }
    else
        DeletePathRecursive(folder);
}
