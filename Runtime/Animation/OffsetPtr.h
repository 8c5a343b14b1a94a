#pragma once
#include <cstddef>
#include <cstdint>

// A pointer inside an animation blob: the signed distance in bytes from the
// pointer's own address to its target (0: null), then the target's address
// as the last Set, copy or transfer wrote it. Reading resolves through the
// distance alone and writes nothing, so a blob copied or moved as plain bytes
// stays valid and animator jobs on several threads may resolve one constant
// at once. The address beside the distance is only a mirror for debuggers and
// for writers of other platforms' layouts; nothing reads it.
//
// A C++ copy points at the same target as its source (the distance is
// recomputed for the new address); a byte copy of a whole blob points into
// the copy.
//
// An array inside a blob is an unsigned 32-bit count followed by an
// OffsetPtr to its first element, null when the count is 0.
template<class T>
class OffsetPtr
{
public:
    typedef T value_type;

    OffsetPtr() : m_Offset(0), m_Mirror(nullptr) {}
    OffsetPtr(const OffsetPtr& other) : OffsetPtr() { Set(other.Get()); }
    OffsetPtr& operator=(const OffsetPtr& other)
    {
        Set(other.Get());
        return *this;
    }

    T* Get() const
    {
        if (m_Offset == 0)
            return nullptr;
        return reinterpret_cast<T*>(reinterpret_cast<uintptr_t>(this) + static_cast<uintptr_t>(m_Offset));
    }
    void Set(T* target)
    {
        m_Offset = target == nullptr
                       ? 0
                       : static_cast<int64_t>(reinterpret_cast<uintptr_t>(target) - reinterpret_cast<uintptr_t>(this));
        m_Mirror = target;
    }
    void Reset() { Set(nullptr); }

    bool IsNull() const { return m_Offset == 0; }
    explicit operator bool() const { return m_Offset != 0; }
    T* operator->() const { return Get(); }
    T& operator*() const { return *Get(); }
    T& operator[](size_t index) const { return Get()[index]; }

    int64_t GetOffset() const { return m_Offset; }

private:
    int64_t m_Offset;
    T* m_Mirror;
};

static_assert(sizeof(OffsetPtr<int>) == 16, "an offset pointer is a 64-bit distance and a 64-bit address");

// What a record of an animation blob declares for the transfers: its type
// name in type trees, no object references, the fewest bytes one record
// takes in a stream (readers refuse counts the bytes left cannot hold), and
// its Transfer template, defined beside the stored form it belongs to.
#define GALVRIN_BLOB_RECORD(TYPE_NAME, MINIMUM_STORED_BYTES)       \
    static const char* GetTypeString() { return #TYPE_NAME; }    \
    static constexpr bool kMightContainPPtr = false;             \
    static constexpr size_t kMinimumByteSize = MINIMUM_STORED_BYTES; \
    template<class TransferFunction>                             \
    void Transfer(TransferFunction& transfer);
