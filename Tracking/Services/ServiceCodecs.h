#pragma once
#include <cstdint>

#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitVector.h"

// The text codings of the services' documents and requests: base64, the
// digests in hexadecimal, and the signature of the kit's signed requests.
namespace VRIX
{
// The standard alphabet, "=" padding when padded.
KitString base64Encode(const uint8_t* bytes, uint64_t length, bool padded);
// Characters outside the alphabet are skipped; more than two "=" fail, and
// the kept characters and the padding must come to a multiple of four.
bool base64Decode(const char* text, uint64_t length, KitVector<uint8_t>& out);
// Lower-case hexadecimal of the platform's MD5 (SHA-1); empty when the
// digest cannot be had.
KitString digestHex(const uint8_t* bytes, uint64_t length);
KitString digestHexSha(const uint8_t* bytes, uint64_t length);

// The signature of a signed request: HMAC-SHA1 under the secret key over
// the method, the hexadecimal MD5 of the body (of nothing without one), the
// content type, the date text, the extra text and the request path, joined
// by line feeds, base64-encoded with padding. Empty when it cannot be made
// (no secret key).
KitString signRequest(const char* method, const char* contentType, const char* requestPath, const char* date,
                      const uint8_t* body, uint64_t bodyLength, const char* extra, const char* secretKey);
}
