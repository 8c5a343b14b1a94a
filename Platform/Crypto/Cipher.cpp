#include "Platform/Crypto/Cipher.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/provider.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>
#include <vector>

namespace orvex::platform
{
namespace
{
// Loading a provider by hand stops OpenSSL from loading the default one by
// itself, so both are loaded; once per process, and unloaded at its end.
struct Providers
{
    Providers() : defaultProvider(OSSL_PROVIDER_load(nullptr, "default")), legacy(OSSL_PROVIDER_load(nullptr, "legacy")) {}
    ~Providers()
    {
        if (legacy != nullptr)
            OSSL_PROVIDER_unload(legacy);
        if (defaultProvider != nullptr)
            OSSL_PROVIDER_unload(defaultProvider);
    }
    OSSL_PROVIDER* defaultProvider;
    OSSL_PROVIDER* legacy;
};

void LoadProviders()
{
    static Providers providers;
}

const char* CipherName(BlockCipher cipher, size_t keyLength)
{
    if (cipher == BlockCipher::DES)
        return keyLength == 8 ? "DES-ECB" : nullptr;
    switch (keyLength)
    {
    case 16:
        return "AES-128-ECB";
    case 24:
        return "AES-192-ECB";
    case 32:
        return "AES-256-ECB";
    default:
        return nullptr;
    }
}

struct CipherDeleter
{
    void operator()(EVP_CIPHER* cipher) const { EVP_CIPHER_free(cipher); }
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};

// The key of DER bytes that must be exactly one PKCS#1 RSAPublicKey.
std::unique_ptr<EVP_PKEY, CipherDeleter> ParseRSAPublicKey(const void* key, size_t keyLength)
{
    if (key == nullptr || keyLength == 0 || keyLength > 1u << 20)
        return nullptr;
    const unsigned char* cursor = static_cast<const unsigned char*>(key);
    std::unique_ptr<EVP_PKEY, CipherDeleter> parsed(
        d2i_PublicKey(EVP_PKEY_RSA, nullptr, &cursor, static_cast<long>(keyLength)));
    if (!parsed || cursor != static_cast<const unsigned char*>(key) + keyLength)
        return nullptr;
    return parsed;
}
}

size_t CipherBlockSize(BlockCipher cipher)
{
    return cipher == BlockCipher::DES ? 8 : 16;
}

bool CipherECB(BlockCipher cipher, bool encrypt, const void* key, size_t keyLength, const void* input,
               size_t length, void* output, size_t capacity, size_t* written)
{
    const char* name = CipherName(cipher, keyLength);
    const size_t block = CipherBlockSize(cipher);
    if (name == nullptr || key == nullptr || (input == nullptr && length != 0) || output == nullptr ||
        length > (static_cast<size_t>(1) << 40) || (!encrypt && length % block != 0))
        return false;
    LoadProviders();
    std::unique_ptr<EVP_CIPHER, CipherDeleter> type(EVP_CIPHER_fetch(nullptr, name, nullptr));
    std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter> context(EVP_CIPHER_CTX_new());
    if (!type || !context ||
        EVP_CipherInit_ex2(context.get(), type.get(), static_cast<const unsigned char*>(key), nullptr,
                           encrypt ? 1 : 0, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(context.get(), 1) != 1)
        return false;
    // OpenSSL may write a block more than the result while it runs.
    std::vector<unsigned char> scratch(length + 2 * block);
    int produced = 0;
    int last = 0;
    size_t done = 0;
    const unsigned char* in = static_cast<const unsigned char*>(input);
    while (done < length)
    {
        const size_t piece = length - done < (1u << 30) ? length - done : (1u << 30);
        if (EVP_CipherUpdate(context.get(), scratch.data() + produced, &last, in + done, static_cast<int>(piece)) != 1)
            return false;
        produced += last;
        done += piece;
    }
    if (EVP_CipherFinal_ex(context.get(), scratch.data() + produced, &last) != 1)
        return false;
    const size_t total = static_cast<size_t>(produced) + static_cast<size_t>(last);
    if (total > capacity)
        return false;
    std::memcpy(output, scratch.data(), total);
    if (written != nullptr)
        *written = total;
    return true;
}

bool HmacSHA1(const void* key, size_t keyLength, const void* data, size_t length, uint8_t out[kHmacSHA1Length])
{
    unsigned produced = 0;
    return HMAC(EVP_sha1(), key, static_cast<int>(keyLength), static_cast<const unsigned char*>(data), length, out,
                &produced) != nullptr &&
           produced == kHmacSHA1Length;
}

size_t RSAModulusLength(const void* key, size_t keyLength)
{
    std::unique_ptr<EVP_PKEY, CipherDeleter> parsed = ParseRSAPublicKey(key, keyLength);
    return parsed ? static_cast<size_t>(EVP_PKEY_get_size(parsed.get())) : 0;
}

bool RSAPublicRaw(const void* key, size_t keyLength, const void* block, size_t blockLength, uint8_t* output,
                  size_t capacity)
{
    std::unique_ptr<EVP_PKEY, CipherDeleter> parsed = ParseRSAPublicKey(key, keyLength);
    if (!parsed || block == nullptr || output == nullptr)
        return false;
    const size_t modulus = static_cast<size_t>(EVP_PKEY_get_size(parsed.get()));
    if (blockLength != modulus || capacity < modulus)
        return false;
    std::unique_ptr<EVP_PKEY_CTX, CipherDeleter> context(EVP_PKEY_CTX_new_from_pkey(nullptr, parsed.get(), nullptr));
    size_t produced = capacity;
    if (!context || EVP_PKEY_verify_recover_init(context.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_NO_PADDING) != 1 ||
        EVP_PKEY_verify_recover(context.get(), output, &produced, static_cast<const unsigned char*>(block),
                                blockLength) != 1)
        return false;
    // The result is a number below the modulus: its leading zeros are kept.
    if (produced < modulus)
    {
        std::memmove(output + (modulus - produced), output, produced);
        std::memset(output, 0, modulus - produced);
    }
    return produced <= modulus;
}
}
