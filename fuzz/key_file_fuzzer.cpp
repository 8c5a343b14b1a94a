// A key file of the kit's data folder ("keys/key1.der", the data-set key)
// from bytes, read through the key lookup with no key installed, then used
// as a signed load uses it: the signature over a message verified with it.
// Byte 0, bit 0: the file is the harness's own public key with the rest of
// the input laid over it by exclusive or, from the offset byte 1 gives (so
// mutations reach the key's structure); else the rest is the file. Whatever
// the file, the lookup answers exactly its bytes or refuses it, and the
// harness's own key, unchanged, verifies its signature.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "Platform/Folders.h"
#include "Tracking/Platform/Crypto/PlatformCrypto.h"
#include "Tracking/Platform/Files/PlatformFiles.h"
#include "Tracking/Platform/PlatformKeys.h"
#include "fuzz/KitFuzzing.h"

namespace
{
const char kMessage[] = "a data set's signed bytes";

struct KeyFileHarness
{
    KeyFileHarness()
    {
        folder = "/tmp/key_file_" + std::to_string(getpid());
        ::mkdir(folder.c_str(), 0755);
        SetCachesPath(folder.c_str());
        if (PLCreateDataFolders() != 0)
            __builtin_trap();
        ::mkdir((folder + "/VRIX/keys").c_str(), 0755);
        file = folder + "/VRIX/keys/key1.der";
        EVP_PKEY* key = MakeFuzzRsaKey();
        publicKey = FuzzPublicKeyDer(key);
        signature = FuzzSign(key, reinterpret_cast<const uint8_t*>(kMessage), sizeof(kMessage));
        EVP_PKEY_free(key);
    }
    ~KeyFileHarness()
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    static const KeyFileHarness& Get()
    {
        static const KeyFileHarness harness;
        return harness;
    }

    std::string folder, file;
    std::vector<uint8_t> publicKey, signature;
};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const KeyFileHarness& harness = KeyFileHarness::Get();
    std::vector<uint8_t> bytes;
    bool unchanged = false;
    if ((data[0] & 1) != 0)
    {
        bytes = harness.publicKey;
        unchanged = true;
        for (size_t i = 2, at = data[1]; i < size; ++i, ++at)
        {
            if (at >= bytes.size())
            {
                bytes.resize(at + 1);
                unchanged = false;
            }
            bytes[at] ^= data[i];
            unchanged = unchanged && data[i] == 0;
        }
    }
    else
        bytes.assign(data + 2, data + size);
    FILE* file = std::fopen(harness.file.c_str(), "wb");
    if (file == nullptr)
        __builtin_trap();
    if (!bytes.empty())
        std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);

    PLSetPublicKey(kPLDataSetKeyIndex, nullptr, 0);
    uint32_t length = 0;
    if (PLGetPublicKey(kPLDataSetKeyIndex, nullptr, &length) != 0)
    {
        if (!bytes.empty() && bytes.size() <= kPLPublicKeyMaxSize)
            __builtin_trap();
        return 0;
    }
    if (length != bytes.size() || length > kPLPublicKeyMaxSize)
        __builtin_trap();
    std::vector<uint8_t> key(length);
    uint32_t small = length - 1;
    if (PLGetPublicKey(kPLDataSetKeyIndex, key.data(), &small) == 0)
        __builtin_trap();
    if (PLGetPublicKey(kPLDataSetKeyIndex, key.data(), &length) != 0 || key != bytes)
        __builtin_trap();
    const bool verified = PLVerifySignature(kMessage, sizeof(kMessage), harness.signature.data(),
                                            harness.signature.size(), key.data(), key.size());
    if (unchanged && !verified)
        __builtin_trap();
    // A signature of another length, and a message it does not cover.
    PLVerifySignature(kMessage, sizeof(kMessage), harness.signature.data(), harness.signature.size() - 1, key.data(),
                      key.size());
    PLVerifySignature(kMessage, sizeof(kMessage) - 1, harness.signature.data(), harness.signature.size(), key.data(),
                      key.size());
    return 0;
}
