#include <gtest/gtest.h>

#include <cstring>

#include "Runtime/IMGUI/GUIEventQueue.h"

namespace
{
TEST(GUIEventQueue, QueuesCopiesDropsIgnoredAndContextClicksAndClears)
{
    GUIEventQueue queue;
    InputEvent event;
    event.Init();
    EXPECT_EQ(InputEvent::kIgnore, event.type);
    EXPECT_EQ(nullptr, event.commandName);
    queue.QueueEvent(event);
    event.type = InputEvent::kContextClick;
    queue.QueueEvent(event);
    EXPECT_EQ(0u, queue.GetCount());

    char name[] = "Copy";
    event.type = InputEvent::kMouseDown;
    event.button = 1;
    event.commandName = name;
    queue.QueueEvent(event);
    // The queue owns its own command name: changing the source changes nothing.
    name[0] = 'X';
    ASSERT_EQ(1u, queue.GetCount());
    EXPECT_EQ(1u, queue.GetEvent(0).button);
    EXPECT_STREQ("Copy", queue.GetEvent(0).commandName);
    EXPECT_NE(name, queue.GetEvent(0).commandName);

    // Growing keeps what was queued.
    event.commandName = nullptr;
    for (int i = 0; i < 40; ++i)
    {
        event.clickCount = i;
        queue.QueueEvent(event);
    }
    ASSERT_EQ(41u, queue.GetCount());
    EXPECT_STREQ("Copy", queue.GetEvent(0).commandName);
    EXPECT_EQ(39, queue.GetEvent(40).clickCount);
    queue.Clear();
    EXPECT_EQ(0u, queue.GetCount());
}
}
