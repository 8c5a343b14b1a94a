#pragma once
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "Runtime/Serialize/CommonStringTable.h"
#include "Runtime/Serialize/SerializationFlags.h"
#include "Runtime/Utilities/dynamic_array.h"

// How each C++ type takes part in a transfer. A backend's
// Transfer(value, name, flags) asks SerializeTraits<T> for:
//   GetTypeString(&value)  the type name in type trees
//   Transfer(value, backend)  the description of the value's members
//   kIsBasicType           a primitive stored as its bytes
//   kMightContainPPtr      whether the reference visitor must look inside
//   kMinimumByteSize       the fewest bytes one value takes in a stream, so that
//                          a reader can refuse counts its data cannot hold
//                          (a class states it as its own kMinimumByteSize)
//
// A struct or class takes part by declaring DECLARE_SERIALIZE(Name) and
// defining its Transfer template.

#define DECLARE_SERIALIZE(TYPE_NAME)                     \
public:                                                  \
    static const char* GetTypeString() { return #TYPE_NAME; } \
    template<class TransferFunction>                     \
    void Transfer(TransferFunction& transfer);

namespace serialize_detail
{
template<class T, class = void>
struct MightContainPPtr : std::true_type
{
};
template<class T>
struct MightContainPPtr<T, std::void_t<decltype(T::kMightContainPPtr)>>
    : std::integral_constant<bool, T::kMightContainPPtr>
{
};
// A class may state the fewest bytes it takes in a stream; 1 otherwise.
template<class T, class = void>
struct MinimumByteSize : std::integral_constant<size_t, 1>
{
};
template<class T>
struct MinimumByteSize<T, std::void_t<decltype(T::kMinimumByteSize)>>
    : std::integral_constant<size_t, T::kMinimumByteSize>
{
};
}

template<class T>
struct SerializeTraits
{
    static const char* GetTypeString(const void*) { return T::GetTypeString(); }
    static constexpr bool kIsBasicType = false;
    static constexpr bool kMightContainPPtr = serialize_detail::MightContainPPtr<T>::value;
    static constexpr size_t kMinimumByteSize = serialize_detail::MinimumByteSize<T>::value;
    template<class TransferFunction>
    static void Transfer(T& data, TransferFunction& transfer)
    {
        data.Transfer(transfer);
    }
};

template<class T>
struct SerializeTraitsForBasicType
{
    static constexpr bool kIsBasicType = true;
    static constexpr bool kMightContainPPtr = false;
    static constexpr size_t kMinimumByteSize = sizeof(T);
    template<class TransferFunction>
    static void Transfer(T& data, TransferFunction& transfer)
    {
        transfer.TransferBasicData(data);
    }
};

#define ORVEX_BASIC_SERIALIZE_TRAITS(CTYPE, COMMON_NAME)                          \
    template<>                                                                    \
    struct SerializeTraits<CTYPE> : SerializeTraitsForBasicType<CTYPE>            \
    {                                                                             \
        static const char* GetTypeString(const void* = nullptr) { return CommonString(COMMON_NAME); } \
    };

ORVEX_BASIC_SERIALIZE_TRAITS(bool, bool)
ORVEX_BASIC_SERIALIZE_TRAITS(char, char)
ORVEX_BASIC_SERIALIZE_TRAITS(signed char, SInt8)
ORVEX_BASIC_SERIALIZE_TRAITS(unsigned char, UInt8)
ORVEX_BASIC_SERIALIZE_TRAITS(short, SInt16)
ORVEX_BASIC_SERIALIZE_TRAITS(unsigned short, UInt16)
ORVEX_BASIC_SERIALIZE_TRAITS(int, int)
ORVEX_BASIC_SERIALIZE_TRAITS(unsigned int, unsigned_int)
ORVEX_BASIC_SERIALIZE_TRAITS(long, SInt64)
ORVEX_BASIC_SERIALIZE_TRAITS(unsigned long, UInt64)
ORVEX_BASIC_SERIALIZE_TRAITS(long long, SInt64)
ORVEX_BASIC_SERIALIZE_TRAITS(unsigned long long, UInt64)
ORVEX_BASIC_SERIALIZE_TRAITS(float, float)
ORVEX_BASIC_SERIALIZE_TRAITS(double, double)
#undef ORVEX_BASIC_SERIALIZE_TRAITS

static_assert(sizeof(long) == 8 && sizeof(int) == 4 && sizeof(short) == 2, "the stored sizes of the primitives");

// Containers whose elements are primitives stored back to back can be read
// and written in one piece.
template<class Container>
constexpr bool kIsContiguousBasicContainer =
    SerializeTraits<typename Container::value_type>::kIsBasicType &&
    std::contiguous_iterator<typename Container::iterator>;

// Sequences: "vector" holding "Array" of "size" and "data".
template<class Container>
struct SerializeTraitsForSequence
{
    typedef typename Container::value_type value_type;
    static const char* GetTypeString(const void* = nullptr) { return CommonString(vector); }
    static constexpr bool kIsBasicType = false;
    static constexpr bool kMightContainPPtr = SerializeTraits<value_type>::kMightContainPPtr;
    static constexpr size_t kMinimumByteSize = 4;
    template<class TransferFunction>
    static void Transfer(Container& data, TransferFunction& transfer)
    {
        transfer.TransferSTLStyleArray(data);
    }
};

template<class T, class Allocator>
struct SerializeTraits<std::vector<T, Allocator>> : SerializeTraitsForSequence<std::vector<T, Allocator>>
{
};

template<class T, size_t Align>
struct SerializeTraits<dynamic_array<T, Align>> : SerializeTraitsForSequence<dynamic_array<T, Align>>
{
};

// Strings: "string" holding "Array" (meta flags 1) of "char", aligned after.
template<class Traits, class Allocator>
struct SerializeTraits<std::basic_string<char, Traits, Allocator>>
{
    typedef std::basic_string<char, Traits, Allocator> value_type;
    static const char* GetTypeString(const void* = nullptr) { return CommonString(string); }
    static constexpr bool kIsBasicType = false;
    static constexpr bool kMightContainPPtr = false;
    static constexpr size_t kMinimumByteSize = 4;
    template<class TransferFunction>
    static void Transfer(value_type& data, TransferFunction& transfer)
    {
        transfer.TransferSTLStyleArray(data, kHideInEditorMask);
        transfer.Align();
    }
};

// Pairs: "pair" with "first" and "second".
template<class First, class Second>
struct SerializeTraits<std::pair<First, Second>>
{
    typedef std::pair<First, Second> value_type;
    static const char* GetTypeString(const void* = nullptr) { return CommonString(pair); }
    static constexpr bool kIsBasicType = false;
    static constexpr bool kMightContainPPtr =
        SerializeTraits<First>::kMightContainPPtr || SerializeTraits<Second>::kMightContainPPtr;
    static constexpr size_t kMinimumByteSize =
        SerializeTraits<First>::kMinimumByteSize + SerializeTraits<Second>::kMinimumByteSize;
    template<class TransferFunction>
    static void Transfer(value_type& data, TransferFunction& transfer)
    {
        transfer.Transfer(data.first, CommonString(first));
        transfer.Transfer(data.second, CommonString(second));
    }
};

// Maps: "map" holding "Array" of "pair" elements.
template<class Key, class Value, class Compare, class Allocator>
struct SerializeTraits<std::map<Key, Value, Compare, Allocator>>
{
    typedef std::map<Key, Value, Compare, Allocator> value_type;
    typedef std::pair<Key, Value> element_type;
    static const char* GetTypeString(const void* = nullptr) { return CommonString(map); }
    static constexpr bool kIsBasicType = false;
    static constexpr bool kMightContainPPtr =
        SerializeTraits<Key>::kMightContainPPtr || SerializeTraits<Value>::kMightContainPPtr;
    static constexpr size_t kMinimumByteSize = 4;
    template<class TransferFunction>
    static void Transfer(value_type& data, TransferFunction& transfer)
    {
        transfer.TransferSTLStyleMap(data);
    }
};

// Multimaps are stored as maps; equal keys keep the order in which they
// were read, each inserted after the others.
template<class Key, class Value, class Compare, class Allocator>
struct SerializeTraits<std::multimap<Key, Value, Compare, Allocator>>
    : SerializeTraits<std::map<Key, Value, Compare, Allocator>>
{
    typedef std::multimap<Key, Value, Compare, Allocator> value_type;
    template<class TransferFunction>
    static void Transfer(value_type& data, TransferFunction& transfer)
    {
        transfer.TransferSTLStyleMap(data);
    }
};

// Tables kept in the order stored, duplicates and all, that are stored as a
// "map" of pairs or a "set" of values.
template<class Key, class Value>
struct StoredOrderMap : std::vector<std::pair<Key, Value>>
{
};
template<class T>
struct StoredOrderSet : std::vector<T>
{
};

template<class Key, class Value>
struct SerializeTraits<StoredOrderMap<Key, Value>> : SerializeTraitsForSequence<StoredOrderMap<Key, Value>>
{
    static const char* GetTypeString(const void* = nullptr) { return CommonString(map); }
};

template<class T>
struct SerializeTraits<StoredOrderSet<T>> : SerializeTraitsForSequence<StoredOrderSet<T>>
{
    static const char* GetTypeString(const void* = nullptr) { return CommonString(set); }
};

// Sizing a container that a reader fills: dynamic arrays allocate under the
// reader's label when they own nothing yet.
template<class Container>
inline void ResizeContainerForRead(Container& data, size_t count, MemLabelId)
{
    data.resize(count);
}

template<class T, size_t Align>
inline void ResizeContainerForRead(dynamic_array<T, Align>& data, size_t count, MemLabelId label)
{
    if (data.capacity() == 0)
        data.set_memory_label(label);
    data.resize_initialized(count);
}
