#pragma once
#include <cstdint>

#include "Tracking/Base/KitStorage.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Base/SortedStringMap.h"

class TiXmlDocument;
class TiXmlElement;

// Configuration of the kit: key/value text files (the sensor-fusion tuning
// files) and the configuration tree that mirrors the configuration XML and
// resolves its named base paths. Nothing here logs: callers report.
namespace VRIX
{
// Lines of a key, a separator and a value; '#' starts a comment.
class KeyValueFile
{
public:
    explicit KeyValueFile(char separator = '=') : m_Separator(separator) {}

    // Reads size bytes (0: the whole file) from the file's position and adds
    // its entries, later lines replacing earlier values of one key. False for
    // a null file or bytes that cannot be had.
    bool load(KitInputFile* file, uint64_t size);
    // The same rules over text in memory.
    void parse(const char* text, uint64_t length);
    bool get(const KitString& key, KitString& value) const;

    const SortedStringMap<KitString>& entries() const { return m_Entries; }
    const StoragePath& source() const { return m_Source; }

private:
    SortedStringMap<KitString> m_Entries;
    char m_Separator;
    StoragePath m_Source;
};

// One element of the configuration document: its tag, its attributes sorted
// by name and its child elements in document order (owned).
class ConfigurationNode
{
public:
    ConfigurationNode() = default;
    ~ConfigurationNode();
    ConfigurationNode(const ConfigurationNode&) = delete;
    ConfigurationNode& operator=(const ConfigurationNode&) = delete;

    // The tree of the element and everything in it (built without recursion).
    static ConfigurationNode* build(const TiXmlElement* element);

    // The first child of exactly that name, or null.
    const ConfigurationNode* findChild(const char* name) const;
    // Descends along the dot-separated names (empty ones skipped); the node
    // itself for a name without any.
    const ConfigurationNode* findPath(const char* dottedName) const;
    bool hasAttribute(const char* name) const { return m_Attributes.find(name) != nullptr; }
    // Only after hasAttribute answered true (else an empty text).
    const KitString& getAttribute(const char* name) const;

    const KitString& name() const { return m_Name; }
    const KitVector<ConfigurationNode*>& children() const { return m_Children; }

private:
    KitVector<ConfigurationNode*> m_Children;
    SortedStringMap<KitString> m_Attributes;
    KitString m_Name;
};

// The configuration folder the platform reports (empty when none).
KitString GetConfigurationFolder();
// The tree of the configuration document, loaded and built on first use and
// kept; null while the document cannot be had (the next call tries again).
const ConfigurationNode* GetConfigurationTree();
// Resolves the named path of the configuration into the path, whose storage
// type on the way in is the default kind. "relative" bases chain through
// "BasePaths.<name>", at most 16 deep: a longer chain (or a loop) fails.
bool ResolveConfiguredPath(const char* dottedName, StoragePath& path);

// For tests and platforms that keep the document elsewhere: the folder and a
// tree (owned from then on) in place of the platform's; null forgets both.
void SetConfigurationForTesting(const char* folder, ConfigurationNode* tree);
}
