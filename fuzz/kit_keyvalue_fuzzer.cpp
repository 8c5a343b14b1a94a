#include <tinyxml.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Tracking/Base/KitConfig.h"
#include "Tracking/Base/KitXml.h"

// Key/value text and configuration documents from bytes. The first byte picks
// the separator; the rest is read as key/value lines (entries must come out
// sorted, unique and found again), then as a configuration document whose
// named paths are resolved as the trackers' option readers do.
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
    return 0;
}
