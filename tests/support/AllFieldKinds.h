/*
 * Provides a record of test data and the means to send it through a transfer backend and check the
 * result. Fill sets the values, the Transfer templates visit the fields in a fixed order, and the
 * equality operators compare what was read with what was written. One Transfer body serves both
 * reading and writing, so its order is the stored order and a field moved there changes the
 * format. AllFieldKindsObject carries the same record inside an engine object.
 */
#pragma once
// A type with one field of every kind the transfer protocol knows, for the
// backend tests and the serialized-file fixtures: the twelve primitives, a
// string, arrays of primitives, strings and structs, a map, a pair, typeless
// data, persistent references and an interned name, with aligned groups.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/EditorExtension.h"
#include "Runtime/BaseClasses/InternedString.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Serialize/SerializeTraits.h"
#include "Runtime/Utilities/dynamic_array.h"

namespace orvex::test
{
struct AllFieldKindsNested
{
    DECLARE_SERIALIZE(AllFieldKindsNested)

    int32_t m_Value = 0;
    std::string m_Label;
    bool m_Flag = false;

    friend bool operator==(const AllFieldKindsNested& a, const AllFieldKindsNested& b)
    {
        return a.m_Value == b.m_Value && a.m_Label == b.m_Label && a.m_Flag == b.m_Flag;
    }
};

template<class TransferFunction>
void AllFieldKindsNested::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_Value, "m_Value");
    transfer.Transfer(m_Label, "m_Label");
    transfer.Transfer(m_Flag, "m_Flag");
    // The flag takes a single byte, so without this the next element of an array of these structs
    // would start off the alignment boundary.
    transfer.Align();
}

struct AllFieldKinds
{
    DECLARE_SERIALIZE(AllFieldKinds)

    bool m_Bool = false;
    char m_Char = 0;
    int8_t m_SInt8 = 0;
    uint8_t m_UInt8 = 0;
    int16_t m_SInt16 = 0;
    uint16_t m_UInt16 = 0;
    int32_t m_Int = 0;
    uint32_t m_UInt = 0;
    float m_Float = 0;
    int64_t m_SInt64 = 0;
    uint64_t m_UInt64 = 0;
    double m_Double = 0;
    std::string m_String;
    std::vector<int32_t> m_Ints;
    dynamic_array<float> m_Floats;
    std::vector<uint16_t> m_Shorts;
    std::vector<std::string> m_Strings;
    std::vector<AllFieldKindsNested> m_Nested;
    std::map<std::string, int32_t> m_Map;
    std::pair<int16_t, double> m_Pair{0, 0.0};
    std::vector<uint8_t> m_Typeless;
    PPtr<Object> m_Reference;
    std::vector<PPtr<Object>> m_References;
    InternedString m_Name;

    // Distinct non-zero values in every field, so that a swapped or shifted
    // byte shows.
    void Fill()
    {
        m_Bool = true;
        m_Char = 'q';
        m_SInt8 = -7;
        m_UInt8 = 0xA5;
        m_SInt16 = -12345;
        m_UInt16 = 0xBEEF;
        m_Int = -123456789;
        m_UInt = 0xDEADBEEFu;
        m_Float = 3.25f;
        m_SInt64 = -0x123456789ABCDEFLL;
        m_UInt64 = 0xFEDCBA9876543210ULL;
        m_Double = -2.5e100;
        m_String = "hello";
        // The last number has four different bytes, so a wrong byte order cannot go unseen.
        m_Ints = {1, -2, 0x01020304};
        m_Floats = {0.5f, -1.75f};
        m_Shorts = {0x0102, 0xA0B0};
        m_Strings = {"a", "", "three"};
        m_Nested = {{1, "x", true}, {0x7FFFFFFF, "nested", false}};
        m_Map = {{"alpha", 1}, {"beta", -2}};
        // One third has no exact binary form, so the exact comparison in operator== holds only if
        // the double's bytes come back unchanged.
        m_Pair = {int16_t(-2), 1.0 / 3.0};
        m_Typeless = {1, 2, 3, 4, 5};
        m_Reference = PPtr<Object>(-12);
        // One negative, one zero and one positive ID, so sign handling and an empty reference are
        // both covered.
        m_References = {PPtr<Object>(-14), PPtr<Object>(0), PPtr<Object>(1234)};
        m_Name.assign("TheName", kMemString);
    }

    friend bool operator==(const AllFieldKinds& a, const AllFieldKinds& b)
    {
        // Floats and doubles are compared exactly, since a round trip must keep their bits. The
        // dynamic_array is copied into vectors so that its elements are what gets compared.
        return a.m_Bool == b.m_Bool && a.m_Char == b.m_Char && a.m_SInt8 == b.m_SInt8 && a.m_UInt8 == b.m_UInt8 &&
               a.m_SInt16 == b.m_SInt16 && a.m_UInt16 == b.m_UInt16 && a.m_Int == b.m_Int && a.m_UInt == b.m_UInt &&
               a.m_Float == b.m_Float && a.m_SInt64 == b.m_SInt64 && a.m_UInt64 == b.m_UInt64 &&
               a.m_Double == b.m_Double && a.m_String == b.m_String && a.m_Ints == b.m_Ints &&
               std::vector<float>(a.m_Floats.begin(), a.m_Floats.end()) ==
                   std::vector<float>(b.m_Floats.begin(), b.m_Floats.end()) &&
               a.m_Shorts == b.m_Shorts && a.m_Strings == b.m_Strings && a.m_Nested == b.m_Nested &&
               a.m_Map == b.m_Map && a.m_Pair == b.m_Pair && a.m_Typeless == b.m_Typeless &&
               a.m_Reference == b.m_Reference && a.m_References == b.m_References && a.m_Name == b.m_Name;
    }
};

template<class TransferFunction>
void AllFieldKinds::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_Bool, "m_Bool");
    transfer.Transfer(m_Char, "m_Char");
    transfer.Transfer(m_SInt8, "m_SInt8");
    transfer.Transfer(m_UInt8, "m_UInt8");
    // The four one-byte fields above fill four bytes, so at a four-byte alignment this adds no
    // padding. A byte field added to or taken from the group would change that.
    transfer.Align();
    // The two 16-bit fields together fill four bytes, which keeps m_Int aligned without another
    // Align.
    transfer.Transfer(m_SInt16, "m_SInt16");
    transfer.Transfer(m_UInt16, "m_UInt16");
    transfer.Transfer(m_Int, "m_Int");
    transfer.Transfer(m_UInt, "m_UInt");
    transfer.Transfer(m_Float, "m_Float");
    transfer.Transfer(m_SInt64, "m_SInt64");
    transfer.Transfer(m_UInt64, "m_UInt64");
    transfer.Transfer(m_Double, "m_Double");
    transfer.Transfer(m_String, "m_String");
    transfer.Transfer(m_Ints, "m_Ints");
    transfer.Transfer(m_Floats, "m_Floats");
    // An odd number of two-byte elements would end in the middle of a four-byte unit. The flag
    // asks for alignment after the array, so that the next field does not depend on the count.
    transfer.Transfer(m_Shorts, "m_Shorts", kAlignBytesFlag);
    transfer.Transfer(m_Strings, "m_Strings");
    transfer.Transfer(m_Nested, "m_Nested");
    transfer.Transfer(m_Map, "m_Map");
    transfer.Transfer(m_Pair, "m_Pair");
    // Typeless data travels as a size followed by raw bytes. When writing, this local holds the
    // real size; when reading, it is overwritten with the stored one.
    uint32_t size = static_cast<uint32_t>(m_Typeless.size());
    transfer.TransferTypeless(&size, "m_Typeless");
    // Has to happen between the size and the data, because the bytes are read straight into the
    // vector's memory. Transfers that do not read skip the branch at compile time.
    if constexpr (TransferFunction::IsReading())
        m_Typeless.resize(size);
    // An empty vector passes null with a size of 0. The five bytes set by Fill also check that the
    // fields after an odd length are still found.
    transfer.TransferTypelessData(size, m_Typeless.empty() ? nullptr : m_Typeless.data());
    transfer.Transfer(m_Reference, "m_Reference", kStrongPPtrMask);
    transfer.Transfer(m_References, "m_References");
    transfer.Transfer(m_Name, "m_Name");
}

// The same fields in an engine object, for code that needs a whole object
// (type trees with byte offsets, serialized files). Class ID 299, registered
// late by RegisterAllFieldKindsObjectClass, which re-runs the class
// initialisation so the derived-from matrix knows it.
class AllFieldKindsObject : public EditorExtension
{
    REGISTER_DERIVED_CLASS(AllFieldKindsObject, EditorExtension, 299)
    DECLARE_OBJECT_SERIALIZE()
public:
    AllFieldKindsObject(MemLabelId label, ObjectCreationMode mode) : EditorExtension(label, mode) {}

    AllFieldKinds m_Fields;
};

void RegisterAllFieldKindsObjectClass();
}
