#pragma once
// The toolkit's push/pop stacks as a frame found them, and the way back to them when a frame step
// threw half way through its pushes. The toolkit's own recovery ends the windows left open but
// leaves pushed fonts, disabled blocks and item flags behind, and its End() then stops the program
// on them ("PushFont/PopFont Mismatch!"): everything is popped here, window by window, first.

namespace lum::platform {

struct ToolkitStacks {
    int windows = 0;
    // Shared stacks.
    int fonts = 0, colors = 0, style_vars = 0, focus_scopes = 0, item_flags = 0, groups = 0, disabled = 0;
    // Those of the window the frame began in.
    int ids = 0, item_widths = 0, text_wraps = 0, tree_depth = 0;
    float alpha = 1.0f;
};

// Between the toolkit's NewFrame and Render.
ToolkitStacks record_toolkit_stacks();
// Ends every table, tree node, group, popup, child and window opened since `at` was recorded and
// pops what was pushed since, so that the frame can end normally.
void unwind_toolkit_stacks(const ToolkitStacks& at);

}  // namespace lum::platform
