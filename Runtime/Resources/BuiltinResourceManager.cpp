/*
 * Maps a resource name and class to an object in one built-in file, and loads that object when it
 * is first asked for. FillTable turns the static rows into entries with instance IDs and sorts
 * them; FindEntry then searches them by binary search, for both GetResource, which loads and logs,
 * and FindResourceInstanceID, which does neither. The single manager is created on demand, but its
 * table stays empty until InitializeBuiltinResourceTable runs.
 */
#include "Runtime/Resources/BuiltinResourceManager.h"

#include <algorithm>
#include <cstring>

#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Utilities/InitCleanup.h"

// Both the instance IDs and the load error text are asked for under this path, so the two uses
// must stay the same string.
const char* const kBuiltinResourcesPath = "Library/orvex default resources";

namespace
{
// Null before creation and again after destruction, so a later GetBuiltinResourceManager makes a
// new manager with an empty table.
BuiltinResourceManager* g_BuiltinResourceManager = nullptr;

InitCleanupRegistration g_BuiltinResourceManagerRegistration(&CreateBuiltinResourceManager,
                                                             &DestroyBuiltinResourceManager, 0);

// The names looked up before the table is filled.
const char* const kEarlyNames[] = {"Internal-Halo.shader",  "Internal-GUITexture.shader", "Soft.psd",
                                   "UI/UI-Default.shader", "UI/UI-DefaultFont.shader",   "Normal-Diffuse.shader"};

// The comparison is exact, including case and any folder prefix: "UI/UI-Default.shader" matches,
// "UI-Default.shader" does not.
bool IsEarlyName(const std::string& name)
{
    for (const char* early : kEarlyNames)
        if (name == early)
            return true;
    return false;
}

// The class is kept as text and becomes an ID only in AddEntry, so this table can be plain static
// data.
struct Row
{
    // Picks the object inside the built-in file, so it must agree with the identifier stored
    // there.
    int64_t localIdentifier;
    const char* className;
    const char* name;
};

// A name alone is not unique: "Arial.ttf" stands here as a Material, a Font and a Texture2D, so
// lookups need the class too. The order of the rows is free, because FillTable sorts the entries.
const Row kRows[] = {
    {17, "Shader", "Internal-ErrorShader.shader"},
    {62, "Shader", "Camera-DepthNormalTexture.shader"},
    {63, "Shader", "Internal-PrePassLighting.shader"},
    {64, "Shader", "Internal-PrePassCollectShadows.shader"},
    {65, "Shader", "Internal-CombineDepthNormals.shader"},
    {66, "Shader", "Internal-BlitCopy.shader"},
    {67, "Shader", "Internal-DeferredShading.shader"},
    {68, "Shader", "Internal-Clear.shader"},
    {69, "Shader", "Internal-Colored.shader"},
    {70, "Shader", "Internal-SplashShadowCaster.shader"},
    {71, "Shader", "Internal-SplashShadowBlur.shader"},
    {72, "Shader", "Internal-SplashShadowReceiver.shader"},
    {73, "Shader", "Internal-SplashShadowReceiverSimple.shader"},
    {102, "Shader", "Internal-Flare.shader"},
    {105, "Shader", "Internal-Halo.shader"},
    {9000, "Shader", "Internal-GUITextureClip.shader"},
    {9001, "Shader", "Internal-GUITextureClipText.shader"},
    {9002, "Shader", "Internal-GUITexture.shader"},
    {9003, "Shader", "Internal-GUITextureBlit.shader"},
    {9004, "Shader", "Internal-CubeBlend.shader"},
    {9005, "Shader", "Internal-CubeCopy.shader"},
    {9006, "Shader", "Internal-CubeBlur.shader"},
    {10001, "Texture2D", "Soft.psd"},
    {10100, "Material", "Arial.ttf"},
    {10101, "Shader", "Font.shader"},
    {10102, "Font", "Arial.ttf"},
    {10103, "Texture2D", "Arial.ttf"},
    {10200, "Mesh", "Sphere.fbx"},
    {10202, "Mesh", "Cube.fbx"},
    {10203, "Mesh", "Cylinder.fbx"},
    {10204, "Mesh", "Plane.fbx"},
    {10205, "Mesh", "Capsule.fbx"},
    {10206, "Mesh", "New-Cylinder.fbx"},
    {10207, "Mesh", "New-Sphere.fbx"},
    {10208, "Mesh", "New-Capsule.fbx"},
    {10209, "Mesh", "New-Plane.fbx"},
    {10210, "Mesh", "Quad.fbx"},
    {10211, "Mesh", "icosphere.fbx"},
    {10212, "Mesh", "icosahedron.fbx"},
    {10213, "Mesh", "pyramid.fbx"},
    {10401, "Texture2D", "EscToExit_back.png"},
    {10402, "Texture2D", "EscToExit_text.png"},
    {10403, "Texture2D", "OrvexSplash-cube.png"},
    {10404, "Texture2D", "OrvexSplash-text.png"},
    {10405, "Texture2D", "OrvexSplash-free.png"},
    {10406, "Texture2D", "OrvexSplashBack.png"},
    {10407, "Texture2D", "OrvexWaterMark-dev.png"},
    {10411, "Texture2D", "WarningSign.psd"},
    {10753, "Shader", "Sprites-Default.shader"},
    {10754, "Material", "Sprites-Default.mat"},
    {11000, "MonoBehaviour", "GameSkin/GameSkin.guiskin"},
    {11001, "Texture2D", "GameSkin/box.png"},
    {11002, "Texture2D", "GameSkin/button active.png"},
    {11003, "Texture2D", "GameSkin/button hover.png"},
    {11004, "Texture2D", "GameSkin/button on hover.png"},
    {11005, "Texture2D", "GameSkin/button on.png"},
    {11006, "Texture2D", "GameSkin/button.png"},
    {11007, "Texture2D", "GameSkin/horizontal scrollbar thumb.png"},
    {11008, "Texture2D", "GameSkin/horizontal scrollbar.png"},
    {11009, "Texture2D", "GameSkin/horizontalslider.png"},
    {11010, "Texture2D", "GameSkin/slider thumb active.png"},
    {11011, "Texture2D", "GameSkin/slider thumb.png"},
    {11012, "Texture2D", "GameSkin/slidert humb hover.png"},
    {11013, "Texture2D", "GameSkin/toggle active.png"},
    {11014, "Texture2D", "GameSkin/toggle hover.png"},
    {11015, "Texture2D", "GameSkin/toggle on hover.png"},
    {11016, "Texture2D", "GameSkin/toggle on.png"},
    {11017, "Texture2D", "GameSkin/toggle on active.png"},
    {11018, "Texture2D", "GameSkin/toggle.png"},
    {11019, "Texture2D", "GameSkin/vertical scrollbar thumb.png"},
    {11020, "Texture2D", "GameSkin/vertical scrollbar.png"},
    {11021, "Texture2D", "GameSkin/verticalslider.png"},
    {11022, "Texture2D", "GameSkin/window on.png"},
    {11023, "Texture2D", "GameSkin/window.png"},
    {11024, "Texture2D", "GameSkin/textfield.png"},
    {11025, "Texture2D", "GameSkin/textfield on.png"},
    {11026, "Texture2D", "GameSkin/textfield hover.png"},
    {11998, "MonoScript", "DeveloperConsole"},
    {11999, "MonoScript", "UserAuthorizationDialog"},
    {12001, "MonoScript", "GUISkin"},
};

// Orders by the bytes of the name, then by class ID, which keeps the three "Arial.ttf" entries
// adjacent but distinct. The sort and the search both use it; if they disagreed, the binary search
// would miss entries that exist.
bool EntryLess(const BuiltinResource& entry, const char* name, int32_t classID)
{
    const int order = std::strcmp(entry.name, name);
    return order != 0 ? order < 0 : entry.classID < classID;
}
}

// The path must be set before the loop, since AddEntry reads it for every row. Rows are appended
// and sorted once at the end, so an AddEntry made after this needs a new sort before the next
// lookup.
void BuiltinResourceManager::FillTable()
{
    m_ResourceFilePath = kBuiltinResourcesPath;
    m_AllowAllNames = true;
    for (const Row& row : kRows)
        AddEntry(row.localIdentifier, row.name, row.className);
    std::sort(m_Entries.begin(), m_Entries.end(), [](const BuiltinResource& a, const BuiltinResource& b) {
        return EntryLess(a, b.name, b.classID);
    });
}

// Stores the name pointer itself, so the text must outlive the table; the rows pass string
// literals.
void BuiltinResourceManager::AddEntry(int64_t localIdentifier, const char* name, const char* className)
{
    BuiltinResource entry;
    entry.name = name;
    entry.classID = ClassNameToID(className);
    entry.localIdentifier = localIdentifier;
    // A program without files (benchmarks of the player loop) gets rows
    // without objects.
    PersistentManager* manager = GetPersistentManagerPtr();
    // The ID is fixed here, once. A persistent manager that comes up later does not change entries
    // already added with 0.
    entry.instanceID = manager != nullptr ? manager->GetInstanceIDForPath(m_ResourceFilePath, localIdentifier) : 0;
    m_Entries.push_back(entry);
}

// The result points into m_Entries, so it holds only until the table is changed or cleared.
const BuiltinResource* BuiltinResourceManager::FindEntry(int classID, const char* name) const
{
    // The searched key is just the name, so the class ID is captured and joins the comparison
    // there.
    const BuiltinResource* it =
        std::lower_bound(m_Entries.begin(), m_Entries.end(), name, [classID](const BuiltinResource& entry,
                                                                             const char* key) {
            return EntryLess(entry, key, classID);
        });
    // The search gives the first entry not less than the key, which can be the end, another name,
    // or the right name with a higher class ID. Only a full match counts.
    if (it == m_Entries.end() || std::strcmp(it->name, name) != 0 || it->classID != classID)
        return nullptr;
    return it;
}

Object* BuiltinResourceManager::GetResource(int classID, const std::string& name)
{
    if (!m_AllowAllNames && !IsEarlyName(name))
        return nullptr;
    const BuiltinResource* entry = FindEntry(classID, name.c_str());
    Object* object = entry != nullptr ? PPtr<Object>(entry->instanceID).Dereference() : nullptr;
    // The class of the loaded object is checked as well as that of the row, because the typed
    // GetResource casts the result without a further test.
    if (object != nullptr && IsDerivedFrom(object->GetClassID(), classID))
        return object;
    // A file that is there but could not be read is named, once, before
    // the resources it leaves missing.
    PersistentManager* manager = entry != nullptr && !m_UnreadFileSaid.load() ? GetPersistentManagerPtr() : nullptr;
    // The manager is null for an unknown name, so that case gets only the general message below.
    // The exchange lets a single caller report the file, even if several saw the flag unset.
    if (manager != nullptr)
        if (const std::string unread = manager->GetLoadErrorText(m_ResourceFilePath);
            !unread.empty() && !m_UnreadFileSaid.exchange(true))
            LogMessage(unread.c_str(), 0, "", __LINE__, kLogModeError);
    // Unlike the file's error, this is logged on every failed request.
    const std::string text = "The resource " + name + " could not be loaded from the resource file!";
    LogMessage(text.c_str(), 0, "", __LINE__, kLogModeError);
    return nullptr;
}

// The early-name rule is not applied here. A result of 0 can mean an unknown name, an unfilled
// table or a row added without a persistent manager.
InstanceID BuiltinResourceManager::FindResourceInstanceID(int classID, const std::string& name) const
{
    const BuiltinResource* entry = FindEntry(classID, name.c_str());
    return entry != nullptr ? entry->instanceID : 0;
}

// Looks up only objects already in memory, so resources that were never requested are not loaded
// just to be destroyed. Clearing the table then stops lookups from handing out their IDs.
void BuiltinResourceManager::DestroyLoadedResources()
{
    for (const BuiltinResource& entry : m_Entries)
        if (Object* object = FindLoadedObject(entry.instanceID))
            DestroySingleObject(object);
    m_Entries.clear();
}

// The unused parameter fits the init callback's signature. A repeated call keeps the existing
// manager and its table.
void CreateBuiltinResourceManager(void*)
{
    if (g_BuiltinResourceManager == nullptr)
        g_BuiltinResourceManager = new BuiltinResourceManager();
}

// Frees the manager alone; destroying the loaded resources is the separate job of
// DestroyLoadedResources.
void DestroyBuiltinResourceManager(void*)
{
    delete g_BuiltinResourceManager;
    g_BuiltinResourceManager = nullptr;
}

BuiltinResourceManager& GetBuiltinResourceManager()
{
    CreateBuiltinResourceManager();
    return *g_BuiltinResourceManager;
}

// Class names and instance IDs are resolved during this call, so the class registry and the
// persistent manager should be up before it.
void InitializeBuiltinResourceTable()
{
    GetBuiltinResourceManager().FillTable();
}
