#pragma once
#include <vector>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Renderers/Renderer.h"
#include "Runtime/Transform/Transform.h"

// The renderers of a hierarchy in depth-first order (the object, then its
// children in order), one per game object, without recursion: what the
// animation components track for their culling.
template<class Visit>
void ForEachRendererInHierarchy(Transform& root, Visit&& visit)
{
    std::vector<Transform*> stack{&root};
    while (!stack.empty())
    {
        Transform* transform = stack.back();
        stack.pop_back();
        if (GameObject* go = transform->GetGameObjectPtr())
            if (Component* component = go->QueryComponentByClassID(Renderer::kClassID))
                visit(*static_cast<Renderer*>(component));
        for (int i = transform->GetChildrenCount() - 1; i >= 0; --i)
            if (Transform* child = transform->GetChildPtr(i))
                stack.push_back(child);
    }
}
