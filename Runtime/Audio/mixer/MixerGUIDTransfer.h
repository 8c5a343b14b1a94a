#pragma once
// A mixer's identifiers in transfers (source files only): "GUID", four
// "unsigned int" words data[0] ... data[3], each the identifier's bytes 4k to
// 4k + 3 as a native 32-bit word.
#include <cstring>

#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Utilities/GUID.h"

template<>
struct SerializeTraits<GUID>
{
    static const char* GetTypeString(const void* = nullptr) { return "GUID"; }
    static constexpr bool kIsBasicType = false;
    static constexpr bool kMightContainPPtr = false;
    static constexpr size_t kMinimumByteSize = 16;

    template<class TransferFunction>
    static void Transfer(GUID& guid, TransferFunction& transfer)
    {
        uint32_t words[4];
        std::memcpy(words, guid.GetBytes(), sizeof words);
        transfer.Transfer(words[0], "data[0]");
        transfer.Transfer(words[1], "data[1]");
        transfer.Transfer(words[2], "data[2]");
        transfer.Transfer(words[3], "data[3]");
        std::memcpy(guid.GetBytes(), words, sizeof words);
    }
};
