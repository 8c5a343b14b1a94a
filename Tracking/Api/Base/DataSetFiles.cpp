/*
 * Decides whether a dataset may be loaded and keeps what was read, so that loaders work on the
 * same bytes. CheckDataSetFiles parses the description, applies its limits and the archive name
 * rule, has verifyData read the data file and check its signature, and finally asks the installed
 * target check. CheckDataFile enters directly at verifyData. The first step that fails ends the
 * check, and its outcome is both returned and stored in the result object.
 */
#include "Tracking/Api/Base/DataSetFiles.h"

#include <tinyxml.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Tracking/Base/KitVector.h"
#include "Tracking/Base/KitXml.h"
#include "Tracking/Platform/Crypto/PlatformCrypto.h"
#include "Tracking/Platform/PlatformKeys.h"

namespace VRIX
{
namespace
{
// Null until SetDataSetTargetCheck installs one, and the step is then skipped. The release store
// pairs with the acquire load in CheckDataSetFiles.
std::atomic<DataSetTargetCheck> g_TargetCheck{nullptr};

// The description's "Tracking" element, or null.
const TiXmlElement* TrackingOf(const TiXmlDocument* document)
{
    const TiXmlElement* root = document != nullptr ? document->RootElement() : nullptr;
    return root != nullptr && std::strcmp(root->Value(), "VRIXConfig") == 0 ? root->FirstChildElement("Tracking")
                                                                          : nullptr;
}

// The numbers of a size attribute (as the readers read them: up to count,
// separated by blanks), each positive and finite; an absent attribute
// passes (the readers skip such an element).
bool SizeAllowed(const TiXmlElement& element, const char* attribute, int count)
{
    // With count 2, "0.2 0.1" passes and "0.2 -1" fails at the second number. "0.2" alone passes,
    // because the second round finds no number at i = 1, while "abc" fails at i = 0.
    const char* text = element.Attribute(attribute);
    if (text == nullptr)
        return true;
    for (int i = 0; i < count; ++i)
    {
        char* end = nullptr;
        const float value = std::strtof(text, &end);
        if (end == text)
            return i > 0;  // fewer numbers: the readers' business
        // Written as a negated comparison so that NaN fails too; infinity, also from a number too
        // large for a float, is caught by isfinite.
        if (!(value > 0.0f) || !std::isfinite(value))
            return false;
        text = end;
    }
    return true;
}

// Empty when the description's targets are within the limits; else why not.
KitString DescriptionRefusal(const TiXmlDocument* document)
{
    const TiXmlElement* tracking = TrackingOf(document);
    if (tracking == nullptr)
        return KitString();
    uint64_t targets = 0;
    char reason[320];
    for (const TiXmlElement* e = tracking->FirstChildElement(); e != nullptr; e = e->NextSiblingElement())
    {
        const char* kind = e->Value();
        const bool image = std::strcmp(kind, "ImageTarget") == 0, object = std::strcmp(kind, "ObjectTarget") == 0,
                   cylinder = std::strcmp(kind, "CylinderTarget") == 0;
        // Elements of other kinds are neither counted nor measured.
        if (!image && !object && !cylinder && std::strcmp(kind, "MultiTarget") != 0)
            continue;
        // Counted before the comparison: the 1000th target passes and the 1001st is refused.
        if (++targets > kMaxDataSetTargets)
        {
            std::snprintf(reason, sizeof reason, "it names more than %llu targets",
                          static_cast<unsigned long long>(kMaxDataSetTargets));
            return KitString(reason);
        }
        // A MultiTarget counts towards the limit but has no size checked here, hence the null.
        const char* attribute = image || object ? "size" : cylinder ? "sideLength" : nullptr;
        if (attribute != nullptr && !SizeAllowed(*e, attribute, image ? 2 : object ? 3 : 1))
        {
            // SizeAllowed passes an absent attribute, so the attribute printed below exists; the
            // name may not. Both texts are cut to 64 characters to keep the message within its
            // buffer.
            const char* name = e->Attribute("name");
            std::snprintf(reason, sizeof reason, "the %s of target '%.64s' is '%.64s'; sizes must be positive",
                          attribute, name != nullptr ? name : "", e->Attribute(attribute));
            return KitString(reason);
        }
    }
    return KitString();
}

// The description parsed, when it is not too long.
TiXmlDocument* ReadDescription(const StoragePath& description, bool& tooLong)
{
    // Tells the two null results apart: a description that is too long is refused, one that cannot
    // be opened or parsed is not refused for that alone.
    tooLong = false;
    KitInputFile* file = StorageManager::instance().openFile(description, 0);
    if (file == nullptr)
        return nullptr;
    TiXmlDocument* document = nullptr;
    // The size is tested before the parser sees the file; exactly 2,097,152 bytes are still
    // accepted.
    if (file->size() > kMaxDescriptionBytes)
        tooLong = true;
    else
        document = LoadXmlFromFile(file);
    KitInputFile::destroy(file);
    return document;
}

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
    // Any ".." counts, even inside a name such as "a..b.dat".
    if (std::strchr(named, '/') != nullptr || std::strchr(named, '\\') != nullptr || std::strstr(named, "..") != nullptr)
        return false;
    KitString own;
    dataFile.getFileName(own);
    // For a.xml the data file is a.dat, so a description naming "b.dat" is refused.
    return own.equals(named);
}

bool DataSetKey(KitVector<uint8_t>& key)
{
    // The first call, without a buffer, asks for the key's size and the second fills it in. The
    // second may report another size, which is applied to the vector because verifyData passes
    // key.size() on.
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
    // An empty file is no failure here; verifyData refuses it later as shorter than a signature.
    if (size != 0 && buffer->data() == nullptr)
        return SmartPtr<KitMemoryBuffer>();
    uint64_t total = 0;
    while (total < size)
    {
        const uint64_t got = file.read(buffer->data() + total, size - total);
        // Zero means no more bytes will come. A count above what was asked for cannot be a real
        // length, and adding it would carry total past the buffer's end.
        if (got == 0 || got > size - total)
            return SmartPtr<KitMemoryBuffer>();
        total += got;
    }
    return buffer;
}
}

bool storageKindOf(int32_t publicType, int32_t& kind)
{
    // On false the output is left as it was.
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
    // A name without an extension gains one rather than running into it.
    const KitString& cut = dataFile.path();
    // The cut leaves a.xml as "a.", which only needs "dat"; a plain "a" has no dot to keep and
    // gets one first.
    if (cut.empty() || cut.c_str()[cut.length() - 1] != '.')
        dataFile.appendChars(".");
    dataFile.appendChars("dat");
    return dataFile;
}

void SetDataSetTargetCheck(DataSetTargetCheck check)
{
    g_TargetCheck.store(check, std::memory_order_release);
}

DataSetFiles::~DataSetFiles()
{
    DeleteXmlDocument(&m_Document);
}

DataSetCheck CheckDataSetFiles(const StoragePath& description, DataSetFiles& out)
{
    // The object may hold an earlier result. Clearing it first means that a refusal cannot leave
    // the previous dataset's bytes or document behind.
    DeleteXmlDocument(&out.m_Document);
    out.m_Bytes.reset();
    out.m_ArchiveLength = 0;
    out.m_Description = description;
    out.m_DataFile = DataFileOf(description);
    out.m_Refusal = KitString();
    bool tooLong = false;
    out.m_Document = ReadDescription(description, tooLong);
    if (tooLong)
    {
        char reason[96];
        std::snprintf(reason, sizeof reason, "the description is longer than %llu bytes",
                      static_cast<unsigned long long>(kMaxDescriptionBytes));
        out.m_Refusal = reason;
        return out.m_Result = DataSetCheck::DescriptionRefused;
    }
    // A description that could not be read gives a null document, which passes this and the name
    // rule. A result can therefore be Verified while document() is null.
    out.m_Refusal = DescriptionRefusal(out.m_Document);
    if (!out.m_Refusal.empty())
        return out.m_Result = DataSetCheck::DescriptionRefused;
    if (!ArchiveNameAllowed(out.m_Document, out.m_DataFile))
        return out.m_Result = DataSetCheck::ArchiveNameRefused;

    if (DataSetFiles::verifyData(out, kMaxDataFileBytes) != DataSetCheck::Verified)
        return out.m_Result;
    // Runs last because it reads the archive, whose bytes are in place only after verification;
    // during the call the result already says Verified.
    const DataSetTargetCheck check = g_TargetCheck.load(std::memory_order_acquire);
    if (check != nullptr && !check(out, out.m_Refusal))
    {
        // verifyData has stored the bytes by now, so they are taken back to keep the rule that
        // bytes() is null unless verified.
        out.m_Bytes.reset();
        out.m_ArchiveLength = 0;
        return out.m_Result = DataSetCheck::DescriptionRefused;
    }
    return out.m_Result;
}

DataSetCheck CheckDataFile(const StoragePath& dataFile, DataSetFiles& out, uint64_t maxBytes)
{
    DeleteXmlDocument(&out.m_Document);
    out.m_Bytes.reset();
    out.m_ArchiveLength = 0;
    out.m_Description = StoragePath();
    out.m_DataFile = dataFile;
    out.m_Refusal = KitString();
    // The caller's limit can lower the general one but not raise it.
    return DataSetFiles::verifyData(out, maxBytes < kMaxDataFileBytes ? maxBytes : kMaxDataFileBytes);
}

DataSetCheck DataSetFiles::verifyData(DataSetFiles& out, uint64_t maxBytes)
{
    KitInputFile* file = StorageManager::instance().openFile(out.m_DataFile, 0);
    if (file == nullptr)
        return out.m_Result = DataSetCheck::DataFileMissing;
    // Read whole to check its signature: its size is checked first.
    if (file->size() > maxBytes)
    {
        KitInputFile::destroy(file);
        return out.m_Result = DataSetCheck::DataFileTooLarge;
    }
    SmartPtr<KitMemoryBuffer> bytes = ReadWhole(*file);
    KitInputFile::destroy(file);
    if (!bytes)
        return out.m_Result = DataSetCheck::ReadShort;

    KitVector<uint8_t> key;
    const uint64_t size = bytes->size();
    // The length is tested first because the subtraction below is unsigned: a file of 100 bytes
    // would wrap to a huge archive length.
    if (size < kDataSetSignatureLength || !DataSetKey(key))
        return out.m_Result = DataSetCheck::SignatureRefused;
    // In a file of 10,256 bytes the archive is the first 10,000 and the signature starts at offset
    // 10,000.
    const uint64_t archive = size - kDataSetSignatureLength;
    if (!PLVerifySignature(bytes->data(), archive, bytes->data() + archive, kDataSetSignatureLength, key.data(),
                           key.size()))
        return out.m_Result = DataSetCheck::SignatureRefused;
    // Stored only once the signature holds, so each refusal above leaves bytes() null.
    out.m_Bytes = bytes;
    out.m_ArchiveLength = archive;
    out.m_Result = DataSetCheck::Verified;
    return out.m_Result;
}
}
