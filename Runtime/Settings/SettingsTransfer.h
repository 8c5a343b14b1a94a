#pragma once
#include <type_traits>
#include <utility>

#include "Runtime/Serialize/TransferFunctions.h"

// Settings managers keep their defaults for fields the stored data lacks. A
// reader of data cut short yields zeros past the cut (or stops in the middle
// of an array), so every field is read into a copy and kept only when the
// reader was still within the data. Include in source files only.
template<class TransferFunction>
constexpr bool kIsSettingsStreamReader = std::is_same_v<TransferFunction, StreamReadTransfer> ||
                                         std::is_same_v<TransferFunction, SwappedStreamReadTransfer> ||
                                         std::is_same_v<TransferFunction, ConvertingReadTransfer>;

template<class TransferFunction, class T>
void TransferSettingWithTypeString(TransferFunction& transfer, T& field, const char* name, const char* typeName,
                                   TransferMetaFlags metaFlags = kNoTransferFlags)
{
    if constexpr (kIsSettingsStreamReader<TransferFunction>)
    {
        if (transfer.GetCachedReader().IsOutOfBounds())
            return;
        T value = field;
        transfer.TransferWithTypeString(value, name, typeName, metaFlags);
        if (!transfer.GetCachedReader().IsOutOfBounds())
            field = std::move(value);
    }
    else
        transfer.TransferWithTypeString(field, name, typeName, metaFlags);
}

template<class TransferFunction, class T>
void TransferSetting(TransferFunction& transfer, T& field, const char* name,
                     TransferMetaFlags metaFlags = kNoTransferFlags)
{
    TransferSettingWithTypeString(transfer, field, name, SerializeTraits<T>::GetTypeString(&field), metaFlags);
}
