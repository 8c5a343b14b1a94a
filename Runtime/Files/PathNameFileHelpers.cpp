// The file helpers of PathNameUtility.h: each makes an entry for the path and
// asks the handler that claims it.
#include <cctype>

#include "Platform/Folders.h"
#include "Runtime/Files/FileEntry.h"
#include "Runtime/Files/FileSystem.h"
#include "Runtime/Files/FileUtilities.h"
#include "Runtime/Files/LocalFileSystem.h"
#include "Runtime/Files/PathNameUtility.h"

// An existing directory counts as success, an existing file under that name as failure. CreateFile
// mirrors this.
bool CreateDirectory(const std::string& path)
{
    FileEntry entry(path);
    if (entry.Exists())
        return entry.IsDirectory();
    return entry.CreateAsDirectory();
}

bool CreateFile(const std::string& path)
{
    FileEntry entry(path);
    if (entry.Exists())
        return !entry.IsDirectory();
    return entry.CreateAsFile();
}

bool DeleteFileOrDirectory(const std::string& path, bool recursive)
{
    FileEntry entry(path);
    if (!entry.Exists())
        return false;
    // Without a router nothing can be deleted, and the result is false.
    FileSystem* router = GetFileSystemIfCreated();
    return router && router->Delete(entry, recursive);
}

bool CreateDirectoryRecursive(const std::string& path)
{
    if (IsDirectoryCreated(path))
        return true;
    const std::string parent = DeleteLastPathNameComponent(path);
    // The parent is there, so one step is enough, unless a file already holds the name.
    if (IsDirectoryCreated(parent))
        return !FileExists(path) && CreateDirectoryWithReport(path);
    // A path without '/' ends the recursion; true here does not mean that a directory was made.
    if (path.find('/') == std::string::npos)
        return true;
    // Works from the top down: for "/a/b/c" with only "/a" present, the inner call makes "/a/b"
    // and then this one makes "/a/b/c".
    return CreateDirectoryRecursive(parent) && CreateDirectoryWithReport(path);
}

bool MoveFileOrDirectory(const std::string& from, const std::string& to)
{
    const size_t slash = to.rfind('/');
    // The target's parent must exist already. A slash at index 0, as in "/x", means the root,
    // which is not checked.
    if (slash != std::string::npos && slash != 0 && !IsDirectoryCreated(to.substr(0, slash)))
        return false;
    bool caseOnly = from.size() == to.size();
    for (size_t i = 0; caseOnly && i < from.size(); ++i)
        caseOnly = std::tolower(static_cast<unsigned char>(from[i])) == std::tolower(static_cast<unsigned char>(to[i]));
    // Renaming "Data" to "data" must get past this test, since a file system that ignores case
    // would find the source itself at the target.
    if (!caseOnly && IsDirectoryCreated(to))
        return false;
    FileEntry source(from);
    FileEntry target(to);
    return source.Move(target);
}

std::string GetApplicationContentsPath()
{
    FileSystem* router = GetFileSystemIfCreated();
    return router ? router->GetLocalFileSystem().GetApplicationContentsPath() : std::string(GetBundlePath());
}

std::string GetDataFolder()
{
    return AppendPathName(GetApplicationContentsPath(), "Data");
}

// Makes the folder on demand; an empty result means that it is unknown or could not be made.
std::string GetCachesFolder()
{
    const std::string folder = GetUserCachesFolder();
    if (folder.empty())
        return folder;
    if (!IsDirectoryCreated(folder) && !CreateDirectoryRecursive(folder))
        return std::string();
    return folder;
}
