// The native dialogs run in a helper process: its answer is the chosen path, and whatever keeps it
// from answering (it cannot start, the toolkit cannot open, the toolkit ends its process) is one
// message for the status strip, never the program's end.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

#include "base/files.h"
#include "base/text.h"
#include "platform/file_dialog.h"
#include "support/temp_dir.h"

namespace lum {
namespace {

using platform::FileFilter;

// A stand-in helper: a shell script started as the helper is, with what it says and how it ends.
std::filesystem::path stand_in(const test::TempDir& dir, std::string_view name, std::string_view script,
                               bool executable = true) {
    // The first line makes the system run the file through /bin/sh, so the script can be started
    // directly, as a program would be.
    const std::filesystem::path p = dir.write(name, "#!/bin/sh\n" + std::string(script) + "\n");
    // The permissions are replaced, not added to. Without the execute bit the file exists but
    // cannot be started, which gives the "Permission denied" case.
    std::filesystem::permissions(p, executable ? std::filesystem::perms::owner_all
                                               : std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    return p;
}

TEST(FileDialogHelper, TheChosenPathOrOneMessageWhateverTheHelperDoes) {
    // The messages are compared word for word, so the language is fixed before the first one is
    // made.
    set_current_lang(Lang::En);
    test::TempDir dir;
    (void)platform::take_dialog_failures();
    struct Case {
        const char* what;
        std::filesystem::path helper;
        std::optional<std::filesystem::path> chosen;
        const char* failure;  // the message, none when nullptr
    };
    // Status 0 needs a path on the output, 1 is a cancel without a message, 3 takes its reason
    // from the error output, and another status is quoted by number, as 7 is. After a signal the
    // helper's last words are used, without the program name, process number and time in front;
    // with no words, the signal number is given. The newline in the first path belongs to the name
    // and must survive.
    const Case cases[] = {
        {"a path, taken as it is", stand_in(dir, "path", "printf '/logs/a b\\nc.csv'"), "/logs/a b\nc.csv", nullptr},
        {"cancelled", stand_in(dir, "cancel", "exit 1"), std::nullopt, nullptr},
        {"no display", stand_in(dir, "nodisplay", "echo 'cannot open the display' >&2; exit 3"), std::nullopt,
         "Could not open the file dialog: cannot open the display"},
        {"the toolkit ends its process on a refused thread",
         stand_in(dir, "trap",
                  "echo '(lumorant-file-dialog:42): GLib-ERROR **: 22:46:40.486: creating thread '\\''pool'\\'': Error creating "
                  "thread: Resource temporarily unavailable' >&2; kill -TRAP $$"),
         std::nullopt,
         "Could not open the file dialog: GLib-ERROR **: creating thread 'pool': Error creating thread: Resource "
         "temporarily unavailable"},
        {"killed without a word", stand_in(dir, "kill", "kill -KILL $$"), std::nullopt,
         "Could not open the file dialog: the dialog ended (signal 9)"},
        {"a success that names no file", stand_in(dir, "empty", "exit 0"), std::nullopt,
         "Could not open the file dialog: unreadable answer from the dialog"},
        {"an answer without end", stand_in(dir, "endless", "head -c 3000000 /dev/zero | tr '\\000' a"), std::nullopt,
         "Could not open the file dialog: unreadable answer from the dialog"},
        {"any other status", stand_in(dir, "status", "exit 7"), std::nullopt,
         "Could not open the file dialog: the dialog failed (7)"},
        {"no helper", dir.file("missing"), std::nullopt, "Could not open the file dialog: No such file or directory"},
        {"a helper that may not run", stand_in(dir, "noexec", "exit 0", false), std::nullopt,
         "Could not open the file dialog: Permission denied"},
    };
    const std::vector<FileFilter> filters = {{"CSV", {"csv"}}};
    for (const Case& c : cases) {
        // The helper's path is given when the dialogs are made, so each case needs its own object.
        const std::unique_ptr<platform::FileDialogs> dialogs = platform::make_native_file_dialogs(c.helper);
        EXPECT_EQ(dialogs->open_file(filters), c.chosen) << c.what;
        // Taking the messages also empties the list, so a case sees only its own and the counts 0
        // and 1 are exact.
        const std::vector<std::string> failures = platform::take_dialog_failures();
        if (c.failure == nullptr) {
            EXPECT_TRUE(failures.empty()) << c.what;
        } else {
            // The size is asserted first because the next line reads element 0.
            ASSERT_EQ(failures.size(), 1u) << c.what;
            EXPECT_EQ(failures[0], c.failure) << c.what;
        }
    }
    set_current_lang(Lang::Fr);
    const std::unique_ptr<platform::FileDialogs> missing = platform::make_native_file_dialogs(dir.file("missing"));
    // Saving goes through the same failure path as opening: no path comes back and one message is
    // left.
    EXPECT_FALSE(missing->save_file(filters, "a.cvx"));
    const std::vector<std::string> failures = platform::take_dialog_failures();
    ASSERT_EQ(failures.size(), 1u);
    // Only the translated beginning is compared; the reason after the colon is left open.
    EXPECT_EQ(failures[0].rfind("Impossible d'ouvrir la boîte de dialogue : ", 0), 0u) << failures[0];
}

// Each question is the helper's argument list: the dialog, its filters in order, the proposed
// name or folder, every value as one word whatever it holds.
TEST(FileDialogHelper, EachQuestionIsTheHelpersArguments) {
    test::TempDir dir;
    const std::filesystem::path said = dir.file("args.txt");
    // The loop writes each argument on a line of its own into the file, and only the final /x
    // reaches the output, as the chosen path. The file is emptied at each start, so it holds the
    // arguments of the latest question alone.
    const std::filesystem::path helper =
        stand_in(dir, "echo", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + said.string() + "'; printf /x");
    const std::unique_ptr<platform::FileDialogs> dialogs = platform::make_native_file_dialogs(helper);
    const std::vector<FileFilter> filters = {{"Data (CSV, LD)", {"csv", "ld"}}, {"Corvex save (CVX)", {"cvx"}}};
    struct Case {
        const char* what;
        std::function<std::optional<std::filesystem::path>()> ask;
        const char* args;
    };
    // A filter travels as its label, a bar, and its extensions joined by semicolons: "Data (CSV,
    // LD)|csv;ld". The name "--run 12.cvx" looks like an option and contains a space, yet must
    // arrive as the single word after --name.
    const Case cases[] = {
        {"open", [&] { return dialogs->open_file(filters); },
         "open\n--filter\nData (CSV, LD)|csv;ld\n--filter\nCorvex save (CVX)|cvx\n"},
        {"save", [&] { return dialogs->save_file({filters[1]}, "--run 12.cvx"); },
         "save\n--name\n--run 12.cvx\n--filter\nCorvex save (CVX)|cvx\n"},
        {"open in a folder", [&] { return dialogs->open_file_in({{"XML", {"xml"}}}, "/models/car", "metadata.xml"); },
         "open\n--folder\n/models/car\n--select\nmetadata.xml\n--filter\nXML|xml\n"},
    };
    for (const Case& c : cases) {
        // The question has to be asked before the file is read, since asking is what runs the
        // helper that writes it.
        EXPECT_EQ(c.ask(), std::filesystem::path("/x")) << c.what;
        const Result<std::string> text = read_file_text(said);
        ASSERT_TRUE(text.ok()) << c.what;
        EXPECT_EQ(text.value(), c.args) << c.what;
    }
    EXPECT_TRUE(platform::take_dialog_failures().empty());
}

// Whether the dialogs' toolkit library is mapped into this process.
bool toolkit_loaded() {
    // Linux lists here each file mapped into the process, so a library loaded while running shows
    // up as well as one linked at start. If the list cannot be opened, no line is read and the
    // answer is false.
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("libgtk-3") != std::string::npos) return true;
    return false;
}

// The program's own helper where no display can be opened: a message, and the toolkit never comes
// into the program.
TEST(FileDialogHelper, TheRealHelperWithoutADisplaySaysSoAndStaysOutOfTheProgram) {
    set_current_lang(Lang::En);
    const std::filesystem::path helper = test::binary_dir() / "lumorant-file-dialog";
    // Without this check a helper that was not built would only show up later, as a different
    // message.
    ASSERT_TRUE(std::filesystem::exists(helper)) << helper;
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    (void)platform::take_dialog_failures();
    // Both display variables are already removed, so the result does not depend on the desktop
    // session the tests run in.
    const std::unique_ptr<platform::FileDialogs> dialogs = platform::make_native_file_dialogs(helper);
    EXPECT_FALSE(dialogs->open_file({{"CSV", {"csv"}}}));
    const std::vector<std::string> failures = platform::take_dialog_failures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0], "Could not open the file dialog: cannot open the display");
    // Looked at after the attempt, when a toolkit loaded on demand would already be mapped.
    EXPECT_FALSE(toolkit_loaded());
}

}  // namespace
}  // namespace lum
