// Object data from untrusted bytes through the two stream readers: the first
// byte picks the byte order, the rest is read as a type with every field kind.
// Damaged counts and sizes must end in an out-of-bounds reader, never in a
// crash or an allocation the data cannot back.
#include <cstddef>
#include <cstdint>

#include "Runtime/Serialize/MemoryCacher.h"
#include "Runtime/Serialize/StreamReadTransfer.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "tests/support/AllFieldKinds.h"

namespace
{
template<class Reader>
void ReadAll(dynamic_array<uint8_t>& bytes)
{
    MemoryCacheReader cacher(bytes);
    Reader reader;
    reader.SetupRead(cacher, 0, bytes.size());
    orvex::test::AllFieldKinds value;
    reader.Transfer(value, "Base");
    const size_t reached = reader.EndRead();
    // Whatever was read, every container holds no more than the data could.
    if (value.m_Ints.size() > bytes.size() || value.m_Strings.size() > bytes.size() ||
        value.m_Typeless.size() > bytes.size() || value.m_String.size() > bytes.size())
        __builtin_trap();
    (void)reached;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    dynamic_array<uint8_t> bytes;
    bytes.assign(data + 1, data + size);
    if (data[0] & 1)
        ReadAll<SwappedStreamReadTransfer>(bytes);
    else
        ReadAll<StreamReadTransfer>(bytes);
    return 0;
}
