#include "platform/frame_loop.h"

#include <gtest/gtest.h>

#include "platform/file_dialog.h"

namespace lum::platform {
namespace {

// The frame hears each wait once, at its outermost end, and every question of the program's
// dialogs is such a wait whichever dialogs answer it.
TEST(ModalWait, TheFrameHearsTheOutermostEndOfEveryWait) {
    int ends = 0;
    {
        const ModalWait nothing_listens;  // before any listener: nobody to tell, nothing kept
    }
    {
        const ModalWaitListener frame([&] { ++ends; });
        {
            const ModalWait read;
            { const ModalWait dialog; }
            EXPECT_EQ(ends, 0) << "a wait inside a wait is part of it";
        }
        EXPECT_EQ(ends, 1);

        ScriptedFileDialogs scripted;
        set_file_dialogs(&scripted);
        (void)file_dialogs().open_file({});
        (void)file_dialogs().save_file({}, "a.cvx");
        (void)file_dialogs().open_file_in({}, "/tmp", "metadata.xml");
        set_file_dialogs(nullptr);
        EXPECT_EQ(ends, 4);
        EXPECT_EQ(scripted.open_calls, 2);
        EXPECT_EQ(scripted.save_calls, 1);
        {
            const ModalWaitListener inner([] {});
            { const ModalWait w; }
        }
        { const ModalWait w; }
        EXPECT_EQ(ends, 5) << "the frame's listener is back after an inner one";
    }
    { const ModalWait after; }
    EXPECT_EQ(ends, 5);
}

}  // namespace
}  // namespace lum::platform
