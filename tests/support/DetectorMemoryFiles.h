#pragma once
// Bytes shown to the kit's storage manager as a file of a chosen name (a
// registered memory file, full-path type), for the detector's readers in
// tests and fuzz harnesses. Header only.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "Tracking/Base/KitBuffers.h"
#include "Tracking/Base/KitStorage.h"

namespace orvex::test
{
class RegisteredKitFile
{
public:
    RegisteredKitFile(const char* name, const std::vector<uint8_t>& bytes)
        : m_Buffer(new VRIX::KitMemoryBuffer(bytes.empty() ? 1 : bytes.size(), 16))
    {
        if (!bytes.empty())
            std::memcpy(m_Buffer->data(), bytes.data(), bytes.size());
        m_File = std::make_unique<VRIX::KitMemoryFile>(m_Buffer.get(), bytes.size());
        m_File->setName(VRIX::StoragePath(name, VRIX::kStorageFull));
        VRIX::StorageManager::instance().registerMemoryFile(m_File.get());
    }
    ~RegisteredKitFile() { VRIX::StorageManager::instance().unregisterMemoryFile(m_File.get()); }
    RegisteredKitFile(const RegisteredKitFile&) = delete;
    RegisteredKitFile& operator=(const RegisteredKitFile&) = delete;

private:
    VRIX::SmartPtr<VRIX::KitMemoryBuffer> m_Buffer;
    std::unique_ptr<VRIX::KitMemoryFile> m_File;
};

// A memory file over a copy of the bytes, for readers that take a stream.
class KitBytesFile
{
public:
    explicit KitBytesFile(const std::vector<uint8_t>& bytes)
        : m_Buffer(new VRIX::KitMemoryBuffer(bytes.empty() ? 1 : bytes.size(), 16)), m_File(m_Buffer.get(), bytes.size())
    {
        if (!bytes.empty())
            std::memcpy(m_Buffer->data(), bytes.data(), bytes.size());
    }
    VRIX::KitInputFile* get() { return &m_File; }

private:
    VRIX::SmartPtr<VRIX::KitMemoryBuffer> m_Buffer;
    VRIX::KitMemoryFile m_File;
};
}
