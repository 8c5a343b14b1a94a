#pragma once
// The per-class cache of command lists: built on the first transfer of an
// object of a script class by any backend, with the lists of the native-order
// read, the write, the type tree, the reference visit and the converting read
// (the byte-swapped read builds its list for every object), published once
// for every thread and never changed afterwards. It hangs from the class's
// MonoScriptCache and goes with it.
#include <cstdint>

#include "Runtime/ScriptSerialization/ScriptFieldCommands.h"

struct MonoScriptCache;

struct alignas(16) ScriptSerializationCache
{
    static constexpr int kSlotCount = 7;
    struct Entry
    {
        uint16_t modeKey = 0;
        ScriptFieldCommandList commands{kMemDynamicArray};
    };

    // Filled entries; 0 while the record is built.
    int32_t count = 0;
    Entry entries[kSlotCount];
};

// The owner's list for the mode key, building and publishing the owner's
// record first when it has none (a compare-and-swap from null with a full
// barrier; a record that lost the race is destroyed and the winner's used).
// Null for a null owner and for a key without a list. The reported flag
// carries the depth error across the lists of this build.
const ScriptFieldCommandList* GetScriptSerializationCache(MonoScriptCache* owner, uint16_t modeKey, bool& reported);
// The first entry of the key, or null.
const ScriptFieldCommandList* FindScriptFieldCommands(const ScriptSerializationCache* record, uint16_t modeKey);
// Frees the lists' storage, then the record.
void DestroyScriptSerializationCache(ScriptSerializationCache* record);

// Installs the script field serializer: the script components' transfers
// call it, and a script cache that goes frees its record. Idempotent; at
// start-up before other threads exist.
void InstallScriptSerialization();
