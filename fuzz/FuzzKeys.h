#pragma once
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdint>

#include "Tracking/Platform/PlatformKeys.h"

// A new RSA-2048 key whose public half is installed as the kit's key of the
// index, so a harness can sign inputs the kit's signature checks accept;
// any failure traps (a harness that cannot reach the code it fuzzes would
// only report false cleanliness).
inline EVP_PKEY* InstallFuzzPublicKey(int32_t index)
{
    EVP_PKEY* key = nullptr;
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr);
    if (context == nullptr || EVP_PKEY_keygen_init(context) <= 0 ||
        EVP_PKEY_CTX_set_rsa_keygen_bits(context, 2048) <= 0 || EVP_PKEY_keygen(context, &key) <= 0)
        __builtin_trap();
    EVP_PKEY_CTX_free(context);
    unsigned char* der = nullptr;
    const int length = i2d_PUBKEY(key, &der);
    if (length <= 0 || PLSetPublicKey(index, der, static_cast<uint32_t>(length)) != 0)
        __builtin_trap();
    OPENSSL_free(der);
    return key;
}
