// The native-order and byte-swapped reads of script fields: the data is laid
// out field after field in command order, the swapped read with every value
// of 2, 4 or 8 bytes in the other byte order. Every value is read into a
// temporary first and reaches its field only when the data held it: a count
// the data cannot hold, or data that ends early, stops the read with the
// field and every later one as they were.
#include "Runtime/Mono/ScriptingObjects.h"
#include "Runtime/ScriptSerialization/ScriptFieldRunning.h"
#include "Runtime/ScriptSerialization/TransferScriptData.h"

extern const ScriptBackendRoutines kScriptStreamReadRoutines;
extern const ScriptBackendRoutines kScriptSwappedStreamReadRoutines;

namespace
{
using namespace script_running_detail;

template<class Reader>
struct StreamReadOps
{
    typedef Reader Transfer;
    static constexpr uint16_t kModeKey = Reader::kSwapsBytes ? kScriptModeSwappedStreamRead : kScriptModeStreamRead;
    static constexpr bool kMakesMissingArrays = false;
    static constexpr bool kMakesNullLists = true;

    static constexpr bool kReadsWordRuns = true;

    // The byte-swapped read runs the native-order read's list: each routine
    // of it stands for its counterpart here. A list built for this backend
    // has its own routines, which stay.
    static ScriptFieldExecute OwnRoutine(ScriptFieldExecute routine, uint8_t valueKind)
    {
        if constexpr (Reader::kSwapsBytes)
            if (const ScriptFieldExecute own = MatchingScriptRoutine(kScriptStreamReadRoutines,
                                                                     kScriptSwappedStreamReadRoutines, routine, valueKind))
                return own;
        return routine;
    }

    static bool Stops(Reader& reader) { return reader.GetCachedReader().IsOutOfBounds(); }

    static uint64_t ElementBudget(Reader& reader)
    {
        const CachedReader& cache = reader.GetCachedReader();
        return cache.GetMaximumPosition() - cache.GetMinimumPosition();
    }

    // A run of 4-byte number fields side by side in the holder, read in one
    // copy when the current block holds it all (what reading them one by one
    // would give); false, nothing read, otherwise.
    static bool ReadWordRun(const ScriptFieldCommand& first, uint32_t count, ScriptFieldContext& context)
    {
        if (context.holder == nullptr)
            return false;
        uint8_t* address = context.FieldAddress(first);
        if (!TransferOf<StreamReadOps>(context).GetCachedReader().ReadInBlock(address, size_t{count} * 4))
            return false;
        if constexpr (Reader::kSwapsBytes)
            for (uint32_t i = 0; i < count; ++i)
            {
                uint32_t word = LoadValue<uint32_t>(address + 4 * i);
                SwapEndianBytes(word);
                StoreValue(address + 4 * i, word);
            }
        return true;
    }
    static bool StoresArrayBack(Reader& reader) { return !Stops(reader); }

    template<class T>
    static void Field(const ScriptFieldCommand& command, ScriptFieldContext& context)
    {
        Reader& reader = TransferOf<StreamReadOps>(context);
        uint8_t* address = context.FieldAddress(command);
        if constexpr (kIsScriptPlainValue<T>)
        {
            T value;
            reader.Transfer(value, command.info.name, kScriptAlignAfter<T>);
            NormalizeScriptBool(command, value);
            if (!Stops(reader))
                StoreValue(address, value);
        }
        else if constexpr (kIsScriptString<T>)
        {
            TempString text;
            reader.Transfer(text, command.info.name);
            if (!Stops(reader))
                StoreValue(address, NewScriptingStringFromText(text));
        }
        else if constexpr (kIsScriptReference<T>)
        {
            ScriptPPtr reference;
            reader.Transfer(reference, command.info.name);
            if (!Stops(reader))
                StoreValue(address, ScriptingObjectFromInstanceID(reference.instanceID, static_cast<int>(reader.GetFlags())));
        }
        else
        {
            T value;
            reader.Transfer(value, command.info.name);
            if (Stops(reader))
                return;
            StoreReadEngineValue(command.klass, value, ReferenceSlot(address));
        }
    }

    template<class T>
    static void Array(const ScriptFieldCommand& command, ScriptFieldContext& context)
    {
        Reader& reader = TransferOf<StreamReadOps>(context);
        if constexpr (std::is_arithmetic_v<T>)
            if (reader.GetCachedReader().activeResourceImage == nullptr)
            {
                ReadNumbersIntoArray<T>(reader, command, *context.arrayValue);
                return;
            }
        // The count is refused when the data cannot hold that many elements.
        LabelledVector<T> vector;
        reader.Transfer(vector, command.info.name, kScriptAlignAfter<T>);
        if (Stops(reader))
            return;
        NormalizeScriptBools(command, vector.data(), vector.size());
        ScriptArrayValue& value = *context.arrayValue;
        StoreVectorInManagedArray(vector, value, command.klass, reader.GetFlags());
    }

    // Numbers go straight into the managed array (the field's own when the
    // count is unchanged): once the count fits the data, every element does.
    template<class T>
    static void ReadNumbersIntoArray(Reader& reader, const ScriptFieldCommand& command, ScriptArrayValue& value)
    {
        int32_t count = 0;
        reader.TransferBasicData(count);
        if (!reader.CountFits(count, SerializeTraits<T>::kMinimumByteSize))
            return;
        const size_t bytes = static_cast<size_t>(count) * sizeof(T);
        ResizeManagedArray(value, command.klass, count);
        if (value.array != nullptr && count != 0 &&
            ScriptingArrayClassGetElementSize(value.array->klass) == sizeof(T))
        {
            T* elements = static_cast<T*>(ScriptingArrayElementAddress(value.array, 0, sizeof(T)));
            reader.GetCachedReader().ReadDirect(elements, bytes);
            NormalizeScriptBools(command, elements, static_cast<size_t>(count));
            if constexpr (Reader::kSwapsBytes && sizeof(T) > 1)
                for (int32_t i = 0; i < count; ++i)
                    SwapEndianBytes(elements[i]);
        }
        else
            reader.GetCachedReader().Skip(bytes);
        if constexpr ((kScriptAlignAfter<T> & kAlignBytesFlag) != 0)
            reader.Align();
    }

    static void Nested(const ScriptFieldCommand& command, ScriptFieldContext& context)
    {
        const auto range = TakeOwnedCommands(command, context);
        const ScriptFieldHolder target = GetNestedFieldTarget(command, context);
        if (target.address != nullptr)
            RunNestedFieldCommands<StreamReadOps>(range, context, target);
    }

    static void ClassArray(const ScriptFieldCommand& command, ScriptFieldContext& context)
    {
        const auto range = TakeOwnedCommands(command, context);
        Reader& reader = TransferOf<StreamReadOps>(context);
        CachedReader& cache = reader.GetCachedReader();
        int32_t count = 0;
        reader.TransferBasicData(count);
        if (cache.activeResourceImage != nullptr)
        {
            // Class elements have no image data: the count and offset are consumed.
            uint32_t offset = 0;
            reader.TransferBasicData(offset);
            cache.activeResourceImage = nullptr;
            return;
        }
        // The bytes left bound elements that take some; every element, those
        // that take none too, counts one against the object's budget, which
        // all its nested arrays share.
        if (!reader.CountFits(count, command.elementMinimumSize))
            return;
        if (!context.TakeElements(static_cast<uint64_t>(count)))
        {
            cache.MarkCorrupted();
            return;
        }
        ScriptArrayValue& value = *context.arrayValue;
        ResizeManagedArray(value, command.klass, count);
        const ArrayElementCursor cursor(value, command.klass);
        for (int32_t i = 0; i < cursor.GetCount() && !Stops(reader); ++i)
        {
            const ScriptFieldHolder element = cursor.At(i);
            if (element.address != nullptr)
                RunNestedFieldCommands<StreamReadOps>(range, context, element);
        }
    }

    static void Callback(const ScriptFieldCommand& command, ScriptFieldContext& context)
    {
        if (command.after)
            InvokeSerializationCallback(command, context);
    }
};

typedef StreamReadOps<StreamReadTransfer> NativeReadOps;
typedef StreamReadOps<SwappedStreamReadTransfer> SwappedReadOps;
}

extern const ScriptBackendRoutines kScriptStreamReadRoutines = MakeScriptBackendRoutines<NativeReadOps>();
extern const ScriptBackendRoutines kScriptSwappedStreamReadRoutines = MakeScriptBackendRoutines<SwappedReadOps>();

template<>
void TransferScriptData<StreamReadTransfer>(StreamReadTransfer& transfer, ScriptingObjectPtr instance,
                                            ScriptingClassPtr klass, MonoScriptCache* cache)
{
    TransferScriptDataWith<NativeReadOps>(transfer, instance, klass, cache);
}

template<>
void TransferScriptData<SwappedStreamReadTransfer>(SwappedStreamReadTransfer& transfer, ScriptingObjectPtr instance,
                                                   ScriptingClassPtr klass, MonoScriptCache* cache)
{
    TransferScriptDataWith<SwappedReadOps>(transfer, instance, klass, cache);
}
