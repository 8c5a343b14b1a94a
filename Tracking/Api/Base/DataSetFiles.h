#pragma once
#include <cstdint>

#include "Tracking/Base/KitBuffers.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitStorage.h"

class TiXmlDocument;

// A dataset is a pair of files from outside: an XML description and a data
// file (an archive) whose last 256 bytes are an RSA signature, made with the
// kit's dataset key (index 1), over a SHA-256 digest of every byte before
// them. Nothing of a dataset is used before CheckDataSetFiles has passed it:
// the loaders are handed the checked result and read the description it
// parsed and the archive bytes it verified, never the files again, so what is
// loaded is what was checked.
namespace VRIX
{
// The public storage types (STORAGE_APP 0, STORAGE_APPRESOURCE 1,
// STORAGE_ABSOLUTE 2) as the storage layer's kinds (3, 2, 1); false for any
// other value.
bool storageKindOf(int32_t publicType, int32_t& kind);

// The data file of a description: the file name's extension replaced by
// "dat" (a.xml: a.dat; v1.2/a: v1.2/a.dat), same storage.
StoragePath DataFileOf(const StoragePath& description);

enum class DataSetCheck
{
    Verified,             // the data file read whole and its signature holds
    DescriptionRefused,   // the description is too large, names too many targets or a size that cannot be
    DataFileMissing,      // no data file could be opened: nothing verified
    ReadShort,            // fewer bytes arrived than the file's size
    DataFileTooLarge,     // the data file holds more than kMaxDataFileBytes: nothing read
    SignatureRefused,     // shorter than a signature, no dataset key, or the check failed
    ArchiveNameRefused,   // the description names another archive (or a path)
};

// What the check found: the description's path and parsed document (when it
// could be read), the data file's path, and on Verified its bytes (signature
// included; the archive is the first archiveLength of them).
class DataSetFiles
{
public:
    DataSetFiles() = default;
    ~DataSetFiles();
    DataSetFiles(const DataSetFiles&) = delete;
    DataSetFiles& operator=(const DataSetFiles&) = delete;

    bool verified() const { return m_Result == DataSetCheck::Verified; }
    DataSetCheck result() const { return m_Result; }
    const StoragePath& description() const { return m_Description; }
    const StoragePath& dataFile() const { return m_DataFile; }
    // Null when the description could not be read or parsed.
    const TiXmlDocument* document() const { return m_Document; }
    // Why the description was refused (empty otherwise).
    const KitString& refusal() const { return m_Refusal; }
    // Null unless verified.
    KitMemoryBuffer* bytes() const { return m_Bytes.get(); }
    uint64_t archiveLength() const { return m_ArchiveLength; }

private:
    friend DataSetCheck CheckDataSetFiles(const StoragePath& description, DataSetFiles& out);
    friend DataSetCheck CheckDataFile(const StoragePath& dataFile, DataSetFiles& out, uint64_t maxBytes);
    // Steps 2 and 3 of the check on out's data file, of at most maxBytes.
    static DataSetCheck verifyData(DataSetFiles& out, uint64_t maxBytes);

    DataSetCheck m_Result = DataSetCheck::DataFileMissing;
    StoragePath m_Description;
    StoragePath m_DataFile;
    TiXmlDocument* m_Document = nullptr;
    KitString m_Refusal;
    SmartPtr<KitMemoryBuffer> m_Bytes;
    uint64_t m_ArchiveLength = 0;
};

constexpr uint64_t kDataSetSignatureLength = 256;
// A description is read only when it is at most this long (a hundred
// targets with their buttons take some 60 KB), and names at most this many
// targets (the object tracker tracks 100 at once).
constexpr uint64_t kMaxDescriptionBytes = 2u << 20;
constexpr uint64_t kMaxDataSetTargets = 1000;
// A data file is read (whole, for its signature) only when it holds at most
// this many bytes: far more than a thousand targets' features take.
constexpr uint64_t kMaxDataFileBytes = uint64_t(256) << 20;

// Whether every target the description names is in the verified archive
// ("config.info", of the kind named); false with why not. The image
// targets' readers install it (InstallImageTargetHooks): the archive's
// target list is theirs to read.
using DataSetTargetCheck = bool (*)(const DataSetFiles& files, KitString& refusal);
void SetDataSetTargetCheck(DataSetTargetCheck check);

// The one check of a dataset's files, for every loader of them:
// 1. the description is parsed when it is no longer than
//    kMaxDescriptionBytes (limits of LoadXmlDocument); its
//    "VRIXConfig"/"Tracking" element must name at most kMaxDataSetTargets
//    targets, and every size it gives (an image target's, an object
//    target's, a cylinder's side length) must be positive and finite, else
//    DescriptionRefused with the reason (the data file is not read); when
//    that element has a "file" attribute, that must be the data file's own
//    name, without a path separator or "..", else ArchiveNameRefused;
// 2. the data file is opened through the storage manager (DataFileMissing
//    when it cannot be), refused when larger than kMaxDataFileBytes
//    (DataFileTooLarge, nothing read), read whole into a 16-byte aligned buffer
//    (ReadShort when fewer bytes arrive than its size or the buffer cannot
//    be had);
// 3. a file shorter than the signature, a missing dataset key or a signature
//    that does not verify: SignatureRefused;
// 4. a target the description names that the verified archive does not
//    hold (the installed DataSetTargetCheck): DescriptionRefused with the
//    reason, whatever the camera's state.
// The result is also kept in out.
DataSetCheck CheckDataSetFiles(const StoragePath& description, DataSetFiles& out);
// Steps 2 and 3 alone, for a data file named without its description (the
// relocator's object-target archives): one larger than maxBytes (or than
// kMaxDataFileBytes) is not read, DataFileTooLarge. The description and its
// document stay empty.
DataSetCheck CheckDataFile(const StoragePath& dataFile, DataSetFiles& out, uint64_t maxBytes);
}
