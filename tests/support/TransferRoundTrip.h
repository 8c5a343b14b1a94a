#pragma once
// Round trips of objects and stored layouts through the transfer backends:
// the bytes the stream writer makes, the type tree that describes them, and a
// read back by the native, the byte-swapping or the converting reader.
// Header only; tests that use it link orvex_test_main.
#include <cstdint>
#include <utility>
#include <vector>

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Serialize/MemoryCacher.h"
#include "Runtime/Serialize/PPtrVisitTransfer.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Serialize/TypeTree.h"
#include "Runtime/Utilities/dynamic_array.h"
#include "tests/support/ObjectBytes.h"
#include "tests/support/TypeTreeByteSwap.h"

namespace orvex::test
{
enum class Reader
{
    Stream,
    Swapped,
    Converting
};

inline const char* ReaderName(Reader reader)
{
    return reader == Reader::Stream ? "stream" : reader == Reader::Swapped ? "swapped" : "converting";
}

constexpr Reader kAllReaders[] = {Reader::Stream, Reader::Swapped, Reader::Converting};

inline TypeTree ObjectTypeTree(Object& object)
{
    TypeTree tree;
    GenerateTypeTree(object, tree);
    return tree;
}

// A stored layout of the code's choosing: a DECLARE_SERIALIZE value whose type
// name is the class's, written under "Base".
template<class T>
dynamic_array<uint8_t> WriteValueBytes(T& value)
{
    dynamic_array<uint8_t> out;
    MemoryCacheWriter cacher(out);
    StreamWriteTransfer writer;
    writer.SetupWrite(cacher);
    writer.Transfer(value, "Base");
    writer.CompleteWriting();
    return out;
}

template<class T>
TypeTree ValueTypeTree(T& value)
{
    TypeTree tree;
    TypeTreeTransfer transfer(tree, 0, nullptr, 0);
    transfer.Transfer(value, "Base");
    return tree;
}

// Reads bytes laid out as tree (in native order) with a reader of the kind,
// handing it to transfer (a callable taking the reader). The swapped reader
// gets the bytes in the other order; the converting reader reads them by the
// tree. keepBytes cuts the data short (after the swap), as a damaged file
// would. False when the reader left the data.
template<class Transfer>
bool ReadBytesWith(dynamic_array<uint8_t> bytes, const TypeTree& tree, Reader kind, size_t keepBytes,
                   Transfer transfer)
{
    if (kind == Reader::Swapped && !SwapBytesAlongTypeTree(tree, bytes.data(), bytes.size()))
        return false;
    if (keepBytes < bytes.size())
        bytes.resize_uninitialized(keepBytes);
    MemoryCacheReader cacher(bytes);
    if (kind == Reader::Converting)
    {
        if (GetRegisteredConversionCount() == 0)
            RegisterAllowedTypeConversions();
        ConvertingReadTransfer reader(tree.Root(), 0, bytes.size(), 0, kMemBaseObject);
        reader.SetupRead(cacher);
        transfer(reader);
        const bool inside = !reader.GetCachedReader().IsOutOfBounds();
        reader.EndRead();
        return inside;
    }
    if (kind == Reader::Swapped)
    {
        SwappedStreamReadTransfer reader(0, kMemBaseObject);
        reader.SetupRead(cacher, 0, bytes.size());
        transfer(reader);
        const bool inside = !reader.GetCachedReader().IsOutOfBounds();
        reader.EndRead();
        return inside;
    }
    StreamReadTransfer reader(0, kMemBaseObject);
    reader.SetupRead(cacher, 0, bytes.size());
    transfer(reader);
    const bool inside = !reader.GetCachedReader().IsOutOfBounds();
    reader.EndRead();
    return inside;
}

// Reads bytes laid out as tree into object (see ReadBytesWith).
inline bool ReadObjectBytes(Object& object, dynamic_array<uint8_t> bytes, const TypeTree& tree, Reader kind,
                            size_t keepBytes = SIZE_MAX)
{
    return ReadBytesWith(std::move(bytes), tree, kind, keepBytes,
                         [&object](auto& reader) { object.VirtualRedirectTransfer(reader); });
}

// Reads a value written by WriteValueBytes (under "Base") back into value.
template<class T>
bool ReadValueBytes(T& value, dynamic_array<uint8_t> bytes, const TypeTree& tree, Reader kind,
                    size_t keepBytes = SIZE_MAX)
{
    return ReadBytesWith(std::move(bytes), tree, kind, keepBytes,
                         [&value](auto& reader) { reader.Transfer(value, "Base"); });
}

// Reads bytes exactly as given (no swapping first) with the reader; the
// converting reader reads along the object's own tree. What a harness feeds
// a class's transfer with untrusted data.
inline void ReadObjectBytesAsGiven(Object& object, const uint8_t* data, size_t size, Reader kind)
{
    dynamic_array<uint8_t> bytes;
    bytes.assign(data, data + size);
    MemoryCacheReader cacher(bytes);
    if (kind == Reader::Stream)
    {
        StreamReadTransfer reader(0, kMemBaseObject);
        reader.SetupRead(cacher, 0, bytes.size());
        object.VirtualRedirectTransfer(reader);
        reader.EndRead();
    }
    else if (kind == Reader::Swapped)
    {
        SwappedStreamReadTransfer reader(0, kMemBaseObject);
        reader.SetupRead(cacher, 0, bytes.size());
        object.VirtualRedirectTransfer(reader);
        reader.EndRead();
    }
    else
    {
        if (GetRegisteredConversionCount() == 0)
            RegisterAllowedTypeConversions();
        const TypeTree tree = ObjectTypeTree(object);
        ConvertingReadTransfer reader(tree.Root(), 0, bytes.size(), 0, kMemBaseObject);
        reader.SetupRead(cacher);
        object.VirtualRedirectTransfer(reader);
        reader.EndRead();
    }
}

// The instance IDs of every reference the reference visitor reaches in the
// object, in the stream order (the visit's flags as given).
inline std::vector<InstanceID> VisitedReferences(Object& object,
                                                 TransferInstructionFlags flags = kNoTransferInstructionFlags)
{
    struct Collect : GenerateIDFunctor
    {
        std::vector<InstanceID> seen;
        InstanceID GenerateInstanceID(InstanceID id, TransferMetaFlags) override
        {
            seen.push_back(id);
            return id;
        }
    } collect;
    PPtrVisitTransfer visit(collect, false, flags);
    object.VirtualRedirectTransfer(visit);
    return collect.seen;
}

// A new object of the class, destroyed with the holder.
template<class T>
struct ScopedObject
{
    T* object;
    explicit ScopedObject(int classID = T::kClassID)
        : object(static_cast<T*>(Object::Produce(classID, 0, kMemBaseObject, kCreateDefault)))
    {
    }
    ~ScopedObject()
    {
        if (object != nullptr)
            DestroySingleObject(object);
    }
    ScopedObject(const ScopedObject&) = delete;
    ScopedObject& operator=(const ScopedObject&) = delete;
    T* operator->() const { return object; }
    T& operator*() const { return *object; }
};
}
