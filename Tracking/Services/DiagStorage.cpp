#include "Tracking/Services/DiagStorage.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "Tracking/Base/KitStorage.h"
#include "Tracking/Platform/Core/PlatformCore.h"
#include "Tracking/Platform/Crypto/PlatformCrypto.h"
#include "Tracking/Platform/Files/PlatformFiles.h"
#include "Tracking/Services/DeviceAppInfo.h"
#include "Tracking/Services/DeviceInfoExtensions.h"
#include "Tracking/Services/Diagnostics.h"
#include "Tracking/Services/DiagnosticsTesting.h"
#include "Tracking/Services/ServiceSettings.h"
#include "Tracking/Services/ServicesInternal.h"

namespace VRIX
{
namespace
{
std::atomic<int32_t (*)()> g_Month{nullptr};
std::atomic<uint32_t> g_DelayDivisor{1};
std::atomic<HttpConnectionProvider*> g_UploadClient{nullptr};

thread_local DiagLogStorage* t_Storage = nullptr;
thread_local DiagUploader* t_Uploader = nullptr;

// The most a log or state file is read: a header is at most 1,578 bytes, a
// state file of the longest texts and many names stays far below.
constexpr uint64_t kMaxHeaderBytes = 4 + 1 + 4 * 256 + 1 + 20 + 2 * 256 + 4;
constexpr uint64_t kMaxStateBytes = 1 << 20;
constexpr uint64_t kRawIdBytes = 20;

StoragePath DataPath(const KitString& name)
{
    return StoragePath(name, kStorageData);
}

// The file's size, or false when it does not exist or cannot be opened.
bool FileSize(const KitString& name, uint64_t& size)
{
    KitInputFile* file = StorageManager::instance().openFile(DataPath(name), 0);
    if (file == nullptr)
        return false;
    size = file->size();
    KitInputFile::destroy(file);
    return true;
}

// Whether the file can be opened for reading (it exists and is not shut
// away from the kit).
bool FileReadable(const KitString& name)
{
    KitInputFile* file = StorageManager::instance().openFile(DataPath(name), 0);
    if (file == nullptr)
        return false;
    KitInputFile::destroy(file);
    return true;
}

// At most limit bytes from the start of the file.
bool ReadFile(const KitString& name, uint64_t limit, KitVector<uint8_t>& out)
{
    out.clear();
    KitInputFile* file = StorageManager::instance().openFile(DataPath(name), 0);
    if (file == nullptr)
        return false;
    const uint64_t size = file->size();
    const uint64_t wanted = size < limit ? size : limit;
    bool ok = out.resize(wanted) && file->read(out.data(), wanted) == wanted;
    KitInputFile::destroy(file);
    return ok;
}

// Written beside the file, then put in its place in one step: a reader (or
// the next run after a crash) sees the old file or the new one, never a
// truncated one.
bool WriteWhole(const KitString& name, const KitVector<uint8_t>& bytes)
{
    const KitString temporary = KitString::concatChars(name, ".new");
    KitOutputFile* file = StorageManager::instance().createFile(DataPath(temporary), 2);
    if (file == nullptr)
        return false;
    bool ok = file->write(bytes.data(), bytes.size()) == bytes.size();
    KitOutputFile::destroy(file);
    ResolvedStoragePath from, to;
    PLLocation fromLocation, toLocation;
    ok = ok && ResolveStoragePath(DataPath(temporary), from) && ResolveStoragePath(DataPath(name), to);
    if (ok)
    {
        const PLLocatedPath fromPath = ToLocatedPath(from, fromLocation);
        const PLLocatedPath toPath = ToLocatedPath(to, toLocation);
        ok = PLFileRename(&fromPath, &toPath) == 0;
    }
    if (!ok)
        StorageManager::instance().removeFile(DataPath(temporary));
    return ok;
}

void PutText(KitVector<uint8_t>& out, const KitString& text)
{
    const uint64_t length = text.length() < 255 ? text.length() : 255;
    out.pushBack(static_cast<uint8_t>(length));
    for (uint64_t i = 0; i < length; ++i)
        out.pushBack(static_cast<uint8_t>(text.c_str()[i]));
}

void PutLittle32(KitVector<uint8_t>& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.pushBack(static_cast<uint8_t>(value >> (8 * i)));
}

uint32_t Little32(const uint8_t* bytes)
{
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

// A length byte and its text at at; false when the bytes end first.
bool TakeText(const KitVector<uint8_t>& bytes, uint64_t& at, KitString& out)
{
    if (at >= bytes.size() || bytes.size() - at - 1 < bytes[at])
        return false;
    out.assign(reinterpret_cast<const char*>(bytes.data() + at + 1), bytes[at]);
    at += 1 + bytes[at];
    return true;
}

// The header's length from its length bytes; 0 when the bytes end first.
uint64_t HeaderLength(const uint8_t* bytes, uint64_t size)
{
    uint64_t at = 5;
    auto text = [&]() {
        if (at >= size)
            return false;
        at += 1 + bytes[at];
        return true;
    };
    if (!text() || !text() || !text() || !text())
        return 0;
    at += 1 + kRawIdBytes;
    if (!text() || !text())
        return 0;
    at += 4;
    return at <= size ? at : 0;
}

bool HeaderTagHolds(const uint8_t* header, uint64_t length, const KitVector<uint8_t>& key)
{
    const uint16_t stored = static_cast<uint16_t>((header[length - 2] << 8) | header[length - 1]);
    return DiagTag(header, length - 2, key) == stored;
}

uint32_t NowSeconds()
{
    const double now = DiagNow();
    return now <= 0 ? 0 : now >= 4294967295.0 ? UINT32_MAX : static_cast<uint32_t>(now);
}
}

// ---- the seams and shared pieces -------------------------------------------------------

int32_t DiagLocalMonth()
{
    if (int32_t (*month)() = g_Month.load(std::memory_order_acquire))
        return month();
    const time_t now = static_cast<time_t>(DiagNow());
    struct tm local = {};
    if (localtime_r(&now, &local) == nullptr)
        return 0;
    return local.tm_mon + 1;
}

void SetDiagLocalMonthForTesting(int32_t (*month)())
{
    g_Month.store(month, std::memory_order_release);
}

uint32_t DiagUploadDelay(uint32_t milliseconds)
{
    return milliseconds / g_DelayDivisor.load(std::memory_order_acquire);
}

void SetDiagUploadDelayDivisorForTesting(uint32_t divisor)
{
    g_DelayDivisor.store(divisor == 0 ? 1 : divisor, std::memory_order_release);
}

void SetDiagUploadClientForTesting(HttpConnectionProvider* client)
{
    g_UploadClient.store(client, std::memory_order_release);
}

KitVector<uint8_t> DiagTagKey()
{
    KitVector<uint8_t> key;
    ReadPublicKey(kDocumentKeyIndex, key);
    return key;
}

uint16_t DiagTag(const uint8_t* bytes, uint64_t length)
{
    return DiagTag(bytes, length, DiagTagKey());
}

uint16_t DiagTag(const uint8_t* bytes, uint64_t length, const KitVector<uint8_t>& key)
{
    if (key.empty())
        return 0;
    KitVector<uint8_t> message;
    uint8_t* room = message.appendUninitialised(length + key.size());
    if (room == nullptr)
        return 0;
    if (length > 0)
        std::memcpy(room, bytes, static_cast<size_t>(length));
    std::memcpy(room + length, key.data(), static_cast<size_t>(key.size()));
    uint64_t digestLength = 0;
    uint8_t* digest = PLDigestSHA256(message.data(), message.size(), &digestLength);
    if (digest == nullptr)
        return 0;
    const uint16_t tag =
        digestLength >= 2 ? static_cast<uint16_t>((digest[digestLength - 2] << 8) | digest[digestLength - 1]) : 0;
    PLFree(digest);
    return tag;
}

bool IsDiagLogFileName(const KitString& name)
{
    if (name.length() != 19 || std::strncmp(name.c_str(), "diag-", 5) != 0 ||
        std::strcmp(name.c_str() + 15, ".bin") != 0)
        return false;
    for (uint64_t i = 5; i < 15; ++i)
        if (name.c_str()[i] < '0' || name.c_str()[i] > '9')
            return false;
    return true;
}

// ---- the log storage --------------------------------------------------------------------

DiagLogStorage::DiagLogStorage(const AnalyticsConfig& config) : m_Config(config), m_TagKey(DiagTagKey())
{
    // The state tables are the diagnostics' own: whoever makes a storage
    // (the recorder, a tool) gets them.
    InstallTelemetryStateHandlers();
}

DiagLogStorage::~DiagLogStorage()
{
    closeAppendFile();
}

void DiagLogStorage::closeAppendFile()
{
    if (m_AppendFile != nullptr)
        PLFileClose(m_AppendFile);
    m_AppendFile = nullptr;
}

DiagLogStorage* DiagLogStorage::dispatching()
{
    return t_Storage;
}

const char* DiagLogStorage::stateName() const
{
    return m_State == &m_Active ? "LOGGER_ACTIVE" : "LOGGER_INACTIVE";
}

void DiagLogStorage::dispatch(int32_t event, const uint8_t* bytes, uint64_t count)
{
    DiagLogStorage* outer = t_Storage;
    t_Storage = this;
    LoggerState* next = m_State->handleEvent(event, bytes, count);
    t_Storage = outer;
    if (next == &m_Active || next == &m_Inactive)
        m_State = next;
}

void DiagLogStorage::start()
{
    dispatch(0, nullptr, 0);
}

void DiagLogStorage::pause()
{
    dispatch(1, nullptr, 0);
}

void DiagLogStorage::stop()
{
    dispatch(2, nullptr, 0);
    m_Header.clear();
}

void DiagLogStorage::write(const uint8_t* bytes, uint64_t count)
{
    dispatch(3, bytes, count);
}

bool DiagLogStorage::readStateFile()
{
    if (!StorageManager::instance().fileExists(DataPath(KitString(kDiagStorageStateFile))))
    {
        m_StateRead = true;
        return true;
    }
    KitVector<uint8_t> bytes;
    if (!ReadFile(KitString(kDiagStorageStateFile), kMaxStateBytes, bytes))
        return false;
    uint64_t at = 0;
    if (!TakeText(bytes, at, m_StateSdkVersion) || !TakeText(bytes, at, m_StateAppVersion))
        return false;
    if (bytes.size() - at < 4)
    {
        m_LastUpload = 0;
        return false;
    }
    m_LastUpload = Little32(bytes.data() + at);
    at += 4;
    // The names decide which files are later uploaded and deleted: only log
    // file names are taken, so a damaged or planted state file cannot name
    // another file of the folder.
    KitString name;
    while (TakeText(bytes, at, name))
        if (IsDiagLogFileName(name))
            m_Closed.pushBack(name);
    m_StateRead = true;
    return true;
}

bool DiagLogStorage::writeStateFile()
{
    if (m_LastUpload == 0)
        m_LastUpload = NowSeconds();
    const DeviceAppFacts facts = GetDeviceAppInfo().facts();
    KitVector<uint8_t> bytes;
    PutText(bytes, facts.sdkVersionText);
    PutText(bytes, facts.appVersion);
    PutLittle32(bytes, m_LastUpload);
    for (const KitString& name : m_Closed)
        PutText(bytes, name);
    if (!m_Current.empty())
        PutText(bytes, m_Current);
    return WriteWhole(KitString(kDiagStorageStateFile), bytes);
}

bool DiagLogStorage::isDue(const KitString& name)
{
    uint64_t size = 0;
    if (!FileSize(name, size))
        return false;
    if (size >= static_cast<uint64_t>(m_Config.minUploadSize < 0 ? 0 : m_Config.minUploadSize))
        return true;
    const uint32_t elapsed = NowSeconds() - m_LastUpload;
    return elapsed >= static_cast<uint32_t>(m_Config.maxUploadInterval < 0 ? 0 : m_Config.maxUploadInterval);
}

bool DiagLogStorage::checkSize(bool mark)
{
    // A start counts the files as they are; a write (mark) goes by the total
    // kept since, which every append, creation and deletion updates, so that
    // a block costs one write and no look at every file.
    if (!mark)
    {
        uint64_t total = 0;
        uint64_t size = 0;
        for (const KitString& name : m_Closed)
            if (FileSize(name, size))
                total += size;
        if (!m_Current.empty() && FileSize(m_Current, size))
            total += size;
        m_TotalSize = total;
    }
    const uint64_t total = m_TotalSize;
    const bool within = static_cast<uint64_t>(m_Config.maxLogSize < 0 ? 0 : m_Config.maxLogSize) >= total;
    if (!within && mark)
        changeFlags(kDiagFlagSizeLimit, true);
    return within;
}

bool DiagLogStorage::buildHeader(uint8_t flags, KitVector<uint8_t>& header)
{
    const DeviceAppFacts facts = GetDeviceAppInfo().facts();
    header.clear();
    for (int shift = 24; shift >= 0; shift -= 8)
        header.pushBack(static_cast<uint8_t>(facts.sdkVersion >> shift));
    header.pushBack(flags);
    PutText(header, facts.osName);
    PutText(header, facts.osVersion);
    PutText(header, facts.appId);
    PutText(header, facts.appVersion);
    header.pushBack(static_cast<uint8_t>(facts.rawDeviceIdKind));
    // Always 20 bytes: a longer identifier is cut, a shorter one padded with zeros.
    const uint64_t rawLength = facts.rawDeviceId != nullptr ? facts.rawDeviceId->size() : 0;
    for (uint64_t i = 0; i < kRawIdBytes; ++i)
        header.pushBack(i < rawLength ? facts.rawDeviceId->data()[i] : 0);
    PutText(header, facts.manufacturer);
    PutText(header, facts.model);
    header.pushBack(0);
    header.pushBack(0);
    const uint16_t tag = DiagTag(header.data(), header.size(), m_TagKey);
    header.pushBack(static_cast<uint8_t>(tag >> 8));
    header.pushBack(static_cast<uint8_t>(tag));
    return true;
}

bool DiagLogStorage::readHeader(const KitString& name, KitVector<uint8_t>& header)
{
    if (!ReadFile(name, kMaxHeaderBytes, header))
        return false;
    const uint64_t length = HeaderLength(header.data(), header.size());
    if (length == 0 || !HeaderTagHolds(header.data(), length, m_TagKey))
        return false;
    header.reserve(length);
    return true;
}

KitString DiagLogStorage::nextLogName()
{
    // Named after its creation time; a file made in the same second as one
    // still there takes the next free second rather than appending a second
    // header to the other file. Nor does it take a name this storage gave
    // before: an upload may have deleted that file within the second while
    // the uploader still holds its name, and would then send or delete the
    // new file in its place (which the next append recreates headerless).
    char name[32];
    uint32_t seconds = NowSeconds();
    if (m_LastNamed != 0 && seconds <= m_LastNamed && m_LastNamed < UINT32_MAX)
        seconds = m_LastNamed + 1;
    for (int tries = 0;; ++tries, ++seconds)
    {
        std::snprintf(name, sizeof name, "diag-%010u.bin", seconds);
        if (!StorageManager::instance().fileExists(DataPath(KitString(name))))
            break;
        if (tries == 1000 || seconds == UINT32_MAX)
            return KitString();
    }
    m_LastNamed = seconds;
    return KitString(name);
}

bool DiagLogStorage::createLogFile(const KitString& name)
{
    KitVector<uint8_t> header;
    buildHeader(0, header);
    // Put in place whole: a kill never leaves a log file shorter than its
    // header (at most the file beside it, which the next open removes).
    if (!WriteWhole(name, header))
        return false;
    m_TotalSize += header.size();
    m_Header = header;
    return true;
}

void DiagLogStorage::pruneClosed()
{
    // A file the state lists that is gone (a kill between deletions and the
    // state's write, the system purging its caches) or cannot be read is
    // dropped, so that neither the upload nor the take-over stops at it; an
    // unreadable one is deleted too, as nothing can send it.
    uint64_t kept = 0;
    for (uint64_t i = 0; i < m_Closed.size(); ++i)
    {
        if (FileReadable(m_Closed[i]))
        {
            m_Closed[kept++] = m_Closed[i];
            continue;
        }
        if (StorageManager::instance().fileExists(DataPath(m_Closed[i])))
            StorageManager::instance().removeFile(DataPath(m_Closed[i]));
        // A creation the kill cut short left its file beside the name.
        const KitString beside = KitString::concatChars(m_Closed[i], ".new");
        if (StorageManager::instance().fileExists(DataPath(beside)))
            StorageManager::instance().removeFile(DataPath(beside));
    }
    if (kept == m_Closed.size())
        return;
    m_Closed.resize(kept);
    writeStateFile();
}

bool DiagLogStorage::changeFlags(uint8_t bits, bool set)
{
    if (m_Current.empty())
        return false;
    KitVector<uint8_t> onDisk;
    if (!ReadFile(m_Current, 5, onDisk) || onDisk.size() < 5)
        return false;
    if (m_Header.empty() && !readHeader(m_Current, m_Header))
    {
        m_Header.clear();
        return false;
    }
    uint8_t* header = m_Header.data();
    const uint64_t length = m_Header.size();
    header[4] = set ? static_cast<uint8_t>(onDisk[4] | bits) : static_cast<uint8_t>(onDisk[4] & ~bits);
    const uint16_t tag = DiagTag(header, length - 2, m_TagKey);
    header[length - 2] = static_cast<uint8_t>(tag >> 8);
    header[length - 1] = static_cast<uint8_t>(tag);
    KitOutputFile* file = StorageManager::instance().createFile(DataPath(m_Current), 0);
    if (file == nullptr)
        return false;
    const bool ok = file->seek(0) && file->write(header, length) == length;
    KitOutputFile::destroy(file);
    return ok;
}

bool DiagLogStorage::open()
{
    const bool readNow = !m_StateRead && readStateFile();
    pruneClosed();
    // The current file gone meanwhile: a new one, rather than appending to
    // a file without a header.
    if (!m_Current.empty() && !FileReadable(m_Current))
    {
        closeAppendFile();
        m_Current = KitString();
        m_Header.clear();
    }
    if (!checkSize(false))
        return false;
    bool makeNew = false;
    if (!m_Current.empty())
    {
        if (!isDue(m_Current))
        {
            changeFlags(kDiagFlagInUse, true);
            return true;
        }
        moveCurrentToClosed();
        makeNew = true;
    }
    const DeviceAppFacts facts = GetDeviceAppInfo().facts();
    if (!makeNew && readNow && !m_Closed.empty() && m_StateSdkVersion == facts.sdkVersionText &&
        m_StateAppVersion == facts.appVersion)
    {
        const KitString last = m_Closed.back();
        KitVector<uint8_t> head;
        const uint8_t flags = ReadFile(last, 5, head) && head.size() >= 5 ? head[4] : 0;
        if ((flags & kDiagFlagInUse) != 0)
            m_Unclean = true;
        else if ((flags & (kDiagFlagSizeLimit | kDiagFlagWriteFailed)) != 0)
            makeNew = true;
        if (!makeNew && !isDue(last))
        {
            KitVector<uint8_t> header;
            if (readHeader(last, header))
            {
                m_Current = last;
                m_Header = header;
                m_Closed.erase(m_Closed.size() - 1);
                changeFlags(kDiagFlagInUse, true);
                return true;
            }
        }
    }
    // The new file is named in the state before it is made: a kill between
    // the two leaves a listed name without a file (dropped at the next
    // open), never a file that no state lists.
    const KitString created = nextLogName();
    if (created.empty())
        return false;
    m_Current = created;
    writeStateFile();
    if (!createLogFile(created))
    {
        m_Current = KitString();
        writeStateFile();
        return false;
    }
    m_Unclean = false;
    changeFlags(kDiagFlagInUse, true);
    return true;
}

bool DiagLogStorage::append(const uint8_t* bytes, uint64_t count)
{
    if (m_Current.empty())
        return false;
    if (m_AppendFile == nullptr)
    {
        ResolvedStoragePath resolved;
        PLLocation location;
        if (ResolveStoragePath(DataPath(m_Current), resolved))
        {
            const PLLocatedPath located = ToLocatedPath(resolved, location);
            m_AppendFile = PLFileOpen(&located, kPLFileAppend | kPLFileCreate | kPLFileBinary);
        }
    }
    const uint64_t written = m_AppendFile != nullptr && count > 0 &&
                                     PLFileWrite(m_AppendFile, bytes, 1, static_cast<size_t>(count)) == count &&
                                     PLFileFlush(m_AppendFile) == 0
                                 ? count
                                 : 0;
    if (written != count)
    {
        changeFlags(kDiagFlagWriteFailed, true);
        return false;
    }
    m_TotalSize += count;
    if (static_cast<uint64_t>(m_Config.maxLogSize < 0 ? 0 : m_Config.maxLogSize) < m_TotalSize)
    {
        changeFlags(kDiagFlagSizeLimit, true);
        return false;
    }
    return true;
}

void DiagLogStorage::close()
{
    closeAppendFile();
    changeFlags(kDiagFlagInUse, false);
    m_Unclean = false;
}

void DiagLogStorage::moveCurrentToClosed()
{
    if (m_Current.empty())
        return;
    closeAppendFile();
    m_Closed.pushBack(m_Current);
    m_Current = KitString();
    m_Header.clear();
}

void DiagLogStorage::deleteUploaded(const KitVector<KitString>& files)
{
    for (const KitString& name : files)
    {
        for (uint64_t i = 0; i < m_Closed.size(); ++i)
        {
            if (!(m_Closed[i] == name))
                continue;
            uint64_t size = 0;
            if (FileSize(name, size))
            {
                m_TotalSize = size < m_TotalSize ? m_TotalSize - size : 0;
                StorageManager::instance().removeFile(DataPath(name));
            }
            m_Closed.erase(i);
            break;
        }
    }
    m_LastUpload = NowSeconds();
    writeStateFile();
}

bool DiagLogStorage::readRecords(const KitString& name, KitVector<uint8_t>& records)
{
    KitVector<uint8_t> bytes;
    if (!ReadFile(name, UINT64_MAX, bytes))
        return false;
    const uint64_t length = HeaderLength(bytes.data(), bytes.size());
    if (length == 0 || !HeaderTagHolds(bytes.data(), length, m_TagKey))
        return false;
    records.clear();
    uint8_t* room = records.appendUninitialised(bytes.size() - length);
    if (room == nullptr && bytes.size() > length)
        return false;
    if (bytes.size() > length)
        std::memcpy(room, bytes.data() + length, static_cast<size_t>(bytes.size() - length));
    return true;
}

// ---- the upload request -------------------------------------------------------------------

// What a sent request's callback is handed: whose request it is and which
// handle, so that a callback of a handle being cancelled leaves at once.
struct DiagUploadRequest::Ticket
{
    DiagUploadRequest* owner;
    ARHttpRequest_t* handle;
};

DiagUploadRequest::DiagUploadRequest(HttpConnectionProvider* client)
    : m_Client(client != nullptr ? client : new HttpConnectionProvider()), m_OwnsClient(client == nullptr)
{
}

DiagUploadRequest::~DiagUploadRequest()
{
    cancel();
    releaseDetached();
    waitIdle();
    if (m_OwnsClient)
        delete m_Client;
}

void DiagUploadRequest::setCompletion(Completion completion, void* context)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    m_Completion = completion;
    m_Context = context;
}

bool DiagUploadRequest::send(const KitString& url, const KitString& file, uint32_t delayMilliseconds,
                             const KitVector<KitString>& headerNames, const KitVector<KitString>& headerValues,
                             bool withConnectionHeaders)
{
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        if (m_Closed || m_Handle != nullptr)
            return false;
    }
    if (url.empty())
        return false;
    auto* ticket = new Ticket{this, nullptr};
    ARHttpRequest_t* handle = m_Client->create(url.c_str(), kPLHttpPostBody, 15000, delayMilliseconds, &Callback, ticket);
    if (handle == nullptr)
    {
        delete ticket;
        return false;
    }
    ticket->handle = handle;
    bool ok = true;
    // The connection headers sit after the first header, as the service reads them.
    for (uint64_t i = 0; i < headerNames.size() && ok; ++i)
    {
        ok = m_Client->addHeader(handle, headerNames[i].c_str(), headerValues[i].c_str()) == 0;
        if (ok && i == 0 && withConnectionHeaders)
            GetDeviceInfoExtensions().addConnectionHeaders(handle, m_Client);
    }
    ResolvedStoragePath resolved;
    PLLocation location;
    ok = ok && ResolveStoragePath(StoragePath(file, kStorageData), resolved);
    if (ok)
    {
        const PLLocatedPath located = ToLocatedPath(resolved, location);
        ok = m_Client->setBodyFromFile(handle, &located, "application/octet-stream") == 0;
    }
    ok = ok && m_Client->setResponseLimit(handle, kMaxAnswerBytes) == 0;
    if (ok)
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        ok = !m_Closed;
        if (ok)
        {
            m_Handle = handle;
            m_Ticket = ticket;
        }
    }
    if (ok && m_Client->send(handle) != 0)
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        // Not started: no callback comes, unless a cancel took it meanwhile.
        if (m_Handle == handle)
        {
            m_Handle = nullptr;
            m_Ticket = nullptr;
        }
        else
            return false;  // the canceller releases it
        ok = false;
    }
    if (!ok)
    {
        // Released later, outside the caller's locks, like a cancelled one.
        KitLockGuard<KitMutex> guard(m_Lock);
        m_Detached.pushBack(ticket);
    }
    return ok;
}

void DiagUploadRequest::Callback(int32_t status, const uint8_t*, uint64_t, const char*, const char*, int32_t error,
                                 void* userData)
{
    auto* ticket = static_cast<Ticket*>(userData);
    DiagUploadRequest* self = ticket->owner;
    Completion completion;
    void* context;
    {
        KitLockGuard<KitMutex> guard(self->m_Lock);
        if (self->m_Handle != ticket->handle || self->m_Handle == nullptr)
            return;  // being cancelled: the canceller releases handle and ticket
        self->m_Handle = nullptr;
        self->m_Ticket = nullptr;
        ++self->m_InCompletion;
        completion = self->m_Completion;
        context = self->m_Context;
    }
    int32_t result;
    if (error != 0)
    {
        PLGetLastError();
        result = kServerFailed;
    }
    else if (status == 200)
        result = kDelivered;
    else if (status == 500 || status == 503)
        result = kServerFailed;
    else
        result = kRefused;
    self->m_Client->destroy(ticket->handle);
    delete ticket;
    if (completion != nullptr)
        completion(result, context);
    KitLockGuard<KitMutex> guard(self->m_Lock);
    --self->m_InCompletion;
    self->m_Idle.broadcast();
}

void DiagUploadRequest::cancel()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    m_Closed = true;
    if (m_Ticket != nullptr)
        m_Detached.pushBack(m_Ticket);
    m_Handle = nullptr;
    m_Ticket = nullptr;
}

void DiagUploadRequest::releaseDetached()
{
    KitVector<Ticket*> detached;
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        detached.swap(m_Detached);
    }
    // Each destroy waits for a callback of its handle in progress, which sees
    // that the handle is no longer the request's and leaves at once.
    for (Ticket* ticket : detached)
    {
        m_Client->destroy(ticket->handle);
        delete ticket;
    }
}

void DiagUploadRequest::reopen()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    m_Closed = false;
}

void DiagUploadRequest::waitIdle()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    while (m_InCompletion > 0)
        m_Idle.wait(m_Lock);
}

// ---- the uploader -------------------------------------------------------------------------

DiagUploader::DiagUploader(const AnalyticsConfig& config, DiagRecorder* recorder, DiagUploadRequest* request)
    : m_Config(config), m_Recorder(recorder), m_Request(request), m_OwnsRequest(request == nullptr)
{
    const char* extensions = PLGetString(kPLStringExtensions);
    if (extensions != nullptr && std::strstr(extensions, "AR_EXT_BX_VRIX") != nullptr)
        m_NetworkStatus = reinterpret_cast<int (*)(uint8_t*)>(PLGetExtensionFunction("arcgs"));
    PLGetLastError();
    if (m_Request != nullptr)
        m_Request->setCompletion(&Completed, this);
}

DiagUploader::~DiagUploader()
{
    if (m_Request != nullptr)
    {
        m_Request->cancel();
        m_Request->releaseDetached();
        m_Request->waitIdle();
        m_Request->setCompletion(nullptr, nullptr);
        if (m_OwnsRequest)
            delete m_Request;
    }
}

DiagUploader* DiagUploader::dispatching()
{
    return t_Uploader;
}

void DiagUploader::dispatchLocked(int32_t event, const KitVector<KitString>* files, int32_t code)
{
    DiagUploader* outer = t_Uploader;
    t_Uploader = this;
    UploaderState* next = m_State->handleEvent(event, files, code);
    t_Uploader = outer;
    if (next == &m_Ready || next == &m_InProgress)
        m_State = next;
}

void DiagUploader::start(const KitVector<KitString>& closedFiles)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    dispatchLocked(0, &closedFiles, -1);
}

void DiagUploader::pause()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    dispatchLocked(1, nullptr, -1);
}

void DiagUploader::settle()
{
    DiagUploadRequest* request;
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        request = m_Request;
    }
    if (request != nullptr)
        request->releaseDetached();
}

const char* DiagUploader::stateName()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_State == &m_InProgress ? "UPLOADER_IN_PROGRESS" : "UPLOADER_READY";
}

int32_t DiagUploader::lastResult()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_LastResult;
}

void DiagUploader::counts(int32_t& month, uint32_t& cellular, uint32_t& all)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    month = m_Month;
    cellular = m_Cellular;
    all = m_All;
}

void DiagUploader::setFiles(const KitVector<KitString>& files)
{
    m_Files = files;
}

void DiagUploader::takeDeliveredForDeletion()
{
    m_ToDelete = m_Delivered;
    for (const KitString& name : m_Skipped)
        m_ToDelete.pushBack(name);
    m_Delivered.clear();
    m_Skipped.clear();
}

int32_t DiagUploader::networkStatus()
{
    if (m_NetworkStatus == nullptr)
        return -1;
    uint8_t status = 0;
    return m_NetworkStatus(&status) == 0 ? status : -1;
}

void DiagUploader::readUploadState()
{
    KitVector<uint8_t> bytes;
    const KitString name(kDiagUploadStateFile);
    if (StorageManager::instance().fileExists(DataPath(name)))
    {
        if (ReadFile(name, 9, bytes) && bytes.size() == 9)
        {
            m_Month = bytes[0];
            m_Cellular = Little32(bytes.data() + 1);
            m_All = Little32(bytes.data() + 5);
        }
        else
            m_Month = 0;
    }
    const int32_t month = DiagLocalMonth();
    if (month != m_Month)
    {
        m_Month = month;
        m_Cellular = 0;
        m_All = 0;
        writeUploadState();
    }
}

void DiagUploader::writeUploadState()
{
    KitVector<uint8_t> bytes;
    bytes.pushBack(static_cast<uint8_t>(m_Month));
    PutLittle32(bytes, m_Cellular);
    PutLittle32(bytes, m_All);
    WriteWhole(KitString(kDiagUploadStateFile), bytes);
}

bool DiagUploader::quotaAllows()
{
    // In 64 bits: the stored counts are 32-bit and a sum must not wrap.
    uint64_t pending = 0;
    uint64_t size = 0;
    for (const KitString& name : m_Files)
        if (FileSize(name, size))
            pending += size;
    const uint64_t quota = static_cast<uint64_t>(m_Config.maxUploadQuota < 0 ? 0 : m_Config.maxUploadQuota);
    const uint64_t cellularQuota =
        static_cast<uint64_t>(m_Config.cellularUploadQuota < 0 ? 0 : m_Config.cellularUploadQuota);
    const int32_t status = networkStatus();
    const bool wifiOrOffline = status >= 0 && ((status & 1) == 0 || (status & 2) != 0);
    if (static_cast<uint64_t>(m_All) + pending > quota)
        return false;
    return wifiOrOffline || static_cast<uint64_t>(m_Cellular) + pending <= cellularQuota;
}

bool DiagUploader::skipUnreadable()
{
    // A file gone or shut away since the pass began is passed over; the
    // pass's end drops its name with the delivered ones.
    while (!m_Current.empty() && !FileReadable(m_Current))
    {
        m_Skipped.pushBack(m_Current);
        m_Current = KitString();
        if (!m_Files.empty())
        {
            m_Current = m_Files.back();
            m_Files.erase(m_Files.size() - 1);
        }
    }
    return !m_Current.empty();
}

void DiagUploader::reserve(uint64_t size)
{
    // Counted before the file goes out and given back when it is not
    // delivered: a process killed after the service took the file but
    // before a count made on delivery was written would overrun the
    // month's quota at its next start.
    const int32_t status = networkStatus();
    const bool wifi = status >= 0 && (status & 3) == 3;
    const bool offline = status >= 0 && (status & 1) == 0;
    // A stored count stops at the largest 32-bit value.
    auto add = [](uint32_t& count, uint64_t amount) {
        const uint64_t sum = static_cast<uint64_t>(count) + amount;
        count = sum > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(sum);
    };
    m_ReservedAll = size;
    m_ReservedCellular = wifi || offline ? 0 : size;
    add(m_All, m_ReservedAll);
    add(m_Cellular, m_ReservedCellular);
    writeUploadState();
}

void DiagUploader::giveBack()
{
    if (m_ReservedAll == 0 && m_ReservedCellular == 0)
        return;
    auto take = [](uint32_t& count, uint64_t amount) {
        count = amount < count ? count - static_cast<uint32_t>(amount) : 0;
    };
    take(m_All, m_ReservedAll);
    take(m_Cellular, m_ReservedCellular);
    m_ReservedAll = m_ReservedCellular = 0;
    writeUploadState();
}

bool DiagUploader::sendCurrent(uint32_t delayMilliseconds)
{
    const DeviceAppFacts facts = GetDeviceAppInfo().facts();
    KitVector<KitString> names;
    KitVector<KitString> values;
    names.pushBack(KitString("X-Vrix-Sdk-Version"));
    values.pushBack(facts.sdkVersionText);
    names.pushBack(KitString("X-Vrix-Software-Env-Type"));
    values.pushBack(facts.engineType);
    if (!(facts.engineType == KitString("native")))
    {
        names.pushBack(KitString("X-Vrix-Software-Env-Version"));
        values.pushBack(facts.engineVersion);
        names.pushBack(KitString("X-Vrix-Sdk-Wrapper-Type"));
        values.pushBack(facts.wrapperType);
        names.pushBack(KitString("X-Vrix-Sdk-Wrapper-Version"));
        values.pushBack(facts.wrapperVersion);
    }
    names.pushBack(KitString("X-Vrix-LogFile-Timestamp"));
    values.pushBack(std::strncmp(m_Current.c_str(), "diag-", 5) == 0 ? m_Current.substr(5, 10) : KitString("0"));
    uint64_t size = 0;
    FileSize(m_Current, size);
    reserve(size);
    const uint32_t delay = DiagUploadDelay(delayMilliseconds);
    // The transport waits whole seconds: before then nothing has gone out.
    m_SendsAt = KitTimestamp::fromNanoseconds(KitTimestamp::now().toNanoseconds() +
                                              static_cast<int64_t>(delay / 1000) * 1000000000);
    if (m_Request->send(GetServiceSettings().diagServerUrl, m_Current, delay, names, values, true))
        return true;
    giveBack();
    return false;
}

bool DiagUploader::startUpload()
{
    readUploadState();
    if (m_Files.empty() || !quotaAllows())
        return false;
    const int32_t status = networkStatus();
    if (status >= 0 && (status & 3) == 0)
        return false;
    if (m_Request == nullptr)
    {
        m_Request = new DiagUploadRequest(g_UploadClient.load(std::memory_order_acquire));
        m_Request->setCompletion(&Completed, this);
    }
    m_Request->reopen();
    m_Current = m_Files.back();
    m_Files.erase(m_Files.size() - 1);
    m_Retries = 0;
    m_Skipped.clear();
    // A request that cannot be made or started ends the pass at once.
    return skipUnreadable() && sendCurrent(10000);
}

void DiagUploader::cancel()
{
    if (m_Request != nullptr)
        m_Request->cancel();
    // No completion comes for the cancelled file. Still waiting for its
    // start, it never went out: its count goes back; once started, the
    // service may have taken it, and the count stays.
    if (KitTimestamp::now() < m_SendsAt)
        giveBack();
    else
        m_ReservedAll = m_ReservedCellular = 0;
}

void DiagUploader::Completed(int32_t result, void* context)
{
    static_cast<DiagUploader*>(context)->complete(result);
}

void DiagUploader::complete(int32_t result)
{
    KitVector<KitString> toDelete;
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        m_LastResult = result;
        if (result == DiagUploadRequest::kDelivered)
            m_ReservedAll = m_ReservedCellular = 0;  // the count stays
        else
            giveBack();
        if (result == DiagUploadRequest::kServerFailed)
            ++m_Retries;
        int32_t code = -1;
        if (result == DiagUploadRequest::kServerFailed && m_Retries >= 2)
            code = kFinishedRetryFailed;
        else if (result == DiagUploadRequest::kRefused || m_State != &m_InProgress)
            code = kFinishedFailed;
        else
        {
            if (result == DiagUploadRequest::kDelivered)
            {
                m_Delivered.pushBack(m_Current);
                m_Current = KitString();
                if (!m_Files.empty())
                {
                    m_Current = m_Files.back();
                    m_Files.erase(m_Files.size() - 1);
                }
            }
            if (!skipUnreadable())
                code = kFinishedAll;
            else if (!quotaAllows())
                code = kFinishedQuota;
            else if (!sendCurrent(result == DiagUploadRequest::kServerFailed ? 30000 : 0))
                code = kFinishedFailed;
        }
        if (code >= 0)
        {
            dispatchLocked(2, code == kFinishedAll ? &m_Delivered : nullptr, code);
            toDelete.swap(m_ToDelete);
        }
    }
    // Outside the uploader's lock: the recorder takes its own, which comes first.
    if (!toDelete.empty() && m_Recorder != nullptr)
        m_Recorder->deleteUploaded(toDelete);
}
}
