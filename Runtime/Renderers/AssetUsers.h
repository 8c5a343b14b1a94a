#pragma once
#include "Runtime/Utilities/LinkedList.h"

// The renderers that show an asset (a sprite renderer its sprite), linked
// into the asset's list through a node each owns; the asset tells them when
// it goes. Main thread.
class AssetUser
{
public:
    virtual ~AssetUser() = default;
    // The asset is being deleted: drop every reference to it.
    virtual void OnUsedAssetDeleted() = 0;
};
typedef ListNode<AssetUser> AssetUserNode;
typedef List<AssetUserNode> AssetUserList;

// Tells every linked user, then unlinks every node, leaving the list empty.
// A user may unlink itself (or others) while it is told.
void NotifyUsersAndClear(AssetUserList& users);
