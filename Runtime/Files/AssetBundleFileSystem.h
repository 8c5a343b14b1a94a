#pragma once
#include <cstddef>
#include <string>

#include "Runtime/Files/FileSystemHandler.h"

struct BundleArchive;
class RecursiveMutex;

// Files inside loaded asset bundles, addressed under "archive:/". A table
// redirects each name to the real path where the bundle code put the bytes (on
// disk or under "mem:/"); binding an entry rewrites its path and hands it to the
// handler of the real path, so this handler performs no file operation itself.
// It mounts itself with the first redirect and unmounts when the table empties.
// The table may be used from any thread.
class AssetBundleFileSystem : public FileSystemHandler
{
public:
    explicit AssetBundleFileSystem(const char* prefix = "archive:/");
    ~AssetBundleFileSystem() override;

    // Names (the text after the prefix, without leading '/') are compared
    // exactly. A name that is empty or "<>" cannot be stored: false.
    bool AddRedirect(const char* path, const char* realPath);
    void RemoveRedirect(const char* path);
    // No archive handler is kept in this system: nothing to remove.
    void RemoveArchive(BundleArchive* archive);
    bool IsMounted() const { return m_Mounted; }
    size_t GetRedirectCount();
    // The redirect target of path; false when there is none.
    bool FindRedirect(const char* path, std::string& realPath);

    bool ClaimsPath(const char* path) override { return IsAbsolute(path); }
    bool IsAbsolute(const char* path) override;
    std::string ToAbsolute(const char* path) override;
    // Redirected names go to the handler of the real path; others to the local
    // handler with the path unchanged.
    void Attach(FileEntry& entry) override;
    const char* Name() override { return "ArchiveRedirect"; }
    FileTime GetModificationTime(FileEntry&) override { return FileTime(); }

private:
    struct RedirectTable;

    std::string NameOf(const char* path) const;
    void UnmountWhenIdle();

    RedirectTable* m_Table;
    RecursiveMutex* m_Lock;
    std::string m_Prefix;
    bool m_Mounted;
};

// The instance, created on first use and destroyed by the engine's cleanup pass.
AssetBundleFileSystem& GetAssetBundleFileSystem();

// Appends a record for every file stored in archive whose name begins with
// prefix (every file for an empty prefix), filtered by the enumeration bits.
// False without a list; true for an archive without files.
bool ArchiveEnumerate(const BundleArchive& archive, const char* prefix, FileInfoList* list, uint32_t flags);
