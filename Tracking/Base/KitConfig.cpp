/*
 * Reads settings from two sources: flat key/value text and an XML configuration tree shared by the
 * whole process. A key/value file is read into a buffer, split into lines and merged into the
 * sorted entries. The tree is made on first demand by locating the file, loading its document and
 * copying the elements into nodes; all of it stays in one state object under one mutex. Path
 * lookups walk the tree by dotted names and follow relative bases until they reach a storage type.
 */
#include "Tracking/Base/KitConfig.h"

#include <tinyxml.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitXml.h"
#include "Tracking/Platform/Core/PlatformCore.h"

namespace VRIX
{
// ---- key/value files ------------------------------------------------------------

namespace
{
bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}
}

// With '=' as separator the line "a = 1 # x" gives the key "a" and the value "1". Only trailing
// blanks are cut from a key; leading ones stay in it.
void KeyValueFile::parse(const char* text, uint64_t length)
{
    const char* end = text + length;
    const char* line = text;
    // One slot per line at most, filled by moves: each text is made once.
    uint64_t lines = 1;
    // Starting from 1 counts a last line that has no line feed.
    for (const char* p = text; (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p))));
         ++p)
        ++lines;
    KitVector<SortedStringMap<KitString>::KeyValue> found;
    if (!found.resize(lines))
        return;
    uint64_t count = 0;
    while (line < end)
    {
        // The search is bounded by the length, so a zero byte in the text does not end parsing.
        const char* feed = static_cast<const char*>(std::memchr(line, '\n', static_cast<size_t>(end - line)));
        const char* lineEnd = feed ? feed : end;
        const char* next = feed ? feed + 1 : end;
        if (feed && lineEnd > line && lineEnd[-1] == '\r')
            --lineEnd;
        // The comment is cut before the separator is looked for, so a separator inside it does not
        // count. There is no quoting: a '#' within a value ends the value.
        if (const char* hash = static_cast<const char*>(std::memchr(line, '#', static_cast<size_t>(lineEnd - line))))
            lineEnd = hash;
        const char* separator =
            static_cast<const char*>(std::memchr(line, m_Separator, static_cast<size_t>(lineEnd - line)));
        // Three characters are the least that hold a key, a separator and a value. The first
        // separator splits the line, so "a=b=c" has the value "b=c".
        if (lineEnd - line > 2 && separator != nullptr)
        {
            const char* keyEnd = separator;
            while (keyEnd > line && IsBlank(keyEnd[-1]))
                --keyEnd;
            const char* value = separator + 1;
            const char* valueEnd = lineEnd;
            while (value < valueEnd && IsBlank(*value))
                ++value;
            while (valueEnd > value && IsBlank(valueEnd[-1]))
                --valueEnd;
            // A key with a blank value makes no entry.
            if (valueEnd > value)
            {
                found[count].key = KitString(line, static_cast<uint64_t>(keyEnd - line));
                found[count].value = KitString(value, static_cast<uint64_t>(valueEnd - value));
                ++count;
            }
        }
        line = next;
    }
    found.reserve(count);
    m_Entries.merge(found);
}

bool KeyValueFile::load(KitInputFile* file, uint64_t size)
{
    if (file == nullptr)
        return false;
    m_Source = file->name();
    // Never more than is really there from the file's position on.
    const uint64_t total = file->size();
    const uint64_t position = file->tell();
    // The comparison keeps the unsigned subtraction from wrapping when the position is past the
    // end. For 100 bytes at position 40, a size of 0 or 80 becomes 60.
    const uint64_t available = total > position ? total - position : 0;
    if (size == 0 || size > available)
        size = available;
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[size + 300]);
    if (!buffer)
        return false;
    const uint64_t read = file->read(buffer.get(), size);
    // The read may deliver fewer bytes than asked for, so the count it returned sets the end.
    buffer[read] = '\0';
    parse(buffer.get(), read);
    return true;
}

bool KeyValueFile::get(const KitString& key, KitString& value) const
{
    const KitString* found = m_Entries.find(key.c_str());
    if (found == nullptr)
        return false;
    value = *found;
    return true;
}

// ---- the configuration tree -------------------------------------------------------

ConfigurationNode::~ConfigurationNode()
{
    // Iteratively: a deep tree must not recurse through its destructors.
    std::vector<ConfigurationNode*> pending;
    for (ConfigurationNode* child : m_Children)
        pending.push_back(child);
    m_Children.clear();
    while (!pending.empty())
    {
        ConfigurationNode* node = pending.back();
        pending.pop_back();
        for (ConfigurationNode* child : node->m_Children)
            pending.push_back(child);
        // With its list emptied the node's own destructor finds no children, which keeps the
        // deletion from recursing.
        node->m_Children.clear();
        delete node;
    }
}

// The caller owns the returned root, and deleting it deletes the whole tree. A work list takes the
// place of recursion, so nesting depth does not use up the stack.
ConfigurationNode* ConfigurationNode::build(const TiXmlElement* element)
{
    if (element == nullptr)
        return nullptr;
    ConfigurationNode* root = new ConfigurationNode();
    std::vector<std::pair<const TiXmlElement*, ConfigurationNode*>> pending{{element, root}};
    while (!pending.empty())
    {
        // The pair is copied, not referenced, because the entry is gone after pop_back.
        auto [source, node] = pending.back();
        pending.pop_back();
        node->m_Name = source->Value();
        for (const TiXmlAttribute* attribute = source->FirstAttribute(); attribute; attribute = attribute->Next())
            node->m_Attributes.at(attribute->Name()) = attribute->Value();
        // Children in document order; their own contents are filled later.
        for (const TiXmlElement* child = source->FirstChildElement(); child; child = child->NextSiblingElement())
        {
            ConfigurationNode* made = new ConfigurationNode();
            node->m_Children.pushBack(made);
            pending.emplace_back(child, made);
        }
    }
    return root;
}

const ConfigurationNode* ConfigurationNode::findChild(const char* name) const
{
    // Among children of the same name the first in document order wins.
    for (const ConfigurationNode* child : m_Children)
        if (child->m_Name == name)
            return child;
    return nullptr;
}

// Descends one child per segment and stops at the first one missing. Empty segments are skipped,
// so "A..B" finds the same node as "A.B", and an empty name gives this node.
const ConfigurationNode* ConfigurationNode::findPath(const char* dottedName) const
{
    const ConfigurationNode* node = this;
    const char* segment = dottedName;
    while (node != nullptr && *segment != '\0')
    {
        const char* dot = std::strchr(segment, '.');
        const size_t length = dot ? static_cast<size_t>(dot - segment) : std::strlen(segment);
        if (length > 0)
            node = node->findChild(KitString(segment, length).c_str());
        segment += length + (dot ? 1 : 0);
    }
    return node;
}

// A missing attribute and an empty one look alike here; hasAttribute tells them apart.
const KitString& ConfigurationNode::getAttribute(const char* name) const
{
    static const KitString kEmpty;
    const KitString* value = m_Attributes.find(name);
    return value ? *value : kEmpty;
}

namespace
{
// The configuration's location, document and tree, filled on first use.
struct ConfigurationState
{
    // Guards all the fields below. Locate, TreeLocked and Resolve expect it to be held. It is not
    // recursive, so code holding it must call TreeLocked and not GetConfigurationTree.
    std::mutex lock;
    KitString folder;
    KitString fileName;
    KitString fullPath;
    StoragePath location;
    TiXmlDocument* document = nullptr;
    ConfigurationNode* tree = nullptr;
};

ConfigurationState& State()
{
    // Never deleted, so it stays usable while other static objects are destroyed at exit.
    static ConfigurationState* state = new ConfigurationState();
    return *state;
}

void Locate(ConfigurationState& state)
{
    // A filled path marks the location as known. A failed query leaves it empty, and the next call
    // asks again.
    if (!state.fullPath.empty())
        return;
    char folder[1024] = {};
    char fileName[256] = {};
    int32_t isResource = 0;
    if (PLGetConfigurationLocation(folder, sizeof folder, fileName, sizeof fileName, &isResource) != 0)
        return;
    state.folder = folder;
    state.fileName = fileName;
    state.fullPath = folder;
    // No slash is put in between, so the folder has to end with its own.
    state.fullPath.append(fileName);
    state.location = StoragePath(state.fullPath, isResource ? kStorageResource : kStorageFull);
}

// Names the type a path arrives with in the words Resolve compares. A type without a case,
// kStorageAuto among them, is refused there unless the node has a type or relative attribute.
const char* TypeName(int32_t type)
{
    switch (type)
    {
        case kStorageFull: return "FULL";
        case kStorageResource: return "RESOURCE";
        case kStorageMedia: return "MEDIASTORAGE";
        default: return "UNSUPPORTED";
    }
}

// Ends the recursion when a base refers back to itself, directly or through others.
constexpr int kMaximumRelativeDepth = 16;

// The path is input and output: its storage type is the default for a node with neither type nor
// relative, and it is written only on success. For path "a.xml" relative to "Data", where
// BasePaths.Data has path "data/" and type RESOURCE, the result is "data/a.xml" as a resource.
bool Resolve(const ConfigurationNode* tree, const KitString& folder, const char* name, StoragePath& path, int depth)
{
    KitString typeName = TypeName(path.getStorageType());
    const ConfigurationNode* node = tree->findPath(name);
    if (node == nullptr)
        return false;
    const bool hasType = node->hasAttribute("type");
    const bool hasRelative = node->hasAttribute("relative");
    if (hasType && hasRelative)
        return false;
    KitString base;
    if (hasType)
        typeName = node->getAttribute("type");
    else if (hasRelative)
        base = node->getAttribute("relative");
    if (!node->hasAttribute("path"))
        return false;
    const KitString& text = node->getAttribute("path");
    if (hasRelative)
    {
        // This base name is reserved for the configuration's own folder and gives a full path,
        // even if the configuration itself is a resource.
        if (base == "CONFIGURATION")
        {
            KitString joined = folder;
            joined.append(text);
            path = StoragePath(joined, kStorageFull);
            return true;
        }
        if (depth >= kMaximumRelativeDepth)
            return false;
        KitString baseName = "BasePaths.";
        baseName.append(base);
        // A fresh path, so the base does not inherit the default type the caller passed in.
        StoragePath basePath;
        if (!Resolve(tree, folder, baseName.c_str(), basePath, depth + 1))
            return false;
        KitString joined = basePath.path();
        joined.append(text);
        path = StoragePath(joined, basePath.getStorageType());
        return true;
    }
    int32_t type;
    if (typeName == "FULL")
        type = kStorageFull;
    else if (typeName == "RESOURCE")
        type = kStorageResource;
    else if (typeName == "MEDIASTORAGE")
        type = kStorageMedia;
    else if (typeName == "AUTO")
        type = kStorageAuto;
    else
        return false;
    path = StoragePath(text, type);
    return true;
}
}

KitString GetConfigurationFolder()
{
    ConfigurationState& state = State();
    std::lock_guard<std::mutex> lock(state.lock);
    Locate(state);
    return state.folder;
}

namespace
{
// Each step keeps what it obtained, so after a failure the next call resumes at the step that
// failed. A loaded document is not read again.
const ConfigurationNode* TreeLocked(ConfigurationState& state)
{
    if (state.tree)
        return state.tree;
    Locate(state);
    if (state.fullPath.empty())
        return nullptr;
    if (state.document == nullptr)
        state.document = LoadXmlDocument(state.location, 0);
    if (state.document == nullptr)
        return nullptr;
    state.tree = ConfigurationNode::build(state.document->FirstChildElement());
    return state.tree;
}
}

// The tree stays owned by the state. The pointer is used without the lock, and holds until
// SetConfigurationForTesting replaces the tree.
const ConfigurationNode* GetConfigurationTree()
{
    ConfigurationState& state = State();
    std::lock_guard<std::mutex> lock(state.lock);
    return TreeLocked(state);
}

bool ResolveConfiguredPath(const char* dottedName, StoragePath& path)
{
    if (dottedName == nullptr)
        return false;
    ConfigurationState& state = State();
    std::lock_guard<std::mutex> lock(state.lock);
    const ConfigurationNode* tree = TreeLocked(state);
    // Resolving under the lock keeps the tree from being replaced during the walk.
    return tree != nullptr && Resolve(tree, state.folder, dottedName, path, 0);
}

// Takes ownership of the tree, which must come from new and must not be the one already installed,
// since that is deleted first. Null for both arguments returns to the unlocated state, and the
// next lookup finds the platform's configuration.
void SetConfigurationForTesting(const char* folder, ConfigurationNode* tree)
{
    ConfigurationState& state = State();
    std::lock_guard<std::mutex> lock(state.lock);
    delete state.tree;
    DeleteXmlDocument(&state.document);
    state.tree = tree;
    state.folder = folder ? folder : "";
    state.fileName = "";
    state.fullPath = folder ? folder : "";
    state.location = StoragePath();
}
}
