#pragma once
#include <cstdint>
#include <type_traits>

#include "Platform/ManagedRuntime/MrtMarshal.h"
#include "Platform/ManagedRuntime/MrtStringBuilder.h"
#include "Platform/ManagedRuntime/MrtTypes.h"

// What both native wrappers do around a C function of the kit, told once:
// the arguments converted for the C side (integers, floats and pointers
// unchanged, a bool as 1 or 0, a string as a new zero-terminated UTF-8
// copy, a builder as a zero-filled buffer of its capacity), the call, the
// result converted, the builders' texts read back whatever the result, and
// every buffer freed however the call ends.
namespace Vesprin::pinvoke
{
enum class Conversion
{
    Plain,
    NonZero,
    IsOne,
    Drop
};

class CallFrame
{
public:
    CallFrame() = default;
    CallFrame(const CallFrame&) = delete;
    CallFrame& operator=(const CallFrame&) = delete;
    ~CallFrame()
    {
        for (int i = 0; i < m_BlockCount; ++i)
            mrt::FreeHGlobal(m_Blocks[i]);
    }

    template<class C, class M>
    C Pass(M value)
    {
        if constexpr (std::is_same_v<M, mrt::String*>)
        {
            static_assert(std::is_same_v<C, const char*>, "a string goes to a C text");
            return Keep(mrt::StringToHGlobalUTF8(value));
        }
        else if constexpr (std::is_same_v<M, mrt::StringBuilder*>)
        {
            static_assert(std::is_same_v<C, char*>, "a builder goes to a C buffer");
            Builder& builder = m_Builders[m_BuilderCount++];
            builder.builder = value;
            builder.buffer = Keep(mrt::StringBuilderToHGlobal(value, builder.size));
            return builder.buffer;
        }
        else if constexpr (std::is_same_v<M, bool>)
            return static_cast<C>(value ? 1 : 0);
        else if constexpr (std::is_pointer_v<M>)
        {
            static_assert(std::is_pointer_v<C>, "a pointer goes to a C pointer");
            return (C)(value);
        }
        else
        {
            static_assert(std::is_arithmetic_v<C> && std::is_arithmetic_v<M>, "a number goes to a C number");
            return static_cast<C>(value);
        }
    }

    // The builders' texts: the buffer's bytes up to its first zero.
    void CopyBack()
    {
        for (int i = 0; i < m_BuilderCount; ++i)
            mrt::StringBuilderFromHGlobal(m_Builders[i].builder, m_Builders[i].buffer, m_Builders[i].size);
    }

private:
    template<class T>
    T* Keep(T* block)
    {
        if (block != nullptr)
            m_Blocks[m_BlockCount++] = block;
        return block;
    }

    struct Builder
    {
        mrt::StringBuilder* builder;
        char* buffer;
        int32_t size;
    };
    // No operation takes more than three strings or one builder.
    void* m_Blocks[4] = {};
    int m_BlockCount = 0;
    Builder m_Builders[1] = {};
    int m_BuilderCount = 0;
};

template<class R>
inline R NullAnswer(int value)
{
    if constexpr (std::is_void_v<R>)
        return;
    else if constexpr (std::is_pointer_v<R>)
        return (void)value, nullptr;
    else if constexpr (std::is_same_v<R, bool>)
        return value != 0;
    else
        return static_cast<R>(value);
}

template<Conversion K, class R, class CR>
inline R ConvertResult(CR result)
{
    if constexpr (std::is_void_v<R> || K == Conversion::Drop)
    {
        (void)result;
        if constexpr (!std::is_void_v<R>)
            return R{};
    }
    else if constexpr (std::is_same_v<R, bool>)
    {
        static_assert(K == Conversion::NonZero || K == Conversion::IsOne, "a bool result says which comparison");
        return K == Conversion::IsOne ? result == 1 : result != 0;
    }
    else if constexpr (std::is_pointer_v<R>)
        return (R)(result);
    else
        return static_cast<R>(result);
}

template<Conversion K, class R, class CR, class... CA, class... MA>
inline R Call(CR (*function)(CA...), MA... arguments)
{
    static_assert(sizeof...(CA) == sizeof...(MA), "the operation passes what the C function takes");
    CallFrame frame;
    if constexpr (std::is_void_v<CR>)
    {
        function(frame.Pass<CA>(arguments)...);
        frame.CopyBack();
        if constexpr (!std::is_void_v<R>)
            return R{};
    }
    else
    {
        CR result = function(frame.Pass<CA>(arguments)...);
        frame.CopyBack();
        return ConvertResult<K, R>(result);
    }
}
}
