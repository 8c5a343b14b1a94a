#pragma once
#include <cstdint>

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Serialize/SerializeTraits.h"
#include "Runtime/Serialize/TransferBase.h"
#include "Runtime/Serialize/TypeTree.h"

// Builds the type tree that describes an object's serialized layout: one node
// per field with its type name, field name, byte size (-1 when variable),
// version, meta flags, running index and, for fields inside the described
// object, their byte offset in it.
class TypeTreeTransfer : public TransferBase
{
public:
    static constexpr bool IsReading() { return false; }
    static constexpr bool IsWriting() { return true; }
    static constexpr bool IsReadingPPtr() { return false; }
    static constexpr bool IsWritingPPtr() { return false; }

    TypeTreeTransfer(TypeTree& tree, TransferInstructionFlags flags, const void* objectBase, int32_t objectSize);

    // The managed instance of a script object, whose fields get offsets with bit 31 set.
    void SetScriptData(const void* scriptBase, int32_t scriptSize);

    // Opens a node as the root (first call) or as a child of the current one,
    // and makes it current.
    void BeginField(const char* name, const char* typeName, const void* address, TransferMetaFlags metaFlags);
    // Back to the parent, adding the node's byte size to it.
    void EndField();
    // An array node with its "size" child; the element follows as "data".
    void BeginArray(const char* name, const char* typeName, const void* sizeAddress, TransferMetaFlags metaFlags);
    void EndArray();
    void SetCurrentByteSize(int32_t size);

    void Align();
    void SetVersion(int version);
    // Adds meta flags to the current node; the children begun after it inherit them.
    void AddMetaFlag(TransferMetaFlags metaFlags);

    template<class T>
    void Transfer(T& data, const char* name, TransferMetaFlags metaFlags = kNoTransferFlags)
    {
        // The alignment flag is set by Align() after the field, so that the
        // field's own children do not inherit it.
        BeginField(name, SerializeTraits<T>::GetTypeString(&data), &data, metaFlags & ~kAlignBytesFlag);
        SerializeTraits<T>::Transfer(data, *this);
        EndField();
        if (metaFlags & kAlignBytesFlag)
            Align();
    }

    // A field under a type name of the class's choosing ("PPtr<$>" for script
    // targets, a container's own name).
    template<class T>
    void TransferWithTypeString(T& data, const char* name, const char* typeName,
                                TransferMetaFlags metaFlags = kNoTransferFlags)
    {
        BeginField(name, typeName, &data, metaFlags & ~kAlignBytesFlag);
        SerializeTraits<T>::Transfer(data, *this);
        EndField();
        if (metaFlags & kAlignBytesFlag)
            Align();
    }

    template<class T>
    void TransferBasicData(T&)
    {
        SetCurrentByteSize(static_cast<int32_t>(sizeof(T)));
    }

    template<class Container>
    void TransferSTLStyleArray(Container&, TransferMetaFlags metaFlags = kNoTransferFlags)
    {
        typename Container::value_type element{};
        BeginArray(CommonString(Array), CommonString(Array), nullptr, metaFlags);
        Transfer(element, CommonString(data));
        EndArray();
    }

    template<class Map>
    void TransferSTLStyleMap(Map&, TransferMetaFlags metaFlags = kNoTransferFlags)
    {
        std::pair<typename Map::key_type, typename Map::mapped_type> element{};
        BeginArray(CommonString(Array), CommonString(Array), nullptr, metaFlags);
        Transfer(element, CommonString(data));
        EndArray();
    }

    // Typeless data: an array node "TypelessData" of "UInt8", aligned after.
    void TransferTypeless(uint32_t* size, const char* name, TransferMetaFlags metaFlags = kNoTransferFlags);
    void TransferTypelessData(uint32_t, void*, TransferMetaFlags = kNoTransferFlags) {}

    // A persistent reference: "m_FileID" ("int") and "m_PathID" ("SInt64").
    void TransferPPtr(InstanceID& instanceID);
    template<class T>
    void TransferImmediatePPtr(T*&)
    {
        InstanceID none = 0;
        TransferPPtr(none);
    }

    TypeTree& GetTypeTree() { return *m_TypeTree; }

private:
    // An open field: its node and its last ended child (SIZE_MAX: none yet),
    // so that ending a field and aligning after one cost no walk of the tree.
    struct OpenField
    {
        size_t node;
        size_t lastChild;
    };

    TypeTree* m_TypeTree;
    TypeTreeIterator m_Current;
    dynamic_array<OpenField> m_Open;
    const uint8_t* m_ObjectBase;
    int32_t m_ObjectSize;
    const uint8_t* m_ScriptBase;
    int32_t m_ScriptSize;
    int32_t m_NextIndex;
};

// Rebuilds tree from scratch as the description of the object under flags.
void GenerateTypeTree(Object& object, TypeTree& tree, TransferInstructionFlags flags = kNoTransferInstructionFlags);
