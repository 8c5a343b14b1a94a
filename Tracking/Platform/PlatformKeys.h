#pragma once
#include <cstdint>

// The kit's public keys by index (0-4), in DER form (an RSA
// SubjectPublicKeyInfo, as PLVerifySignature takes it). No key is built into
// the program: a key is one installed by a call, else the file
// "keys/key<index>.der" of the kit's data folder, read at each request.
// Datasets and word lists are signed with the key of index 1; without it
// every signed load fails. Any thread may ask; the installed keys are under a
// lock of their own (a leaf).
constexpr int32_t kPLPublicKeyCount = 5;
constexpr int32_t kPLDataSetKeyIndex = 1;
// A key file larger than this is refused (an RSA key of 16,384 bits has a
// DER form of about 2,100 bytes).
constexpr uint32_t kPLPublicKeyMaxSize = 8192;

// Installs a copy of the key for the index; a null key (or length 0) removes
// the installed one, so the key folder answers again. 0, or -1 with
// kPLErrorInvalidArgument for an index outside 0-4 or a length above
// kPLPublicKeyMaxSize.
int PLSetPublicKey(int32_t index, const void* der, uint32_t length);
// The key of the index, two-call size protocol on bytes: a null buffer asks
// for the length; a buffer smaller than the key fails with
// kPLErrorInvalidArgument. -1 with kPLErrorFailed when the index has no key
// (no installed key and no readable key file of at most kPLPublicKeyMaxSize
// bytes); kPLErrorInvalidArgument for an index outside 0-4 or a null size.
int PLGetPublicKey(int32_t index, void* buffer, uint32_t* size);
