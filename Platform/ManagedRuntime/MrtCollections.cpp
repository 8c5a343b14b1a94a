/*
 * Gives native code managed-style containers: a byte stream in native memory, and a list,
 * dictionary, set and stack whose items live in collector-scanned arrays. Errors leave as managed
 * exceptions through RaiseByName. The dictionary keeps entries in slot order and finds them
 * through bucket chains; the set stores its members as keys of such a dictionary and keeps a null
 * member in a flag. Changes to a list, dictionary, set or stack advance a version counter, which
 * the dictionary and set enumerators compare to detect changes made under them. Nothing here takes
 * a lock on a container.
 */
#include "Platform/ManagedRuntime/MrtCollections.h"

#include <sys/random.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtCorlib.h"
#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Platform/ManagedRuntime/MrtStringBuilder.h"
#include "Platform/ManagedRuntime/MrtText.h"

namespace mrt
{
namespace
{
[[noreturn]] void RaiseNullArgument(const char* parameter)
{
    RaiseByName("System", "ArgumentNullException",
                (std::string("Value cannot be null.\nParameter name: ") + parameter).c_str());
}

[[noreturn]] void RaiseArgumentOutOfRange(const char* parameter)
{
    RaiseByName("System", "ArgumentOutOfRangeException",
                (std::string("Argument is out of range.\nParameter name: ") + parameter).c_str());
}

// Stands in for the null check that a managed call makes on its target. It hands the pointer back,
// so the check can sit inside an expression such as NotNullTarget(list)->_size.
template<class T>
T* NotNullTarget(T* object)
{
    if (object == nullptr)
        RaiseByName("System", "NullReferenceException", "Object reference not set to an instance of an object");
    return object;
}

// T must match the array's element storage: Object* for reference arrays, int32_t for the index
// arrays. Neither the type nor the bounds are checked. The pointer belongs to this one array, so
// fetch it again after a container has replaced its array.
template<class T>
T* Elements(Array* array)
{
    return reinterpret_cast<T*>(ArrayData(array));
}
}

// ---- MemoryStream ----

MemoryStream::MemoryStream(int32_t capacity)
{
    if (capacity < 0)
        RaiseArgumentOutOfRange("capacity");
    // A capacity of 0 allocates nothing; m_Bytes then stays null until the first Reserve.
    if (capacity > 0)
    {
        m_Bytes.reset(new uint8_t[static_cast<size_t>(capacity)]);
        m_Capacity = capacity;
    }
}

// Room for extra bytes at the end, checked before anything is written.
uint8_t* MemoryStream::Reserve(size_t extra)
{
    if (m_Disposed)
        RaiseByName("System", "ObjectDisposedException", "Cannot access a closed Stream.");
    // Compares with the room that is left instead of adding first, so a huge extra cannot overflow
    // the sum.
    if (extra > static_cast<size_t>(kMaxLength - m_Length))
        RaiseByName("System.IO", "IOException", "Stream was too long.");
    const int64_t needed = m_Length + static_cast<int64_t>(extra);
    if (needed > m_Capacity)
    {
        // Doubling keeps repeated small writes cheap. With length 250 and capacity 256, 10 more
        // bytes need 260, and max(260, 512, 256) gives 512. The cap cannot fall below needed,
        // because the check above has already limited needed to kMaxLength.
        const int64_t capacity = std::min<int64_t>(std::max<int64_t>({needed, 2 * m_Capacity, 256}), kMaxLength);
        std::unique_ptr<uint8_t[]> bytes(new uint8_t[static_cast<size_t>(capacity)]);
        // Before the first allocation m_Bytes is null, and memcpy must not be given a null pointer
        // even for zero bytes.
        if (m_Length != 0)
            std::memcpy(bytes.get(), m_Bytes.get(), static_cast<size_t>(m_Length));
        // Frees the old buffer, so an address returned by an earlier Reserve is invalid from here
        // on.
        m_Bytes = std::move(bytes);
        m_Capacity = capacity;
    }
    uint8_t* at = m_Bytes.get() + m_Length;
    // The length already covers the new bytes, which are still uninitialised: the caller has to
    // fill all of them at once.
    m_Length = needed;
    return at;
}

void MemoryStream::WriteByte(uint8_t value)
{
    *Reserve(1) = value;
}

void MemoryStream::Write(const void* bytes, size_t count)
{
    // A zero count skips Reserve, which could answer a null address on a stream that has no buffer
    // yet.
    if (count != 0)
        std::memcpy(Reserve(count), bytes, count);
}

void MemoryStream::Write(Array* buffer, int32_t offset, int32_t count)
{
    if (buffer == nullptr)
        RaiseNullArgument("buffer");
    if (offset < 0)
        RaiseArgumentOutOfRange("offset");
    if (count < 0)
        RaiseArgumentOutOfRange("count");
    // Adds in 64 bits, since two large int32 values would overflow. For an array of 10, offset 6
    // with count 4 passes and offset 7 with count 4 raises.
    if (static_cast<uint64_t>(offset) + static_cast<uint64_t>(count) > ArrayLength(buffer))
        RaiseByName("System", "ArgumentException",
                    "Offset and length were out of bounds for the array or count is greater than the number of "
                    "elements from index to the end of the source collection.");
    // The offset is applied as bytes, so the buffer is expected to be an array of one-byte
    // elements.
    Write(ArrayData(buffer) + offset, static_cast<size_t>(count));
}

void MemoryStream::Write(Array* buffer)
{
    if (buffer == nullptr)
        RaiseNullArgument("buffer");
    Write(ArrayData(buffer), ArrayLength(buffer));
}

Array* MemoryStream::ToArray() const
{
    // The result is a copy of the written length, not of the capacity, and later writes do not
    // change it. An empty stream gives an array of length 0, not null.
    Array* array = ArrayNew(&kByteClass, m_Length);
    if (m_Length != 0)
        std::memcpy(ArrayData(array), m_Bytes.get(), static_cast<size_t>(m_Length));
    return array;
}

// ---- List ----

ListObject* ListNew(const ClassDef* elementClass)
{
    // Items are stored as Object pointers, so an element class whose values lie inline in the
    // array cannot be used.
    if (elementClass == nullptr || ClassIsValueType(elementClass))
        RaiseByName("System", "ArgumentException", "A list of references needs a reference type.");
    ListObject* list = static_cast<ListObject*>(ObjectNew(GenericInstanceOf(&kListClass, elementClass)));
    // An empty array instead of null lets ListAdd read both the capacity and the element class
    // without a special case.
    list->_items = ArrayNew(elementClass, 0);
    return list;
}

void ListAdd(ListObject* list, Object* item)
{
    NotNullTarget(list);
    const uint32_t capacity = ArrayLength(list->_items);
    if (static_cast<uint32_t>(list->_size) == capacity)
    {
        // Doubling 0x40000000 would give 2^31 elements, more than the int32 _size can count.
        if (capacity >= 0x40000000u)
            RaiseByName("System", "OutOfMemoryException", "Out of memory");
        // The new array takes its element class from the old one, so the list keeps its type as it
        // grows. Capacities run 0, 4, 8, 16; the product is taken in 64 bits.
        Array* larger = ArrayNew(list->_items->klass->elementClass, capacity == 0 ? 4 : 2 * int64_t{capacity});
        std::copy_n(Elements<Object*>(list->_items), list->_size, Elements<Object*>(larger));
        // The list switches over after the copy, so an exception from ArrayNew leaves it as it
        // was.
        list->_items = larger;
    }
    Elements<Object*>(list->_items)[list->_size++] = item;
    ++list->_version;
}

Object* ListGet(ListObject* list, int32_t index)
{
    // The count itself is out of range: index 3 of a list of three raises.
    if (index < 0 || index >= NotNullTarget(list)->_size)
        RaiseArgumentOutOfRange("index");
    return Elements<Object*>(list->_items)[index];
}

int32_t ListCount(ListObject* list)
{
    return NotNullTarget(list)->_size;
}

void ListClear(ListObject* list)
{
    NotNullTarget(list);
    // Nulls the used slots because the array is kept for reuse and would otherwise hold the
    // removed objects alive for the collector.
    std::fill_n(Elements<Object*>(list->_items), list->_size, nullptr);
    list->_size = 0;
    ++list->_version;
}

void ListRemoveAt(ListObject* list, int32_t index)
{
    if (index < 0 || index >= NotNullTarget(list)->_size)
        RaiseArgumentOutOfRange("index");
    Object** items = Elements<Object*>(list->_items);
    // Moves the tail down by one. Source and target overlap, which std::copy permits here because
    // the target starts first. Removing index 1 of [a,b,c,d] gives [a,c,d,d], and the next line
    // turns the leftover last slot into null.
    std::copy(items + index + 1, items + list->_size, items + index);
    items[--list->_size] = nullptr;
    ++list->_version;
}

// ---- Dictionary ----

namespace
{
const FieldDef kDictionaryFields[] = {
    MRT_FIELD_FLAGS(DictionaryObject, _keys, kFieldAttrPrivate),
    MRT_FIELD_FLAGS(DictionaryObject, _values, kFieldAttrPrivate),
    MRT_FIELD_FLAGS(DictionaryObject, _hashes, kFieldAttrPrivate),
    MRT_FIELD_FLAGS(DictionaryObject, _next, kFieldAttrPrivate),
    MRT_FIELD_FLAGS(DictionaryObject, _buckets, kFieldAttrPrivate),
    MRT_FIELD_FLAGS(DictionaryObject, _count, kFieldAttrPrivate),
    MRT_FIELD_FLAGS(DictionaryObject, _removed, kFieldAttrPrivate),
    MRT_FIELD_FLAGS(DictionaryObject, _version, kFieldAttrPrivate),
    MRT_FIELD_FLAGS(DictionaryObject, _comparer, kFieldAttrPrivate),
};

// System.String is sealed, so comparing the class pointer is enough and no base needs checking.
bool IsString(const Object* object)
{
    return object->klass == &kStringClass;
}

// The dictionary hashes keys with SipHash-1-3 under a key drawn once per
// process: which keys share a bucket cannot be worked out from outside, so
// keys that outside data names (response headers, the names of a JSON reply)
// cannot be chosen to pile into one chain. String.GetHashCode keeps its own
// stable hash, which identities are made from.
struct HashKey
{
    uint64_t k0;
    uint64_t k1;
};

HashKey DrawHashKey()
{
    HashKey key{0, 0};
    uint8_t* bytes = reinterpret_cast<uint8_t*>(&key);
    size_t got = 0;
    // getrandom may deliver fewer bytes than asked for, so the loop continues behind what has
    // arrived. An error ends it and leads to the fallback.
    while (got < sizeof(key))
    {
        const ssize_t n = getrandom(bytes + got, sizeof(key) - got, 0);
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    // Overwrites both halves, including any bytes already received. The device yields 32 bits at a
    // time, hence two draws per half.
    if (got < sizeof(key))
    {
        std::random_device device;
        key.k0 = (uint64_t{device()} << 32) ^ device();
        key.k1 = (uint64_t{device()} << 32) ^ device();
    }
    return key;
}

// The function-local static is drawn once, on first use, even when threads race for it. The key
// must not change afterwards: the hashes stored in existing dictionaries depend on it.
const HashKey& ProcessHashKey()
{
    static const HashKey key = DrawHashKey();
    return key;
}

// bits must lie between 1 and 63; a shift of a 64-bit value by 64 is undefined. The callers pass
// constants in that range.
inline uint64_t RotateLeft(uint64_t x, int bits)
{
    return (x << bits) | (x >> (64 - bits));
}

// SipHash-1-3 fed a byte string a few bytes at a time.
class KeyedHasher
{
public:
    // Each half of the process key goes into two of the four state words, so the whole state
    // depends on the key before any input arrives.
    KeyedHasher()
    {
        const HashKey& key = ProcessHashKey();
        m_V0 = key.k0 ^ 0x736f6d6570736575ull;
        m_V1 = key.k1 ^ 0x646f72616e646f6dull;
        m_V2 = key.k0 ^ 0x6c7967656e657261ull;
        m_V3 = key.k1 ^ 0x7465646279746573ull;
    }
    void AddByte(uint8_t byte)
    {
        // Collects bytes into a 64-bit word, lowest first: the fourth byte (m_Length 3) is shifted
        // by 24. After the eighth byte the word is mixed in and must be zeroed, because later
        // bytes are ORed into it.
        m_Pending |= uint64_t{byte} << (8 * (m_Length & 7));
        if ((++m_Length & 7) == 0)
        {
            Compress(m_Pending);
            m_Pending = 0;
        }
    }
    // Low byte first, whatever the machine's byte order: U+0041 is fed as 41, then 00.
    void AddUnit(char16_t unit)
    {
        AddByte(static_cast<uint8_t>(unit));
        AddByte(static_cast<uint8_t>(unit >> 8));
    }
    // Closes the hash and changes the state, so call it once, after the last byte. At most seven
    // bytes are pending, which leaves the top byte free for the length modulo 256; thus inputs
    // differing by trailing zero bytes still give different last words. The three rounds are the 3
    // in SipHash-1-3.
    uint64_t Finish()
    {
        Compress(m_Pending | (uint64_t{m_Length & 0xff} << 56));
        m_V2 ^= 0xff;
        for (int i = 0; i < 3; ++i)
            Round();
        return m_V0 ^ m_V1 ^ m_V2 ^ m_V3;
    }

private:
    // The steps feed one another, so their order is part of the algorithm; reordering them gives a
    // different hash.
    void Round()
    {
        m_V0 += m_V1;
        m_V1 = RotateLeft(m_V1, 13);
        m_V1 ^= m_V0;
        m_V0 = RotateLeft(m_V0, 32);
        m_V2 += m_V3;
        m_V3 = RotateLeft(m_V3, 16);
        m_V3 ^= m_V2;
        m_V0 += m_V3;
        m_V3 = RotateLeft(m_V3, 21);
        m_V3 ^= m_V0;
        m_V2 += m_V1;
        m_V1 = RotateLeft(m_V1, 17);
        m_V1 ^= m_V2;
        m_V2 = RotateLeft(m_V2, 32);
    }
    // The word enters before and after the mixing. The single round is the 1 in SipHash-1-3.
    void Compress(uint64_t word)
    {
        m_V3 ^= word;
        Round();
        m_V0 ^= word;
    }

    uint64_t m_V0, m_V1, m_V2, m_V3;
    // Bytes of the word not yet complete, at most seven between calls.
    uint64_t m_Pending = 0;
    // Total bytes fed; the low three bits are the position in the pending word.
    uint64_t m_Length = 0;
};

// With ignoreCase each unit is upper-cased first, so keys that KeysEqual treats as equal without
// regard to case get the same hash and meet in one chain. The result is the low 32 bits.
int32_t UnitsHash(std::u16string_view units, bool ignoreCase)
{
    KeyedHasher hasher;
    for (char16_t unit : units)
        hasher.AddUnit(ignoreCase ? UnitToUpperInvariant(unit) : unit);
    return static_cast<int32_t>(hasher.Finish());
}

// Hashes a boxed value's raw bytes, the counterpart of the memcmp in KeysEqual.
int32_t BytesHash(const uint8_t* bytes, size_t size)
{
    KeyedHasher hasher;
    for (size_t i = 0; i < size; ++i)
        hasher.AddByte(bytes[i]);
    return static_cast<int32_t>(hasher.Finish());
}

// Finds an instance method the key's class declares or inherits from a base below System.Object.
// Null tells KeyHash and KeysEqual to fall back to identity.
const MethodDef* OwnMethod(const Object* key, const char* name, int parameters)
{
    // System.Object's own methods compare identity, as no method does.
    const MethodDef* method = ClassFindMethod(key->klass, name, parameters, 1);
    return method != nullptr && MethodGetClass(method) != &kObjectClass ? method : nullptr;
}

// Dispatches to the override for the target's real class and raises a managed exception again in
// the caller's frame. A value result arrives boxed, which is why callers unbox it. Managed code
// may run here.
Object* CallOn(Object* target, const MethodDef* method, void** arguments)
{
    Object* exception = nullptr;
    Object* result = Invoke(ObjectGetVirtualMethod(target, method), target, arguments, &exception);
    if (exception != nullptr)
        Raise(exception);
    return result;
}

// Strings hash by text, boxed values by bytes, other objects by their own GetHashCode or else by
// address. An address can serve because the collector never moves objects; its low four bits are
// dropped since allocation alignment makes them vary little. The comparer affects strings alone.
int32_t KeyHash(const DictionaryObject* dictionary, Object* key)
{
    int32_t hash;
    if (IsString(key))
        hash = UnitsHash(StringView(static_cast<String*>(key)), dictionary->_comparer == kComparerOrdinalIgnoreCase);
    else if (ClassIsValueType(key->klass))
    {
        const size_t size = static_cast<size_t>(key->klass->instanceSize) - sizeof(Object);
        hash = BytesHash(static_cast<const uint8_t*>(Unbox(key)), size);
    }
    else if (const MethodDef* method = OwnMethod(key, "GetHashCode", 0))
        hash = *static_cast<int32_t*>(Unbox(CallOn(key, method, nullptr)));
    else
        hash = static_cast<int32_t>(reinterpret_cast<uintptr_t>(key) >> 4);
    // Clears the sign bit, so that -1 in _hashes can mark a removed slot: a hash of -5
    // (0xFFFFFFFB) becomes 0x7FFFFFFB.
    return hash & 0x7fffffff;
}

// Must agree with KeyHash, since FindSlot calls it for equal hashes alone. A string never equals a
// non-string, and boxed values need the same class, so an Int32 1 and an Int64 1 are different
// keys.
bool KeysEqual(const DictionaryObject* dictionary, Object* stored, Object* key)
{
    if (stored == key)
        return true;
    if (IsString(key) || IsString(stored))
        return IsString(key) && IsString(stored) &&
               StringEqualsOrdinal(StringView(static_cast<String*>(stored)), StringView(static_cast<String*>(key)),
                                   dictionary->_comparer == kComparerOrdinalIgnoreCase);
    if (ClassIsValueType(key->klass))
        return stored->klass == key->klass &&
               std::memcmp(Unbox(stored), Unbox(key), static_cast<size_t>(key->klass->instanceSize) - sizeof(Object)) ==
                   0;
    if (const MethodDef* method = OwnMethod(key, "Equals", 1))
    {
        // Equals runs on the key being looked up, with the stored key as its argument.
        void* arguments[1] = {stored};
        return *static_cast<bool*>(Unbox(CallOn(key, method, arguments)));
    }
    return false;
}

// 0 while the arrays do not exist, which is the state of a new or cleared dictionary.
int32_t Capacity(const DictionaryObject* dictionary)
{
    return dictionary->_keys != nullptr ? static_cast<int32_t>(ArrayLength(dictionary->_keys)) : 0;
}

int32_t FindSlot(const DictionaryObject* dictionary, Object* key, int32_t hash)
{
    if (dictionary->_buckets == nullptr)
        return -1;
    const int32_t* hashes = Elements<int32_t>(dictionary->_hashes);
    const int32_t* next = Elements<int32_t>(dictionary->_next);
    Object** keys = Elements<Object*>(dictionary->_keys);
    // The bucket count is a power of two, so the mask replaces a division: with 8 buckets, hash 21
    // belongs to bucket 21 & 7 = 5.
    const uint32_t mask = ArrayLength(dictionary->_buckets) - 1;
    // Follows the chain until -1. The full hashes are compared first, which spares most unequal
    // keys a comparison that may call managed code.
    for (int32_t slot = Elements<int32_t>(dictionary->_buckets)[static_cast<uint32_t>(hash) & mask]; slot >= 0;
         slot = next[slot])
        if (hashes[slot] == hash && KeysEqual(dictionary, keys[slot], key))
            return slot;
    return -1;
}

// New arrays of the capacity (a power of two) holding the live entries in
// their order, chains rebuilt.
void Resize(DictionaryObject* dictionary, int32_t capacity)
{
    // All five arrays are allocated before the dictionary is touched, so running out of memory
    // here leaves it intact.
    Array* keys = ArrayNew(&kObjectClass, capacity);
    Array* values = ArrayNew(&kObjectClass, capacity);
    Array* hashes = ArrayNew(&kInt32Class, capacity);
    Array* next = ArrayNew(&kInt32Class, capacity);
    Array* buckets = ArrayNew(&kInt32Class, capacity);
    int32_t* bucketSlots = Elements<int32_t>(buckets);
    // New arrays are zeroed, but 0 is a valid slot; an empty bucket has to read -1.
    std::fill(bucketSlots, bucketSlots + capacity, -1);
    int32_t count = 0;
    for (int32_t slot = 0; slot < dictionary->_count; ++slot)
    {
        const int32_t hash = Elements<int32_t>(dictionary->_hashes)[slot];
        // Removed slots are left behind, so the live entries close up and get new slot numbers.
        if (hash < 0)
            continue;
        Elements<Object*>(keys)[count] = Elements<Object*>(dictionary->_keys)[slot];
        Elements<Object*>(values)[count] = Elements<Object*>(dictionary->_values)[slot];
        Elements<int32_t>(hashes)[count] = hash;
        // Each entry becomes the head of its chain. With capacity 8, hashes 5 and 13 share bucket
        // 5: the bucket ends at slot 1, next[1] is 0 and next[0] is -1.
        int32_t& head = bucketSlots[static_cast<uint32_t>(hash) & static_cast<uint32_t>(capacity - 1)];
        Elements<int32_t>(next)[count] = head;
        head = count;
        ++count;
    }
    dictionary->_keys = keys;
    dictionary->_values = values;
    dictionary->_hashes = hashes;
    dictionary->_next = next;
    dictionary->_buckets = buckets;
    dictionary->_count = count;
    dictionary->_removed = 0;
}

// Shared by DictionarySet and DictionaryAdd; add decides whether a key already present raises or
// has its value replaced.
void Insert(DictionaryObject* dictionary, Object* key, Object* value, bool add)
{
    NotNullTarget(dictionary);
    if (key == nullptr)
        RaiseNullArgument("key");
    const int32_t hash = KeyHash(dictionary, key);
    const int32_t found = FindSlot(dictionary, key, hash);
    if (found >= 0)
    {
        if (add)
            RaiseByName("System", "ArgumentException", "An item with the same key has already been added.");
        // The entry keeps its slot and its first key: setting "content" over "Content" in a
        // case-insensitive dictionary leaves the key "Content". The version still advances, so a
        // running enumerator raises on its next step.
        Elements<Object*>(dictionary->_values)[found] = value;
        ++dictionary->_version;
        return;
    }
    // _count includes removed slots, so this means that no unused slot is left at the end, not
    // that there are that many live entries.
    if (dictionary->_count == Capacity(dictionary))
    {
        const int32_t live = dictionary->_count - dictionary->_removed;
        // Compacting alone is enough when removed slots make up half.
        int32_t capacity = std::max(Capacity(dictionary), 4);
        // With capacity 8 and 5 removed slots, 3 entries live: 2 * 4 = 8, so the capacity stays
        // and Resize merely compacts. With 4 removed, 2 * 5 = 10 makes it 16. A new dictionary
        // starts at 4.
        while (capacity < 2 * (live + 1))
        {
            if (capacity > 0x20000000)
                RaiseByName("System", "OutOfMemoryException", "Out of memory");
            capacity *= 2;
        }
        Resize(dictionary, capacity);
    }
    const int32_t slot = dictionary->_count++;
    Elements<Object*>(dictionary->_keys)[slot] = key;
    Elements<Object*>(dictionary->_values)[slot] = value;
    Elements<int32_t>(dictionary->_hashes)[slot] = hash;
    // Looked up after the possible Resize, which replaces the bucket array and changes the mask.
    int32_t& head = Elements<int32_t>(dictionary->_buckets)[static_cast<uint32_t>(hash) &
                                                            (ArrayLength(dictionary->_buckets) - 1)];
    Elements<int32_t>(dictionary->_next)[slot] = head;
    head = slot;
    ++dictionary->_version;
}
}

const ClassDef kDictionaryClass = {.nameSpace = "System.Collections.Generic",
                                   .name = "Dictionary`2",
                                   .parent = &kObjectClass,
                                   .flags = kTypeAttrPublic | kTypeAttrSerializable,
                                   .elementType = kTypeClass,
                                   .instanceSize = static_cast<int32_t>(sizeof(DictionaryObject)),
                                   .fields = kDictionaryFields,
                                   .fieldCount = MRT_COUNT(kDictionaryFields),
                                   .image = &kCorlibImage};

// The arrays stay null until the first insertion. The comparer has to be set before any key is
// stored, since it shapes the hashes of string keys.
DictionaryObject* DictionaryNew(DictionaryComparer comparer)
{
    DictionaryObject* dictionary = static_cast<DictionaryObject*>(ObjectNew(&kDictionaryClass));
    dictionary->_comparer = comparer;
    return dictionary;
}

void DictionarySet(DictionaryObject* dictionary, Object* key, Object* value)
{
    Insert(dictionary, key, value, false);
}

void DictionaryAdd(DictionaryObject* dictionary, Object* key, Object* value)
{
    Insert(dictionary, key, value, true);
}

bool DictionaryTryGetValue(DictionaryObject* dictionary, Object* key, Object** value)
{
    NotNullTarget(dictionary);
    if (key == nullptr)
        RaiseNullArgument("key");
    const int32_t slot = FindSlot(dictionary, key, KeyHash(dictionary, key));
    // A missing key writes null, and so does a stored null value; the return value tells them
    // apart.
    if (value != nullptr)
        *value = slot >= 0 ? Elements<Object*>(dictionary->_values)[slot] : nullptr;
    return slot >= 0;
}

Object* DictionaryGet(DictionaryObject* dictionary, Object* key)
{
    Object* value = nullptr;
    if (!DictionaryTryGetValue(dictionary, key, &value))
        RaiseByName("System.Collections.Generic", "KeyNotFoundException",
                    "The given key was not present in the dictionary.");
    return value;
}

bool DictionaryContainsKey(DictionaryObject* dictionary, Object* key)
{
    return DictionaryTryGetValue(dictionary, key, nullptr);
}

bool DictionaryRemove(DictionaryObject* dictionary, Object* key)
{
    NotNullTarget(dictionary);
    if (key == nullptr)
        RaiseNullArgument("key");
    const int32_t hash = KeyHash(dictionary, key);
    const int32_t slot = FindSlot(dictionary, key, hash);
    if (slot < 0)
        return false;
    // Unlinked from its chain; the slot stays a hole until the next resize.
    int32_t* next = Elements<int32_t>(dictionary->_next);
    // link points at whichever cell leads to the slot, the bucket head or a predecessor's next, so
    // both cases unlink by one assignment. If the bucket holds 4 and next[4] is 2, removing slot 2
    // writes next[2] into next[4]. The loop ends because FindSlot has just found the slot in this
    // chain.
    int32_t* link = &Elements<int32_t>(dictionary->_buckets)[static_cast<uint32_t>(hash) &
                                                             (ArrayLength(dictionary->_buckets) - 1)];
    while (*link != slot)
        link = &next[*link];
    *link = next[slot];
    // The negative hash marks the hole that Resize and the enumerator skip; the nulls below stop
    // the arrays from keeping the key and value alive.
    Elements<int32_t>(dictionary->_hashes)[slot] = -1;
    Elements<Object*>(dictionary->_keys)[slot] = nullptr;
    Elements<Object*>(dictionary->_values)[slot] = nullptr;
    ++dictionary->_removed;
    ++dictionary->_version;
    return true;
}

void DictionaryClear(DictionaryObject* dictionary)
{
    NotNullTarget(dictionary);
    // Drops the arrays instead of emptying them, so the next insertion starts again at capacity 4.
    // The comparer stays, and the version goes on counting so that running enumerators notice.
    dictionary->_keys = dictionary->_values = dictionary->_hashes = dictionary->_next = dictionary->_buckets = nullptr;
    dictionary->_count = dictionary->_removed = 0;
    ++dictionary->_version;
}

int32_t DictionaryCount(DictionaryObject* dictionary)
{
    return NotNullTarget(dictionary)->_count - dictionary->_removed;
}

// Values come in slot order, null values included. ListAdd does not check types, so elementClass
// has to suit the values stored.
ListObject* DictionaryValuesToList(DictionaryObject* dictionary, const ClassDef* elementClass)
{
    ListObject* values = ListNew(elementClass);
    DictionaryEnumerator entries(dictionary);
    while (entries.MoveNext())
        ListAdd(values, entries.Value());
    return values;
}

DictionaryEnumerator::DictionaryEnumerator(DictionaryObject* dictionary)
    : m_Dictionary(NotNullTarget(dictionary)), m_Version(dictionary->_version)
{
}

bool DictionaryEnumerator::MoveNext()
{
    if (m_Dictionary->_version != m_Version)
        RaiseByName("System", "InvalidOperationException",
                    "Collection was modified; enumeration operation may not execute.");
    while (++m_Slot < m_Dictionary->_count)
        if (Elements<int32_t>(m_Dictionary->_hashes)[m_Slot] >= 0)
            return true;
    // Parks the enumerator at the end, so further calls keep answering false and Key and Value
    // answer null.
    m_Slot = m_Dictionary->_count;
    return false;
}

Object* DictionaryEnumerator::Key() const
{
    return m_Slot >= 0 && m_Slot < m_Dictionary->_count ? Elements<Object*>(m_Dictionary->_keys)[m_Slot] : nullptr;
}

Object* DictionaryEnumerator::Value() const
{
    return m_Slot >= 0 && m_Slot < m_Dictionary->_count ? Elements<Object*>(m_Dictionary->_values)[m_Slot] : nullptr;
}

// ---- HashSet ----

namespace
{
const FieldDef kHashSetFields[] = {
    MRT_FIELD_FLAGS(HashSetObject, _table, kFieldAttrPrivate),
    MRT_FIELD_FLAGS(HashSetObject, _version, kFieldAttrPrivate),
    MRT_FIELD_FLAGS(HashSetObject, _hasNull, kFieldAttrPrivate),
};
}

const ClassDef kHashSetClass = {.nameSpace = "System.Collections.Generic",
                                .name = "HashSet`1",
                                .parent = &kObjectClass,
                                .flags = kTypeAttrPublic | kTypeAttrSerializable,
                                .elementType = kTypeClass,
                                .instanceSize = static_cast<int32_t>(sizeof(HashSetObject)),
                                .fields = kHashSetFields,
                                .fieldCount = MRT_COUNT(kHashSetFields),
                                .image = &kCorlibImage};

HashSetObject* HashSetNew(const ClassDef* elementClass)
{
    if (elementClass == nullptr || ClassIsValueType(elementClass))
        RaiseByName("System", "ArgumentException", "A set of references needs a reference type.");
    // Members are the keys of _table, each with a null value. Strings therefore compare by text,
    // under the default comparer of DictionaryNew.
    auto* set = static_cast<HashSetObject*>(ObjectNew(GenericInstanceOf(&kHashSetClass, elementClass)));
    set->_table = DictionaryNew();
    return set;
}

bool HashSetAdd(HashSetObject* set, Object* item)
{
    NotNullTarget(set);
    // The dictionary refuses null keys, so a null member lives in _hasNull alone.
    if (item == nullptr)
    {
        if (set->_hasNull)
            return false;
        set->_hasNull = true;
    }
    else
    {
        // Asks first because DictionaryAdd raises on a duplicate, while a set answers false.
        if (DictionaryContainsKey(set->_table, item))
            return false;
        DictionaryAdd(set->_table, item, nullptr);
    }
    // The set needs its own version: adding or removing null does not touch the table's.
    ++set->_version;
    return true;
}

bool HashSetContains(HashSetObject* set, Object* item)
{
    NotNullTarget(set);
    return item == nullptr ? set->_hasNull : DictionaryContainsKey(set->_table, item);
}

bool HashSetRemove(HashSetObject* set, Object* item)
{
    NotNullTarget(set);
    bool removed;
    if (item == nullptr)
    {
        removed = set->_hasNull;
        set->_hasNull = false;
    }
    else
        removed = DictionaryRemove(set->_table, item);
    if (removed)
        ++set->_version;
    return removed;
}

void HashSetClear(HashSetObject* set)
{
    NotNullTarget(set);
    DictionaryClear(set->_table);
    set->_hasNull = false;
    ++set->_version;
}

int32_t HashSetCount(HashSetObject* set)
{
    // The null member is not in the table, so it is counted separately.
    return DictionaryCount(NotNullTarget(set)->_table) + (set->_hasNull ? 1 : 0);
}

HashSetEnumerator::HashSetEnumerator(HashSetObject* set)
    : m_Set(NotNullTarget(set)), m_Members(set->_table), m_Version(set->_version), m_NullDone(!set->_hasNull)
{
}

bool HashSetEnumerator::MoveNext()
{
    if (m_Set->_version != m_Version)
        RaiseByName("System", "InvalidOperationException",
                    "Collection was modified; enumeration operation may not execute.");
    // A null member is reported first, regardless of when it was added, and once; the table's keys
    // follow in slot order.
    if (!m_NullDone)
    {
        m_NullDone = true;
        m_Current = nullptr;
        return true;
    }
    const bool more = m_Members.MoveNext();
    // m_Current is null at the end as well as for a null member, so callers must go by the return
    // value.
    m_Current = more ? m_Members.Key() : nullptr;
    return more;
}

// ---- Stack ----

namespace
{
const FieldDef kStackFields[] = {
    MRT_FIELD_FLAGS(StackObject, _array, kFieldAttrPrivate),
    MRT_FIELD_FLAGS(StackObject, _size, kFieldAttrPrivate),
    MRT_FIELD_FLAGS(StackObject, _version, kFieldAttrPrivate),
};
// Binds the managed method names to the native functions below, so that the runtime can find them
// by name; StackConstruct serves as the constructor.
const MethodDef kStackMethods[] = {
    InstanceMethod<&StackConstruct>(".ctor"),
    InstanceMethod<&StackPush>("Push", kMethodAttrPublic | kMethodAttrVirtual),
    InstanceMethod<&StackPop>("Pop", kMethodAttrPublic | kMethodAttrVirtual),
    InstanceMethod<&StackPeek>("Peek", kMethodAttrPublic | kMethodAttrVirtual),
    InstanceMethod<&StackCount>("get_Count", kMethodAttrPublic | kMethodAttrVirtual),
};
}

const ClassDef kStackClass = {.nameSpace = "System.Collections",
                              .name = "Stack",
                              .parent = &kObjectClass,
                              .flags = kTypeAttrPublic | kTypeAttrSerializable,
                              .elementType = kTypeClass,
                              .instanceSize = static_cast<int32_t>(sizeof(StackObject)),
                              .fields = kStackFields,
                              .fieldCount = MRT_COUNT(kStackFields),
                              .methods = kStackMethods,
                              .methodCount = MRT_COUNT(kStackMethods),
                              .image = &kCorlibImage};

StackObject* StackNew()
{
    StackObject* stack = static_cast<StackObject*>(ObjectNew(&kStackClass));
    // ObjectNew does not run a constructor, and StackPush reads _array without a null check, so
    // this call must come before any push.
    StackConstruct(stack);
    return stack;
}

void StackConstruct(StackObject* stack)
{
    NotNullTarget(stack)->_array = ArrayNew(&kObjectClass, 10);
    stack->_size = 0;
}

void StackPush(StackObject* stack, Object* item)
{
    NotNullTarget(stack);
    if (stack->_size == static_cast<int32_t>(ArrayLength(stack->_array)))
    {
        // Capacities run 10, 21, 43, computed in 64 bits so that the doubling cannot overflow
        // int32.
        Array* larger = ArrayNew(&kObjectClass, 2 * static_cast<int64_t>(stack->_size) + 1);
        std::copy_n(Elements<Object*>(stack->_array), stack->_size, Elements<Object*>(larger));
        stack->_array = larger;
    }
    Elements<Object*>(stack->_array)[stack->_size++] = item;
    ++stack->_version;
}

Object* StackPeek(StackObject* stack)
{
    if (NotNullTarget(stack)->_size == 0)
        RaiseByName("System", "InvalidOperationException", "Stack empty.");
    return Elements<Object*>(stack->_array)[stack->_size - 1];
}

Object* StackPop(StackObject* stack)
{
    // StackPeek raises for a null or empty stack before anything changes, so the size cannot fall
    // below 0.
    Object* item = StackPeek(stack);
    // The vacated slot is nulled so that the array does not keep the popped object alive; the
    // array itself never shrinks.
    Elements<Object*>(stack->_array)[--stack->_size] = nullptr;
    ++stack->_version;
    return item;
}

int32_t StackCount(StackObject* stack)
{
    return NotNullTarget(stack)->_size;
}
}
