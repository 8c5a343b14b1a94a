#pragma once
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/Transform/Transform.h"
#include "Runtime/Utilities/dynamic_array.h"

namespace UI
{
// Visits a node, then each child subtree in child order, with an explicit
// stack: user-interface hierarchies come from files and may be deep.
template<class Visit>
void ForEachInSubtree(Transform& root, Visit&& visit)
{
    dynamic_array<Transform*> stack(kMemTempAlloc);
    stack.push_back(&root);
    while (!stack.empty())
    {
        Transform* node = stack.back();
        stack.pop_back();
        if (node == nullptr)
            continue;
        visit(*node);
        for (int i = node->GetChildrenCount() - 1; i >= 0; --i)
            stack.push_back(node->GetChildPtr(i));
    }
}

// The message to the components of every game object of the subtree, in
// that order.
inline void BroadcastInSubtree(Transform& root, const MessageIdentifier& message, MessageData& data)
{
    ForEachInSubtree(root, [&](Transform& node) {
        if (GameObject* gameObject = node.GetGameObjectPtr())
            gameObject->SendMessageToComponents(message, data);
    });
}
}
