#pragma once
#include "Runtime/Allocator/MemoryLabels.h"
#include "Runtime/BaseClasses/InternedString.h"
#include "Runtime/Serialize/SerializeTraits.h"
#include "Runtime/Utilities/TempString.h"

// An interned string is stored as a "string"; a text that is read is interned
// under the label String.
template<>
struct SerializeTraits<InternedString>
{
    static const char* GetTypeString(const void* = nullptr) { return CommonString(string); }
    static constexpr bool kIsBasicType = false;
    static constexpr bool kMightContainPPtr = false;
    static constexpr size_t kMinimumByteSize = 4;
    template<class TransferFunction>
    static void Transfer(InternedString& data, TransferFunction& transfer)
    {
        TempString text(data.c_str());
        transfer.TransferSTLStyleArray(text, kHideInEditorMask);
        transfer.Align();
        if constexpr (TransferFunction::IsReading())
            data.assign(text.c_str(), kMemString);
    }
};
