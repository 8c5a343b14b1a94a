/*
 * Produces temporary objects from a table of rows, serializes them into one file, and redirects
 * the built-in resources path to such a file until the caller restores it. The path found at the
 * first redirect is kept in a function-local static, which the restore goes back to. Redirect and
 * restore share one helper that closes the old stream, remaps the path and drops the resource
 * manager.
 */
#include "tools/PlayerData/BuiltinResourceFiles.h"

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Mono/TextAsset.h"
#include "Runtime/Resources/BuiltinResourceManager.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "tools/PlayerData/SerializedFileWriter.h"

namespace orvex::tools
{
bool WriteBuiltinResourcesFile(const std::string& path, const std::vector<BuiltinObject>& objects)
{
    SerializedFileWriter writer(15, false);
    writer.typeTrees = false;
    std::vector<Object*> made;
    for (const BuiltinObject& row : objects)
    {
        Object* object = Object::Produce(row.classID, 0, kMemBaseObject, kCreateDefault);
        // A class that cannot be produced is left out of the file without changing the result,
        // which reports the write alone.
        if (object == nullptr)
            continue;
        if (row.name != nullptr)
            object->SetName(row.name);
        if (row.script != nullptr)
            if (TextAsset* text = dynamic_cast<TextAsset*>(object))
                text->SetScriptText(row.script, false);
        if (row.prepare != nullptr)
            row.prepare(*object);
        writer.AddObject(*object, row.localIdentifier);
        made.push_back(object);
    }
    const bool written = writer.WriteTo(path);
    for (Object* object : made)
        DestroySingleObject(object);
    return written;
}

namespace
{
// Where the built-in path pointed before a test's file took it.
std::string& StartUpBuiltinPath()
{
    static std::string path;
    return path;
}

void PointBuiltinPathAt(const std::string& path)
{
    PersistentManager& manager = GetPersistentManager();
    // The built-in path's entry outlives the file it named: an earlier
    // file would still answer, and the objects destroyed from it would
    // never load from the new one.
    manager.CloseStream(kBuiltinResourcesPath, true);
    manager.SetPathRemap(kBuiltinResourcesPath, "");
    manager.SetPathRemap(kBuiltinResourcesPath, path);
    DestroyBuiltinResourceManager();
}
}

void UseBuiltinResourcesFile(const std::string& path)
{
    // Recorded on the first use alone: after switching to file A and then to file B, the restore
    // still leads to the start-up path and not to A.
    if (StartUpBuiltinPath().empty())
        StartUpBuiltinPath() = GetPersistentManager().RemapPath(kBuiltinResourcesPath);
    PointBuiltinPathAt(path);
    GetBuiltinResourceManager().FillTable();
}

void StopUsingBuiltinResourcesFile()
{
    if (StartUpBuiltinPath().empty())
        return;
    // The loaded objects go first, because the helper below destroys the manager that is asked to
    // destroy them.
    GetBuiltinResourceManager().DestroyLoadedResources();
    PointBuiltinPathAt(StartUpBuiltinPath());
}
}
