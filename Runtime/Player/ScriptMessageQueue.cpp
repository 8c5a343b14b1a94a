/*
 * Carries messages from native code to scripts and turns their native arguments into managed
 * values. Append copies a message into the queue under m_Lock; DeliverAll walks the queue on the
 * main thread, finds each message's game object by name, converts the argument with ToManaged and
 * hands it to the scripts. An argument is a tree, so ToManaged recurses through arrays, and
 * g_ConversionDepth, shared by the nested calls, stops it from going too deep. A message without
 * an object or a receiver is logged and dropped, not kept for a later pass.
 */
#include "Runtime/Player/ScriptMessageQueue.h"

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Mono/ScriptingClasses.h"
#include "Runtime/Mono/ScriptingObjectHelpers.h"
#include "Runtime/Mono/ScriptingObjects.h"
#include "Runtime/Transform/Transform.h"

namespace
{
const int kMaximumArgumentDepth = 10;
// Raised by every conversion and lowered again; conversions run on the main
// thread only.
int g_ConversionDepth = 0;
}

ScriptMessageArgument ScriptMessageArgument::Integer(int32_t value)
{
    ScriptMessageArgument argument;
    argument.kind = kInteger;
    argument.intValue = value;
    return argument;
}

ScriptMessageArgument ScriptMessageArgument::Float(float value)
{
    ScriptMessageArgument argument;
    argument.kind = kFloat;
    argument.floatValue = value;
    return argument;
}

ScriptMessageArgument ScriptMessageArgument::String(const char* text)
{
    ScriptMessageArgument argument;
    argument.kind = kString;
    argument.text = text != nullptr ? text : "";
    return argument;
}

ScriptMessageArgument ScriptMessageArgument::Array(std::vector<ScriptMessageArgument> elements)
{
    ScriptMessageArgument argument;
    argument.kind = kArray;
    argument.elements = std::move(elements);
    return argument;
}

ScriptingObjectPtr ScriptMessageArgument::ToManaged(const ScriptMessageArgument& argument)
{
    // Counts this call before the test below, so the message's own argument is level 1 and an
    // element of its array level 2. A value at level 11 becomes null while the arrays around it
    // are still built. The destructor lowers the count on every return path.
    struct DepthScope
    {
        DepthScope() { ++g_ConversionDepth; }
        ~DepthScope() { --g_ConversionDepth; }
    } depth;
    if (g_ConversionDepth > kMaximumArgumentDepth)
        return nullptr;
    const CommonScriptingClasses& classes = GetCommonScriptingClasses();
    switch (argument.kind)
    {
        case kInteger: return ScriptingObjectNewWithData(classes.int32, &argument.intValue, sizeof(int32_t));
        case kFloat: return ScriptingObjectNewWithData(classes.single, &argument.floatValue, sizeof(float));
        case kString: return ScriptingStringNewLength(argument.text.data(), argument.text.size());
        case kArray:
        {
            const size_t count = argument.elements.size();
            ScriptingArrayPtr array = ScriptingArrayNew(classes.object, sizeof(ScriptingObjectPtr), count);
            // An element that converts to null still keeps its slot, so managed indices match the
            // native ones.
            for (size_t i = 0; i < count; ++i)
                ScriptingArraySetRef(array, i, ToManaged(argument.elements[i]));
            return array;
        }
        default: return nullptr;
    }
}

ScriptMessageQueue& ScriptMessageQueue::Get()
{
    // Held by pointer so that no destructor runs at exit; a thread that still appends then finds a
    // live queue.
    static ScriptMessageQueue* queue = new ScriptMessageQueue();
    return *queue;
}

void ScriptMessageQueue::Append(const char* objectName, const char* methodName, const ScriptMessageArgument& argument)
{
    MutexLock lock(m_Lock);
    m_Messages.push_back(ScriptMessage{objectName != nullptr ? objectName : "", methodName != nullptr ? methodName : "",
                                       argument});
}

size_t ScriptMessageQueue::GetCount()
{
    MutexLock lock(m_Lock);
    return m_Messages.size();
}

void ScriptMessageQueue::DeliverAll(ScriptMessageQueue& queue)
{
    MutexLock lock(queue.m_Lock);
    // The size is read again on each pass, because a script can append from this thread while the
    // recursive lock is held. push_back invalidates a deque's iterators but not references to its
    // elements, so the index and the message reference both survive it.
    for (size_t i = 0; i < queue.m_Messages.size(); ++i)
    {
        const ScriptMessage& message = queue.m_Messages[i];
        Transform* found = FindActiveTransformWithPath(message.objectName.c_str());
        GameObject* gameObject = found != nullptr ? found->GetGameObjectPtr() : nullptr;
        if (gameObject == nullptr)
        {
            PrintConsole("SendMessage: object %s not found!\n", message.objectName.c_str());
            continue;
        }
        ScriptingObjectPtr value = ScriptMessageArgument::ToManaged(message.argument);
        if (!SendMessageToScripts(*gameObject, message.methodName.c_str(), value))
            PrintConsole("SendMessage: object %s does not have receiver for function %s!\n",
                         message.objectName.c_str(), message.methodName.c_str());
    }
    queue.m_Messages.clear();
}
