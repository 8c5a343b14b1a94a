#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Utilities/dynamic_array.h"

// One named object of the built-in resources file.
struct BuiltinResource
{
    const char* name;  // static text, never copied
    int32_t classID;
    int64_t localIdentifier;
    InstanceID instanceID;  // reserved when the row is added; loaded on request
};

// The named assets installed with the player (fallback shaders, the default
// font, primitive meshes, splash images, the GUI skin, ...), handed to engine
// code by class and name. The table is filled once at graphics start-up;
// before that only a few early names are looked up. No lock: filled before
// any lookup of other names, then only read.
class BuiltinResourceManager
{
public:
    // Sets the file path, allows every name, adds every row and sorts.
    void FillTable();
    void AddEntry(int64_t localIdentifier, const char* name, const char* className);

    // The row's object (loaded on first request) when it is of classID or
    // derives from it. Else null and "The resource <name> could not be loaded
    // from the resource file!", after (the first time) what the persistent
    // manager says of the file when it is there but could not be read; a
    // name other than the early ones gives null silently until the table is
    // filled. Names match exactly, classes too.
    Object* GetResource(int classID, const std::string& name);
    template<class T>
    T* GetResource(const std::string& name)
    {
        return static_cast<T*>(GetResource(T::GetClassIDStatic(), name));
    }
    // The row's instance ID without loading or logging; 0 when none.
    InstanceID FindResourceInstanceID(int classID, const std::string& name) const;
    // Destroys the loaded ones and empties the table.
    void DestroyLoadedResources();

    const std::string& GetResourceFilePath() const { return m_ResourceFilePath; }
    bool AllowsAllNames() const { return m_AllowAllNames; }
    size_t GetEntryCount() const { return m_Entries.size(); }

private:
    const BuiltinResource* FindEntry(int classID, const char* name) const;

    dynamic_array<BuiltinResource> m_Entries{kMemResource};
    std::string m_ResourceFilePath;
    bool m_AllowAllNames = false;
    std::atomic<bool> m_UnreadFileSaid{false};
};

// The path under which the persistent manager finds the built-in file.
extern const char* const kBuiltinResourcesPath;

// The singleton, made by the engine's init callbacks and destroyed by its
// clean-up callbacks; GetBuiltinResourceManager creates it when missing.
void CreateBuiltinResourceManager(void* = nullptr);
void DestroyBuiltinResourceManager(void* = nullptr);
BuiltinResourceManager& GetBuiltinResourceManager();
// FillTable on the singleton (graphics start-up).
void InitializeBuiltinResourceTable();
