#include "Runtime/Serialize/FoundationTransfers.h"

#include "Runtime/Serialize/TransferFunctions.h"

// The gradient's transfers through the five backends it is used with.
template void Gradient::Transfer(TypeTreeTransfer&);
template void Gradient::Transfer(ConvertingReadTransfer&);
template void Gradient::Transfer(StreamReadTransfer&);
template void Gradient::Transfer(SwappedStreamReadTransfer&);
template void Gradient::Transfer(StreamWriteTransfer&);
