#pragma once
// A component that records the physics messages its game object receives
// ("name.Message(...)"), and asks for the supported-message bits it is given
// (RefreshSupportedMessages after a change), as a script answering them would.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/Component.h"

class GameObject;

namespace orvex::test
{
// Held by the ID of a class that is not built (the tree component).
class MessageRecorder : public Component
{
    REGISTER_DERIVED_CLASS(MessageRecorder, Component, 193)
public:
    MessageRecorder(MemLabelId label, ObjectCreationMode mode) : Component(label, mode) {}
    uint32_t supportedMessages = 0;
    uint32_t GetSupportedMessages() override { return supportedMessages; }
    // Runs after each message is recorded (a handler acting on the scene).
    std::function<void()> onRecord;
};

std::vector<std::string>& RecordedMessages();
// A recorder on the game object asking for the supported-message bits.
MessageRecorder& ListenForMessages(GameObject& object, uint32_t supported);
// The recorded messages whose text holds the fragment (all are then forgotten).
std::vector<std::string> TakeRecordedMessages(const char* fragment);
}  // namespace orvex::test
