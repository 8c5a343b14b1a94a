#pragma once
#include <algorithm>
#include <cstring>
#include <string>

#include "Tracking/Base/KitStorage.h"

namespace orvex::test
{
// A kit input file over text in memory (the text must outlive it).
class KitMemoryFile : public VRIX::KitInputFile
{
public:
    explicit KitMemoryFile(const std::string& text, const char* name = "memory.txt") : m_Text(text), m_Name(name) {}
    bool close() override { return true; }
    uint64_t size() override { return m_Text.size(); }
    bool seek(uint64_t offset) override
    {
        m_Position = std::min<uint64_t>(offset, m_Text.size());
        return true;
    }
    uint64_t tell() override { return m_Position; }
    uint64_t read(void* buffer, uint64_t count) override
    {
        const uint64_t n = std::min<uint64_t>(count, m_Text.size() - m_Position);
        std::memcpy(buffer, m_Text.data() + m_Position, n);
        m_Position += n;
        return n;
    }
    VRIX::StoragePath name() override { return VRIX::StoragePath(m_Name, VRIX::kStorageFull); }
    bool isValid() override { return true; }
    bool isEOF() override { return m_Position >= m_Text.size(); }

private:
    const std::string& m_Text;
    const char* m_Name;
    uint64_t m_Position = 0;
};
}
