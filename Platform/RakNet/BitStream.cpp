/*
 * Appends bits to an owned buffer and reads them back through a separate read offset, which
 * writing leaves alone. m_Data points at the bytes in use, either m_Buffer or memory lent by the
 * caller, and is set again after each change to m_Buffer because growth can move it. Lent bytes
 * are copied before the first bit is appended, so they are never modified here.
 */
#include "Platform/RakNet/BitStream.h"

#include <cstring>

namespace orvex::raknet
{
BitStream::BitStream()
{
    m_Buffer.reserve(2048 / 8);
    m_Data = m_Buffer.data();
}

BitStream::BitStream(const uint8_t* data, size_t byteCount)
    : m_Data(data), m_BitsUsed(static_cast<uint64_t>(byteCount) * 8), m_Borrowed(true)
{
    // A null source counts as empty whatever byteCount says, so a read of one bit or more fails
    // before it touches m_Data.
    if (data == nullptr)
        m_BitsUsed = 0;
}

void BitStream::MakeWritable()
{
    if (!m_Borrowed)
        return;
    m_Buffer.assign(m_Data, m_Data + (m_BitsUsed + 7) / 8);
    m_Borrowed = false;
    m_Data = m_Buffer.data();
}

void BitStream::Reset()
{
    m_Buffer.clear();
    m_Borrowed = false;
    m_Data = m_Buffer.data();
    m_BitsUsed = 0;
    m_ReadOffset = 0;
}

void BitStream::WriteBits(const uint8_t* input, uint64_t numberOfBits, bool rightAligned)
{
    if (input == nullptr || numberOfBits == 0)
        return;
    MakeWritable();
    const uint64_t wholeBytes = numberOfBits / 8;
    if ((m_BitsUsed & 7) == 0 && wholeBytes != 0)
    {
        // Byte-aligned: whole bytes go in as they are.
        m_Buffer.resize(static_cast<size_t>(m_BitsUsed / 8));
        m_Buffer.insert(m_Buffer.end(), input, input + wholeBytes);
        m_BitsUsed += wholeBytes * 8;
        m_Data = m_Buffer.data();
        if (numberOfBits % 8 == 0)
            return;
        input += wholeBytes;
        numberOfBits %= 8;
        // Fewer than 8 bits are left, so this goes one level deep at most and ends in the
        // single-bit loop below.
        return WriteBits(input, numberOfBits, rightAligned);
    }
    for (uint64_t i = 0; i < wholeBytes; ++i)
        for (int bit = 7; bit >= 0; --bit)
            AppendBit(((input[i] >> bit) & 1) != 0);
    const unsigned rest = static_cast<unsigned>(numberOfBits % 8);
    if (rest == 0)
        return;
    const uint8_t last = input[wholeBytes];
    for (unsigned i = 0; i < rest; ++i)
    {
        // For 3 bits of 0x05, right-aligned takes bits 2, 1, 0 and appends 101; otherwise bits 7,
        // 6, 5 give 000.
        const unsigned bit = rightAligned ? rest - 1 - i : 7 - i;
        AppendBit(((last >> bit) & 1) != 0);
    }
}

bool BitStream::ReadBits(uint8_t* output, uint64_t numberOfBits, bool alignRight)
{
    if (output == nullptr)
        return false;
    // Checked as a count left, so a huge request cannot wrap past the end.
    if (numberOfBits > m_BitsUsed - m_ReadOffset)
        return false;
    const uint64_t bytes = (numberOfBits + 7) / 8;
    if ((m_ReadOffset & 7) == 0 && (numberOfBits & 7) == 0)
    {
        std::memcpy(output, m_Data + m_ReadOffset / 8, static_cast<size_t>(bytes));
        m_ReadOffset += numberOfBits;
        return true;
    }
    // The loop below only sets bits, so the output has to start at zero.
    std::memset(output, 0, static_cast<size_t>(bytes));
    for (uint64_t i = 0; i < numberOfBits; ++i)
    {
        const uint64_t at = m_ReadOffset + i;
        if ((m_Data[at >> 3] & (0x80u >> (at & 7))) != 0)
            output[i >> 3] |= static_cast<uint8_t>(0x80u >> (i & 7));
    }
    const unsigned rest = static_cast<unsigned>(numberOfBits % 8);
    // Three bits 101 were stored as 0xA0; shifting by 5 leaves 0x05, the form a right-aligned
    // WriteBits takes.
    if (alignRight && rest != 0)
        output[bytes - 1] = static_cast<uint8_t>(output[bytes - 1] >> (8 - rest));
    m_ReadOffset += numberOfBits;
    return true;
}
}
