#pragma once
// An object's bytes through its stream-write entry point, and read back with
// the native reader. Header only: the seed writers use it without the shared
// test main.
#include <cstdint>

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Serialize/MemoryCacher.h"
#include "Runtime/Serialize/SerializationFlags.h"
#include "Runtime/Serialize/StreamReadTransfer.h"
#include "Runtime/Serialize/StreamWriteTransfer.h"
#include "Runtime/Utilities/dynamic_array.h"

namespace orvex::test
{
inline dynamic_array<uint8_t> WriteObjectBytes(Object& object, TransferInstructionFlags flags = 0)
{
    dynamic_array<uint8_t> bytes;
    MemoryCacheWriter cacher(bytes);
    StreamWriteTransfer writer(flags);
    writer.SetupWrite(cacher);
    object.VirtualRedirectTransfer(writer);
    writer.CompleteWriting();
    return bytes;
}

inline void ReadObjectBytes(Object& object, dynamic_array<uint8_t>& bytes, TransferInstructionFlags flags = 0)
{
    MemoryCacheReader cacher(bytes);
    StreamReadTransfer reader(flags, object.GetMemoryLabel());
    reader.SetupRead(cacher, 0, bytes.size());
    object.VirtualRedirectTransfer(reader);
    reader.EndRead();
}
}
