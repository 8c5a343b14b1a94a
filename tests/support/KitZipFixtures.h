#pragma once
#include <cstdint>
#include <string>
#include <vector>

// ZIP archives and signatures for the tracking kit's tests, made at test time
// with minizip and OpenSSL: archives of stored and deflated entries (folders
// are entries ending in "/"), a copy whose central directory is damaged from
// one entry on, a stored entry rewritten with bytes that keep its CRC, and a
// 2,048-bit RSA key (made once per process) that signs an archive the way
// the kit checks it (every byte before the signature).
namespace orvex::test
{
struct KitZipEntry
{
    std::string name;
    std::string data;
    bool deflated = true;
};

// The archive's bytes (written through a temporary file); empty on failure.
std::vector<uint8_t> MakeKitZip(const std::vector<KitZipEntry>& entries);
bool WriteKitZip(const std::string& path, const std::vector<KitZipEntry>& entries);
bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadBytes(const std::string& path);

// The offset of the end-of-central-directory record (-1 when none) and the
// central directory's start and size it names.
int64_t KitZipEndRecord(const std::vector<uint8_t>& archive);
uint32_t KitZipDirectoryStart(const std::vector<uint8_t>& archive);
uint32_t KitZipDirectorySize(const std::vector<uint8_t>& archive);
// A copy in which the central-directory header of entry index (0 first) and
// every later one no longer carries its signature.
std::vector<uint8_t> DamageKitZipDirectory(const std::vector<uint8_t>& archive, int index);

// A copy in which stored entry index (0 first) holds the bytes at offset of
// its data, and the four bytes after them are chosen so that the entry's
// CRC-32 stays the one its headers give; empty when the entry is not stored
// or too short.
std::vector<uint8_t> TamperStoredKitZipEntry(const std::vector<uint8_t>& archive, int index, size_t offset,
                                             const std::string& bytes);

// The process's signing key.
class KitSigningKey
{
public:
    static const KitSigningKey& Instance();
    // Another key of the same kind, made once per process: what re-signs
    // an archive it did not come with.
    static const KitSigningKey& Forger();
    // DER SubjectPublicKeyInfo of the RSA key (what the kit is given).
    const std::vector<uint8_t>& PublicKeyInfo() const { return m_PublicKeyInfo; }
    // PKCS#1 v1.5 signature with SHA-256, 256 bytes.
    std::vector<uint8_t> Sign(const uint8_t* data, size_t length) const;
    // The signature over the whole archive.
    std::vector<uint8_t> SignArchive(const std::vector<uint8_t>& archive) const;

private:
    KitSigningKey();
    void* m_Key = nullptr;
    std::vector<uint8_t> m_PublicKeyInfo;
};
}
