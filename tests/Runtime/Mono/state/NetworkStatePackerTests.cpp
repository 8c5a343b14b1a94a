#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "Platform/RakNet/BitStream.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Mono/NetworkStatePacker.h"
#include "Runtime/Networking/NetworkViewID.h"

using orvex::raknet::BitStream;

namespace
{
std::vector<uint8_t> Bytes(const BitStream& stream)
{
    return std::vector<uint8_t>(stream.GetData(), stream.GetData() + (stream.GetNumberOfBitsUsed() + 7) / 8);
}

std::vector<uint8_t> State(const dynamic_array<uint8_t>& state)
{
    return std::vector<uint8_t>(state.begin(), state.end());
}

template<class T>
std::vector<uint8_t> StateOf(std::initializer_list<T> values)
{
    std::vector<uint8_t> state;
    for (const T& value : values)
    {
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&value);
        state.insert(state.end(), bytes, bytes + sizeof(T));
    }
    return state;
}

// One delta message of int32 values against previous: the stream written and
// the new state.
struct Sent
{
    BitStream stream;
    dynamic_array<uint8_t> state;
    bool changed = false;
};
void SendInts(Sent& sent, std::vector<int32_t> values, const std::vector<uint8_t>& previous)
{
    NetworkStatePacker packer(&sent.stream, &sent.state, previous.data(), static_cast<int32_t>(previous.size()), false);
    for (int32_t& value : values)
        packer.Serialize(value);
    sent.changed = packer.HasChanged();
}
}

// Without a previous state every value travels in full: 32-bit values
// big-endian, bytes in 8 bits, bools in one, view IDs compact; the reader's
// same calls give them back.
TEST(NetworkStatePacker, FullValuesHaveTheirWireForms)
{
    BitStream stream;
    float one = 1.0f;
    int32_t number = 0x01020304;
    uint8_t byte = 0xA7;
    bool flag = true;
    NetworkViewID id{0, 5, 0};
    Vector3f position(1.0f, -2.0f, 0.5f);
    Quaternionf rotation(0.5f, -0.5f, 0.5f, 0.5f);
    {
        NetworkStatePacker writer(&stream, false);
        writer.Serialize(one, -1.0f);
        writer.Serialize(number);
        writer.Serialize(byte);
        writer.Serialize(flag);
        writer.Serialize(id);
        writer.Serialize(position, -1.0f);
        writer.Serialize(rotation, -1.0f);
        EXPECT_TRUE(writer.HasChanged());
    }
    EXPECT_EQ(32u + 32 + 8 + 1 + 16 + 96 + 128, stream.GetNumberOfBitsUsed());
    const std::vector<uint8_t> bytes = Bytes(stream);
    EXPECT_EQ((std::vector<uint8_t>{0x3F, 0x80, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0xA7}),
              std::vector<uint8_t>(bytes.begin(), bytes.begin() + 9));

    float oneBack = 0;
    int32_t numberBack = 0;
    uint8_t byteBack = 0;
    bool flagBack = false;
    NetworkViewID idBack;
    Vector3f positionBack;
    Quaternionf rotationBack;
    NetworkStatePacker reader(&stream, true);
    reader.Serialize(oneBack, -1.0f);
    reader.Serialize(numberBack);
    reader.Serialize(byteBack);
    reader.Serialize(flagBack);
    reader.Serialize(idBack);
    reader.Serialize(positionBack, -1.0f);
    reader.Serialize(rotationBack, -1.0f);
    EXPECT_TRUE(reader.IsReadComplete());
    EXPECT_EQ(1.0f, oneBack);
    EXPECT_EQ(number, numberBack);
    EXPECT_EQ(byte, byteBack);
    EXPECT_TRUE(flagBack);
    EXPECT_EQ(id, idBack);
    EXPECT_EQ(position, positionBack);
    EXPECT_EQ(rotation, rotationBack);

    // Past the end a full read leaves the value as it was.
    int32_t untouched = 77;
    reader.Serialize(untouched);
    EXPECT_FALSE(reader.IsReadComplete());
    EXPECT_EQ(77, untouched);
}

// An unchanged value costs one 0 bit and its bytes in the new state; a
// changed one a 1 bit and the value.
TEST(NetworkStatePacker, UnchangedValuesCostOneBitEach)
{
    std::vector<int32_t> values(100);
    for (int32_t i = 0; i < 100; ++i)
        values[i] = i * 1000 - 7;
    const std::vector<uint8_t> previous(reinterpret_cast<const uint8_t*>(values.data()),
                                        reinterpret_cast<const uint8_t*>(values.data() + 100));
    Sent same;
    SendInts(same, values, previous);
    EXPECT_FALSE(same.changed);
    EXPECT_EQ(100u, same.stream.GetNumberOfBitsUsed());
    EXPECT_EQ(std::vector<uint8_t>(13, 0), Bytes(same.stream));
    EXPECT_EQ(previous, State(same.state));

    values[1] = 0x11223344;
    Sent one;
    SendInts(one, values, previous);
    EXPECT_TRUE(one.changed);
    EXPECT_EQ(100u + 32, one.stream.GetNumberOfBitsUsed());
    // 0, then 1 and the value: 01 00010001 00100010 00110011 01000100 0...
    const std::vector<uint8_t> bytes = Bytes(one.stream);
    EXPECT_EQ((std::vector<uint8_t>{0x44, 0x48, 0x8C, 0xD1, 0x00}), std::vector<uint8_t>(bytes.begin(), bytes.begin() + 5));
    EXPECT_EQ(0x11223344, *reinterpret_cast<const int32_t*>(one.state.data() + 4));
}

// Previous values beyond a short previous state are zero: the first message
// after an empty state sends every value that is not zero.
TEST(NetworkStatePacker, AShortPreviousStateGivesZeroPreviousValues)
{
    const std::vector<uint8_t> previous = StateOf<int32_t>({5});
    Sent sent;
    SendInts(sent, {5, 0, 9, 0}, previous);
    EXPECT_TRUE(sent.changed);
    EXPECT_EQ(1u + 1 + 33 + 1, sent.stream.GetNumberOfBitsUsed());
    EXPECT_EQ(StateOf<int32_t>({5, 0, 9, 0}), State(sent.state));

    Sent fromNothing;
    SendInts(fromNothing, {0, 0}, {});
    EXPECT_FALSE(fromNothing.changed);
    EXPECT_EQ(StateOf<int32_t>({0, 0}), State(fromNothing.state));
}

// A float within the maximum delta is not sent and the new state keeps the
// value last sent, so small drifts add up until they exceed it; a negative
// delta and a NaN difference always send.
TEST(NetworkStatePacker, FloatDriftAddsUpUntilItExceedsTheDelta)
{
    std::vector<uint8_t> previous = StateOf<float>({0.0f});
    const bool sentExpected[] = {false, false, false, true};
    const float values[] = {0.3f, 0.6f, 0.9f, 1.2f};
    for (int step = 0; step < 4; ++step)
    {
        SCOPED_TRACE(step);
        BitStream stream;
        dynamic_array<uint8_t> state;
        NetworkStatePacker packer(&stream, &state, previous.data(), static_cast<int32_t>(previous.size()), false);
        float value = values[step];
        packer.Serialize(value, 1.0f);
        EXPECT_EQ(sentExpected[step], packer.HasChanged());
        EXPECT_EQ(sentExpected[step] ? 33u : 1u, stream.GetNumberOfBitsUsed());
        EXPECT_EQ(StateOf<float>({sentExpected[step] ? values[step] : 0.0f}), State(state));
        previous = State(state);
    }
    // An unchanged value with delta -1, and a NaN against 0 with delta 1.
    const float sentAlways[][2] = {{0.0f, -1.0f}, {NAN, 1.0f}};
    for (const auto& c : sentAlways)
    {
        BitStream stream;
        dynamic_array<uint8_t> state;
        const std::vector<uint8_t> zero = StateOf<float>({0.0f});
        NetworkStatePacker packer(&stream, &state, zero.data(), 4, false);
        float value = c[0];
        packer.Serialize(value, c[1]);
        EXPECT_TRUE(packer.HasChanged()) << value << " " << c[1];
        EXPECT_EQ(33u, stream.GetNumberOfBitsUsed());
    }
}

// A bool has no change bit: one bit in every mode, and the new state holds
// it as 0 or 1.
TEST(NetworkStatePacker, ABoolCostsOneBitInEveryMode)
{
    const std::vector<uint8_t> previous = {1, 0};
    BitStream stream;
    dynamic_array<uint8_t> state;
    bool first = true, second = true;
    NetworkStatePacker writer(&stream, &state, previous.data(), 2, false);
    writer.Serialize(first);
    EXPECT_FALSE(writer.HasChanged());
    writer.Serialize(second);
    EXPECT_TRUE(writer.HasChanged());
    EXPECT_EQ(2u, stream.GetNumberOfBitsUsed());
    EXPECT_EQ((std::vector<uint8_t>{1, 1}), State(state));

    dynamic_array<uint8_t> read;
    bool firstBack = false, secondBack = false, pastTheEnd = true;
    NetworkStatePacker reader(&stream, &read, previous.data(), 2, true);
    reader.Serialize(firstBack);
    reader.Serialize(secondBack);
    EXPECT_TRUE(reader.IsReadComplete());
    EXPECT_TRUE(firstBack && secondBack);
    EXPECT_EQ((std::vector<uint8_t>{1, 1}), State(read));
    reader.Serialize(pastTheEnd);
    EXPECT_FALSE(reader.IsReadComplete());
    EXPECT_TRUE(pastTheEnd);

    BitStream full;
    NetworkStatePacker plain(&full, false);
    plain.Serialize(first);
    EXPECT_EQ(1u, full.GetNumberOfBitsUsed());
}

// A message cut short, at a change bit or inside a changed value: the read
// clears ReadComplete and every value not received is its previous one; the
// reader's new state matches the writer's for what did arrive.
TEST(NetworkStatePacker, ATruncatedReadKeepsThePreviousValues)
{
    const std::vector<uint8_t> previous = StateOf<int32_t>({1, 2, 3});
    Sent sent;
    SendInts(sent, {1, 20, 30}, previous);  // 0, 1 + 32, 1 + 32: 67 bits
    ASSERT_EQ(67u, sent.stream.GetNumberOfBitsUsed());
    {
        dynamic_array<uint8_t> state;
        int32_t values[3] = {};
        NetworkStatePacker reader(&sent.stream, &state, previous.data(), 12, true);
        for (int32_t& value : values)
            reader.Serialize(value);
        EXPECT_TRUE(reader.IsReadComplete());
        EXPECT_EQ(State(sent.state), State(state));
    }
    struct Case
    {
        uint64_t bits;
        std::vector<int32_t> values;
    };
    const Case cases[] = {
        {0, {1, 2, 3}},    // no change bit at all
        {20, {1, 2, 3}},   // inside the second value
        {34, {1, 20, 3}},  // the third value's change bit missing
        {50, {1, 20, 3}},  // inside the third value
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.bits);
        BitStream cut;
        for (uint64_t i = 0; i < c.bits; ++i)
            (sent.stream.GetData()[i / 8] & (0x80 >> (i % 8))) != 0 ? cut.Write1() : cut.Write0();
        dynamic_array<uint8_t> state;
        std::vector<int32_t> values(3, -1);
        NetworkStatePacker reader(&cut, &state, previous.data(), 12, true);
        for (int32_t& value : values)
            reader.Serialize(value);
        EXPECT_FALSE(reader.IsReadComplete());
        EXPECT_EQ(c.values, values);
        EXPECT_EQ(StateOf<int32_t>({c.values[0], c.values[1], c.values[2]}), State(state));
        EXPECT_LE(cut.GetReadOffset(), c.bits);
    }
}
