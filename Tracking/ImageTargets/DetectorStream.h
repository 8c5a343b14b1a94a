#pragma once
#include <cstdint>
#include <cstring>

#include "Tracking/Base/KitBuffers.h"
#include "Tracking/Base/KitStorage.h"

// Little-endian reads of the detector's files from a kit input file, with
// the count of bytes left so that a header's counts are checked against what
// is really there before anything is allocated. A section may be read into
// a memory buffer first and parsed from a memory file over it.
namespace VRIX
{
class DetectorStream
{
public:
    explicit DetectorStream(KitInputFile* file) : m_File(file) {}

    KitInputFile* file() const { return m_File; }
    // Bytes from the position to the end.
    uint64_t left() const
    {
        const uint64_t size = m_File->size(), position = m_File->tell();
        return position < size ? size - position : 0;
    }
    bool bytes(void* out, uint64_t n) { return n == 0 || m_File->read(out, n) == n; }
    bool name(const char (&expected)[8])
    {
        char got[7];
        return bytes(got, 7) && std::memcmp(got, expected, 7) == 0;
    }
    template<class T>
    bool value(T& out)
    {
        uint8_t raw[sizeof(T)];
        if (!bytes(raw, sizeof(T)))
            return false;
        std::memcpy(&out, raw, sizeof(T));  // the files and the host are little-endian
        return true;
    }
    bool skip(uint64_t n)
    {
        if (n > left())
            return false;
        return m_File->seek(m_File->tell() + n);
    }

private:
    KitInputFile* m_File;
};

// A section of the given size read whole into memory (false on a short read
// or when the section is larger than what is left), and a memory file over it.
class DetectorSection
{
public:
    bool read(DetectorStream& stream, uint64_t size)
    {
        if (size > stream.left())
            return false;
        m_Buffer = new KitMemoryBuffer(size == 0 ? 1 : size, 16);
        if (m_Buffer->data() == nullptr || !stream.bytes(m_Buffer->data(), size))
            return false;
        m_File.copyFrom(KitMemoryFile(m_Buffer.get(), size));
        return true;
    }
    KitInputFile* file() { return &m_File; }
    const uint8_t* data() const { return m_Buffer ? m_Buffer->data() : nullptr; }

private:
    SmartPtr<KitMemoryBuffer> m_Buffer;
    KitMemoryFile m_File;
};
}
