/*
 * Registers the procedural classes with the engine and ties the life of the one SubstanceSystem to
 * the SubstanceArchive class, through the create and destroy callbacks handed to the class
 * registration. An archive also owns copies of linked data, one block per prototype name, which
 * are freed together. Before those blocks go, FreeLinkedData makes the system drop the package's
 * queued work and waits until the worker has left its materials.
 */
#include "Runtime/Substance/SubstanceArchive.h"

#include <cstring>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Substance/ProceduralMaterial.h"
#include "Runtime/Substance/ProceduralTexture.h"
#include "Runtime/Substance/SubstanceSystem.h"
#include "Runtime/Textures/Texture.h"

namespace
{
void DoNothingAfterInitialize()
{
}
}

IMPLEMENT_REGISTER_CLASS(SubstanceArchive, &DoNothingAfterInitialize, &SubstanceArchive::CreateSubstanceSystem,
                         &SubstanceArchive::DestroySubstanceSystem)
IMPLEMENT_OBJECT_SERIALIZE(SubstanceArchive)

void RegisterClass_ProceduralMaterial();
void RegisterClass_ProceduralTexture();

void RegisterSubstanceClasses()
{
    ReplacePlaceholderClass(SubstanceArchive::kClassID, &RegisterClass_SubstanceArchive);
    ReplacePlaceholderClass(ProceduralMaterial::kClassID, &RegisterClass_ProceduralMaterial);
    ReplacePlaceholderClass(ProceduralTexture::kClassID, &RegisterClass_ProceduralTexture);
    // Texture reloading, below this library, ends with the materials' own.
    SetProceduralMaterialsReloader(&ReloadAllProceduralMaterials);
}

void SubstanceArchive::CreateSubstanceSystem()
{
    // An existing system is kept, so a second call changes nothing.
    if (GetSubstanceSystem() != nullptr)
        return;
    substance_detail::g_SubstanceSystem.store(new SubstanceSystem(), std::memory_order_release);
}

void SubstanceArchive::DestroySubstanceSystem()
{
    SubstanceSystem* system = GetSubstanceSystem();
    if (system == nullptr)
        return;
    // The pointer is cleared only after the delete: the destructor joins the worker, whose kit
    // callbacks still look the system up through GetSubstanceSystem while it finishes.
    delete system;
    substance_detail::g_SubstanceSystem.store(nullptr, std::memory_order_release);
}

SubstanceArchive::SubstanceArchive(MemLabelId label, ObjectCreationMode mode)
    : NamedObject(label, mode), m_PackageData(kMemSubstance)
{
}

SubstanceArchive::~SubstanceArchive()
{
    FreeLinkedData();
}

template<class TransferFunction>
void SubstanceArchive::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_PackageData, "m_PackageData");
    // The byte array can end at any offset, so the stream is aligned before whatever follows.
    transfer.Align();
}

bool SubstanceArchive::HasLinkedData(const std::string& prototypeName) const
{
    return m_LinkedData.find(prototypeName) != m_LinkedData.end();
}

uint8_t* SubstanceArchive::GetLinkedData(const std::string& prototypeName) const
{
    auto found = m_LinkedData.find(prototypeName);
    return found != m_LinkedData.end() ? found->second.data : nullptr;
}

size_t SubstanceArchive::GetLinkedDataSize(const std::string& prototypeName) const
{
    auto found = m_LinkedData.find(prototypeName);
    return found != m_LinkedData.end() ? found->second.size : 0;
}

bool SubstanceArchive::SaveLinkedData(const std::string& prototypeName, const uint8_t* data, size_t size)
{
    if (HasLinkedData(prototypeName))
    {
        ORVEX_LOG_WARNING("Trying to save linked substance data to a package that already has it");
        return false;
    }
    // The allocator is asked to return null, so running out of memory ends in a false result here.
    // The archive keeps its own copy and the caller keeps its buffer.
    uint8_t* block = static_cast<uint8_t*>(
        AllocateWithLabel(size, 32, kMemSubstance, kAllocateOptionReturnNullIfOutOfMemory, "", __LINE__));
    if (block == nullptr)
    {
        ORVEX_LOG_WARNING("Could not allocate memory for a Substance package linked data");
        return false;
    }
    // With size 0 there is nothing to copy and data is not read; the block is still stored, so
    // HasLinkedData is true while the size reads 0.
    if (size != 0)
        std::memcpy(block, data, size);
    m_LinkedData[prototypeName] = LinkedBlock{block, size};
    return true;
}

void SubstanceArchive::FreeLinkedData()
{
    // The object model destroys objects holding the object-registry lock;
    // the worker may need it before it leaves this package's materials.
    if (SubstanceSystem* system = GetSubstanceSystem())
    {
        // The count of holds is handed back to RetakeObjectRegistry, so the caller finds the lock
        // as it left it.
        const int holds = ReleaseObjectRegistry();
        system->ReleaseArchive(this);
        RetakeObjectRegistry(holds);
    }
    for (auto& entry : m_LinkedData)
        FreeWithLabel(entry.second.data, kMemSubstance);
    m_LinkedData.clear();
}
