#include "Tracking/Services/DeviceProfileDatabase.h"

#include <strings.h>

#include <cstring>

#include "Tracking/Base/KitLogger.h"
#include "Tracking/Base/KitStorage.h"
#include "Tracking/Base/KitZipStorage.h"
#include "Tracking/Platform/Core/PlatformCore.h"
#include "Tracking/Platform/Crypto/PlatformCrypto.h"
#include "Tracking/Platform/PlatformKeys.h"
#include "Tracking/Services/ServiceSettings.h"

namespace VRIX
{
namespace
{
constexpr uint64_t kManufacturerWidth = 32;
constexpr uint64_t kModelWidth = 48;
constexpr uint64_t kOsKeyWidth = 32;

uint32_t Word(const uint8_t* at)
{
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
           static_cast<uint32_t>(at[3]) << 24;
}

// The record table's bounds: false when the count leaves no room for the
// table and the signature.
bool TableOf(const uint8_t* file, uint64_t size, uint64_t& count, uint64_t& dataStart, uint64_t& dataLength)
{
    if (file == nullptr || size < 4)
        return false;
    count = Word(file);
    const uint64_t fixed = 4 + kDeviceProfileRecordBytes * count + kDeviceProfileSignatureBytes;
    if (fixed > size)
        return false;
    dataStart = 4 + kDeviceProfileRecordBytes * count;
    dataLength = size - fixed;
    return true;
}

// A text field terminated within its width.
bool Terminated(const uint8_t* field, uint64_t width)
{
    return std::memchr(field, 0, static_cast<size_t>(width)) != nullptr;
}

// An unsigned decimal read whole; false for anything else.
bool UnsignedDecimal(const char* text, uint64_t length, uint64_t& out)
{
    if (length == 0 || length > 9)
        return false;
    out = 0;
    for (uint64_t i = 0; i < length; ++i)
    {
        if (text[i] < '0' || text[i] > '9')
            return false;
        out = out * 10 + static_cast<uint64_t>(text[i] - '0');
    }
    return true;
}

}

bool FindDeviceProfileRecord(const uint8_t* file, uint64_t size, const DeviceFacts& facts, uint64_t& offset,
                             uint64_t& length)
{
    uint64_t count = 0, dataStart = 0, dataLength = 0;
    if (!TableOf(file, size, count, dataStart, dataLength))
        return false;
    uint64_t deviceVersion = 0;
    if (!UnsignedDecimal(facts.osVersion.c_str(), facts.osVersion.length(), deviceVersion))
        return false;
    // The model key: spaces written "_".
    KitVector<char> model;
    if (!model.resize(facts.model.length() + 1))
        return false;
    for (uint64_t i = 0; i < facts.model.length(); ++i)
        model[i] = facts.model.c_str()[i] == ' ' ? '_' : facts.model.c_str()[i];
    model[facts.model.length()] = '\0';
    const char* osName = facts.osName.c_str();
    const uint64_t osLength = facts.osName.length();
    if (facts.manufacturer.length() >= kManufacturerWidth || facts.model.length() >= kModelWidth ||
        osLength >= kOsKeyWidth)
        return false;

    bool found = false;
    uint64_t bestVersion = 0;
    for (uint64_t i = 0; i < count; ++i)
    {
        const uint8_t* record = file + 4 + kDeviceProfileRecordBytes * i;
        const uint8_t* manufacturer = record;
        const uint8_t* modelField = record + kManufacturerWidth;
        const uint8_t* osKey = modelField + kModelWidth;
        const uint8_t* tail = osKey + kOsKeyWidth;
        // Texts shorter than the widths: a field equal to one through its
        // terminator is terminated within its width.
        if (strncasecmp(reinterpret_cast<const char*>(manufacturer), facts.manufacturer.c_str(),
                        static_cast<size_t>(kManufacturerWidth)) != 0 ||
            strncasecmp(reinterpret_cast<const char*>(modelField), model.data(), static_cast<size_t>(kModelWidth)) != 0)
            continue;
        // A record that names bytes outside the signed data area, or an OS
        // key past its width, is skipped.
        const uint64_t documentOffset = Word(tail);
        const uint64_t documentSize = Word(tail + 4);
        if (!Terminated(osKey, kOsKeyWidth) || documentSize == 0 || documentOffset > dataLength ||
            documentSize > dataLength - documentOffset)
            continue;
        const char* key = reinterpret_cast<const char*>(osKey);
        if (strncasecmp(key, osName, static_cast<size_t>(osLength)) != 0)
            continue;
        const char* versions = key + osLength;
        const uint64_t versionsLength = std::strlen(versions);
        if (strcasecmp(versions, facts.osVersion.c_str()) == 0)
        {
            offset = dataStart + documentOffset;
            length = documentSize;
            return true;
        }
        const char* end = static_cast<const char*>(std::memchr(versions, '_', static_cast<size_t>(versionsLength)));
        uint64_t first = 0;
        if (!UnsignedDecimal(versions, end != nullptr ? static_cast<uint64_t>(end - versions) : versionsLength, first) ||
            first > deviceVersion)
            continue;
        if (!found || first > bestVersion)
        {
            found = true;
            bestVersion = first;
            offset = dataStart + documentOffset;
            length = documentSize;
        }
    }
    return found;
}

bool VerifyDeviceProfileFile(const uint8_t* file, uint64_t size, const uint8_t* key, uint64_t keyLength)
{
    uint64_t count = 0, dataStart = 0, dataLength = 0;
    if (!TableOf(file, size, count, dataStart, dataLength) || dataLength == 0 || key == nullptr)
        return false;
    const bool verified = PLVerifySignature(file + dataStart, dataLength, file + size - kDeviceProfileSignatureBytes,
                                            kDeviceProfileSignatureBytes, key, keyLength);
    if (!verified)
        PLGetLastError();
    return verified;
}

DeviceProfileDatabase::DeviceProfileDatabase(const uint8_t* archive, uint64_t length, bool loadOnFirstUse,
                                             const char* name)
    : m_Archive(length <= kDeviceProfileDatabaseMaxBytes ? CopyToMemoryBuffer(archive, length) : SmartPtr<KitMemoryBuffer>()),
      m_Name(name != nullptr ? name : "")
{
    if (!loadOnFirstUse)
        load();
}

bool DeviceProfileDatabase::refuse(const char* why)
{
    if (!m_Name.empty())
        KitLogger::instance().errorf("The device profile database %s %s and may be damaged: it is not used.",
                                     m_Name.c_str(), why);
    return false;
}

bool DeviceProfileDatabase::load()
{
    if (m_Tried)
        return static_cast<bool>(m_File);
    m_Tried = true;
    if (!m_Archive)
        return false;
    // A storage of its own for the lookup: the kit's "ZIP" storage is not
    // touched while another thread may use it.
    ZipStorage archive;
    if (!archive.mountArchiveFile(new KitMemoryFile(m_Archive.get()),
                                  ZipStorage::kMountReadOnly | ZipStorage::kMountKeepOpen))
        return refuse("is no archive that opens");
    KitInputFile* entry = archive.openFile(StoragePath("DP.bin", kStorageFull), 0);
    if (entry == nullptr)
        return refuse("holds no DP.bin");
    SmartPtr<KitMemoryBuffer> file;
    const uint64_t size = entry->size();
    if (size > 0 && size <= kDeviceProfileDatabaseMaxBytes)
    {
        SmartPtr<KitMemoryBuffer> read(new KitMemoryBuffer(size, 16));
        if (read->data() != nullptr && entry->read(read->data(), size) == size)
            file = read;
    }
    KitInputFile::destroy(entry);
    if (!file)
        return refuse("holds a DP.bin that could not be read whole");
    KitVector<uint8_t> key;
    if (!ReadPublicKey(kDocumentKeyIndex, key))
        return false;
    // A failed check leaves no file to look records up in.
    if (!VerifyDeviceProfileFile(file->data(), file->size(), key.data(), key.size()))
        return refuse("failed its signature check");
    m_File = file;
    return true;
}

bool DeviceProfileDatabase::loaded()
{
    return load();
}

int32_t DeviceProfileDatabase::loadDocuments(uint32_t kindMask, uint32_t, KitVector<ConfigDocument>& out)
{
    if ((kindMask & 1u) == 0 || !load())
        return 1;
    uint64_t offset = 0, length = 0;
    if (!FindDeviceProfileRecord(m_File->data(), m_File->size(), m_Facts, offset, length))
        return 1;
    SmartPtr<KitMemoryBuffer> document = CopyToMemoryBuffer(m_File->data() + offset, length);
    if (!document || !out.pushBack(ConfigDocument(document.get(), 1, ConfigDocument::kStageVerified)))
        return 1;
    return 0;
}

DeviceProfileDatabase* NewBundledDeviceProfileDatabase()
{
    KitInputFile* file =
        StorageManager::instance().openFile(StoragePath(kDeviceProfileDatabasePath, kStorageResource), 0);
    if (file == nullptr)
        return nullptr;
    const uint64_t size = file->size();
    DeviceProfileDatabase* database = nullptr;
    if (size > 0 && size <= kDeviceProfileDatabaseMaxBytes)
    {
        SmartPtr<KitMemoryBuffer> bytes(new KitMemoryBuffer(size, 16));
        if (bytes->data() != nullptr && file->read(bytes->data(), size) == size)
            database = new DeviceProfileDatabase(bytes->data(), size, true, kDeviceProfileDatabasePath);
    }
    file->close();
    KitInputFile::destroy(file);
    if (database == nullptr)
        KitLogger::instance().errorf("The device profile database %s holds %llu bytes, not 1 to %llu read whole: it is "
                                     "not used.",
                                     kDeviceProfileDatabasePath, static_cast<unsigned long long>(size),
                                     static_cast<unsigned long long>(kDeviceProfileDatabaseMaxBytes));
    return database;
}
}
