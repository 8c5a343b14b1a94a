#pragma once
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

// The networking kit's bit stream: bits appended to a growable buffer, each
// byte filled from its most significant bit down, no alignment between
// fields; or read, from a read offset, over bytes the stream does not own.
// A multi-byte value is written as the bytes it is handed, in that order:
// the stream swaps nothing (IsNetworkOrder answers false), so a caller that
// wants network byte order reverses the bytes itself. Not thread-safe; one
// owner at a time.
namespace orvex::raknet
{
class BitStream
{
public:
    // Writable, empty, with room for 2048 bits.
    BitStream();
    // Readable over byteCount bytes of data (not copied: they must outlive the
    // stream); writing appends after them into a copy.
    BitStream(const uint8_t* data, size_t byteCount);
    BitStream(const BitStream&) = delete;
    BitStream& operator=(const BitStream&) = delete;

    // In line: state packers write one of them for every value they send.
    void Write0()
    {
        if (m_Borrowed)
            MakeWritable();
        AppendBit(false);
    }
    void Write1()
    {
        if (m_Borrowed)
            MakeWritable();
        AppendBit(true);
    }
    // The numberOfBits first bits of input. Right-aligned, a last byte that
    // is only partly used gives its low-order bits (most significant first);
    // otherwise its high-order bits.
    void WriteBits(const uint8_t* input, uint64_t numberOfBits, bool rightAligned = true);
    // The next numberOfBits bits into output (its (n + 7) / 8 bytes zeroed
    // first; a partly filled last byte right-aligned when asked). False, with
    // nothing read or changed, when fewer bits are left.
    bool ReadBits(uint8_t* output, uint64_t numberOfBits, bool alignRight = true);

    // Unsigned values in network byte order (most significant byte first).
    template<class T>
    void WriteNetworkOrder(T value)
    {
        static_assert(std::is_unsigned_v<T>, "unsigned values");
        uint8_t bytes[sizeof(T)];
        for (size_t i = 0; i < sizeof(T); ++i)
            bytes[i] = static_cast<uint8_t>(value >> (8 * (sizeof(T) - 1 - i)));
        WriteBits(bytes, sizeof(T) * 8, true);
    }
    // False, with value and the read position unchanged, when too few bits are left.
    template<class T>
    bool ReadNetworkOrder(T& value)
    {
        static_assert(std::is_unsigned_v<T>, "unsigned values");
        uint8_t bytes[sizeof(T)];
        if (!ReadBits(bytes, sizeof(T) * 8, true))
            return false;
        T result = 0;
        for (size_t i = 0; i < sizeof(T); ++i)
            result = static_cast<T>((result << 4) << 4 | bytes[i]);
        value = result;
        return true;
    }
    void WriteBytes(const void* bytes, size_t count)
    {
        WriteBits(static_cast<const uint8_t*>(bytes), static_cast<uint64_t>(count) * 8, true);
    }
    bool ReadBytes(void* bytes, size_t count)
    {
        return ReadBits(static_cast<uint8_t*>(bytes), static_cast<uint64_t>(count) * 8, true);
    }
    // Back to empty (writable) and the read position to 0.
    void Reset();

    const uint8_t* GetData() const { return m_Data; }
    uint64_t GetNumberOfBytesUsed() const { return (m_BitsUsed + 7) / 8; }
    uint64_t GetNumberOfBitsUsed() const { return m_BitsUsed; }
    uint64_t GetNumberOfUnreadBits() const { return m_BitsUsed - m_ReadOffset; }
    uint64_t GetReadOffset() const { return m_ReadOffset; }
    // Clamped to the bits there are.
    void SetReadOffset(uint64_t offset) { m_ReadOffset = offset < m_BitsUsed ? offset : m_BitsUsed; }

    // Whether multi-byte values travel as the host holds them: false here,
    // so callers reverse them into network order.
    static bool IsNetworkOrder() { return false; }

private:
    void MakeWritable();
    void AppendBit(bool bit)
    {
        const uint64_t byte = m_BitsUsed >> 3;
        if (byte >= m_Buffer.size())
            m_Buffer.push_back(0);
        if (bit)
            m_Buffer[byte] |= static_cast<uint8_t>(0x80u >> (m_BitsUsed & 7));
        ++m_BitsUsed;
        m_Data = m_Buffer.data();
    }

    std::vector<uint8_t> m_Buffer;
    const uint8_t* m_Data;
    uint64_t m_BitsUsed = 0;
    uint64_t m_ReadOffset = 0;
    bool m_Borrowed = false;
};
}
