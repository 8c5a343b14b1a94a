#pragma once
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Tracking/Platform/PlatformKeys.h"

// The harnesses' signing keys; any failure traps (a harness that cannot
// reach the code it fuzzes would only report false cleanliness).

// A new RSA-2048 key the harness signs with.
inline EVP_PKEY* MakeFuzzRsaKey()
{
    EVP_PKEY* key = nullptr;
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr);
    if (context == nullptr || EVP_PKEY_keygen_init(context) <= 0 ||
        EVP_PKEY_CTX_set_rsa_keygen_bits(context, 2048) <= 0 || EVP_PKEY_keygen(context, &key) <= 0)
        __builtin_trap();
    EVP_PKEY_CTX_free(context);
    return key;
}

// The key's public half as the kit takes keys (a DER SubjectPublicKeyInfo).
inline std::vector<uint8_t> FuzzPublicKeyDer(EVP_PKEY* key)
{
    unsigned char* der = nullptr;
    const int length = i2d_PUBKEY(key, &der);
    if (length <= 0)
        __builtin_trap();
    std::vector<uint8_t> bytes(der, der + length);
    OPENSSL_free(der);
    return bytes;
}

// The 256-byte signature (PKCS#1 v1.5 with SHA-256) of the bytes.
inline std::vector<uint8_t> FuzzSign(EVP_PKEY* key, const uint8_t* data, size_t size)
{
    std::vector<uint8_t> signature(256);
    size_t length = signature.size();
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, key) <= 0 ||
        EVP_DigestSign(context, signature.data(), &length, data, size) <= 0 || length != 256)
        __builtin_trap();
    EVP_MD_CTX_free(context);
    return signature;
}

// A new key whose public half is installed as the kit's key of the index.
inline EVP_PKEY* InstallFuzzPublicKey(int32_t index)
{
    EVP_PKEY* key = MakeFuzzRsaKey();
    const std::vector<uint8_t> der = FuzzPublicKeyDer(key);
    if (PLSetPublicKey(index, der.data(), static_cast<uint32_t>(der.size())) != 0)
        __builtin_trap();
    return key;
}
