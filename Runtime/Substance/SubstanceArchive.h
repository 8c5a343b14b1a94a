#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/Utilities/dynamic_array.h"

// One procedural package: the bytes of its graphs, from which the materials
// that name it are linked. At run time it also keeps the linker's per-pass
// state and the linked data shared by prototype name. Its class callbacks
// create and destroy the procedural-material system.
class SubstanceArchive : public NamedObject
{
    REGISTER_DERIVED_CLASS(SubstanceArchive, NamedObject, 184)
    DECLARE_OBJECT_SERIALIZE()
public:
    SubstanceArchive(MemLabelId label, ObjectCreationMode mode);
    // Waits for the worker to leave the package's materials, then frees the
    // linked data.
    ~SubstanceArchive() override;

    const uint8_t* GetPackageData() const { return m_PackageData.data(); }
    int32_t GetPackageSize() const { return static_cast<int32_t>(m_PackageData.size()); }
    void SetPackageData(const uint8_t* data, size_t size) { m_PackageData.assign(data, data + size); }

    bool HasLinkedData(const std::string& prototypeName) const;
    uint8_t* GetLinkedData(const std::string& prototypeName) const;
    size_t GetLinkedDataSize(const std::string& prototypeName) const;
    // False, with a warning, when the name is stored already (the first block
    // stays) or the block cannot be allocated.
    bool SaveLinkedData(const std::string& prototypeName, const uint8_t* data, size_t size);
    void FreeLinkedData();

    // The link pass's state, read and written by PackSubstances.
    bool m_AssemblyPushed = false;
    std::set<std::string> m_LinkedPrototypeNames;

    // The class callbacks: the system is made and destroyed with the class.
    static void CreateSubstanceSystem();
    static void DestroySubstanceSystem();

private:
    struct LinkedBlock
    {
        uint8_t* data;
        size_t size;
    };
    dynamic_array<uint8_t> m_PackageData;
    std::map<std::string, LinkedBlock> m_LinkedData;
};

// Puts the three procedural classes in place of their placeholders and makes
// texture reloading end with ReloadAllProceduralMaterials; call before the
// engine registers its classes.
void RegisterSubstanceClasses();
