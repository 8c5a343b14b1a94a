/*
 * Builds a script class's command lists on first use and publishes them as one record through an
 * atomic pointer in its MonoScriptCache. Lookups take no lock, because a published record is not
 * written again; threads that race each build a record, and the losers destroy their own.
 * InstallScriptSerialization connects the release function and the transfer functions to the code
 * that calls them.
 */
#include "Runtime/ScriptSerialization/ScriptSerializationCache.h"

#include <atomic>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Mono/MonoScriptCache.h"
#include "Runtime/Mono/ScriptDataTransfer.h"
#include "Runtime/ScriptSerialization/ScriptFieldBuilding.h"
#include "Runtime/ScriptSerialization/TransferScriptData.h"

namespace
{
// The lists the record keeps, in building order.
constexpr uint16_t kCachedModes[] = {kScriptModeStreamRead, kScriptModeStreamWrite, kScriptModeTypeTree,
                                     kScriptModePPtrVisit, kScriptModeConvertingRead};

ScriptSerializationCache* BuildScriptSerializationCache(ScriptingClassPtr klass, bool& reported)
{
    ScriptSerializationCache* record = ORVEX_NEW(ScriptSerializationCache, kMemScriptManager)();
    for (uint16_t modeKey : kCachedModes)
    {
        ScriptFieldCommandList built;
        // Seeded from the earlier lists, so a cycle met in all five modes is logged once.
        built.depthErrorReported = reported;
        BuildScriptFieldCommands(klass, modeKey, built);
        // count is both the next free slot and the number filled; kCachedModes must not outgrow
        // kSlotCount, here 5 of 7.
        ScriptSerializationCache::Entry& entry = record->entries[record->count];
        entry.modeKey = modeKey;
        entry.commands.Reserve(built.size());
        entry.commands.AppendAll(built);
        entry.commands.holdsReferences = built.holdsReferences;
        entry.commands.reportsOnBuild = built.reportsOnBuild;
        ++record->count;
        reported = reported || built.depthErrorReported;
    }
    return record;
}

void ReleaseScriptSerializationData(void* data)
{
    DestroyScriptSerializationCache(static_cast<ScriptSerializationCache*>(data));
}

const ScriptDataTransferFunctions kScriptDataTransferFunctions = {
    &TransferScriptData<StreamReadTransfer>,   &TransferScriptData<SwappedStreamReadTransfer>,
    &TransferScriptData<StreamWriteTransfer>,  &TransferScriptData<ConvertingReadTransfer>,
    &TransferScriptData<TypeTreeTransfer>,     &TransferScriptData<PPtrVisitTransfer>,
};
}

const ScriptFieldCommandList* FindScriptFieldCommands(const ScriptSerializationCache* record, uint16_t modeKey)
{
    if (record == nullptr)
        return nullptr;
    // Stops at count: unfilled slots have modeKey 0 and would match a search for 0.
    for (int32_t i = 0; i < record->count; ++i)
        if (record->entries[i].modeKey == modeKey)
            return &record->entries[i].commands;
    return nullptr;
}

const ScriptFieldCommandList* GetScriptSerializationCache(MonoScriptCache* owner, uint16_t modeKey, bool& reported)
{
    if (owner == nullptr)
        return nullptr;
    for (;;)
    {
        // The acquire pairs with the exchange below, so a thread that sees the pointer also sees
        // the finished lists.
        if (void* published = owner->serializationData.load(std::memory_order_acquire))
            return FindScriptFieldCommands(static_cast<const ScriptSerializationCache*>(published), modeKey);
        ScriptSerializationCache* built = BuildScriptSerializationCache(owner->klass, reported);
        // Reset each round, since a failed exchange writes the winner's pointer into it.
        void* expected = nullptr;
        if (owner->serializationData.compare_exchange_strong(expected, built, std::memory_order_seq_cst))
            return FindScriptFieldCommands(built, modeKey);
        // Another thread published first: its record serves.
        DestroyScriptSerializationCache(built);
    }
}

void DestroyScriptSerializationCache(ScriptSerializationCache* record)
{
    if (record == nullptr)
        return;
    // Covers all slots, filled or not.
    for (ScriptSerializationCache::Entry& entry : record->entries)
        entry.commands.Release();
    ORVEX_DELETE(record, kMemScriptManager);
}

void InstallScriptSerialization()
{
    // The release function goes in first, so it is in place before a transfer can build a record.
    SetScriptSerializationDataRelease(&ReleaseScriptSerializationData);
    SetScriptDataTransferFunctions(&kScriptDataTransferFunctions);
}
