#pragma once
#include <cstdint>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitVector.h"

namespace VRIX
{
// The public classes' type ids: every public class (trackers, trackables in
// their live and snapshot forms, results, builders, reconstructions) has a
// 16-bit id the registry hands out for its name, the same in every run, and
// type tests walk the registry's base chain. Entry 0 is a placeholder (empty
// name, id 0); the entry at index i has id 0x1100 + i. Id 0 names no type,
// and neither does 0x1100.
//
// The registry is filled once, by build(), when it is first asked for
// (before any public object exists), and never emptied; lookups after that do
// not lock, since nothing registers any more.
class TypeRegistry
{
public:
    static constexpr uint16_t kFirstId = 0x1100;

    struct Entry
    {
        KitString name;
        uint32_t baseIndex;  // 0: no base
        uint16_t typeId;
    };

    // The process-wide registry, built on first use.
    static TypeRegistry& instance();

    // Entry 0, then the kit's 49 public type names in their fixed order.
    void build();
    // The id of the name, registering it (with the base's index) when new.
    // The empty name answers 0 without locking.
    uint16_t registerType(const char* name, const char* baseName);
    // 0 for an empty, unknown or id-0 name.
    uint32_t indexOf(const char* name) const;
    uint16_t getTypeId(const char* name) const;
    bool isRegistered(uint16_t id) const;
    bool isSameType(uint16_t a, uint16_t b) const { return isRegistered(a) && isRegistered(b) && a == b; }
    // a is b or lies under b on its base chain; false when either is not
    // registered.
    bool isOfType(uint16_t a, uint16_t b) const;
    uint64_t entryCount() const { return m_Entries.size(); }

    TypeRegistry() = default;
    ~TypeRegistry();
    TypeRegistry(const TypeRegistry&) = delete;
    TypeRegistry& operator=(const TypeRegistry&) = delete;

private:
    struct NameId
    {
        const char* name;  // the entry's text
        uint16_t id;
    };
    // The first map position whose name is not below the text.
    uint64_t lowerBound(const char* name) const;

    KitVector<Entry*> m_Entries;
    KitVector<NameId> m_Map;  // sorted by strcmp of the names
    KitMutex m_Lock;
};

// The id of a public type name (the registry's getTypeId).
uint16_t PublicTypeId(const char* name);
}

// The static getClassType() of a public class (interfaces take only this):
// the id is looked up once and kept, so per-frame calls neither build a
// string nor search the registry.
#define VRIX_PUBLIC_CLASS_TYPE(Class)                                             \
public:                                                                           \
    static uint16_t getClassType()                                                \
    {                                                                             \
        static const uint16_t id = ::VRIX::PublicTypeId(#Class);                  \
        return id;                                                                \
    }

// A concrete public class's type operations: getClassType() and the two
// virtual tests (its own id, or an id on its registered base chain).
#define VRIX_PUBLIC_TYPE(Class)                                                   \
    VRIX_PUBLIC_CLASS_TYPE(Class)                                                 \
    uint16_t getType() const override { return Class::getClassType(); }           \
    bool isOfType(uint16_t type) const override                                   \
    {                                                                             \
        return ::VRIX::TypeRegistry::instance().isOfType(Class::getClassType(), type); \
    }
