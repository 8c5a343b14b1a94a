#include "tests/support/KitZipFixtures.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <cstring>

namespace orvex::test
{
namespace
{
uint32_t ReadU32(const std::vector<uint8_t>& bytes, size_t at)
{
    return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
           static_cast<uint32_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}
}

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::vector<uint8_t> bytes;
    if (FILE* file = std::fopen(path.c_str(), "rb"))
    {
        uint8_t buffer[65536];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0)
            bytes.insert(bytes.end(), buffer, buffer + n);
        std::fclose(file);
    }
    return bytes;
}

bool WriteKitZip(const std::string& path, const std::vector<KitZipEntry>& entries)
{
    zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (zip == nullptr)
        return false;
    bool ok = true;
    for (const KitZipEntry& entry : entries)
    {
        zip_fileinfo info = {};
        ok = ok && zipOpenNewFileInZip64(zip, entry.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                         entry.deflated ? Z_DEFLATED : 0, entry.deflated ? 6 : 0, 0) == ZIP_OK;
        ok = ok && (entry.data.empty() ||
                    zipWriteInFileInZip(zip, entry.data.data(), static_cast<unsigned>(entry.data.size())) == ZIP_OK);
        ok = ok && zipCloseFileInZip(zip) == ZIP_OK;
    }
    return zipClose(zip, nullptr) == ZIP_OK && ok;
}

std::vector<uint8_t> MakeKitZip(const std::vector<KitZipEntry>& entries)
{
    char path[] = "/tmp/kit_zip_XXXXXX";
    const int descriptor = mkstemp(path);
    if (descriptor < 0)
        return {};
    close(descriptor);
    std::vector<uint8_t> bytes;
    if (WriteKitZip(path, entries))
        bytes = ReadBytes(path);
    std::remove(path);
    return bytes;
}

int64_t KitZipEndRecord(const std::vector<uint8_t>& archive)
{
    for (int64_t at = static_cast<int64_t>(archive.size()) - 22; at >= 0; --at)
        if (ReadU32(archive, static_cast<size_t>(at)) == 0x06054b50)
            return at;
    return -1;
}

uint32_t KitZipDirectoryStart(const std::vector<uint8_t>& archive)
{
    const int64_t end = KitZipEndRecord(archive);
    return end < 0 ? 0 : ReadU32(archive, static_cast<size_t>(end) + 16);
}

uint32_t KitZipDirectorySize(const std::vector<uint8_t>& archive)
{
    const int64_t end = KitZipEndRecord(archive);
    return end < 0 ? 0 : ReadU32(archive, static_cast<size_t>(end) + 12);
}

std::vector<uint8_t> DamageKitZipDirectory(const std::vector<uint8_t>& archive, int index)
{
    std::vector<uint8_t> damaged = archive;
    size_t at = KitZipDirectoryStart(archive);
    for (int i = 0; at + 46 <= archive.size() && ReadU32(archive, at) == 0x02014b50; ++i)
    {
        const size_t next = at + 46 + (archive[at + 28] | archive[at + 29] << 8) +
                            (archive[at + 30] | archive[at + 31] << 8) + (archive[at + 32] | archive[at + 33] << 8);
        if (i >= index)
            damaged[at] = 'X';
        at = next;
    }
    return damaged;
}

namespace
{
// CRC-32 (reflected, 0xEDB88320) on its register: no initial or final xor.
struct Crc32Table
{
    uint32_t entry[256];
    Crc32Table()
    {
        for (uint32_t i = 0; i < 256; ++i)
        {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            entry[i] = c;
        }
    }
};
const Crc32Table& Table()
{
    static const Crc32Table table;
    return table;
}
uint32_t Forward(uint32_t reg, uint8_t byte)
{
    return (reg >> 8) ^ Table().entry[(reg ^ byte) & 0xFF];
}
// The register before a byte, from the one after it: the table's top bytes
// are all different, so the one after names the entry used.
uint32_t Backward(uint32_t reg, uint8_t byte)
{
    for (uint32_t i = 0; i < 256; ++i)
        if ((Table().entry[i] >> 24) == (reg >> 24))
            return ((reg ^ Table().entry[i]) << 8) | (i ^ byte);
    return 0;
}
}

std::vector<uint8_t> TamperStoredKitZipEntry(const std::vector<uint8_t>& archive, int index, size_t offset,
                                             const std::string& bytes)
{
    size_t at = KitZipDirectoryStart(archive);
    for (int i = 0; at + 46 <= archive.size() && ReadU32(archive, at) == 0x02014b50; ++i)
    {
        const size_t nameLength = archive[at + 28] | archive[at + 29] << 8;
        const size_t next = at + 46 + nameLength + (archive[at + 30] | archive[at + 31] << 8) +
                            (archive[at + 32] | archive[at + 33] << 8);
        if (i != index)
        {
            at = next;
            continue;
        }
        const uint32_t method = archive[at + 10] | archive[at + 11] << 8;
        const size_t size = ReadU32(archive, at + 20);
        const size_t local = ReadU32(archive, at + 42);
        if (method != 0 || offset + bytes.size() + 4 > size || local + 30 > archive.size())
            return {};
        const size_t data = local + 30 + (archive[local + 26] | archive[local + 27] << 8) +
                            (archive[local + 28] | archive[local + 29] << 8);
        if (data + size > archive.size())
            return {};
        std::vector<uint8_t> tampered = archive;
        std::memcpy(tampered.data() + data + offset, bytes.data(), bytes.size());
        // Four bytes after the change bring the register back to the CRC the
        // directory keeps: the register after them is the original one
        // undone over the rest of the entry, and four bytes w fed into r give
        // what four zero bytes give from r ^ w.
        const size_t patch = data + offset + bytes.size();
        uint32_t before = 0xFFFFFFFFu;
        for (size_t k = data; k < patch; ++k)
            before = Forward(before, tampered[k]);
        uint32_t after = ReadU32(archive, at + 16) ^ 0xFFFFFFFFu;
        for (size_t k = data + size; k-- > patch + 4;)
            after = Backward(after, tampered[k]);
        for (int k = 0; k < 4; ++k)
            after = Backward(after, 0);
        const uint32_t word = after ^ before;
        for (int k = 0; k < 4; ++k)
            tampered[patch + static_cast<size_t>(k)] = static_cast<uint8_t>(word >> (8 * k));
        return tampered;
    }
    return {};
}

const KitSigningKey& KitSigningKey::Instance()
{
    static const KitSigningKey key;
    return key;
}

const KitSigningKey& KitSigningKey::Forger()
{
    static const KitSigningKey key;
    return key;
}

KitSigningKey::KitSigningKey()
{
    EVP_PKEY* key = EVP_RSA_gen(2048);
    m_Key = key;
    unsigned char* der = nullptr;
    const int length = i2d_PUBKEY(key, &der);
    if (length > 0)
        m_PublicKeyInfo.assign(der, der + length);
    OPENSSL_free(der);
}

std::vector<uint8_t> KitSigningKey::Sign(const uint8_t* data, size_t length) const
{
    std::vector<uint8_t> signature(256);
    size_t size = signature.size();
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, static_cast<EVP_PKEY*>(m_Key)) != 1 ||
        EVP_DigestSign(context, signature.data(), &size, data, length) != 1)
        size = 0;
    EVP_MD_CTX_free(context);
    signature.resize(size);
    return signature;
}

std::vector<uint8_t> KitSigningKey::SignArchive(const std::vector<uint8_t>& archive) const
{
    if (archive.empty())
        return {};
    return Sign(archive.data(), archive.size());
}
}
