#pragma once
#include "Runtime/Utilities/LinkedList.h"

// An intermediate renderer drawing a mesh this frame: told when the mesh's
// bounds change and when the mesh goes away. Its link sits in the mesh's
// intermediate-renderer list, not in the mesh's user list.
class MeshIntermediateUser
{
public:
    virtual void OnMeshBoundsChanged() = 0;
    virtual void OnMeshDeleted() = 0;
    ListNode<MeshIntermediateUser> meshNode{this};

protected:
    ~MeshIntermediateUser() = default;
};

typedef List<ListNode<MeshIntermediateUser>> MeshIntermediateUserList;

enum MeshUserNotification
{
    kMeshUserDeleted = 0,
    kMeshUserBoundsChanged = 1
};

// Tells every entry of the list, first to last, that its mesh went away
// (kind 0) or changed its bounds (kind 1); other kinds do nothing. An entry
// may unlink itself while it is told.
inline void NotifyObjectUsers(MeshIntermediateUserList& users, int kind)
{
    if (kind != kMeshUserDeleted && kind != kMeshUserBoundsChanged)
        return;
    for (auto it = users.begin(); it != users.end();)
    {
        MeshIntermediateUser* user = it->GetData();
        ++it;
        if (kind == kMeshUserDeleted)
            user->OnMeshDeleted();
        else
            user->OnMeshBoundsChanged();
    }
}
