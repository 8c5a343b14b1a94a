/*
 * Turns the physics messages sent to a game object into lines of text that tests can compare.
 * Handlers registered with the recorder's class read each message's data and pass a short argument
 * to Record, which appends to one list shared by all recorders and then runs the recorder's
 * callback. ListenForMessages puts a recorder on an object, and TakeRecordedMessages reads the
 * list and empties it. The class is put in place during static initialisation, ahead of the
 * engine's own registration.
 */
#include "tests/Runtime/Physics/MessageRecorder.h"

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Dynamics/CollisionRecord.h"

namespace orvex::test
{
namespace
{
// Appends a line such as "ball.", the message's name and "(side 0, floor)". The callback runs
// after the append, so it already finds the message in the list.
void Record(void* receiver, const MessageIdentifier& message, const std::string& argument)
{
    // The pointer arrives as void* and is taken to be an Object, so it goes back to Object first
    // and then down to the recorder. A direct cast from void* would skip any adjustment between
    // base and derived addresses.
    auto* recorder = static_cast<MessageRecorder*>(static_cast<Object*>(receiver));
    RecordedMessages().push_back(std::string(recorder->GetName()) + "." + message.m_Name + "(" + argument + ")");
    if (recorder->onRecord)
        recorder->onRecord();
}

// A collision message: the side being told and the other side's object.
template<const MessageIdentifier* Message>
void CollisionHandler(void* receiver, int, MessageData& data)
{
    const auto* report = data.GetData<const CollisionRecord*>();
    // A set flag means that the receiver is the record's second side, so the other object is
    // firstA; otherwise it is firstB. Without a record the text becomes "side 0, null".
    const Object* other = report == nullptr ? nullptr : report->sideFlag ? report->firstA : report->firstB;
    Record(receiver, *Message,
           std::string("side ") + (report != nullptr && report->sideFlag ? "1" : "0") + ", " +
               (other != nullptr ? other->GetName() : "null"));
}

// A trigger message with the other collider's game object.
template<const MessageIdentifier* Message>
void TriggerHandler(void* receiver, int, MessageData& data)
{
    const auto* other = data.GetData<const Object*>();
    Record(receiver, *Message, other != nullptr ? other->GetName() : "null");
}

// A broken joint's message with the force it reports.
void JointBreakHandler(void* receiver, int, MessageData& data)
{
    // std::to_string writes six decimals, so a force of 12.5 is recorded as 12.500000.
    Record(receiver, kMessageOnJointBreak, std::to_string(data.GetData<float>()));
}

// Each identifier appears twice, as the key and as the handler's template argument. The two must
// agree, or a message would be recorded under another one's name.
void RegisterRecorderMessages()
{
    const int id = MessageRecorder::kClassID;
    RegisterMessageHandler(id, kMessageOnCollisionEnter, &CollisionHandler<&kMessageOnCollisionEnter>,
                           MessageIdentifier::kParameterCollision);
    RegisterMessageHandler(id, kMessageOnCollisionStay, &CollisionHandler<&kMessageOnCollisionStay>,
                           MessageIdentifier::kParameterCollision);
    RegisterMessageHandler(id, kMessageOnCollisionExit, &CollisionHandler<&kMessageOnCollisionExit>,
                           MessageIdentifier::kParameterCollision);
    RegisterMessageHandler(id, kMessageOnTriggerEnter, &TriggerHandler<&kMessageOnTriggerEnter>, 56);
    RegisterMessageHandler(id, kMessageOnTriggerStay, &TriggerHandler<&kMessageOnTriggerStay>, 56);
    RegisterMessageHandler(id, kMessageOnTriggerExit, &TriggerHandler<&kMessageOnTriggerExit>, 56);
    // Particle collisions carry the other side's game object.
    RegisterMessageHandler(id, kMessageOnParticleCollision, &TriggerHandler<&kMessageOnParticleCollision>,
                           GameObject::kClassID);
    RegisterMessageHandler(id, kMessageOnJointBreak, &JointBreakHandler, MessageIdentifier::kParameterFloat);
}
}  // namespace

std::vector<std::string>& RecordedMessages()
{
    // Created on first use, so it does not depend on the order of static initialisation. It
    // outlives each test, and lines left in it are seen by the next one that looks.
    static std::vector<std::string> messages;
    return messages;
}

MessageRecorder& ListenForMessages(GameObject& object, uint32_t supported)
{
    auto& recorder = *static_cast<MessageRecorder*>(AddComponent(object, MessageRecorder::kClassID));
    // The bits must be set before the refresh, which has the game object gather the supported
    // messages anew.
    recorder.supportedMessages = supported;
    object.RefreshSupportedMessages();
    return recorder;
}

std::vector<std::string> TakeRecordedMessages(const char* fragment)
{
    std::vector<std::string> taken;
    for (const std::string& message : RecordedMessages())
        if (message.find(fragment) != std::string::npos)
            taken.push_back(message);
    // Lines without the fragment are dropped too, so a test that wants two kinds of message must
    // take them with one fragment or read the list itself.
    RecordedMessages().clear();
    return taken;
}

IMPLEMENT_REGISTER_CLASS(MessageRecorder, &RegisterRecorderMessages, nullptr, nullptr)

namespace
{
// Before the engine's classes are registered (static initialisation).
const bool g_RecorderRegistered = (ReplacePlaceholderClass(MessageRecorder::kClassID, &RegisterClass_MessageRecorder), true);
}  // namespace
}  // namespace orvex::test
