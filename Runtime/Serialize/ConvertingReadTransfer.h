#pragma once
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Serialize/CacheReader.h"
#include "Runtime/Serialize/SerializeTraits.h"
#include "Runtime/Serialize/StreamReadTransfer.h"
#include "Runtime/Serialize/SwapEndianBytes.h"
#include "Runtime/Serialize/TransferBase.h"
#include "Runtime/Serialize/TransferFunctionsFwd.h"
#include "Runtime/Serialize/TypeTree.h"

class ConvertingReadTransfer;
class RenamedFieldRegistry;

// Converts the stored value at the reader's current field into the field of
// the code (the destination) and answers true.
typedef bool (*ConversionFunction)(void* destination, ConvertingReadTransfer& transfer);

// Reads an object whose stored layout (a type tree from its file) differs from
// the one the code describes: fields added, removed, reordered, renamed or
// retyped, possibly in the other byte order (transfer flag kSwapEndianess).
// Every field the class asks for is looked up by name among the stored
// fields, positioned by walking the stored tree, and read directly, read
// through its type's own transfer, converted, or left at its default. Stored
// fields that the code does not ask for are never read.
//
// Counts in the data that the object's bytes cannot hold end the read as out
// of bounds: from then on no field is found and every field keeps its default.
//
// Given the stored nodes whose whole layout is still the code's (see
// FindFieldsOfSameLayout), such a field of a file in native byte order is read
// by the stream reader in one go, and the field after it is found without
// walking the stored tree over it again.
class ConvertingReadTransfer : public TransferBase
{
public:
    static constexpr bool IsReading() { return true; }
    static constexpr bool IsWriting() { return false; }
    static constexpr bool IsReadingPPtr() { return true; }
    static constexpr bool IsWritingPPtr() { return false; }

    // BeginField's answers.
    enum
    {
        kConvertField = -1,   // the stored type differs: convert, or keep the default
        kFieldNotFound = 0,   // nothing stored under the name: keep the default
        kTransferField = 1,   // same type of variable size: run the type's own transfer
        kReadDirectly = 2,    // same type of fixed size: read at the field's position
    };

    ConvertingReadTransfer(const TypeTreeIterator& oldBaseType, size_t basePosition, size_t objectByteSize,
                           TransferInstructionFlags flags, MemLabelId memoryLabel);

    MemLabelId GetMemoryLabel() const { return m_MemoryLabel; }
    CachedReader& GetCachedReader() { return m_Cache; }
    // Per node of the stored tree, 1 where its layout is the code's (not
    // owned; null: none known).
    void SetSameLayoutFields(const dynamic_array<uint8_t>* sameLayout) { m_SameLayout = sameLayout; }
    // Starts the reader over the object's bytes of the cacher.
    void SetupRead(CacheReaderBase& cacher) { m_Cache.InitRead(cacher, m_BasePosition, m_ObjectByteSize); }
    // The same through the block the file's previous reader kept (see CachedReader::KeptBlock).
    void SetupRead(CacheReaderBase& cacher, CachedReader::KeptBlock& kept)
    {
        m_Cache.InitRead(cacher, m_BasePosition, m_ObjectByteSize, kept);
    }
    size_t EndRead() { return m_Cache.End(); }
    bool ConvertsEndianess() const { return (m_Flags & kSwapEndianess) != 0; }

    // A second registry of renamed fields consulted besides the global one (not owned).
    void SetRenamedFields(const RenamedFieldRegistry* renamed) { m_RenamedFields = renamed; }

    // ---- the field walk
    int BeginField(const char* name, const char* typeName, ConversionFunction* conversion, bool asComposite);
    void EndField();
    bool BeginArray(const char* name, const char* typeName, int32_t& size);
    void EndArray();

    // The stored node and the absolute position of the field being read.
    TypeTreeIterator GetActiveOldTypeNode() const;
    size_t GetActivePosition() const;
    // The stored value of the field being read, in native byte order.
    template<class T>
    void ReadStoredValue(T& value)
    {
        m_Cache.ReadAt(value, GetActivePosition());
        if (ConvertsEndianess())
            SwapEndianBytes(value);
    }

    // ---- versions of the field being read
    void SetVersion(int version);
    bool IsCurrentVersion() const;
    bool IsVersion(int version) const;
    bool IsVersionAtMost(int version) const;
    bool IsOldVersion(int version) const { return IsVersion(version); }
    bool IsVersionSmallerOrEqual(int version) const { return IsVersionAtMost(version); }
    // Whether the last field asked for was found.
    bool DidReadLastProperty() const { return m_DidReadLastField; }
    // Renames registered under this type name apply to the children of the
    // field being read (script objects name their script's class).
    void OverrideTypeNameForRenames(const char* typeName);

    // ---- the transfer protocol
    template<class T>
    void Transfer(T& data, const char* name, TransferMetaFlags metaFlags = kNoTransferFlags)
    {
        TransferWithTypeString(data, name, SerializeTraits<T>::GetTypeString(&data), metaFlags);
    }

    template<class T>
    void TransferWithTypeString(T& data, const char* name, const char* typeName,
                                TransferMetaFlags metaFlags = kNoTransferFlags)
    {
        ConversionFunction conversion = nullptr;
        const int answer = BeginField(name, typeName, &conversion, false);
        if (answer == kFieldNotFound)
            return;
        if (answer > 0)
        {
            if (Top().sameLayout)
                ReadFieldOfSameLayout(data);
            else
                SerializeTraits<T>::Transfer(data, *this);
        }
        else if (conversion != nullptr)
            conversion(&data, *this);
        EndField();
    }

    template<class T>
    void TransferBasicData(T& data)
    {
        // A stored primitive of another size than the code's is not this field.
        if (GetActiveOldTypeNode()->m_ByteSize != static_cast<int32_t>(sizeof(T)))
            return;
        ReadStoredValue(data);
    }

    template<class Container>
    void TransferSTLStyleArray(Container& data, TransferMetaFlags metaFlags = kNoTransferFlags);
    // A stored array read by a caller that keeps its own elements (script
    // fields): enters the current field's "Array" (false, with nothing entered,
    // when it has none) and reads its "size" (0 when it has none). resize(n)
    // sizes the destination for n elements; element(index, conversion) reads
    // element index at the entered "data" node, directly when conversion is
    // null, else through it. A count the object's bytes cannot hold reads as
    // 0; an array without "data" ends empty (resize(0)). The node stack is left
    // as it was found. minimumSize: the fewest bytes one element takes (0:
    // elements that may take none, which the caller bounds itself).
    template<class Resize, class Element>
    bool TransferStoredArray(const char* elementTypeName, bool allowTypeMismatch, int64_t minimumSize,
                             Resize&& resize, Element&& element);
    template<class Map>
    void TransferSTLStyleMap(Map& data, TransferMetaFlags metaFlags = kNoTransferFlags);

    void TransferTypeless(uint32_t* size, const char* name, TransferMetaFlags metaFlags = kNoTransferFlags);
    void TransferTypelessData(uint32_t size, void* data, TransferMetaFlags metaFlags = kNoTransferFlags);

    // Positions come from the stored tree, so there is nothing to skip.
    void Align() {}

    // "m_FileID" and "m_PathID", each through the conversions; a missing one
    // reads as 0 (without kReadWriteFromSerializedFile a missing m_FileID
    // leaves the reference as it was).
    void TransferPPtr(InstanceID& instanceID);
    template<class T>
    void TransferImmediatePPtr(T*& target)
    {
        InstanceID instanceID = 0;
        TransferPPtr(instanceID);
        Object* object = nullptr;
        if (instanceID != 0)
        {
            const TransferInstructionFlags both = kReadWriteFromSerializedFile | kProduceImmediateTargetsUnread;
            object = InstanceIDToObjectForRead(instanceID, (m_Flags & both) == both);
        }
        target = object != nullptr && object->IsDerivedFrom<T>() ? static_cast<T*>(object) : nullptr;
    }

private:
    // Nodes of the stored tree are kept by index (kNoNode for none): an entry
    // is written in one field's read and read back in the next one's, and a
    // copied iterator (tree and index) came back as one wide load of the two
    // narrow stores just made, which the processor cannot forward and so
    // waited for on every field.
    static constexpr size_t kNoNode = ~size_t{0};
    struct FieldEntry
    {
        size_t node;
        const char* typeName;
        int64_t position;
        int32_t expectedVersion;
        int64_t childPosition;
        size_t childCursor;
        // Where the field's stored bytes end, once known (-1 until then).
        int64_t end;
        // Stored exactly as the code transfers it: read by the stream reader.
        bool sameLayout;
    };
    struct ArrayEntry
    {
        int32_t index;
        int64_t cachedPosition;
        int32_t cachedIndex;
    };

    FieldEntry& Top() { return m_FieldStack.back(); }
    const FieldEntry& Top() const { return m_FieldStack.back(); }
    TypeTreeIterator StoredNode(size_t index) const
    {
        return index == kNoNode ? TypeTreeIterator() : TypeTreeIterator(m_OldBaseType.GetTree(), index);
    }
    static size_t NodeIndex(const TypeTreeIterator& node) { return node.IsNull() ? kNoNode : node.GetIndex(); }
    void PushField(const TypeTreeIterator& node, const char* typeName, int64_t position);
    // The bytes a stored node takes at a position; -1 (and the reader out of
    // bounds) when the data cannot be what the tree says.
    int64_t StoredSize(const TypeTreeIterator& node, int64_t position);
    // The next stored sibling, the nodes passed over counted as steps.
    TypeTreeIterator NextStoredSibling(const TypeTreeIterator& it);
    // Counts steps of the walks over the stored tree; past the budget the
    // object counts as damaged (false), so no layout makes a read cost more
    // than a fixed multiple of the object's bytes and the tree's nodes.
    bool Charge(uint64_t steps);
    // Finds the child of the top entry called name (or one of its older names),
    // walking from the child cursor first; its position in position, and
    // whether it was found under name itself in exact.
    TypeTreeIterator FindChild(const char* name, int64_t& position, bool& exact);
    bool IsDamaged() const { return m_Cache.IsOutOfBounds(); }
    int64_t ObjectEnd() const { return static_cast<int64_t>(m_BasePosition + m_ObjectByteSize); }
    // A count of elements of at least minimumSize bytes each that fits between
    // position and the object's end.
    bool CountFits(int64_t count, int64_t minimumSize, int64_t position);
    // The fewest bytes a stored node can take (see LeastStoredSize in the
    // source), and those of one element of the open array, at least floor:
    // every element a container keeps takes a byte of memory, while a stored
    // array's caller may pass 0 for elements of no fields (their count is
    // bounded by the caller's element budget instead).
    int64_t LeastStoredSize(const TypeTreeIterator& node);
    int64_t LeastStoredElementSize(int64_t floor = 1);
    // Makes the next element lookup of the open array start again at element 0.
    void RestartArray();
    void SetActivePosition(int64_t position);

    template<class Element>
    void ReadElementsDirectly(Element* elements, int32_t count);
    template<class T>
    void ReadFieldOfSameLayout(T& data);

    // One open node of the stored-size walk.
    struct SizeFrame
    {
        TypeTreeIterator node;
        int64_t start;
        int64_t at;             // where its next part starts
        TypeTreeIterator next;  // its next child, or an array's element
        int32_t remaining;      // elements of an array still to size
    };

    MemLabelId m_MemoryLabel;
    // Reads the fields of the code's own layout; its reader is the one every
    // stored value is read through.
    StreamReadTransfer m_Stream;
    CachedReader& m_Cache;
    size_t m_BasePosition;
    size_t m_ObjectByteSize;
    TypeTreeIterator m_OldBaseType;
    dynamic_array<FieldEntry> m_FieldStack;
    dynamic_array<ArrayEntry> m_ArrayStack;
    dynamic_array<SizeFrame> m_SizeFrames;
    uint64_t m_Steps;
    uint64_t m_StepBudget;
    bool m_DidReadLastField;
    const RenamedFieldRegistry* m_RenamedFields;
    const dynamic_array<uint8_t>* m_SameLayout;
    // The conversion found last, by the addresses of its type names.
    const char* m_LastConversionFrom;
    const char* m_LastConversionTo;
    ConversionFunction m_LastConversion;
};

// Marks, in sameLayout (one entry per node of the stored tree), every stored
// node whose whole layout equals that of the field under the same path of
// the code's tree: those fields need no conversion.
void FindFieldsOfSameLayout(const TypeTreeIterator& storedRoot, const TypeTreeIterator& currentRoot,
                            dynamic_array<uint8_t>& sameLayout);

// The converting-read entry point of an object: its root "Base" under the
// class's name, then the class's Transfer.
template<class T>
void ConvertingReadObject(T& object, const char* className, ConvertingReadTransfer& transfer)
{
    ConversionFunction conversion = nullptr;
    const int answer = transfer.BeginField(CommonString(Base), className, &conversion, true);
    if (answer == ConvertingReadTransfer::kFieldNotFound)
        return;
    if (answer > 0)
        object.Transfer(transfer);
    else if (conversion != nullptr)
        conversion(&object, transfer);
    transfer.EndField();
}

// ---- conversions between stored and expected primitive types

// The process-wide table, filled by the persistent manager while it exists.
void RegisterConversion(const char* storedType, const char* expectedType, ConversionFunction function);
ConversionFunction FindConversion(const char* storedType, const char* expectedType);
// The engine's 75 numeric conversions; and emptying the table.
void RegisterAllowedTypeConversions();
void ClearAllowedTypeConversions();
size_t GetRegisteredConversionCount();

// ---- renamed fields: the current code asks for newName, older data holds oldName

class RenamedFieldRegistry
{
public:
    RenamedFieldRegistry();
    ~RenamedFieldRegistry();
    RenamedFieldRegistry(const RenamedFieldRegistry&) = delete;
    RenamedFieldRegistry& operator=(const RenamedFieldRegistry&) = delete;

    // Keeps the pointers: the names must live as long as the registry.
    void Add(const char* className, const char* oldName, const char* newName);
    // Whether oldName is registered as an older name of (className, newName).
    bool IsOldName(const char* className, const char* newName, const char* oldName) const;
    // Whether any older name is registered for (className, newName).
    bool HasOldNames(const char* className, const char* newName) const;
    size_t GetEntryCount() const;

private:
    struct Impl;
    Impl* m_Impl;
};

// The global registry, created at start-up with the engine's renames.
void RegisterRenamedField(const char* className, const char* oldName, const char* newName);
const RenamedFieldRegistry* GetRenamedFieldRegistry();

// ---- the container transfers

template<class T>
void ConvertingReadTransfer::ReadFieldOfSameLayout(T& data)
{
    FieldEntry& field = Top();
    // Fields read one after another need no move.
    if (m_Cache.GetPosition() != static_cast<size_t>(field.position))
        m_Cache.Seek(static_cast<size_t>(field.position));
    m_Stream.SetFlags(m_Flags);
    m_Stream.SetUserData(m_UserData);
    m_Stream.SetGalvrinAllocator(m_GalvrinAllocator);
    SerializeTraits<T>::Transfer(data, m_Stream);
    if (StoredNode(field.node)->m_MetaFlags & kAlignBytesFlag)
        m_Cache.Align();
    if (!IsDamaged())
        field.end = static_cast<int64_t>(m_Cache.GetPosition());
}

template<class Element>
void ConvertingReadTransfer::ReadElementsDirectly(Element* elements, int32_t count)
{
    // One block of primitives of the code's own size: read in one piece.
    if (m_Cache.GetPosition() != GetActivePosition())
        m_Cache.Seek(GetActivePosition());
    m_Cache.ReadDirect(elements, static_cast<size_t>(count) * sizeof(Element));
    if constexpr (std::is_same_v<Element, bool>)
        NormalizeReadBools(elements, static_cast<size_t>(count));
    if constexpr (sizeof(Element) > 1)
        if (ConvertsEndianess())
            for (int32_t i = 0; i < count; ++i)
                SwapEndianBytes(elements[i]);
}

template<class Container>
void ConvertingReadTransfer::TransferSTLStyleArray(Container& data, TransferMetaFlags)
{
    typedef typename Container::value_type Element;
    int32_t count = 0;
    if (!BeginArray(CommonString(Array), CommonString(Array), count))
        return;
    // Bounded by what the stored elements take at least, as the stream reader
    // bounds by the code's: a byte per element let a few stored bytes make as
    // many large elements.
    if (IsDamaged() || !CountFits(count, LeastStoredElementSize(), static_cast<int64_t>(GetActivePosition()) + 4))
    {
        EndArray();
        return;
    }
    ResizeContainerForRead(data, static_cast<size_t>(count), m_MemoryLabel);
    if (count != 0)
    {
        Element probe{};
        const int answer = BeginField(CommonString(data), SerializeTraits<Element>::GetTypeString(&probe), nullptr, false);
        if (answer == kReadDirectly)
        {
            const int64_t first = static_cast<int64_t>(GetActivePosition());
            const int64_t stride = GetActiveOldTypeNode()->m_ByteSize;
            if constexpr (kIsContiguousBasicContainer<Container>)
            {
                if (stride == static_cast<int64_t>(sizeof(Element)))
                {
                    ReadElementsDirectly(data.data(), count);
                    EndField();
                    EndArray();
                    return;
                }
            }
            int32_t i = 0;
            for (auto it = data.begin(); it != data.end(); ++it, ++i)
            {
                SetActivePosition(first + stride * i);
                if constexpr (std::is_lvalue_reference_v<decltype(*it)>)
                    SerializeTraits<Element>::Transfer(*it, *this);
                else
                {
                    Element element{};
                    SerializeTraits<Element>::Transfer(element, *this);
                    *it = element;
                }
            }
            EndField();
        }
        else
        {
            if (answer != kFieldNotFound)
                EndField();
            RestartArray();
            if (answer != kFieldNotFound)
                for (auto it = data.begin(); it != data.end() && !IsDamaged(); ++it)
                {
                    if constexpr (std::is_lvalue_reference_v<decltype(*it)>)
                        Transfer(*it, CommonString(data));
                    else
                    {
                        Element element{};
                        Transfer(element, CommonString(data));
                        *it = element;
                    }
                }
        }
    }
    EndArray();
}

template<class Resize, class Element>
bool ConvertingReadTransfer::TransferStoredArray(const char* elementTypeName, bool allowTypeMismatch,
                                                 int64_t minimumSize, Resize&& resize, Element&& element)
{
    int32_t count = 0;
    if (!BeginArray(CommonString(Array), CommonString(Array), count))
        return false;
    if (IsDamaged())
        count = 0;
    else if (const int64_t least = LeastStoredElementSize(minimumSize);
             !CountFits(count, least, static_cast<int64_t>(GetActivePosition()) + 4))
        count = 0;
    resize(count);
    if (count != 0)
    {
        const int answer = BeginField(CommonString(data), elementTypeName, nullptr, allowTypeMismatch);
        if (answer == kFieldNotFound)
            resize(0);
        else if (answer == kReadDirectly)
        {
            // Elements of one fixed size: each at its place, no walk.
            const int64_t first = static_cast<int64_t>(GetActivePosition());
            const int64_t stride = GetActiveOldTypeNode()->m_ByteSize;
            for (int32_t i = 0; i < count && !IsDamaged(); ++i)
            {
                SetActivePosition(first + stride * i);
                element(i, static_cast<ConversionFunction>(nullptr));
            }
            EndField();
        }
        else
        {
            EndField();
            RestartArray();
            for (int32_t i = 0; i < count && !IsDamaged(); ++i)
            {
                ConversionFunction conversion = nullptr;
                const int found = BeginField(CommonString(data), elementTypeName, &conversion, allowTypeMismatch);
                if (found == kFieldNotFound)
                    continue;
                if (found > 0)
                    element(i, static_cast<ConversionFunction>(nullptr));
                else if (conversion != nullptr)
                    element(i, conversion);
                EndField();
            }
        }
    }
    EndArray();
    return true;
}

template<class Map>
void ConvertingReadTransfer::TransferSTLStyleMap(Map& data, TransferMetaFlags)
{
    typedef std::pair<typename Map::key_type, typename Map::mapped_type> Element;
    int32_t count = 0;
    if (!BeginArray(CommonString(Array), CommonString(Array), count))
        return;
    data.clear();
    if (!IsDamaged() && CountFits(count, LeastStoredElementSize(), static_cast<int64_t>(GetActivePosition()) + 4))
        for (int32_t i = 0; i < count && !IsDamaged(); ++i)
        {
            Element element{};
            Transfer(element, CommonString(data));
            data.insert(std::move(element));
        }
    EndArray();
}
