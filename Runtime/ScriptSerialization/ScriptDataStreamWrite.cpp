// The write of script fields: every selected field's value in command order,
// in the machine's byte order, laid out as the type tree of the fields
// describes it (the native-order read reads it back). Values held by managed
// wrappers go through a temporary native copy; a null string, array, list or
// engine-class field is written as the empty or default value and stays null.
#include "Runtime/Mono/ScriptingObjects.h"
#include "Runtime/ScriptSerialization/ScriptFieldRunning.h"
#include "Runtime/ScriptSerialization/TransferScriptData.h"

namespace
{
using namespace script_running_detail;

struct StreamWriteOps
{
    typedef StreamWriteTransfer Transfer;
    static constexpr uint16_t kModeKey = kScriptModeStreamWrite;
    // A null array is written as an empty one without making one.
    static constexpr bool kMakesMissingArrays = false;
    static constexpr bool kMakesNullLists = false;
    static constexpr bool kReadsWordRuns = false;

    static bool Stops(StreamWriteTransfer&) { return false; }
    static bool StoresArrayBack(StreamWriteTransfer&) { return false; }

    template<class T>
    static void Field(const ScriptFieldCommand& command, ScriptFieldContext& context)
    {
        if (context.holder == nullptr)
            return;
        StreamWriteTransfer& writer = TransferOf<StreamWriteOps>(context);
        const uint8_t* address = context.FieldAddress(command);
        if constexpr (kIsScriptPlainValue<T>)
        {
            T value = LoadValue<T>(address);
            writer.Transfer(value, command.info.name, kScriptAlignAfter<T>);
        }
        else if constexpr (kIsScriptString<T>)
        {
            TempString text;
            AssignScriptingString(LoadValue<ScriptingStringPtr>(address), text);
            writer.Transfer(text, command.info.name);
        }
        else if constexpr (kIsScriptReference<T>)
        {
            ScriptPPtr reference;
            reference.instanceID = ScriptingObjectGetInstanceID(LoadValue<ScriptingObjectPtr>(address));
            writer.Transfer(reference, command.info.name);
        }
        else
        {
            // A copy of the field's reference: a null field gives a default
            // wrapper's values and stays null.
            ScriptingObjectPtr wrapper = LoadValue<ScriptingObjectPtr>(address);
            T native;
            EngineClassToNative(command.klass, &wrapper, native);
            writer.Transfer(native, command.info.name);
        }
    }

    template<class T>
    static void Array(const ScriptFieldCommand& command, ScriptFieldContext& context)
    {
        StreamWriteTransfer& writer = TransferOf<StreamWriteOps>(context);
        LabelledVector<T> vector;
        ManagedArrayToVector(vector, *context.arrayValue, command.klass);
        writer.Transfer(vector, command.info.name, kScriptAlignAfter<T>);
    }

    static void Nested(const ScriptFieldCommand& command, ScriptFieldContext& context)
    {
        const auto range = TakeOwnedCommands(command, context);
        if (context.holder == nullptr)
            return;
        const ScriptFieldHolder target = GetNestedFieldTarget(command, context);
        if (target.address != nullptr)
            RunNestedFieldCommands<StreamWriteOps>(range, context, target);
    }

    static void ClassArray(const ScriptFieldCommand& command, ScriptFieldContext& context)
    {
        const auto range = TakeOwnedCommands(command, context);
        StreamWriteTransfer& writer = TransferOf<StreamWriteOps>(context);
        const ArrayElementCursor cursor(*context.arrayValue, command.klass);
        int32_t count = cursor.GetCount();
        writer.TransferBasicData(count);
        for (int32_t i = 0; i < count; ++i)
        {
            const ScriptFieldHolder element = cursor.At(i);
            if (element.address != nullptr)
                RunNestedFieldCommands<StreamWriteOps>(range, context, element);
        }
    }

    static void Callback(const ScriptFieldCommand& command, ScriptFieldContext& context)
    {
        if (command.before)
            InvokeSerializationCallback(command, context);
    }
};
}

extern const ScriptBackendRoutines kScriptStreamWriteRoutines = MakeScriptBackendRoutines<StreamWriteOps>();

template<>
void TransferScriptData<StreamWriteTransfer>(StreamWriteTransfer& transfer, ScriptingObjectPtr instance,
                                             ScriptingClassPtr klass, MonoScriptCache* cache)
{
    TransferScriptDataWith<StreamWriteOps>(transfer, instance, klass, cache);
}
