#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Platform/ManagedRuntime/MrtTypes.h"

// The base library's System.Runtime.InteropServices.Marshal and GCHandle,
// and what the platform-invoke marshaller does with strings: unmanaged
// blocks, records, bytes and 32-bit integers in and out of them, UTF-8 and
// UTF-16 strings, and pinned arrays.
namespace mrt
{
struct Object;
struct String;
struct Array;
class StringBuilder;

// Marshal.StructureToPtr: an object's fields laid out for native code. Only
// plain values cross: a class with a field of a reference type (strings and
// arrays included; static fields count, as the base library's marshaller
// checks every field) raises System.NotSupportedException "Cannot marshal
// field '<name>' of type '<Class>': Reference type field marshaling is not
// supported." before anything is written. A null object raises
// ArgumentNullException. Copies the instance's fields (from the first after
// the header) into destination, which holds at least the class's instance
// size less the header.
void StructureToPtr(Object* structure, void* destination);

// ---- Unmanaged blocks ----

// Marshal.AllocHGlobal: a block of size bytes from the C heap (never
// scanned by the collector: it holds no managed references), its contents
// undefined. A size of 0 gives a block of its own too; a negative one raises
// OverflowException; none left raises OutOfMemoryException.
void* AllocHGlobal(int64_t size);
// Marshal.FreeHGlobal; null does nothing.
void FreeHGlobal(void* block);

// A block freed when the scope ends, however it ends (a raised exception
// too): compiled code's try/finally around a native call.
class HGlobalBlock
{
public:
    explicit HGlobalBlock(int64_t size) : m_Block(AllocHGlobal(size)) {}
    // Takes over a block made elsewhere (null allowed).
    struct Adopt
    {
    };
    HGlobalBlock(void* block, Adopt) : m_Block(block) {}
    ~HGlobalBlock() { FreeHGlobal(m_Block); }
    HGlobalBlock(const HGlobalBlock&) = delete;
    HGlobalBlock& operator=(const HGlobalBlock&) = delete;
    void* Get() const { return m_Block; }
    template<class T>
    T* As() const
    {
        return static_cast<T*>(m_Block);
    }

private:
    void* m_Block;
};

// Marshal.PtrToStructure and StructureToPtr (RecordToPtr) for a record whose managed and
// native layouts are one (every value crossing the kit's boundary): a byte
// copy, which never reads or writes more than the record's size. The
// address must be valid for that many bytes.
template<class T>
inline T PtrToStructure(const void* address)
{
    T value;
    std::memcpy(&value, address, sizeof(T));
    return value;
}
template<class T>
inline void RecordToPtr(const T& value, void* address)
{
    std::memcpy(address, &value, sizeof(T));
}

// Marshal.ReadInt32 and WriteInt32 at a byte offset (unaligned allowed).
inline int32_t ReadInt32(const void* address, int64_t offset = 0)
{
    int32_t value;
    std::memcpy(&value, static_cast<const char*>(address) + offset, sizeof(value));
    return value;
}
inline void WriteInt32(void* address, int64_t offset, int32_t value)
{
    std::memcpy(static_cast<char*>(address) + offset, &value, sizeof(value));
}

// Marshal.Copy between unmanaged memory and a byte array: count bytes from
// the block to the array at startIndex, and back. A null array or address
// raises ArgumentNullException; a range outside the array
// ArgumentOutOfRangeException, before anything is copied.
void CopyToArray(const void* source, Array* destination, int32_t startIndex, int32_t count);
void CopyFromArray(Array* source, int32_t startIndex, void* destination, int32_t count);

// ---- Strings ----

// A string as platform invoke passes it: a new zero-terminated UTF-8 copy
// (a surrogate pair one four-byte sequence, an unpaired surrogate the
// replacement character) ending at the string's first zero unit; null for
// null. Free it with FreeHGlobal.
char* StringToHGlobalUTF8(String* text);
// The same as UTF-16 units (Marshal.StringToHGlobalUni), also cut at the
// first zero unit.
char16_t* StringToHGlobalUni(String* text);
// Marshal.PtrToStringUTF8 / PtrToStringAnsi: the bytes up to the first zero,
// as UTF-8 (what does not decode becomes replacement characters); null for
// null.
String* PtrToStringUTF8(const char* text);
// At most maxBytes bytes, stopping at the first zero.
String* PtrToStringUTF8(const char* text, size_t maxBytes);
// Marshal.PtrToStringUni: the units up to the first zero; null for null.
String* PtrToStringUni(const char16_t* text);

// A string builder as platform invoke passes it: a new zero-filled buffer
// of as many bytes as the builder's capacity; null for a null builder.
char* StringBuilderToHGlobal(const StringBuilder* builder, int32_t& bufferSize);
// After the call: the builder's text becomes the buffer's bytes up to the
// first zero (at most bufferSize), as UTF-8.
void StringBuilderFromHGlobal(StringBuilder* builder, const char* buffer, int32_t bufferSize);

// ---- Pinned arrays ----

// GCHandle.Alloc(array, GCHandleType.Pinned): a strong handle (the
// collector never moves objects, so holding one pins). A null object raises
// ArgumentNullException.
uint32_t PinnedHandleNew(Object* object);
// AddrOfPinnedObject: an array's first element (the object's first byte
// after the header for other objects).
void* PinnedHandleAddress(uint32_t handle);
}
