#pragma once
// What the usage service checks of a request, computed independently of the
// kit with OpenSSL: the signature of "Authorization" ("ZWS " + access key +
// ":" + signature), HMAC-SHA1 under the secret over the method, the body's
// MD5 in hex, the content type, the date, an empty extra text and the path,
// joined by line feeds, in base64. Programs that use it link OpenSSL::Crypto.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdio>
#include <string>

namespace orvex::test
{
inline std::string UsageSignature(const std::string& secret, const std::string& date, const std::string& path,
                                  const std::string& body)
{
    unsigned char md5[EVP_MAX_MD_SIZE];
    unsigned int md5Length = 0;
    EVP_Digest(body.data(), body.size(), md5, &md5Length, EVP_md5(), nullptr);
    char hex[2 * EVP_MAX_MD_SIZE + 1];
    for (unsigned int i = 0; i < md5Length; ++i)
        std::snprintf(hex + 2 * i, 3, "%02x", md5[i]);
    const std::string text = "POST\n" + std::string(hex, 2 * md5Length) + "\napplication/json\n" + date + "\n\n" + path;
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int macLength = 0;
    HMAC(EVP_sha1(), secret.data(), static_cast<int>(secret.size()),
         reinterpret_cast<const unsigned char*>(text.data()), text.size(), mac, &macLength);
    unsigned char encoded[64];
    const int length = EVP_EncodeBlock(encoded, mac, static_cast<int>(macLength));
    return std::string(reinterpret_cast<const char*>(encoded), static_cast<size_t>(length));
}
}
