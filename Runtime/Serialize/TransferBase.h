#pragma once
#include <cstdint>

#include "Runtime/Serialize/SerializationFlags.h"

namespace galvrin::memory
{
class Allocator;
}

// What every backend begins with: the caller's transfer flags, passed through
// unchanged to every class transfer, a pointer the caller may set, and the
// allocator that the animation assets set before they transfer their blobs
// (records and arrays made while such a blob is read come from it). The
// queries and no-op operations here are the defaults that backends override.
class TransferBase
{
public:
    explicit TransferBase(TransferInstructionFlags flags = kNoTransferInstructionFlags)
        : m_Flags(flags), m_UserData(nullptr), m_GalvrinAllocator(nullptr)
    {
    }

    TransferInstructionFlags GetFlags() const { return m_Flags; }
    void SetFlags(TransferInstructionFlags flags) { m_Flags = flags; }
    void* GetUserData() const { return m_UserData; }
    void SetUserData(void* userData) { m_UserData = userData; }
    galvrin::memory::Allocator* GetGalvrinAllocator() const { return m_GalvrinAllocator; }
    void SetGalvrinAllocator(galvrin::memory::Allocator* allocator) { m_GalvrinAllocator = allocator; }

    // Persistent references travel as file and path identifiers.
    bool NeedsInstanceIDRemapping() const { return (m_Flags & kReadWriteFromSerializedFile) != 0; }

    // Only the converting reader sees data of another version.
    bool IsVersionSmallerOrEqual(int) const { return false; }
    bool IsOldVersion(int) const { return false; }
    bool IsCurrentVersion() const { return true; }
    bool DidReadLastProperty() const { return true; }

    void SetVersion(int) {}
    // Adds meta flags to the field being transferred (the type tree records them).
    void AddMetaFlag(TransferMetaFlags) {}
    void Align() {}
    void PushMetaFlag(TransferMetaFlags) {}
    void PopMetaFlag() {}

protected:
    TransferInstructionFlags m_Flags;
    void* m_UserData;
    galvrin::memory::Allocator* m_GalvrinAllocator;
};
