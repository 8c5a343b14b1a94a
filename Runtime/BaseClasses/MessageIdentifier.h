#pragma once
#include <cstdint>
#include <cstring>

#include "Runtime/Mono/ScriptingTypes.h"

// A named engine message with a fixed parameter kind and options. The registry
// numbers every message at start-up (by name, byte-wise); the index is -1 until then.
struct MessageIdentifier
{
    enum Options
    {
        kNoOptions = 0,
        // The message may go to a class's catch-all handler (scripts receive it).
        kSendToScripts = 1,
        // The message is not entered in the registry.
        kNotInRegistry = 2,
        // A script component receives it only while enabled.
        kSendToScriptsOnlyIfEnabled = 4,
    };

    // Parameter kinds: a class ID of the parameter object, one of these for other
    // values, or 0 for none.
    enum ParameterKind
    {
        kNoParameter = 0,
        kParameterInt = 100000,
        kParameterBool = 100001,
        kParameterFloat = 100002,
        kParameterScriptObject = 100003,
        kParameterCollision = 100004,
        kParameterVelocityChange = 100005,
        kParameterAnimatorMove = 100006,
        kParameterCollision2D = 100007,
        kParameterAudioMixerFloat = 100008,
        kParameterAudioMixerFlag = 100009,
    };

    MessageIdentifier(const char* name, int options = kNoOptions, int parameterKind = kNoParameter,
                      const char* scriptParameterTypeName = nullptr)
        : m_Name(name), m_ScriptParameterTypeName(scriptParameterTypeName), m_Index(-1),
          m_ParameterKind(parameterKind), m_Options(options)
    {
    }

    const char* m_Name;
    const char* m_ScriptParameterTypeName;
    int32_t m_Index;
    int32_t m_ParameterKind;
    int32_t m_Options;
};

// What a sender passes (24 bytes): the parameter kind of the value, the value
// (a pointer, an integer, a boolean or a float) and, for kind 100003, the
// script object.
struct MessageData
{
    MessageData() : m_Kind(0), m_Value(0), m_ScriptObject(nullptr) {}

    template<class T>
    void SetData(T value, int kind)
    {
        static_assert(sizeof(T) <= sizeof(m_Value), "message values hold 8 bytes");
        m_Value = 0;
        std::memcpy(&m_Value, &value, sizeof(T));
        m_Kind = kind;
    }
    template<class T>
    T GetData() const
    {
        static_assert(sizeof(T) <= sizeof(m_Value), "message values hold 8 bytes");
        T value;
        std::memcpy(&value, &m_Value, sizeof(T));
        return value;
    }
    void SetScriptObject(ScriptingObjectPtr object)
    {
        m_ScriptObject = object;
        m_Kind = MessageIdentifier::kParameterScriptObject;
    }

    int32_t m_Kind;
    uint64_t m_Value;
    ScriptingObjectPtr m_ScriptObject;
};
static_assert(sizeof(MessageData) == 24, "message data is 24 bytes");
