#pragma once
// Native open and save dialogs behind a small interface, so tests can script the answers.

#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lum::platform {

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot
};

class FileDialogs {
public:
    virtual ~FileDialogs() = default;
    // The chosen file, or nothing when the dialog was cancelled.
    virtual std::optional<std::filesystem::path> open_file(const std::vector<FileFilter>& filters) = 0;
    virtual std::optional<std::filesystem::path> save_file(const std::vector<FileFilter>& filters,
                                                           const std::string& default_name) = 0;
    // An open dialog starting in `folder` with `proposed` selected when it is there; dialogs
    // that cannot do it ask as open_file does.
    virtual std::optional<std::filesystem::path> open_file_in(const std::vector<FileFilter>& filters,
                                                              const std::filesystem::path& folder,
                                                              const std::string& proposed) {
        (void)folder;
        (void)proposed;
        return open_file(filters);
    }
};

// The GTK 3 dialogs, each shown by the helper program `helper` (lumorant-file-dialog) in a
// process of its own, started without a shell. The toolkit ends its process on a thread or on
// memory the system refuses, which then ends the helper and not the program. A helper that cannot
// start or that dies answers "cancelled" and leaves its message for take_dialog_failures.
std::unique_ptr<FileDialogs> make_native_file_dialogs(std::filesystem::path helper);
// The helper beside the running program.
std::filesystem::path file_dialog_helper_path();

// The messages of the dialogs that could not open since the last call, oldest first:
// "Could not open the file dialog: …". Each one asks for a frame.
std::vector<std::string> take_dialog_failures();

// Answers from a script, in order; an empty script answers "cancelled". Keeps what it was asked.
class ScriptedFileDialogs : public FileDialogs {
public:
    std::deque<std::optional<std::filesystem::path>> answers;
    std::vector<std::vector<FileFilter>> asked_filters;
    std::vector<std::string> asked_default_names;
    std::vector<std::filesystem::path> asked_folders;  // of open_file_in
    int open_calls = 0;
    int save_calls = 0;

    std::optional<std::filesystem::path> open_file(const std::vector<FileFilter>& filters) override {
        ++open_calls;
        asked_filters.push_back(filters);
        return next();
    }
    std::optional<std::filesystem::path> open_file_in(const std::vector<FileFilter>& filters,
                                                      const std::filesystem::path& folder,
                                                      const std::string& proposed) override {
        asked_folders.push_back(folder);
        asked_default_names.push_back(proposed);
        return open_file(filters);
    }
    std::optional<std::filesystem::path> save_file(const std::vector<FileFilter>& filters,
                                                   const std::string& default_name) override {
        ++save_calls;
        asked_filters.push_back(filters);
        asked_default_names.push_back(default_name);
        return next();
    }

private:
    std::optional<std::filesystem::path> next() {
        if (answers.empty()) return std::nullopt;
        auto a = answers.front();
        answers.pop_front();
        return a;
    }
};

// The dialogs the program uses: the native ones unless a test installed others. Each question is
// a modal wait (frame_loop.h).
FileDialogs& file_dialogs();
// Installs dialogs (not owned); nullptr restores the native ones.
void set_file_dialogs(FileDialogs* dialogs);

}  // namespace lum::platform
