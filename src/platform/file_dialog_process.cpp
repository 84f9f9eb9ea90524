/*
 * Asks each file question through a helper program run as a child process. HelperFileDialogs turns
 * the question into command-line words; ask_helper starts the process, collects its standard
 * output and standard error and waits for its end, and the exit status decides between a path, a
 * cancel and a failure. A failure reaches the caller as no path, while its text waits in a shared
 * list until take_dialog_failures empties it. Questions arrive through file_dialogs, which wraps
 * the native or the installed dialogs so that a ModalWait spans each one.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "base/files.h"
#include "base/text.h"
#include "platform/file_dialog.h"
#include "platform/frame_loop.h"
#include "platform/services.h"

// Handed to the helper unchanged, so it finds the same display and language settings as the
// program.
extern char** environ;

namespace lum::platform {

namespace {

// No lock guards this list, so asking dialogs and taking their messages belong on one thread.
std::vector<std::string> g_failures;

void dialog_failed(std::string_view why) {
    g_failures.push_back(trf("Impossible d'ouvrir la boîte de dialogue : {}", "Could not open the file dialog: {}", why));
    request_repaint_after(0.0);
}

// What the helper may say: a path, and on standard error a few lines. More is drained, not kept.
constexpr std::size_t kMostPathBytes = std::size_t(64) << 10;
constexpr std::size_t kMostErrorBytes = std::size_t(4) << 10;

// The last line that says something, without what the toolkit's log puts around it: the
// "(program:pid): " in front and the time after the level ("GLib-ERROR **: 22:46:40.486: …").
std::string last_line(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
    // Trailing blanks are gone by now, so the last break stands just before the last line with
    // text. A text of blanks alone becomes empty, which ask_helper takes as nothing said.
    const std::size_t nl = text.rfind('\n');
    std::string_view line = nl == std::string_view::npos ? text : text.substr(nl + 1);
    if (line.starts_with("(")) {
        // "(helper:12): GLib-ERROR **: …" loses its first 13 characters. A line that opens with a
        // bracket but has no "): " stays whole.
        const std::size_t close = line.find("): ");
        if (close != std::string_view::npos) line.remove_prefix(close + 3);
    }
    std::string out(line.substr(0, 400));
    const std::size_t level = out.find("**: ");
    if (level != std::string::npos) {
        // In "GLib-ERROR **: 22:46:40.486: no memory" the scan stops at the space after the last
        // colon, and time and space go, which leaves "GLib-ERROR **: no memory". A message that
        // merely starts with a number, such as "12 files", has no colon before the space and keeps
        // it.
        const std::size_t from = level + 4;
        std::size_t end = from;
        while (end < out.size() && ((out[end] >= '0' && out[end] <= '9') || out[end] == ':' || out[end] == '.')) ++end;
        // The scan took the time's own colon at its end.
        if (end > from + 1 && out[end - 1] == ':' && end < out.size() && out[end] == ' ') out.erase(from, end + 1 - from);
    }
    return out;
}

// At most one of the two is set; neither means that the user cancelled.
struct Answer {
    std::optional<std::filesystem::path> chosen;
    std::optional<std::string> failure;
};

// Appends what still fits under `most` and records in `overflow` that bytes were lost, without
// ever clearing it. With 4000 of 4096 bytes held and 200 arriving, 96 are kept. The caller goes on
// reading past the limit, so the helper does not block on a full pipe.
void keep(std::string& into, const char* bytes, std::size_t n, std::size_t most, bool& overflow) {
    const std::size_t room = most > into.size() ? most - into.size() : 0;
    if (n > room) overflow = true;
    into.append(bytes, std::min(n, room));
}

// Starts the helper with `args`, reads what it says until it ends and tells what it meant. The
// interface thread waits here, as it waited for the dialog when the toolkit ran in the program.
Answer ask_helper(const std::filesystem::path& helper, const std::vector<std::string>& args) {
    Answer out;
    int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
    // Close-on-exec keeps these descriptors from leaking into other children. The copies that dup2
    // makes at 1 and 2 do not carry the flag, so the helper keeps those.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
        out.failure = system_error_text(errno);
        return out;
    }
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
        out.failure = system_error_text(errno);
        ::close(out_pipe[0]);
        ::close(out_pipe[1]);
        return out;
    }
    std::vector<std::string> words;
    words.reserve(args.size() + 1);
    words.push_back(helper.filename().string());
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into the strings of `words`, which must not change until the helper is spawned.
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child carries these actions out in the order they are added. Closing everything from 3
    // up must come last, or the pipes would be gone before they are copied to 1 and 2.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    // None of the program's descriptors (the display connection, open files, sockets).
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Blocked and ignored signals are inherited across exec. An empty mask and default handlers
    // let the helper react to signals normally, whatever the program has set for itself.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, helper.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (rc != 0) {
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        // posix_spawn returns its error number and does not report it through errno.
        out.failure = system_error_text(rc);
        return out;
    }

    std::string path, error;
    bool path_overflow = false, error_overflow = false;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int open_pipes = 2;
    char buf[4096];
    // Both pipes are watched together, since reading one to its end first could leave the helper
    // stuck writing to the other. A pipe ends only when no write end is open, which is why the
    // program's own were closed right after the spawn.
    while (open_pipes > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // poll skips negative descriptors, so -1 retires a finished pipe while the other is
            // still read. A hang-up without data also passes this test, and the read then returns
            // 0 and closes the pipe.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_pipes;
                continue;
            }
            if (i == 0)
                keep(path, buf, std::size_t(n), kMostPathBytes, path_overflow);
            else
                keep(error, buf, std::size_t(n), kMostErrorBytes, error_overflow);
        }
    }
    for (const pollfd& p : fds)
        if (p.fd >= 0) ::close(p.fd);
    int status = 0;
    pid_t got = -1;
    // Waiting also reaps the child, which would otherwise stay behind as a zombie; a signal only
    // restarts the wait.
    while ((got = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    const std::string said = last_line(error);
    if (got != pid) {
        out.failure = system_error_text(errno);
    } else if (WIFSIGNALED(status)) {
        out.failure = !said.empty() ? said
                                    : trf("la boîte de dialogue s'est arrêtée (signal {})",
                                          "the dialog ended (signal {})", WTERMSIG(status));
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        // Status 0 has to come with a path. A cut-off path would name some other file, so it is
        // refused and not used. The bytes are taken as they are, with no line end stripped.
        if (path_overflow || path.empty())
            out.failure = tr("réponse illisible de la boîte de dialogue", "unreadable answer from the dialog");
        else
            out.chosen = std::filesystem::path(path);
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == 1) {
        // Cancelled.
    } else {
        out.failure = !said.empty() ? said
                                    : trf("la boîte de dialogue a fini en erreur ({})", "the dialog failed ({})",
                                          WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }
    return out;
}

// A filter "Fonts" with ttf and otf becomes the two words "--filter" and "Fonts|ttf;otf"; one
// without extensions ends in the bar. No shell reads the words, so spaces need no quoting.
std::vector<std::string> filter_args(const std::vector<FileFilter>& filters) {
    std::vector<std::string> out;
    for (const FileFilter& f : filters) {
        std::string arg = f.name + "|";
        for (std::size_t i = 0; i < f.extensions.size(); ++i) {
            if (i > 0) arg += ';';
            arg += f.extensions[i];
        }
        out.push_back("--filter");
        out.push_back(std::move(arg));
    }
    return out;
}

class HelperFileDialogs : public FileDialogs {
public:
    explicit HelperFileDialogs(std::filesystem::path helper) : helper_(std::move(helper)) {}

    std::optional<std::filesystem::path> open_file(const std::vector<FileFilter>& filters) override {
        std::vector<std::string> args = {"open"};
        append(args, filter_args(filters));
        return ask(args);
    }
    std::optional<std::filesystem::path> open_file_in(const std::vector<FileFilter>& filters,
                                                      const std::filesystem::path& folder,
                                                      const std::string& proposed) override {
        std::vector<std::string> args = {"open"};
        // Without a folder `proposed` is dropped too. With one, an empty `proposed` is still sent
        // as an empty word, so that "--select" has its value.
        if (!folder.empty()) append(args, {"--folder", folder.string(), "--select", proposed});
        append(args, filter_args(filters));
        return ask(args);
    }
    std::optional<std::filesystem::path> save_file(const std::vector<FileFilter>& filters,
                                                   const std::string& default_name) override {
        std::vector<std::string> args = {"save", "--name", default_name};
        append(args, filter_args(filters));
        return ask(args);
    }

private:
    static void append(std::vector<std::string>& to, std::vector<std::string> more) {
        for (std::string& m : more) to.push_back(std::move(m));
    }
    // A failure is put on the list and the caller gets nothing, the same as after a cancel.
    std::optional<std::filesystem::path> ask(const std::vector<std::string>& args) {
        Answer a = ask_helper(helper_, args);
        if (a.failure) dialog_failed(*a.failure);
        return std::move(a.chosen);
    }

    std::filesystem::path helper_;
};

// Not owned, and must outlive its use; nullptr means the native dialogs.
FileDialogs* g_override = nullptr;

// Whichever dialogs answer, each question holds the frame until it is answered.
class HeldDialogs final : public FileDialogs {
public:
    FileDialogs* inner = nullptr;
    std::optional<std::filesystem::path> open_file(const std::vector<FileFilter>& filters) override {
        // Lives until the inner call has returned or thrown, so the hold covers the whole
        // question.
        ModalWait hold;
        return inner->open_file(filters);
    }
    std::optional<std::filesystem::path> save_file(const std::vector<FileFilter>& filters,
                                                   const std::string& default_name) override {
        ModalWait hold;
        return inner->save_file(filters, default_name);
    }
    std::optional<std::filesystem::path> open_file_in(const std::vector<FileFilter>& filters,
                                                      const std::filesystem::path& folder,
                                                      const std::string& proposed) override {
        ModalWait hold;
        return inner->open_file_in(filters, folder, proposed);
    }
};

}  // namespace

std::unique_ptr<FileDialogs> make_native_file_dialogs(std::filesystem::path helper) {
    return std::make_unique<HelperFileDialogs>(std::move(helper));
}

std::filesystem::path file_dialog_helper_path() {
    std::error_code ec;
    // The link names the executable that is really running, whatever the working directory or the
    // name it was started by. If it cannot be read, the bare file name is left.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return (ec ? std::filesystem::path() : self.parent_path()) / "lumorant-file-dialog";
}

std::vector<std::string> take_dialog_failures() {
    std::vector<std::string> out;
    // The swap empties the list as it hands it over, so each message is given out once.
    out.swap(g_failures);
    return out;
}

FileDialogs& file_dialogs() {
    static std::unique_ptr<FileDialogs> native = make_native_file_dialogs(file_dialog_helper_path());
    static HeldDialogs held;
    // Set at every call on the one shared object, so installing or removing an override takes
    // effect at the next call of file_dialogs.
    held.inner = g_override != nullptr ? g_override : native.get();
    return held;
}

void set_file_dialogs(FileDialogs* dialogs) { g_override = dialogs; }

}  // namespace lum::platform
