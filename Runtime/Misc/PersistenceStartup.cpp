/*
 * Brings the persistent manager up and down and loads the global managers through it.
 * InitializePersistence runs first, because the path remaps must be in place before files are
 * looked up, then the preload, then the full load, and CleanupPersistence last. Both load
 * functions treat an empty result string as success.
 */
#include "Runtime/Misc/PersistenceStartup.h"

#include "Runtime/BaseClasses/ManagerLoading.h"
#include "Runtime/Files/FileSystem.h"
#include "Runtime/Files/LocalFileSystem.h"
#include "Runtime/Files/PathNameUtility.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Serialize/PersistentManager.h"

void InitializePersistence(const std::string& appPath)
{
    InitPersistentManager();
    PersistentManager& manager = GetPersistentManager();
    const std::string appFolder = appPath.empty() ? GetFileSystem().GetLocalFileSystem().GetDataFolderBase() : appPath;
    // This target is anchored to the application folder, while the next one stays a relative path.
    manager.SetPathRemap("library/orvex default resources", AppendPathName(appFolder, "Data/orvex default resources"));
    manager.SetPathRemap("resources/orvex_builtin_extra", "Resources/orvex_builtin_extra");
}

bool PlayerPreloadMainData(std::string* error)
{
    const std::string result = PreloadGlobalManagers("mainData");
    // Written on success too, so a caller's earlier text is replaced by an empty string.
    if (error != nullptr)
        *error = result;
    if (result.empty())
        return true;
    PrintConsole("PlayerInitEngineNoGraphics settings: %s\n", result.c_str());
    return false;
}

bool PlayerLoadMainData(std::string* error)
{
    const std::string result = LoadGlobalManagers("mainData");
    if (error != nullptr)
        *error = result;
    if (result.empty())
        return true;
    PrintConsole("PlayerInitEngineGraphics: %s\n", result.c_str());
    return false;
}

void CleanupPersistence()
{
    CleanupPersistentManager();
}
