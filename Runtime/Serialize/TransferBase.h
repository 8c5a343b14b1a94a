#pragma once
#include <cstdint>

#include "Runtime/Serialize/SerializationFlags.h"

// What every backend begins with: the caller's transfer flags, passed through
// unchanged to every class transfer, and a pointer the caller may set. The
// queries and no-op operations here are the defaults that backends override.
class TransferBase
{
public:
    explicit TransferBase(TransferInstructionFlags flags = kNoTransferInstructionFlags)
        : m_Flags(flags), m_UserData(nullptr)
    {
    }

    TransferInstructionFlags GetFlags() const { return m_Flags; }
    void SetFlags(TransferInstructionFlags flags) { m_Flags = flags; }
    void* GetUserData() const { return m_UserData; }
    void SetUserData(void* userData) { m_UserData = userData; }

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
};
