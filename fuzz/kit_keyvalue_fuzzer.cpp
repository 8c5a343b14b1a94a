#include <tinyxml.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Tracking/Base/KitConfig.h"
#include "Tracking/Base/KitStorage.h"
#include "Tracking/Base/KitXml.h"
#include "Tracking/Platform/Core/PlatformCoreTesting.h"
#include "fuzz/FuzzFiles.h"

// Key/value text and configuration documents from bytes. The first byte picks
// the separator; the rest is read as key/value lines (entries must come out
// sorted, unique and found again), then as a configuration document whose
// named paths are resolved as the trackers' option readers do. Then the same
// text is the configuration file of a small folder tree made per input (a
// sub-folder, a FIFO, a file, a link to /proc/self/mem; the first byte's top
// two bits make the configuration file itself a folder or a FIFO instead),
// found where the platform reports it and loaded the way the kit loads it;
// every path it names that lands in the tree's folder is opened and read
// through the storage manager as a reader of that path would.
namespace
{
using namespace VRIX;

void Resolve(const char* name, const std::string& folder)
{
    for (int32_t type = 0; type <= kStorageInvalid; ++type)
    {
        StoragePath path("", type);
        if (!ResolveConfiguredPath(name, path))
            continue;
        KitString absolute;
        char real[PATH_MAX];
        if (!path.getAbsolutePath(absolute) || realpath(absolute.c_str(), real) == nullptr ||
            std::strncmp(real, folder.c_str(), folder.size()) != 0)
            continue;  // the harness reads nothing outside its tree
        StorageManager& storage = StorageManager::instance();
        if (!storage.fileExists(path))
            continue;
        if (KitInputFile* file = storage.openFile(path, 0))
        {
            char bytes[4096];
            file->read(bytes, sizeof bytes);
            KitInputFile::destroy(file);
        }
    }
}

void LoadFromTree(const char* text, uint64_t length, uint8_t layout)
{
    static const std::string folder = "/tmp/kit_config_" + std::to_string(getpid());
    mkdir(folder.c_str(), 0700);
    RemoveFuzzFolderAtExit(folder);
    const std::string config = folder + "/config.xml";
    unlink(config.c_str());
    rmdir(config.c_str());
    mkdir((folder + "/sub").c_str(), 0700);
    mkfifo((folder + "/fifo").c_str(), 0600);
    (void)symlink("/proc/self/mem", (folder + "/mem").c_str());
    if (FILE* file = std::fopen((folder + "/file.txt").c_str(), "wb"))
    {
        std::fputs("a = b\n", file);
        std::fclose(file);
    }
    switch ((layout >> 6) & 3)
    {
        case 1: mkdir(config.c_str(), 0700); break;
        case 2: mkfifo(config.c_str(), 0600); break;
        default:
            if (FILE* file = std::fopen(config.c_str(), "wb"))
            {
                std::fwrite(text, 1, static_cast<size_t>(length), file);
                std::fclose(file);
            }
            break;
    }
    PLSetConfigurationLocationForTests((folder + "/").c_str(), "config.xml", 0);
    SetConfigurationForTesting(nullptr, nullptr);  // forgets, so the platform is asked
    if (const ConfigurationNode* tree = GetConfigurationTree())
    {
        // The document's own names, two levels deep, and the usual ones.
        std::vector<std::string> names = {"Application.CLGraph.NFT5FolderPath", "BasePaths.A", ".."};
        for (const ConfigurationNode* child : tree->children())
        {
            names.push_back(child->name().c_str());
            for (const ConfigurationNode* grandchild : child->children())
                names.push_back(std::string(child->name().c_str()) + "." + grandchild->name().c_str());
            if (names.size() > 64)
                break;
        }
        for (const std::string& name : names)
            Resolve(name.c_str(), folder);
    }
    PLSetConfigurationLocationForTests(nullptr, nullptr, 0);
    SetConfigurationForTesting(nullptr, nullptr);
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace VRIX;
    if (size == 0)
        return 0;
    const char separator = static_cast<char>(data[0]);
    const char* text = reinterpret_cast<const char*>(data + 1);
    const uint64_t length = size - 1;

    KeyValueFile file(separator == '\n' ? '=' : separator);
    file.parse(text, length);
    const SortedStringMap<KitString>& entries = file.entries();
    for (uint64_t i = 0; i < entries.size(); ++i)
    {
        if (i > 0 && std::strcmp(entries[i - 1].key.c_str(), entries[i].key.c_str()) >= 0)
            __builtin_trap();
        KitString value;
        if (!file.get(entries[i].key, value) || value.empty())
            __builtin_trap();
    }

    TiXmlDocument* document = ParseXmlText(text, length);
    if (document != nullptr)
    {
        SetConfigurationForTesting("/config/", ConfigurationNode::build(document->FirstChildElement()));
        DeleteXmlDocument(&document);
        static const char* const kNames[] = {"BasePaths.A", "BasePaths.B", "A", "A.B", "..", ""};
        for (const char* name : kNames)
            for (int32_t type = 0; type <= kStorageInvalid; ++type)
            {
                StoragePath path("", type);
                ResolveConfiguredPath(name, path);
            }
        SetConfigurationForTesting(nullptr, nullptr);
    }
    LoadFromTree(text, length, static_cast<uint8_t>(data[0]));
    return 0;
}
