// lumorant-file-dialog: one native file dialog in a process of its own, started by the program for
// each dialog it shows. The toolkit's libraries end their process when the system refuses them a
// thread or memory (GLib treats both as fatal): here that ends this helper, and the program says
// the dialog could not open instead of losing the session.
//
//   lumorant-file-dialog open|save [--folder DIR] [--select NAME] [--name NAME] [--filter "NAME|ext;ext"]...
//
// The chosen path goes to standard output as it is, without a newline. Exit status: 0 a path was
// chosen, 1 cancelled, 2 bad arguments, 3 the dialog could not open (the reason on standard error).
#include <malloc.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>

namespace {

constexpr std::string_view kUsage =
    "usage: lumorant-file-dialog open|save [--folder DIR] [--select NAME] [--name NAME] "
    "[--filter \"NAME|ext;ext\"]...\n"
    "Shows one native file dialog and writes the chosen path on standard output.\n"
    "Exit status: 0 a path was chosen, 1 cancelled, 2 bad arguments, 3 the dialog could not open.\n";

struct Filter {
    std::string name;
    std::vector<std::string> extensions;
};

struct Request {
    bool save = false;
    std::string folder, select, name;
    std::vector<Filter> filters;
};

// Ends without the exit handlers: the toolkit's and the sanitizers' (a leak check of the toolkit's
// caches) have nothing to say about a dialog that is over.
[[noreturn]] void finish(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(status);
}

[[noreturn]] void refuse(std::string_view why) {
    std::fprintf(stderr, "lumorant-file-dialog: %.*s\n%.*s", int(why.size()), why.data(), int(kUsage.size()),
                 kUsage.data());
    finish(2);
}

Filter parse_filter(std::string_view arg) {
    Filter f;
    const std::size_t bar = arg.rfind('|');
    f.name = std::string(arg.substr(0, bar == std::string_view::npos ? arg.size() : bar));
    if (bar == std::string_view::npos) return f;
    std::string_view exts = arg.substr(bar + 1);
    while (!exts.empty()) {
        const std::size_t semi = exts.find(';');
        const std::string_view e = exts.substr(0, semi);
        if (!e.empty()) f.extensions.emplace_back(e);
        if (semi == std::string_view::npos) break;
        exts.remove_prefix(semi + 1);
    }
    return f;
}

Request parse(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--help" || std::string_view(argv[i]) == "-h") {
            std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
            finish(0);
        }
    Request r;
    if (argc < 2) refuse("open or save?");
    const std::string_view mode = argv[1];
    if (mode.starts_with("-")) refuse("unknown option: " + std::string(mode));
    if (mode != "open" && mode != "save") refuse("unknown dialog: " + std::string(mode));
    r.save = mode == "save";
    // Each option takes the next word whatever it holds: a file may be named "--x".
    for (int i = 2; i < argc; ++i) {
        const std::string_view opt = argv[i];
        std::string* value = opt == "--folder" ? &r.folder : opt == "--select" ? &r.select : opt == "--name" ? &r.name
                                                                                                          : nullptr;
        if (value == nullptr && opt != "--filter") refuse("unknown option: " + std::string(opt));
        if (i + 1 >= argc) refuse(std::string(opt) + " needs a value");
        const std::string_view v = argv[++i];
        if (value != nullptr)
            *value = std::string(v);
        else
            r.filters.push_back(parse_filter(v));
    }
    return r;
}

// The extension in any letter case.
std::string pattern_of(std::string_view ext) {
    std::string pattern = "*.";
    for (char c : ext) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            pattern += '[';
            pattern += char(c | 0x20);
            pattern += char(c & ~0x20);
            pattern += ']';
        } else {
            pattern += c;
        }
    }
    return pattern;
}

bool is_dir(const std::string& p) {
    struct stat st{};
    return !p.empty() && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_file(const std::string& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

int main(int argc, char** argv) {
    // A dialog nobody waits for any more goes with the program.
    (void)::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // Each thread that allocates would take a malloc arena of its own, each reserving 64 MiB of
    // address space, which a limit the program runs under may not hold.
    (void)mallopt(M_ARENA_MAX, 1);
    const Request r = parse(argc, argv);
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fputs("cannot open the display\n", stderr);
        finish(3);
    }
    GtkWidget* d = gtk_file_chooser_dialog_new(nullptr, nullptr,
                                               r.save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN,
                                               "_Cancel", GTK_RESPONSE_CANCEL, r.save ? "_Save" : "_Open",
                                               GTK_RESPONSE_ACCEPT, nullptr);
    if (d == nullptr) {
        std::fputs("the toolkit made no dialog\n", stderr);
        finish(3);
    }
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(d);
    if (r.save) {
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        gtk_file_chooser_set_current_name(chooser, r.name.c_str());
    } else if (is_dir(r.folder)) {
        const std::string wanted = r.folder + "/" + r.select;
        if (!r.select.empty() && is_file(wanted))
            gtk_file_chooser_set_filename(chooser, wanted.c_str());
        else
            gtk_file_chooser_set_current_folder(chooser, r.folder.c_str());
    }
    for (const Filter& f : r.filters) {
        GtkFileFilter* g = gtk_file_filter_new();
        gtk_file_filter_set_name(g, f.name.c_str());
        for (const std::string& e : f.extensions) gtk_file_filter_add_pattern(g, pattern_of(e).c_str());
        gtk_file_chooser_add_filter(chooser, g);
    }
    // Above the program's window, which it cannot be made a child of from here.
    gtk_window_set_keep_above(GTK_WINDOW(d), TRUE);
    int status = 1;
    if (gtk_dialog_run(GTK_DIALOG(d)) == GTK_RESPONSE_ACCEPT) {
        if (char* name = gtk_file_chooser_get_filename(chooser)) {
            std::fwrite(name, 1, std::strlen(name), stdout);
            g_free(name);
            status = 0;
        }
    }
    finish(status);
}
