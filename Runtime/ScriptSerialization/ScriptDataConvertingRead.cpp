// The converting read of script fields: every command looks its field up by
// name (or a registered older name) among the stored children of the node
// being read, reads it directly when the stored type is the one expected,
// converts it when a conversion is registered, and leaves it as it was when
// the data has no such field. Primitive, string and primitive-element lookups
// require the stored type name to match; composite lookups allow a mismatch
// and read the members found by name.
#include <algorithm>
#include <optional>

#include "Runtime/Mono/ScriptingObjects.h"
#include "Runtime/ScriptSerialization/ScriptFieldRunning.h"
#include "Runtime/ScriptSerialization/TransferScriptData.h"

namespace
{
using namespace script_running_detail;

struct ConvertingReadOps
{
    typedef ConvertingReadTransfer Transfer;
    static constexpr uint16_t kModeKey = kScriptModeConvertingRead;
    static constexpr bool kMakesMissingArrays = false;
    static constexpr bool kMakesNullLists = true;
    static constexpr bool kReadsWordRuns = false;

    static bool Stops(ConvertingReadTransfer& reader) { return reader.GetCachedReader().IsOutOfBounds(); }
    static bool StoresArrayBack(ConvertingReadTransfer&) { return true; }

    static uint64_t ElementBudget(ConvertingReadTransfer& reader)
    {
        const CachedReader& cache = reader.GetCachedReader();
        return cache.GetMaximumPosition() - cache.GetMinimumPosition();
    }

    // Composite values are looked up with a stored type name allowed to differ.
    template<class T>
    static constexpr bool kAllowsMismatch = !std::is_arithmetic_v<T> && !kIsScriptString<T>;

    // A reference's stored type is not compared: "PPtr<$>" matches any.
    template<class T>
    static const char* TypeName()
    {
        return SerializeTraits<T>::GetTypeString(nullptr);
    }

    // The value of the node entered, member by member.
    template<class T>
    static void ReadEntered(ConvertingReadTransfer& reader, T& value)
    {
        if constexpr (std::is_same_v<T, AABB>)
        {
            TransferAllowingTypeMismatch(reader, value.m_Center, "m_Center", CommonString(Vector3f));
            TransferAllowingTypeMismatch(reader, value.m_Extent, "m_Extent", CommonString(Vector3f));
        }
        else
            SerializeTraits<T>::Transfer(value, reader);
    }

    // The field-read rule for a field called name.
    template<class T>
    static void ReadField(ConvertingReadTransfer& reader, T& value, const char* name)
    {
        if constexpr (!kAllowsMismatch<T>)
            reader.Transfer(value, name);
        else
        {
            if (reader.BeginField(name, TypeName<T>(), nullptr, true) == ConvertingReadTransfer::kFieldNotFound)
                return;
            ReadEntered(reader, value);
            reader.EndField();
        }
    }

    template<class T>
    static void Field(const ScriptFieldCommand& command, ScriptFieldContext& context)
    {
        if (context.holder == nullptr)
            return;
        ConvertingReadTransfer& reader = TransferOf<ConvertingReadOps>(context);
        uint8_t* address = context.FieldAddress(command);
        if constexpr (kIsScriptPlainValue<T>)
        {
            // Members the data lacks keep their values.
            T value = LoadValue<T>(address);
            ReadField(reader, value, command.info.name);
            NormalizeScriptBool(command, value);
            StoreValue(address, value);
        }
        else if constexpr (kIsScriptString<T>)
        {
            TempString text;
            ReadField(reader, text, command.info.name);
            if (reader.DidReadLastProperty())
                StoreValue(address, NewScriptingStringFromText(text));
        }
        else if constexpr (kIsScriptReference<T>)
        {
            ScriptPPtr reference;
            ReadField(reader, reference, command.info.name);
            if (reader.DidReadLastProperty())
                StoreValue(address,
                           ScriptingObjectFromInstanceID(reference.instanceID, static_cast<int>(reader.GetFlags())));
        }
        else
        {
            T native{};
            ReadField(reader, native, command.info.name);
            if (!reader.DidReadLastProperty())
                return;
            StoreReadEngineValue(command.klass, native, ReferenceSlot(address));
        }
    }

    template<class T>
    static void Array(const ScriptFieldCommand& command, ScriptFieldContext& context)
    {
        ConvertingReadTransfer& reader = TransferOf<ConvertingReadOps>(context);
        if (reader.BeginField(command.info.name, CommonString(vector), nullptr, true) ==
            ConvertingReadTransfer::kFieldNotFound)
            return;
        LabelledVector<T> vector;
        reader.TransferStoredArray(
            TypeName<T>(), kAllowsMismatch<T>,
            std::max<int64_t>(static_cast<int64_t>(SerializeTraits<T>::kMinimumByteSize), 1),
            [&](int32_t n) { ResizeTrimmed(vector, static_cast<size_t>(n)); },
            [&](int32_t i, ConversionFunction conversion) {
                T& element = vector[static_cast<size_t>(i)];
                if (conversion != nullptr)
                    conversion(&element, reader);
                else
                    ReadEntered(reader, element);
            });
        reader.EndField();
        if (!reader.DidReadLastProperty() || Stops(reader))
            return;
        NormalizeScriptBools(command, vector.data(), vector.size());
        ScriptArrayValue& value = *context.arrayValue;
        StoreVectorInManagedArray(vector, value, command.klass, reader.GetFlags());
    }

    static void Nested(const ScriptFieldCommand& command, ScriptFieldContext& context)
    {
        const auto range = TakeOwnedCommands(command, context);
        if (context.holder == nullptr)
            return;
        // A null class field receives its new object even when the data has
        // no such field.
        const ScriptFieldHolder target = GetNestedFieldTarget(command, context);
        ConvertingReadTransfer& reader = TransferOf<ConvertingReadOps>(context);
        if (reader.BeginField(command.info.name, command.info.typeClassName, nullptr, true) ==
            ConvertingReadTransfer::kFieldNotFound)
            return;
        if (target.address != nullptr)
            RunNestedFieldCommands<ConvertingReadOps>(range, context, target);
        reader.EndField();
    }

    static void ClassArray(const ScriptFieldCommand& command, ScriptFieldContext& context)
    {
        const auto range = TakeOwnedCommands(command, context);
        ConvertingReadTransfer& reader = TransferOf<ConvertingReadOps>(context);
        const char* elementTypeName =
            command.elementClassName != nullptr ? command.elementClassName : CommonString(Generic_Mono);
        if (reader.BeginField(command.info.name, elementTypeName, nullptr, true) == ConvertingReadTransfer::kFieldNotFound)
            return;
        ScriptArrayValue& value = *context.arrayValue;
        std::optional<ArrayElementCursor> cursor;
        reader.TransferStoredArray(
            elementTypeName, true, static_cast<int64_t>(command.elementMinimumSize),
            [&](int32_t n) {
                if (Stops(reader))
                    return;
                // The object's budget of elements, shared by all its nested
                // arrays, ends the read when it runs out.
                if (!context.TakeElements(static_cast<uint64_t>(n)))
                {
                    reader.GetCachedReader().MarkCorrupted();
                    return;
                }
                ResizeManagedArray(value, command.klass, n);
                cursor.emplace(value, command.klass);
            },
            [&](int32_t i, ConversionFunction) {
                if (!cursor || i >= cursor->GetCount())
                    return;
                const ScriptFieldHolder element = cursor->At(i);
                if (element.address != nullptr)
                    RunNestedFieldCommands<ConvertingReadOps>(range, context, element);
            });
        reader.EndField();
    }

    static void Callback(const ScriptFieldCommand& command, ScriptFieldContext& context)
    {
        if (command.after)
            InvokeSerializationCallback(command, context);
    }
};
}

extern const ScriptBackendRoutines kScriptConvertingReadRoutines = MakeScriptBackendRoutines<ConvertingReadOps>();

template<>
void TransferScriptData<ConvertingReadTransfer>(ConvertingReadTransfer& transfer, ScriptingObjectPtr instance,
                                                ScriptingClassPtr klass, MonoScriptCache* cache)
{
    TransferScriptDataWith<ConvertingReadOps>(transfer, instance, klass, cache);
}
