#pragma once
#include <cstdint>
#include <string>

#include "Runtime/Mono/ScriptingClasses.h"
#include "Runtime/Mono/ScriptingExceptions.h"

class Object;

// The only way native code calls a managed method: an invocation built on
// the stack names the method, the target and the arguments, calls through
// the runtime and hands back the result. A managed exception never escapes:
// it is kept in the invocation and, unless logging is turned off, logged
// with the InstanceID of the engine object concerned. The calling thread must
// be attached to the runtime.

// The arguments of one call, as the runtime takes them (all zero when made):
// argument i, when it is a boolean, a 32-bit integer or a single, is stored
// in value slot i and passed as the address of that slot; a string, object
// or array is passed as the object itself; a value passed by its data as the
// address of that data. At most ten arguments; an eleventh is dropped.
class ScriptingArguments
{
public:
    enum
    {
        kMaxArguments = 10
    };
    enum Kind : int32_t
    {
        kBoolean = 0,
        kInt = 1,
        kFloat = 2,
        kString = 3,
        kObject = 4,
        kStructData = 5,
        kArray = 6
    };

    void AddBoolean(bool value);
    void AddInt(int32_t value);
    void AddFloat(float value);
    // A new managed string of the text (null for null text).
    void AddString(const char* text);
    void AddString(const std::string& text);
    void AddObject(ScriptingObjectPtr object);
    void AddStructData(void* data);
    void AddArray(ScriptingArrayPtr array);
    int GetCount() const { return m_Count; }
    // Drops the arguments the method has no parameters for; never adds.
    void AdjustArgumentCount(ScriptingMethodPtr method);
    bool MatchesParameterCount(ScriptingMethodPtr method) const;
    void** GetPointers() { return m_Pointers; }

    // For bodies that read their arguments by position: the argument's kind
    // (-1 outside the count); whether it is an object reference (string,
    // object, array); the integer value of a boolean or integer (0
    // otherwise); the object (null otherwise); the pointer passed.
    int32_t GetKind(int index) const;
    bool IsObject(int index) const;
    int32_t GetInt(int index) const;
    ScriptingObjectPtr GetObject(int index) const;
    void* GetPointer(int index) const;

    // The block whose pointer array the runtime passed on; an empty block for
    // null. Only for arrays that came from a block.
    static const ScriptingArguments& FromPointers(void* const* pointers);

private:
    void Add(Kind kind, void* pointer);
    void AddValue(Kind kind, int32_t bits);

    int32_t m_Values[kMaxArguments] = {};
    void* m_Pointers[kMaxArguments] = {};
    int32_t m_Kinds[kMaxArguments] = {};
    int32_t m_Count = 0;
};

// A call without arguments: every parameter pointer the runtime gets is null.
class ScriptingInvocationNoArgs
{
public:
    ScriptingInvocationNoArgs() = default;
    explicit ScriptingInvocationNoArgs(ScriptingMethodPtr method) : m_Method(method) {}
    virtual ~ScriptingInvocationNoArgs() = default;

    // The call: *exception (and the invocation's exception) set to what the
    // method threw, logged unless logging is off; the result (a value boxed,
    // null for no result) or null after an exception. A null method is not
    // called.
    virtual ScriptingObjectPtr InvokeChecked(ScriptingObjectPtr* exception)
    {
        // One cleared block for every such call: the runtime and the methods
        // only read the pointers, so every parameter they read is null.
        static ScriptingArguments noArguments;
        return Call(noArguments.GetPointers(), exception);
    }
    // Whether the call may be made as it stands: always here.
    virtual bool Check() const { return true; }

    // InvokeChecked with a slot of its own.
    ScriptingObjectPtr Invoke()
    {
        ScriptingObjectPtr exception = nullptr;
        return InvokeChecked(&exception);
    }
    // Null without calling when Check answers false.
    ScriptingObjectPtr InvokeIfValid();

    void SetMethod(ScriptingMethodPtr method) { m_Method = method; }
    ScriptingMethodPtr GetMethod() const { return m_Method; }
    // The target of an instance call; null (the default) for a static call.
    void SetObject(ScriptingObjectPtr target) { m_Object = target; }
    ScriptingObjectPtr GetObject() const { return m_Object; }
    // The engine object a thrown exception is logged for (0: none).
    void SetObjectInstanceID(int32_t instanceID) { m_ObjectInstanceID = instanceID; }
    int32_t GetObjectInstanceID() const { return m_ObjectInstanceID; }
    // false: an exception is kept for GetException and not logged.
    void SetLogException(bool log) { m_LogException = log; }
    bool HasException() const { return m_Exception != nullptr; }
    // The exception of the last call, null when none.
    ScriptingObjectPtr GetException() const { return m_Exception; }

protected:
    // The runtime call; inline, since most calls a frame makes go through it.
    ScriptingObjectPtr Call(void** arguments, ScriptingObjectPtr* exception)
    {
        ScriptingObjectPtr local = nullptr;
        ScriptingObjectPtr& thrown = exception != nullptr ? *exception : local;
        thrown = nullptr;
        m_Exception = nullptr;
        if (m_Method == nullptr)
            return nullptr;
        ScriptingObjectPtr result = ScriptingMethodInvoke(m_Method, m_Object, arguments, &thrown);
        if (thrown == nullptr)
            return result;
        KeepException(thrown);
        return nullptr;
    }
    // Keeps what the call threw and logs it unless logging is off.
    void KeepException(ScriptingObjectPtr thrown);

    ScriptingMethodPtr m_Method = nullptr;
    // Invocations live on the stack, which the collector scans.
    ScriptingObjectPtr m_Object = nullptr;
    int32_t m_ObjectInstanceID = 0;
    bool m_LogException = true;
    ScriptingObjectPtr m_Exception = nullptr;
};

class ScriptingInvocation : public ScriptingInvocationNoArgs
{
public:
    ScriptingInvocation() = default;
    explicit ScriptingInvocation(ScriptingMethodPtr method) : ScriptingInvocationNoArgs(method) {}
    // The method of that name (any parameter count) of the target's class,
    // with the target set; of the class, static; through FindScriptingMethod.
    // A missing class, target or method leaves the invocation without a method.
    ScriptingInvocation(ScriptingObjectPtr target, const char* methodName);
    ScriptingInvocation(ScriptingClassPtr klass, const char* methodName);
    ScriptingInvocation(const char* assemblyName, const char* nameSpace, const char* className,
                        const char* methodName);

    ScriptingObjectPtr InvokeChecked(ScriptingObjectPtr* exception) override;
    // Whether the argument count equals the method's parameter count.
    bool Check() const override;

    // True only when the call threw nothing and answered a boxed true.
    bool InvokeBool(ScriptingObjectPtr* exception = nullptr);
    void AdjustArgumentCount() { m_Arguments.AdjustArgumentCount(m_Method); }

    void AddBoolean(bool value) { m_Arguments.AddBoolean(value); }
    void AddInt(int32_t value) { m_Arguments.AddInt(value); }
    void AddFloat(float value) { m_Arguments.AddFloat(value); }
    void AddString(const char* text) { m_Arguments.AddString(text); }
    void AddString(const std::string& text) { m_Arguments.AddString(text); }
    void AddObject(ScriptingObjectPtr object) { m_Arguments.AddObject(object); }
    void AddStructData(void* data) { m_Arguments.AddStructData(data); }
    void AddArray(ScriptingArrayPtr array) { m_Arguments.AddArray(array); }
    ScriptingArguments& Arguments() { return m_Arguments; }

private:
    ScriptingArguments m_Arguments;
};

// Calls the static method with one argument, the engine object's wrapper,
// logging what it throws (the camera's pre-cull, pre-render and post-render
// events). Nothing for a null method.
void InvokeStaticWithObject(ScriptingMethodPtr method, Object* engineObject);
