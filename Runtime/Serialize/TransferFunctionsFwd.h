#pragma once

// The six transfer backends, declared for headers that only name them.
class StreamWriteTransfer;
template<bool kSwapBytes>
class BasicStreamReadTransfer;
typedef BasicStreamReadTransfer<false> StreamReadTransfer;
typedef BasicStreamReadTransfer<true> SwappedStreamReadTransfer;
class PPtrVisitTransfer;
class TypeTreeTransfer;
class ConvertingReadTransfer;
