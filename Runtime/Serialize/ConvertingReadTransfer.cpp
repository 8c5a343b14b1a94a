#include "Runtime/Serialize/ConvertingReadTransfer.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <map>
#include <set>
#include <utility>

#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Threads/Mutex.h"
#include "Runtime/Utilities/InitCleanup.h"

namespace converting_read_detail
{
struct CStringLess
{
    bool operator()(const char* a, const char* b) const { return std::strcmp(a, b) < 0; }
};

struct CStringPairLess
{
    bool operator()(const std::pair<const char*, const char*>& a, const std::pair<const char*, const char*>& b) const
    {
        const int first = std::strcmp(a.first, b.first);
        if (first != 0)
            return first < 0;
        return std::strcmp(a.second, b.second) < 0;
    }
};

typedef std::pair<const char*, const char*> NamePair;
}
using namespace converting_read_detail;

namespace
{
typedef std::map<NamePair, ConversionFunction, CStringPairLess> ConversionTable;

// Filled and emptied on the main thread while the persistent manager comes and
// goes; read by loading threads in between.
ConversionTable* g_Conversions = nullptr;
// Bumped by every change of the table: a thread's remembered answer is only
// good for the table it came from.
std::atomic<uint32_t> g_ConversionTableVersion{1};

ConversionTable& Conversions()
{
    if (g_Conversions == nullptr)
        g_Conversions = new ConversionTable();
    return *g_Conversions;
}

void DestroyConversions(void*)
{
    g_ConversionTableVersion.fetch_add(1, std::memory_order_relaxed);
    delete g_Conversions;
    g_Conversions = nullptr;
}

InitCleanupRegistration g_ConversionTableRegistration(nullptr, &DestroyConversions, 0);

// The walk budget of one object: far above what any layout written by the
// engine needs (a few steps per field), low enough that a crafted tree cannot
// make reading cost more than linear work.
constexpr uint64_t kBaseWalkSteps = 1u << 16;
constexpr uint64_t kWalkStepsPerByte = 64;
constexpr uint64_t kWalkStepsPerNode = 64;

constexpr int64_t AlignUp4(int64_t value)
{
    return (value + 3) & ~static_cast<int64_t>(3);
}

bool HasAlignFlags(const TypeTreeNode& node)
{
    return (node.m_MetaFlags & (kAlignBytesFlag | kAnyChildUsesAlignBytesFlag)) != 0;
}

bool IsFixedStoredSize(const TypeTreeNode& node)
{
    return node.m_ByteSize != -1 && (node.m_MetaFlags & kAnyChildUsesAlignBytesFlag) == 0;
}

// The bytes a stored node of fixed size takes at a position (its alignment
// padding included).
int64_t FixedStoredSize(const TypeTreeNode& node, int64_t position)
{
    const int64_t size = node.m_ByteSize < 0 ? 0 : node.m_ByteSize;
    return (node.m_MetaFlags & kAlignBytesFlag) ? AlignUp4(position + size) - position : size;
}

// TypeTreeIterator's FirstChild and NextSibling of a node that is not the
// end, inlined into the field walk (every field read takes both steps).
__attribute__((always_inline)) inline TypeTreeIterator FirstChildOf(const TypeTreeIterator& node)
{
    const TypeTree* tree = node.GetTree();
    const size_t next = node.GetIndex() + 1;
    if (next < tree->GetNodeCount() && tree->GetNode(next).m_Depth == node->m_Depth + 1)
        return TypeTreeIterator(tree, next);
    return TypeTreeIterator();
}

__attribute__((always_inline)) inline TypeTreeIterator NextSiblingOf(const TypeTreeIterator& node)
{
    const TypeTree* tree = node.GetTree();
    const int depth = node->m_Depth;
    const size_t count = tree->GetNodeCount();
    for (size_t i = node.GetIndex() + 1; i < count; ++i)
    {
        const int d = tree->GetNode(i).m_Depth;
        if (d <= depth)
            return d == depth ? TypeTreeIterator(tree, i) : TypeTreeIterator();
    }
    return TypeTreeIterator();
}

// Type names of the code and of the stored tree are mostly the same common
// string: equal pointers are equal names without a call.
inline bool SameTypeName(const char* stored, const char* expected)
{
    return stored == expected || TypeNamesEqual(stored, expected);
}

// Where a stored node of fixed size that starts at position ends; -1 for
// nodes of variable size.
int64_t FixedStoredEnd(const TypeTreeNode& node, int64_t position)
{
    return IsFixedStoredSize(node) ? position + FixedStoredSize(node, position) : -1;
}
}

// ======================================================================
// The field walk

ConvertingReadTransfer::ConvertingReadTransfer(const TypeTreeIterator& oldBaseType, size_t basePosition,
                                               size_t objectByteSize, TransferInstructionFlags flags,
                                               MemLabelId memoryLabel)
    : TransferBase(flags)
    , m_MemoryLabel(memoryLabel)
    , m_Stream(flags, memoryLabel)
    , m_Cache(m_Stream.GetCachedReader())
    , m_BasePosition(basePosition)
    , m_ObjectByteSize(objectByteSize)
    , m_OldBaseType(oldBaseType)
    , m_FieldStack(kMemTempAlloc)
    , m_ArrayStack(kMemTempAlloc)
    , m_SizeFrames(kMemTempAlloc)
    , m_Steps(0)
    , m_StepBudget(kBaseWalkSteps + kWalkStepsPerByte * static_cast<uint64_t>(objectByteSize) +
                   kWalkStepsPerNode * (oldBaseType.IsNull() ? 0 : oldBaseType.GetTree()->GetNodeCount()))
    , m_DidReadLastField(false)
    , m_RenamedFields(nullptr)
    , m_SameLayout(nullptr)
    , m_LastConversionFrom(nullptr)
    , m_LastConversionTo(nullptr)
    , m_LastConversion(nullptr)
{
    // A reader lives for one object's read: its stacks come from the thread's
    // temporary allocator, the array stack's only once an array is entered
    // (fields of the code's own layout are read without it).
    m_FieldStack.reserve(16);
}

// Every field read opens an entry: inlined into its two callers, and the
// entry written once (each member set below) rather than cleared first.
__attribute__((always_inline)) inline void ConvertingReadTransfer::PushField(const TypeTreeIterator& node,
                                                                            const char* typeName, int64_t position)
{
    m_FieldStack.resize_uninitialized(m_FieldStack.size() + 1, true);
    FieldEntry& entry = m_FieldStack.back();
    entry.node = node.GetIndex();
    entry.typeName = typeName;
    entry.position = position;
    entry.expectedVersion = 1;
    entry.childPosition = position;
    entry.childCursor = NodeIndex(FirstChildOf(node));
    entry.end = FixedStoredEnd(node.GetNode(), position);
    entry.sameLayout = false;
}

bool ConvertingReadTransfer::CountFits(int64_t count, int64_t minimumSize, int64_t position)
{
    const int64_t left = ObjectEnd() > position ? ObjectEnd() - position : 0;
    if (count < 0 || (minimumSize > 0 && count > left / minimumSize))
    {
        m_Cache.MarkCorrupted();
        return false;
    }
    return true;
}

// Its size when fixed, else the sum over its parts, an array counting its
// 4-byte count alone (it may be empty) and alignment nothing. In node order
// over the subtree, with no recursion (a stored tree is as deep as its file
// says), each node passed charged as a step.
int64_t ConvertingReadTransfer::LeastStoredSize(const TypeTreeIterator& node)
{
    auto least = [](const TypeTreeNode& n) -> int64_t {
        if (IsFixedStoredSize(n))
            return n.m_ByteSize < 0 ? 0 : n.m_ByteSize;
        return n.m_IsArray ? 4 : -1;
    };
    if (const int64_t own = least(node.GetNode()); own >= 0)
        return own;
    const TypeTree* tree = node.GetTree();
    const size_t count = tree->GetNodeCount();
    const int depth = node->m_Depth;
    int64_t sum = 0;
    size_t i = node.GetIndex() + 1;
    while (i < count && tree->GetNode(i).m_Depth > depth)
    {
        const TypeTreeNode& part = tree->GetNode(i++);
        const int64_t size = least(part);
        if (size < 0)
            continue;  // a composite: its parts follow
        sum += size;
        while (i < count && tree->GetNode(i).m_Depth > part.m_Depth)
            ++i;
    }
    Charge(i - node.GetIndex());
    return sum;
}

int64_t ConvertingReadTransfer::LeastStoredElementSize(int64_t floor)
{
    // The open array's node holds "size" and then "data", the element.
    const TypeTreeIterator size = FirstChildOf(StoredNode(Top().node));
    const TypeTreeIterator element = size.IsNull() ? TypeTreeIterator() : NextSiblingOf(size);
    return element.IsNull() ? floor : std::max<int64_t>(floor, LeastStoredSize(element));
}

bool ConvertingReadTransfer::Charge(uint64_t steps)
{
    m_Steps += steps;
    if (m_Steps <= m_StepBudget)
        return true;
    m_Cache.MarkCorrupted();
    return false;
}

TypeTreeIterator ConvertingReadTransfer::NextStoredSibling(const TypeTreeIterator& it)
{
    // The sibling search passes over the node's subtree and no further: a
    // last child is charged its own subtree, not the rest of the tree (which
    // made wide nodes of composite children cost quadratic steps and fail).
    const TypeTree* tree = it.GetTree();
    const size_t count = tree->GetNodeCount();
    const int depth = it->m_Depth;
    size_t at = it.GetIndex() + 1;
    while (at < count && tree->GetNode(at).m_Depth > depth)
        ++at;
    Charge(at - it.GetIndex());
    return at < count && tree->GetNode(at).m_Depth == depth ? TypeTreeIterator(tree, at) : TypeTreeIterator();
}

// Iterative, with a frame per open composite or array: a stored tree is as
// deep as its file says, and the walk must not recurse that deep. Counts are
// checked against the object's bytes, positions never pass its end, and an
// element that takes no bytes stands for all the elements after it (it holds
// no array, so its size depends on its position alone, which does not move).
int64_t ConvertingReadTransfer::StoredSize(const TypeTreeIterator& it, int64_t position)
{
    if (IsDamaged() || !Charge(1))
        return -1;
    if (IsFixedStoredSize(it.GetNode()))
        return FixedStoredSize(it.GetNode(), position);

    m_SizeFrames.clear_keep_capacity();
    // Opens a frame for a variable node at a position; false on damage.
    auto open = [this](const TypeTreeIterator& node, int64_t at) -> bool {
        SizeFrame& frame = m_SizeFrames.push_back();
        frame.node = node;
        frame.start = at;
        frame.at = at;
        frame.remaining = 0;
        if (!node->m_IsArray)
        {
            frame.next = node.FirstChild();
            return true;
        }
        int32_t count = 0;
        m_Cache.ReadAt(count, static_cast<size_t>(at));
        if (ConvertsEndianess())
            SwapEndianBytes(count);
        frame.at += 4;
        frame.remaining = count;
        if (count == 0)
            return !IsDamaged();
        const TypeTreeIterator first = node.FirstChild();
        frame.next = first.IsNull() ? TypeTreeIterator() : NextStoredSibling(first);
        if (frame.next.IsNull())
        {
            m_Cache.MarkCorrupted();
            return false;
        }
        const TypeTreeNode& element = frame.next.GetNode();
        if (element.m_ByteSize != -1 && !HasAlignFlags(element))
        {
            // Elements of one fixed size: their bytes in one step.
            if (!CountFits(count, element.m_ByteSize, frame.at))
                return false;
            frame.at += static_cast<int64_t>(count) * element.m_ByteSize;
            frame.remaining = 0;
            return true;
        }
        // Every element kept in memory takes at least a byte there.
        return CountFits(count, 1, frame.at) && !IsDamaged();
    };
    if (!open(it, position))
        return -1;
    for (;;)
    {
        if (IsDamaged() || !Charge(1))
            return -1;
        SizeFrame& frame = m_SizeFrames.back();
        TypeTreeIterator child;
        if (frame.node->m_IsArray)
        {
            if (frame.remaining > 0)
            {
                --frame.remaining;
                child = frame.next;
            }
        }
        else if (!frame.next.IsNull())
        {
            child = frame.next;
            frame.next = NextStoredSibling(child);
        }
        if (child.IsNull())
        {
            // The frame is complete: its node's size, aligned as it asks.
            int64_t end = frame.at;
            if (frame.node->m_MetaFlags & kAlignBytesFlag)
                end = AlignUp4(end);
            if (end > ObjectEnd())
            {
                m_Cache.MarkCorrupted();
                return -1;
            }
            const int64_t start = frame.start;
            m_SizeFrames.pop_back();
            if (m_SizeFrames.empty())
                return end - position;
            SizeFrame& parent = m_SizeFrames.back();
            parent.at = end;
            if (parent.node->m_IsArray && end == start)
                parent.remaining = 0;
            continue;
        }
        if (IsFixedStoredSize(child.GetNode()))
        {
            const int64_t size = FixedStoredSize(child.GetNode(), frame.at);
            frame.at += size;
            if (frame.at > ObjectEnd())
            {
                m_Cache.MarkCorrupted();
                return -1;
            }
            if (frame.node->m_IsArray && size == 0)
                frame.remaining = 0;
            continue;
        }
        if (!open(child, frame.at))
            return -1;
    }
}

TypeTreeIterator ConvertingReadTransfer::FindChild(const char* name, int64_t& position, bool& exact)
{
    FieldEntry& top = Top();
    exact = true;
    // In stored order each field costs one step from the one found before.
    int64_t at = top.childPosition;
    for (TypeTreeIterator child = StoredNode(top.childCursor); !child.IsNull(); child = NextStoredSibling(child))
    {
        const char* stored = child.GetFieldName();
        if (stored == name || std::strcmp(stored, name) == 0)
        {
            position = at;
            return child;
        }
        const int64_t size = StoredSize(child, at);
        if (size < 0)
            return TypeTreeIterator();
        at += size;
    }

    // Out of order, or under an older name: from the first child again.
    const RenamedFieldRegistry* global = GetRenamedFieldRegistry();
    const char* className = top.typeName != nullptr ? top.typeName : "";
    const bool renamed = (global != nullptr && global->HasOldNames(className, name)) ||
                         (m_RenamedFields != nullptr && m_RenamedFields->HasOldNames(className, name));
    at = top.position;
    for (TypeTreeIterator child = StoredNode(top.node).FirstChild(); !child.IsNull(); child = NextStoredSibling(child))
    {
        const char* stored = child.GetFieldName();
        exact = std::strcmp(stored, name) == 0;
        if (exact ||
            (renamed && ((global != nullptr && global->IsOldName(className, name, stored)) ||
                         (m_RenamedFields != nullptr && m_RenamedFields->IsOldName(className, name, stored)))))
        {
            position = at;
            return child;
        }
        const int64_t size = StoredSize(child, at);
        if (size < 0)
            return TypeTreeIterator();
        at += size;
    }
    return TypeTreeIterator();
}

int ConvertingReadTransfer::BeginField(const char* name, const char* typeName, ConversionFunction* conversion,
                                       bool asComposite)
{
    if (conversion != nullptr)
        *conversion = nullptr;
    m_DidReadLastField = false;
    if (IsDamaged() || m_OldBaseType.IsNull())
        return kFieldNotFound;

    if (m_FieldStack.empty())
    {
        if (std::strcmp(m_OldBaseType.GetFieldName(), name) != 0)
            LogMessage("name != m_OldBaseType.Name ()", 0, "", __LINE__, kLogModeError);
        PushField(m_OldBaseType, typeName, static_cast<int64_t>(m_BasePosition));
        return kTransferField;
    }

    // Fields mostly come in stored order: the child after the last one found
    // is tried here, the search only when it is not the field.
    int64_t position = 0;
    bool exact = true;
    TypeTreeIterator match = StoredNode(Top().childCursor);
    if (!match.IsNull())
    {
        const char* stored = match.GetFieldName();
        if (stored == name || std::strcmp(stored, name) == 0)
            position = Top().childPosition;
        else
            match = FindChild(name, position, exact);
    }
    else
        match = FindChild(name, position, exact);
    if (match.IsNull())
        return kFieldNotFound;
    FieldEntry& top = Top();
    top.childCursor = match.GetIndex();
    top.childPosition = position;

    // The "data" of an array: the element the open array is at.
    const TypeTreeIterator open = StoredNode(top.node);
    if (open->m_IsArray && match != FirstChildOf(open) && !m_ArrayStack.empty())
    {
        ArrayEntry& array = m_ArrayStack.back();
        const int32_t index = array.index;
        const TypeTreeNode& element = match.GetNode();
        if (element.m_ByteSize != -1 && !HasAlignFlags(element))
            position += static_cast<int64_t>(index) * element.m_ByteSize;
        else
        {
            int32_t from = 0;
            if (array.cachedIndex <= index)
            {
                from = array.cachedIndex;
                position = array.cachedPosition;
            }
            for (int32_t i = from; i < index; ++i)
            {
                const int64_t size = StoredSize(match, position);
                if (size < 0)
                    return kFieldNotFound;
                position += size;
            }
            array.cachedIndex = index;
            array.cachedPosition = position;
        }
        ++array.index;
    }

    PushField(match, typeName, position);
    const TypeTreeNode& stored = match.GetNode();
    if (SameTypeName(match.GetTypeName(), typeName) || asComposite)
    {
        // A field under its own name whose layout is the code's (the stream
        // reader knows no byte order but the machine's).
        if (exact && !asComposite && m_SameLayout != nullptr && !ConvertsEndianess() &&
            match.GetIndex() < m_SameLayout->size() && (*m_SameLayout)[match.GetIndex()] != 0)
            Top().sameLayout = true;
        return stored.m_ByteSize == -1 || HasAlignFlags(stored) ? kTransferField : kReadDirectly;
    }
    if (conversion != nullptr)
    {
        // The elements of a converted array ask for one conversion each.
        const char* storedType = match.GetTypeName();
        if (storedType != m_LastConversionFrom || typeName != m_LastConversionTo)
        {
            m_LastConversionFrom = storedType;
            m_LastConversionTo = typeName;
            m_LastConversion = FindConversion(storedType, typeName);
        }
        *conversion = m_LastConversion;
    }
    return kConvertField;
}

void ConvertingReadTransfer::EndField()
{
    m_DidReadLastField = true;
    if (m_FieldStack.empty())
        return;
    const int64_t end = Top().end;
    const size_t node = Top().node;
    m_FieldStack.pop_back();
    if (end < 0 || m_FieldStack.empty())
        return;
    // The field's end (known for fixed sizes and for fields read by the
    // stream reader) is where the next stored field or element starts.
    FieldEntry& parent = Top();
    const TypeTreeIterator open = StoredNode(parent.node);
    if (open->m_IsArray)
    {
        if (!m_ArrayStack.empty() && node != NodeIndex(FirstChildOf(open)))
        {
            ArrayEntry& array = m_ArrayStack.back();
            if (array.cachedIndex == array.index - 1)
            {
                array.cachedIndex = array.index;
                array.cachedPosition = end;
            }
        }
    }
    else if (parent.childCursor == node)
    {
        parent.childCursor = NodeIndex(NextSiblingOf(StoredNode(node)));
        parent.childPosition = end;
    }
}

bool ConvertingReadTransfer::BeginArray(const char* name, const char* typeName, int32_t& size)
{
    if (BeginField(name, typeName, nullptr, false) == kFieldNotFound)
        return false;
    ConversionFunction conversion = nullptr;
    const int answer = BeginField(CommonString(size), CommonString(int), &conversion, false);
    if (answer > 0)
        ReadStoredValue(size);
    else if (answer == kConvertField && conversion != nullptr)
        conversion(&size, *this);
    if (answer != kFieldNotFound)
        EndField();
    if (m_ArrayStack.capacity() == 0)
        m_ArrayStack.reserve(8);
    m_ArrayStack.push_back(ArrayEntry{0, -1, INT_MAX});
    return true;
}

void ConvertingReadTransfer::EndArray()
{
    if (!m_ArrayStack.empty())
        m_ArrayStack.pop_back();
    EndField();
}

void ConvertingReadTransfer::RestartArray()
{
    if (m_ArrayStack.empty())
        return;
    ArrayEntry& array = m_ArrayStack.back();
    array.index = 0;
    array.cachedIndex = INT_MAX;
    array.cachedPosition = -1;
    FieldEntry& top = Top();
    top.childCursor = NodeIndex(FirstChildOf(StoredNode(top.node)));
    top.childPosition = top.position;
}

namespace
{
void MarkFieldsOfSameLayout(const TypeTreeIterator& stored, const TypeTreeIterator& current,
                            dynamic_array<uint8_t>& sameLayout)
{
    if (TypeTreesEqual(stored, current))
    {
        sameLayout[stored.GetIndex()] = 1;
        return;
    }
    if (!TypeNamesEqual(stored.GetTypeName(), current.GetTypeName()))
        return;
    for (TypeTreeIterator child = stored.FirstChild(); !child.IsNull(); child = child.NextSibling())
    {
        const char* name = child.GetFieldName();
        for (TypeTreeIterator match = current.FirstChild(); !match.IsNull(); match = match.NextSibling())
            if (std::strcmp(match.GetFieldName(), name) == 0)
            {
                MarkFieldsOfSameLayout(child, match, sameLayout);
                break;
            }
    }
}
}

void FindFieldsOfSameLayout(const TypeTreeIterator& storedRoot, const TypeTreeIterator& currentRoot,
                            dynamic_array<uint8_t>& sameLayout)
{
    sameLayout.clear();
    if (storedRoot.IsNull() || currentRoot.IsNull())
        return;
    sameLayout.resize_initialized(storedRoot.GetTree()->GetNodeCount(), 0);
    MarkFieldsOfSameLayout(storedRoot, currentRoot, sameLayout);
}

TypeTreeIterator ConvertingReadTransfer::GetActiveOldTypeNode() const
{
    return m_FieldStack.empty() ? m_OldBaseType : StoredNode(Top().node);
}

size_t ConvertingReadTransfer::GetActivePosition() const
{
    return m_FieldStack.empty() ? m_BasePosition : static_cast<size_t>(Top().position);
}

void ConvertingReadTransfer::SetActivePosition(int64_t position)
{
    if (m_FieldStack.empty())
        return;
    FieldEntry& top = Top();
    top.position = position;
    top.childPosition = position;
    const TypeTreeIterator node = StoredNode(top.node);
    top.childCursor = NodeIndex(FirstChildOf(node));
    top.end = FixedStoredEnd(node.GetNode(), position);
    if (!m_ArrayStack.empty())
        ++m_ArrayStack.back().index;
}

void ConvertingReadTransfer::SetVersion(int version)
{
    if (!m_FieldStack.empty())
        Top().expectedVersion = version;
}

bool ConvertingReadTransfer::IsCurrentVersion() const
{
    return m_FieldStack.empty() || StoredNode(Top().node)->m_Version == Top().expectedVersion;
}

bool ConvertingReadTransfer::IsVersion(int version) const
{
    return GetActiveOldTypeNode()->m_Version == version;
}

bool ConvertingReadTransfer::IsVersionAtMost(int version) const
{
    return GetActiveOldTypeNode()->m_Version <= version;
}

void ConvertingReadTransfer::OverrideTypeNameForRenames(const char* typeName)
{
    if (!m_FieldStack.empty())
        Top().typeName = typeName;
}

void ConvertingReadTransfer::TransferTypeless(uint32_t* size, const char* name, TransferMetaFlags)
{
    int32_t count = 0;
    *size = 0;
    if (!BeginArray(name, CommonString(TypelessData), count))
        return;
    const int64_t dataPosition = static_cast<int64_t>(GetActivePosition()) + 4;
    EndArray();
    if (CountFits(count, 1, dataPosition))
        *size = static_cast<uint32_t>(count);
}

void ConvertingReadTransfer::TransferTypelessData(uint32_t size, void* data, TransferMetaFlags)
{
    // The size read left the reader just after it, at the bytes.
    if (size != 0 && data != nullptr)
        m_Cache.ReadDirect(data, size);
}

void ConvertingReadTransfer::TransferPPtr(InstanceID& instanceID)
{
    int32_t fileID = 0;
    int64_t pathID = 0;
    Transfer(fileID, "m_FileID");
    const bool haveFileID = m_DidReadLastField;
    Transfer(pathID, "m_PathID");
    if (NeedsInstanceIDRemapping())
    {
        InstanceID resolved = 0;
        LocalIdentifierToInstanceID(LocalIdentifierInFile{fileID, pathID}, resolved);
        instanceID = resolved;
    }
    else if (haveFileID)
        instanceID = fileID;
}

// ======================================================================
// Conversions

namespace
{
// The last pair a thread looked up and its answer. The names are copies: the
// stored type's text lives in a file's type tree, which may be gone (and its
// address reused) by the next look-up. A converted array asks once per read
// and every object of a class asks again, so this spares the map's walk of
// about a dozen string comparisons.
struct LastConversion
{
    static constexpr size_t kNameCapacity = 48;
    uint32_t tableVersion = 0;
    char stored[kNameCapacity];
    char expected[kNameCapacity];
    ConversionFunction function = nullptr;
};
thread_local LastConversion t_LastConversion;

// Copies name when it fits (with its terminator); false otherwise.
bool CopyName(char (&to)[LastConversion::kNameCapacity], const char* name)
{
    const size_t length = std::strlen(name);
    if (length >= LastConversion::kNameCapacity)
        return false;
    std::memcpy(to, name, length + 1);
    return true;
}
}

void RegisterConversion(const char* storedType, const char* expectedType, ConversionFunction function)
{
    Conversions()[NamePair(storedType, expectedType)] = function;
    g_ConversionTableVersion.fetch_add(1, std::memory_order_relaxed);
}

ConversionFunction FindConversion(const char* storedType, const char* expectedType)
{
    if (g_Conversions == nullptr || storedType == nullptr || expectedType == nullptr)
        return nullptr;
    LastConversion& last = t_LastConversion;
    const uint32_t version = g_ConversionTableVersion.load(std::memory_order_relaxed);
    if (last.tableVersion == version && std::strcmp(last.stored, storedType) == 0 &&
        std::strcmp(last.expected, expectedType) == 0)
        return last.function;
    const auto found = g_Conversions->find(NamePair(storedType, expectedType));
    ConversionFunction function = found != g_Conversions->end() ? found->second : nullptr;
    last.tableVersion = 0;
    if (CopyName(last.stored, storedType) && CopyName(last.expected, expectedType))
    {
        last.function = function;
        last.tableVersion = version;
    }
    return function;
}

size_t GetRegisteredConversionCount()
{
    return g_Conversions != nullptr ? g_Conversions->size() : 0;
}

void ClearAllowedTypeConversions()
{
    if (g_Conversions != nullptr)
        g_Conversions->clear();
    g_ConversionTableVersion.fetch_add(1, std::memory_order_relaxed);
}

namespace
{
// The stored value, of the stored type's own size, in native byte order.
template<class From>
bool ReadStored(ConvertingReadTransfer& transfer, From& value)
{
    value = From();
    if (transfer.GetActiveOldTypeNode()->m_ByteSize != static_cast<int32_t>(sizeof(From)))
        return false;
    if constexpr (std::is_same_v<From, bool>)
    {
        // Through its byte: a stored byte other than 0 and 1 is no bool, and
        // reads as true.
        uint8_t byte = 0;
        transfer.ReadStoredValue(byte);
        value = byte != 0;
    }
    else
        transfer.ReadStoredValue(value);
    return true;
}

// Integers and bools: widened to 64 bits (signed sources with their sign), the
// low bits stored in the destination's width; into bool, whether it is not 0
// (a stored bool reads as 0 or 1 already, whatever its byte).
template<class From, class To>
bool ConvertInteger(void* destination, ConvertingReadTransfer& transfer)
{
    From stored;
    if (!ReadStored(transfer, stored))
        return true;
    uint64_t wide;
    if constexpr (std::is_same_v<From, bool>)
        wide = stored ? 1 : 0;
    else if constexpr (std::is_signed_v<From>)
        wide = static_cast<uint64_t>(static_cast<int64_t>(stored));
    else
        wide = static_cast<uint64_t>(stored);
    if constexpr (std::is_same_v<To, bool>)
    {
        const bool value = wide != 0;
        std::memcpy(destination, &value, 1);
    }
    else
    {
        const To value = static_cast<To>(wide);
        std::memcpy(destination, &value, sizeof(To));
    }
    return true;
}

template<class From, class To>
bool ConvertFloat(void* destination, ConvertingReadTransfer& transfer)
{
    From stored;
    if (!ReadStored(transfer, stored))
        return true;
    const To value = static_cast<To>(stored);
    std::memcpy(destination, &value, sizeof(To));
    return true;
}

template<class From>
void RegisterIntegerConversionsFrom(const char* from)
{
    RegisterConversion(from, "UInt64", &ConvertInteger<From, uint64_t>);
    RegisterConversion(from, "SInt64", &ConvertInteger<From, int64_t>);
    RegisterConversion(from, "int", &ConvertInteger<From, int32_t>);
    RegisterConversion(from, "unsigned int", &ConvertInteger<From, uint32_t>);
    RegisterConversion(from, "UInt16", &ConvertInteger<From, uint16_t>);
    RegisterConversion(from, "SInt16", &ConvertInteger<From, int16_t>);
    RegisterConversion(from, "UInt8", &ConvertInteger<From, uint8_t>);
    RegisterConversion(from, "SInt8", &ConvertInteger<From, int8_t>);
    RegisterConversion(from, "bool", &ConvertInteger<From, bool>);
}
}

void RegisterAllowedTypeConversions()
{
    RegisterConversion("float", "double", &ConvertFloat<float, double>);
    RegisterConversion("double", "float", &ConvertFloat<double, float>);
    RegisterConversion("int", "float", &ConvertFloat<int32_t, float>);
    RegisterIntegerConversionsFrom<int32_t>("int");
    RegisterIntegerConversionsFrom<uint32_t>("unsigned int");
    RegisterIntegerConversionsFrom<uint64_t>("UInt64");
    RegisterIntegerConversionsFrom<uint16_t>("UInt16");
    RegisterIntegerConversionsFrom<int16_t>("SInt16");
    RegisterIntegerConversionsFrom<uint8_t>("UInt8");
    RegisterIntegerConversionsFrom<int8_t>("SInt8");
    RegisterIntegerConversionsFrom<bool>("bool");
}

// ======================================================================
// Renamed fields

struct RenamedFieldRegistry::Impl
{
    std::map<NamePair, std::set<const char*, CStringLess>, CStringPairLess> names;
};

RenamedFieldRegistry::RenamedFieldRegistry() : m_Impl(new Impl())
{
}

RenamedFieldRegistry::~RenamedFieldRegistry()
{
    delete m_Impl;
}

void RenamedFieldRegistry::Add(const char* className, const char* oldName, const char* newName)
{
    m_Impl->names[NamePair(className, newName)].insert(oldName);
}

bool RenamedFieldRegistry::IsOldName(const char* className, const char* newName, const char* oldName) const
{
    const auto found = m_Impl->names.find(NamePair(className, newName));
    return found != m_Impl->names.end() && found->second.count(oldName) != 0;
}

bool RenamedFieldRegistry::HasOldNames(const char* className, const char* newName) const
{
    return m_Impl->names.find(NamePair(className, newName)) != m_Impl->names.end();
}

size_t RenamedFieldRegistry::GetEntryCount() const
{
    size_t count = 0;
    for (const auto& entry : m_Impl->names)
        count += entry.second.size();
    return count;
}

namespace
{
struct EngineRename
{
    const char* className;
    const char* oldName;
    const char* newName;
};

// The fields the engine's classes have renamed; older files hold the old names.
const EngineRename kEngineRenames[] = {
    {"Camera", "is ortho graphic", "orthographic"},
    {"Light", "m_IndirectIntensity", "m_BounceIntensity"},
    {"Projector", "m_IsOrthoGraphic", "m_Orthographic"},
    {"Projector", "m_OrthoGraphicSize", "m_OrthographicSize"},
    {"RenderSettings", "m_Ambient", "m_AmbientLight"},
    {"RenderSettings", "m_AmbientSkyboxAmount", "m_AmbientIntensity"},
    {"SkinnedMeshRenderer", "m_LodMesh", "m_Mesh"},
    {"SkinnedMeshRenderer", "m_Animation", "m_DisableAnimationWhenOffscreen"},
    {"MeshFilter", "m_LodMesh", "m_Mesh"},
    {"LineRenderer", "m_WorldSpace", "m_UseWorldSpace"},
    {"RectTransform", "m_Position", "m_AnchoredPosition"},
    {"PlayerSettings", "defaultWebScreenWidth", "defaultScreenWidthWeb"},
    {"PlayerSettings", "defaultWebScreenHeight", "defaultScreenHeightWeb"},
    {"PlayerSettings", "iPhoneBundleIdentifier", "bundleIdentifier"},
    {"PlayerSettings", "iPhoneBundleVersion", "bundleVersion"},
    {"PlayerSettings", "enableHWStatistics", "submitAnalytics"},
    {"PlayerSettings", "firstStreamedLevelWithResources", "firstStreamedSceneWithResources"},
    {"GUISkin", "customStyles", "m_CustomStyles"},
    {"MonoBehaviour", "m_EditorClassIdentifier", "m_ScriptingClassIdentifier"},
    {"PhysicMaterial", "bouncyness", "bounciness"},
    {"PhysicsManager", "m_BounceTreshold", "m_BounceThreshold"},
    {"PolygonCollider2D", "m_Poly", "m_Points"},
    {"Joint2D", "m_CollideConnected", "m_EnableCollision"},
    {"Physics2DSettings", "m_DeleteStopsCallbacks", "m_ChangeStopsCallbacks"},
    {"AreaEffector2D", "m_ForceDirection", "m_ForceAngle"},
    {"PlatformEffector2D", "m_OneWay", "m_UseOneWay"},
    {"PlatformEffector2D", "m_SideFriction", "m_UseSideFriction"},
    {"PlatformEffector2D", "m_SideBounce", "m_UseSideBounce"},
    {"Animation", "m_PlayFixedFrameRate", "m_AnimatePhysics"},
    {"Animation", "m_AnimateIfVisible", "m_AnimateOnlyIfVisible"},
    {"AnimationClip", "m_UseCompression", "m_Compressed"},
    {"AnimationClip", "m_MuscleClipInfo", "m_AnimationClipSettings"},
    {"AvatarConstant", "m_Skeleton", "m_AvatarSkeleton"},
    {"AvatarConstant", "m_SkeletonPose", "m_AvatarSkeletonPose"},
    {"ControllerConstant", "m_HumanLayerCount", "m_LayerCount"},
    {"ControllerConstant", "m_HumanLayerArray", "m_LayerArray"},
    {"StateConstant", "m_ID", "m_PathID"},
    {"TerrainCollider", "m_CreateTreeColliders", "m_EnableTreeColliders"},
};

RenamedFieldRegistry* g_RenamedFields = nullptr;

void CreateRenamedFields(void*)
{
    if (g_RenamedFields != nullptr)
        return;
    g_RenamedFields = new RenamedFieldRegistry();
    for (const EngineRename& rename : kEngineRenames)
        g_RenamedFields->Add(rename.className, rename.oldName, rename.newName);
}

void DestroyRenamedFields(void*)
{
    delete g_RenamedFields;
    g_RenamedFields = nullptr;
}

InitCleanupRegistration g_RenamedFieldsRegistration(&CreateRenamedFields, &DestroyRenamedFields, 0);
}

void RegisterRenamedField(const char* className, const char* oldName, const char* newName)
{
    CreateRenamedFields(nullptr);
    g_RenamedFields->Add(className, oldName, newName);
}

const RenamedFieldRegistry* GetRenamedFieldRegistry()
{
    return g_RenamedFields;
}
