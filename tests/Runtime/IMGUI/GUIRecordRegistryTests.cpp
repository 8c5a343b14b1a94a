// The records managed GUI wrappers own: made and freed from several threads
// at once (finalisers need not run on the main thread), and a second free
// or the free of a record never made changes nothing.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "Runtime/IMGUI/GUIEventQueue.h"
#include "Runtime/IMGUI/GUIStyle.h"

namespace
{
TEST(GUIRecordRegistry, ThreadsMakeAndFreeRecordsAndRepeatedFreesAreIgnored)
{
    const size_t before = GetLiveGUIStyleRecordCount();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 500; ++i)
            {
                GUIStyle* style = NewGUIStyleRecord();
                RectOffset* offset = NewRectOffsetRecord();
                GUIStyleState* state = NewGUIStyleStateRecord();
                InputEvent* event = NewInputEventRecord();
                style->m_FixedWidth = float(i);
                DeleteInputEventRecord(event);
                DeleteGUIStyleStateRecord(state);
                DeleteRectOffsetRecord(offset);
                DeleteGUIStyleRecord(style);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(before, GetLiveGUIStyleRecordCount());

    RectOffset* offset = NewRectOffsetRecord();
    EXPECT_EQ(before + 1, GetLiveGUIStyleRecordCount());
    DeleteRectOffsetRecord(offset);
    DeleteRectOffsetRecord(offset);
    RectOffset notMade;
    DeleteRectOffsetRecord(&notMade);
    DeleteGUIStyleRecord(nullptr);
    EXPECT_EQ(before, GetLiveGUIStyleRecordCount());

    InputEvent* event = NewInputEventRecord();
    EXPECT_EQ(InputEvent::kIgnore, event->type);
    DeleteInputEventRecord(event);
    DeleteInputEventRecord(event);
}
}
