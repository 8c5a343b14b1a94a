/*
 * Searches a transform tree for the transform whose descendants best fit a skeleton, or whose
 * direct children best fit a list of name IDs. FindAvatarRoot lists the start and everything below
 * it in pre-order, scores each candidate and keeps the first with the highest score. With a
 * hierarchy the score comes from MatchCount, which walks skeleton and transforms together by path
 * hash using a ChildTable; without one it is a count of matching child names.
 */
#include <algorithm>
#include <cstring>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Galvrin/GalvrinAnimation.h"
#include "Runtime/Galvrin/NameIDs.h"
#include "Runtime/Galvrin/Skeleton.h"
#include "Runtime/Transform/Transform.h"
#include "Runtime/Utilities/dynamic_array.h"

namespace galvrin
{
namespace
{
const char* NameOf(const Transform& transform)
{
    const GameObject* gameObject = transform.GetGameObjectPtr();
    return gameObject != nullptr ? gameObject->GetName() : "";
}

// The children of each node in node order (the skeleton's parents come
// from files: each node is listed once, under a parent before it).
struct ChildTable
{
    // The children of node p are nodes[start[p]] up to, but not including, nodes[start[p + 1]].
    // Parents -1, 0, 0, 1 give start = 0, 2, 3, 3, 3 and nodes = 1, 2, 3.
    dynamic_array<uint32_t> start = dynamic_array<uint32_t>(kMemTempAlloc);
    dynamic_array<uint32_t> nodes = dynamic_array<uint32_t>(kMemTempAlloc);

    explicit ChildTable(const Skeleton& skeleton)
    {
        const uint32_t count = skeleton.m_Node.IsNull() ? 0 : skeleton.m_Count;
        start.resize_initialized(count + 1, 0u);
        for (uint32_t j = 0; j < count; ++j)
        {
            const int32_t parent = skeleton.m_Node[j].m_ParentId;
            // The same test guards the filling pass below. If the two differed, the filling could
            // run past the room counted here.
            if (parent >= 0 && static_cast<uint32_t>(parent) < j)
                ++start[static_cast<uint32_t>(parent) + 1];
        }
        // Turns the counts, stored one slot late, into start offsets.
        for (uint32_t p = 0; p < count; ++p)
            start[p + 1] += start[p];
        nodes.resize_initialized(start[count], 0u);
        // Holds the next free slot of each parent, as a copy because start itself must stay
        // intact.
        dynamic_array<uint32_t> fill(start.begin(), start.end() - 1, kMemTempAlloc);
        for (uint32_t j = 0; j < count; ++j)
        {
            const int32_t parent = skeleton.m_Node[j].m_ParentId;
            if (parent >= 0 && static_cast<uint32_t>(parent) < j)
                nodes[fill[static_cast<uint32_t>(parent)]++] = j;
        }
    }
};

struct MatchItem
{
    const Transform* transform;
    uint32_t node;
    // The running hash of the path from the candidate down to this transform, before the final
    // inversion that skeleton IDs carry.
    uint32_t state;
};

// How many skeleton nodes below node 0 are found under the candidate (each
// match counts 1 and its own matches), by an explicit stack.
uint32_t MatchCount(const Transform& candidate, const Skeleton& skeleton, const ChildTable& children,
                    dynamic_array<MatchItem>& stack)
{
    uint32_t total = 0;
    stack.clear_keep_capacity();
    // The candidate starts with a fresh hash and its own name is left out, so paths are relative
    // to it and a root of any name can match.
    stack.push_back(MatchItem{&candidate, 0, 0xFFFFFFFFu});
    while (!stack.empty())
    {
        const MatchItem item = stack.back();
        stack.pop_back();
        const int childCount = item.transform->GetChildrenCount();
        // Also keeps the modulo below from dividing by zero.
        if (childCount == 0)
            continue;
        uint32_t matched = 0;
        for (uint32_t c = children.start[item.node]; c < children.start[item.node + 1]; ++c)
        {
            const uint32_t j = children.nodes[c];
            const uint32_t id = skeleton.m_ID[j];
            // From the position of the matches so far, wrapping around.
            for (int step = 0; step < childCount; ++step)
            {
                // When both sides list children in the same order, the first try hits. With 3
                // children and 2 matches so far the order is 2, 0, 1.
                const int position = static_cast<int>((matched + static_cast<uint32_t>(step)) % static_cast<uint32_t>(childCount));
                const Transform& child = item.transform->GetChild(position);
                const uint32_t state = AppendPathHash(item.state, NameOf(child));
                if (~state == id)
                {
                    ++total;
                    ++matched;
                    // Only matched transforms are descended into, so a node whose parent was not
                    // found is not counted either.
                    stack.push_back(MatchItem{&child, j, state});
                    break;
                }
            }
        }
    }
    return total;
}
}

Transform* FindAvatarRoot(const Skeleton& skeleton, const uint32_t* nameIDs, uint32_t nameCount, Transform& start,
                          bool hasTransformHierarchy)
{
    // The candidates in pre-order.
    dynamic_array<Transform*> candidates(kMemTempAlloc);
    // Without nodes or IDs no candidate can score in hierarchy mode, and the result is null.
    const uint32_t nodes = skeleton.m_Node.IsNull() || skeleton.m_ID.IsNull() ? 0 : skeleton.m_Count;
    candidates.reserve(2 * static_cast<size_t>(nodes));
    dynamic_array<Transform*> walk(kMemTempAlloc);
    walk.push_back(&start);
    while (!walk.empty())
    {
        Transform* transform = walk.back();
        walk.pop_back();
        candidates.push_back(transform);
        // Pushed last to first, so the first child is popped first and the list comes out in
        // pre-order.
        for (int c = transform->GetChildrenCount(); c-- > 0;)
            walk.push_back(&transform->GetChild(c));
    }

    dynamic_array<uint32_t> sortedNames(nameIDs, nameIDs + (nameIDs != nullptr ? nameCount : 0), kMemTempAlloc);
    // equal_range needs sorted input.
    std::sort(sortedNames.begin(), sortedNames.end());
    const ChildTable children(skeleton);
    dynamic_array<MatchItem> stack(kMemTempAlloc);

    Transform* best = nullptr;
    uint64_t bestScore = 0;
    for (size_t i = 0; i < candidates.size(); ++i)
    {
        const Transform& candidate = *candidates[i];
        uint64_t score = 0;
        if (hasTransformHierarchy)
        {
            if (nodes != 0)
                score = MatchCount(candidate, skeleton, children, stack);
        }
        else
            for (int c = 0; c < candidate.GetChildrenCount(); ++c)
            {
                const uint32_t id = ~AppendPathHash(0xFFFFFFFFu, NameOf(candidate.GetChild(c)));
                const auto range = std::equal_range(sortedNames.begin(), sortedNames.end(), id);
                // An ID that occurs twice in the list counts twice.
                score += static_cast<uint64_t>(range.second - range.first);
            }
        // Strictly greater, so a tie goes to the earlier candidate and a score of 0 never wins:
        // without a match the result is null.
        if (score > bestScore)
        {
            bestScore = score;
            best = candidates[i];
        }
        // A later candidate has all its descendants after it in pre-order, so it has fewer
        // transforms below it than candidates are left. With 10 candidates and a best score of 5,
        // the search stops after the fifth.
        if (bestScore >= candidates.size() - (i + 1))
            break;
    }
    return best;
}
}
