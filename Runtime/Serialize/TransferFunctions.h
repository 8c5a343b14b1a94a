#pragma once
// Everything a source file needs to define and instantiate class transfers for
// the backends. Include it in source files only, never in headers.
#include <type_traits>

#include "Runtime/BaseClasses/InternedStringTraits.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Serialize/ConvertingReadTransfer.h"
#include "Runtime/Serialize/PPtrVisitTransfer.h"
#include "Runtime/Serialize/StreamReadTransfer.h"
#include "Runtime/Serialize/StreamWriteTransfer.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"

// Instantiates TYPE::Transfer for every backend. A value type whose Transfer
// template a header declares but a source file defines needs this after the
// definition: an implicit instance made by a use in that file may be inlined
// away by the optimiser and then no longer exists for other files to link.
#define INSTANTIATE_TEMPLATE_TRANSFER(TYPE)                       \
    template void TYPE::Transfer(StreamWriteTransfer&);           \
    template void TYPE::Transfer(StreamReadTransfer&);            \
    template void TYPE::Transfer(SwappedStreamReadTransfer&);     \
    template void TYPE::Transfer(PPtrVisitTransfer&);             \
    template void TYPE::Transfer(TypeTreeTransfer&);              \
    template void TYPE::Transfer(ConvertingReadTransfer&);

// A field of a composite type whose stored type name may differ: the
// converting reader then still enters the stored node of that name and reads
// the members it finds there by name; the other backends transfer the field
// under the type name as usual.
template<class TransferFunction, class T>
void TransferAllowingTypeMismatch(TransferFunction& transfer, T& data, const char* name, const char* typeName,
                                  TransferMetaFlags metaFlags = kNoTransferFlags)
{
    if constexpr (std::is_same_v<TransferFunction, ConvertingReadTransfer>)
    {
        if (transfer.BeginField(name, typeName, nullptr, true) == ConvertingReadTransfer::kFieldNotFound)
            return;
        SerializeTraits<T>::Transfer(data, transfer);
        transfer.EndField();
    }
    else
        transfer.TransferWithTypeString(data, name, typeName, metaFlags);
}
