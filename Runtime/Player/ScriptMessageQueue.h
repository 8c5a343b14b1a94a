#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "Runtime/Mono/ScriptingTypes.h"
#include "Runtime/Threads/Mutex.h"

// One argument of a message from native code to a script: an integer, a
// float, a text, or an array of such values, nested. Other kinds stand for
// no value. The argument owns its text and its elements.
struct ScriptMessageArgument
{
    enum Kind : int32_t
    {
        kNone = 0,
        kInteger = 2,
        kFloat = 3,
        kString = 4,
        kArray = 5,
    };

    int32_t kind = kNone;
    int32_t intValue = 0;
    float floatValue = 0.0f;
    std::string text;
    std::vector<ScriptMessageArgument> elements;

    static ScriptMessageArgument Integer(int32_t value);
    static ScriptMessageArgument Float(float value);
    // Null text is empty.
    static ScriptMessageArgument String(const char* text);
    static ScriptMessageArgument Array(std::vector<ScriptMessageArgument> elements);

    // The managed value: a boxed System.Int32 or System.Single, a string, or
    // an array of System.Object with each element converted; null for no
    // value, for text that is not UTF-8 and for values nested more than 10
    // levels deep (the message's own argument is the first level). Main
    // thread only.
    static ScriptingObjectPtr ToManaged(const ScriptMessageArgument& argument);
};

// A message to the scripts of a game object, found by name or by a path of
// names ("/" first: the first name is a root object).
struct ScriptMessage
{
    std::string objectName;
    std::string methodName;
    ScriptMessageArgument argument;
};

// The process-wide queue of messages that native code outside script calls
// sends to scripts; the player loop delivers them once per frame.
class ScriptMessageQueue
{
public:
    // Made on the first call.
    static ScriptMessageQueue& Get();
    // Main thread: every message, including those appended meanwhile, to the
    // game object's scripts; then the queue is empty. The lock is held
    // throughout, so other threads append after the pass.
    static void DeliverAll(ScriptMessageQueue& queue);

    // Any thread: copies the names (null is empty) and the argument.
    void Append(const char* objectName, const char* methodName, const ScriptMessageArgument& argument);
    size_t GetCount();

private:
    RecursiveMutex m_Lock;
    // Appending never moves a message that is being delivered.
    std::deque<ScriptMessage> m_Messages;
};
