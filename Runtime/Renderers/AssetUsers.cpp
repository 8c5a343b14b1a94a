#include "Runtime/Renderers/AssetUsers.h"

void NotifyUsersAndClear(AssetUserList& users)
{
    // One node at a time from the front: a notification that unlinks nodes
    // never leaves the walk on an unlinked one.
    AssetUserList notified;
    while (!users.empty())
    {
        AssetUserNode& node = users.front();
        notified.push_back(node);
        if (AssetUser* user = node.GetData())
            user->OnUsedAssetDeleted();
    }
    notified.clear();
}
