#include "Tracking/Api/Base/DataSetFiles.h"

#include <tinyxml.h>

#include <cstring>

#include "Tracking/Base/KitVector.h"
#include "Tracking/Base/KitXml.h"
#include "Tracking/Platform/Crypto/PlatformCrypto.h"
#include "Tracking/Platform/PlatformKeys.h"

namespace VRIX
{
namespace
{
// True when the description names no archive, or names the data file itself
// (no folder, no way up).
bool ArchiveNameAllowed(const TiXmlDocument* document, const StoragePath& dataFile)
{
    const TiXmlElement* root = document != nullptr ? document->RootElement() : nullptr;
    if (root == nullptr || std::strcmp(root->Value(), "VRIXConfig") != 0)
        return true;
    const TiXmlElement* tracking = root->FirstChildElement("Tracking");
    const char* named = tracking != nullptr ? tracking->Attribute("file") : nullptr;
    if (named == nullptr)
        return true;
    if (std::strchr(named, '/') != nullptr || std::strchr(named, '\\') != nullptr || std::strstr(named, "..") != nullptr)
        return false;
    KitString own;
    dataFile.getFileName(own);
    return own.equals(named);
}

bool DataSetKey(KitVector<uint8_t>& key)
{
    uint32_t size = 0;
    if (PLGetPublicKey(kPLDataSetKeyIndex, nullptr, &size) != 0 || size == 0 || !key.resize(size))
        return false;
    return PLGetPublicKey(kPLDataSetKeyIndex, key.data(), &size) == 0 && key.reserve(size);
}

// The whole file into a new 16-byte aligned buffer; null when fewer bytes
// arrive than its size.
SmartPtr<KitMemoryBuffer> ReadWhole(KitInputFile& file)
{
    const uint64_t size = file.size();
    SmartPtr<KitMemoryBuffer> buffer(new KitMemoryBuffer(size, 16));
    if (size != 0 && buffer->data() == nullptr)
        return SmartPtr<KitMemoryBuffer>();
    uint64_t total = 0;
    while (total < size)
    {
        const uint64_t got = file.read(buffer->data() + total, size - total);
        if (got == 0 || got > size - total)
            return SmartPtr<KitMemoryBuffer>();
        total += got;
    }
    return buffer;
}
}

bool storageKindOf(int32_t publicType, int32_t& kind)
{
    switch (publicType)
    {
        case 0:
            kind = kStorageData;
            return true;
        case 1:
            kind = kStorageResource;
            return true;
        case 2:
            kind = kStorageFull;
            return true;
        default:
            return false;
    }
}

StoragePath DataFileOf(const StoragePath& description)
{
    StoragePath dataFile = description;
    dataFile.removeExtension(1);
    dataFile.appendChars("dat");
    return dataFile;
}

DataSetFiles::~DataSetFiles()
{
    DeleteXmlDocument(&m_Document);
}

DataSetCheck CheckDataSetFiles(const StoragePath& description, DataSetFiles& out)
{
    DeleteXmlDocument(&out.m_Document);
    out.m_Bytes.reset();
    out.m_ArchiveLength = 0;
    out.m_Description = description;
    out.m_DataFile = DataFileOf(description);
    out.m_Document = LoadXmlDocument(description, 0);
    if (!ArchiveNameAllowed(out.m_Document, out.m_DataFile))
        return out.m_Result = DataSetCheck::ArchiveNameRefused;

    KitInputFile* file = StorageManager::instance().openFile(out.m_DataFile, 0);
    if (file == nullptr)
        return out.m_Result = DataSetCheck::DataFileMissing;
    SmartPtr<KitMemoryBuffer> bytes = ReadWhole(*file);
    KitInputFile::destroy(file);
    if (!bytes)
        return out.m_Result = DataSetCheck::ReadShort;

    KitVector<uint8_t> key;
    const uint64_t size = bytes->size();
    if (size < kDataSetSignatureLength || !DataSetKey(key))
        return out.m_Result = DataSetCheck::SignatureRefused;
    const uint64_t archive = size - kDataSetSignatureLength;
    if (!PLVerifySignature(bytes->data(), archive, bytes->data() + archive, kDataSetSignatureLength, key.data(),
                           key.size()))
        return out.m_Result = DataSetCheck::SignatureRefused;
    out.m_Bytes = bytes;
    out.m_ArchiveLength = archive;
    return out.m_Result = DataSetCheck::Verified;
}
}
