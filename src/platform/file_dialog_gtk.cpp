/*
 * Shows GTK 3 file choosers in the calling process and turns the user's answer into an optional
 * path. A question enters through the object file_dialogs returns, which holds a ModalWait and
 * passes it to the installed override or to the GTK implementation. That one first has
 * native_dialogs_ready load and initialise the library, once per process, then builds a chooser,
 * adds the filters and runs it to its end. GTK functions are reached through a table of pointers,
 * so the helpers may dereference toolkit() only after readiness was confirmed.
 */
#include <clocale>

#include <gtk/gtk.h>

#include "base/library_symbols.h"
#include "platform/file_dialog.h"
#include "platform/frame_loop.h"

namespace lum::platform {

namespace {

// The toolkit and the many libraries under it are loaded when the first dialog is asked for, not
// when the program starts: loading them took a good part of the time to the first frame, which
// needs none of them.
struct Toolkit {
    // decltype takes each signature from the GTK header without evaluating the name, so the
    // pointers match the declarations and make no link-time reference to the library.
    decltype(&gtk_init_check) init_check = nullptr;
    decltype(&gtk_events_pending) events_pending = nullptr;
    decltype(&gtk_main_iteration) main_iteration = nullptr;
    decltype(&gtk_file_filter_new) file_filter_new = nullptr;
    decltype(&gtk_file_filter_set_name) file_filter_set_name = nullptr;
    decltype(&gtk_file_filter_add_pattern) file_filter_add_pattern = nullptr;
    decltype(&gtk_file_chooser_add_filter) file_chooser_add_filter = nullptr;
    decltype(&gtk_dialog_run) dialog_run = nullptr;
    decltype(&gtk_file_chooser_get_filename) file_chooser_get_filename = nullptr;
    decltype(&gtk_widget_destroy) widget_destroy = nullptr;
    decltype(&gtk_file_chooser_dialog_new) file_chooser_dialog_new = nullptr;
    decltype(&gtk_file_chooser_set_filename) file_chooser_set_filename = nullptr;
    decltype(&gtk_file_chooser_set_current_folder) file_chooser_set_current_folder = nullptr;
    decltype(&gtk_file_chooser_set_do_overwrite_confirmation) file_chooser_set_do_overwrite_confirmation = nullptr;
    decltype(&gtk_file_chooser_set_current_name) file_chooser_set_current_name = nullptr;
};

// The toolkit's functions, or nothing when its library cannot be loaded (the dialogs are then
// unavailable, as without a display). Loaded once and kept for the life of the process.
const Toolkit* toolkit() {
    static const std::optional<Toolkit> loaded = []() -> std::optional<Toolkit> {
        // RTLD_NOW makes an unresolved symbol fail here rather than in the middle of a dialog. The
        // handle is not closed, since the pointers in the table are good only while the library
        // stays loaded.
        void* lib = ::dlopen("libgtk-3.so.0", RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) return std::nullopt;
        Toolkit t;
        // One symbol that cannot be found refuses the whole table, so code that gets a table need
        // not test single pointers.
        const bool all = find_symbol(lib, "gtk_init_check", t.init_check) &&
                         find_symbol(lib, "gtk_events_pending", t.events_pending) &&
                         find_symbol(lib, "gtk_main_iteration", t.main_iteration) &&
                         find_symbol(lib, "gtk_file_filter_new", t.file_filter_new) &&
                         find_symbol(lib, "gtk_file_filter_set_name", t.file_filter_set_name) &&
                         find_symbol(lib, "gtk_file_filter_add_pattern", t.file_filter_add_pattern) &&
                         find_symbol(lib, "gtk_file_chooser_add_filter", t.file_chooser_add_filter) &&
                         find_symbol(lib, "gtk_dialog_run", t.dialog_run) &&
                         find_symbol(lib, "gtk_file_chooser_get_filename", t.file_chooser_get_filename) &&
                         find_symbol(lib, "gtk_widget_destroy", t.widget_destroy) &&
                         find_symbol(lib, "gtk_file_chooser_dialog_new", t.file_chooser_dialog_new) &&
                         find_symbol(lib, "gtk_file_chooser_set_filename", t.file_chooser_set_filename) &&
                         find_symbol(lib, "gtk_file_chooser_set_current_folder", t.file_chooser_set_current_folder) &&
                         find_symbol(lib, "gtk_file_chooser_set_do_overwrite_confirmation",
                                     t.file_chooser_set_do_overwrite_confirmation) &&
                         find_symbol(lib, "gtk_file_chooser_set_current_name", t.file_chooser_set_current_name);
        if (!all) return std::nullopt;
        return t;
    }();
    return loaded ? &*loaded : nullptr;
}

// Plain casts: the checked casts of the toolkit's macros would call its type functions directly.
GtkFileChooser* chooser_of(GtkWidget* w) { return reinterpret_cast<GtkFileChooser*>(w); }

// The destroyed window leaves the screen only once pending events are handled, and no GTK main
// loop runs here after the dialog's own has ended.
void drain_events() {
    const Toolkit& gtk = *toolkit();
    while (gtk.events_pending()) gtk.main_iteration();
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
    const Toolkit& gtk = *toolkit();
    for (const FileFilter& f : filters) {
        GtkFileFilter* g = gtk.file_filter_new();
        gtk.file_filter_set_name(g, f.name.c_str());
        for (const std::string& ext : f.extensions) {
            // Match the extension in any letter case.
            std::string pattern = "*.";
            for (char c : ext) {
                // Only ASCII letters become a two-letter class; bit 0x20 is what separates their
                // cases. "ttf" gives "*.[tT][tT][fF]" and "mp3" gives "*.[mM][pP]3".
                if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
                    char lo = char(c | 0x20), up = char(c & ~0x20);
                    pattern += '[';
                    pattern += lo;
                    pattern += up;
                    pattern += ']';
                } else {
                    pattern += c;
                }
            }
            gtk.file_filter_add_pattern(g, pattern.c_str());
        }
        // The chooser takes ownership of the filter, so nothing is released here.
        gtk.file_chooser_add_filter(chooser, g);
    }
}

// Blocks in the toolkit's nested loop until there is an answer, then destroys the dialog whatever
// the answer was, so the caller must not use the widget afterwards. A cancel, a closed window and
// a choice without a local file name all give nothing.
std::optional<std::filesystem::path> run(GtkWidget* dialog) {
    const Toolkit& gtk = *toolkit();
    std::optional<std::filesystem::path> out;
    if (gtk.dialog_run(reinterpret_cast<GtkDialog*>(dialog)) == GTK_RESPONSE_ACCEPT) {
        char* name = gtk.file_chooser_get_filename(chooser_of(dialog));
        if (name != nullptr) {
            out = std::filesystem::path(name);
            // GLib allocated the name and the path holds its own copy by now, so it is released
            // with GLib's function.
            g_free(name);
        }
    }
    gtk.widget_destroy(dialog);
    drain_events();
    return out;
}

// Each question asks ready() before it dereferences toolkit(), which is null when the library
// could not be loaded. An unavailable toolkit therefore looks like a cancelled dialog to the
// caller.
class GtkFileDialogs : public FileDialogs {
public:
    std::optional<std::filesystem::path> open_file(const std::vector<FileFilter>& filters) override {
        if (!ready()) return std::nullopt;
        const Toolkit& gtk = *toolkit();
        // The variable arguments pair each button's label with its response and must end with a
        // null pointer. run() compares against GTK_RESPONSE_ACCEPT, so the confirming button has
        // to carry that one.
        GtkWidget* d = gtk.file_chooser_dialog_new(nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
                                                   GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
        add_filters(chooser_of(d), filters);
        return run(d);
    }
    std::optional<std::filesystem::path> open_file_in(const std::vector<FileFilter>& filters,
                                                      const std::filesystem::path& folder,
                                                      const std::string& proposed) override {
        if (!ready()) return std::nullopt;
        const Toolkit& gtk = *toolkit();
        GtkWidget* d = gtk.file_chooser_dialog_new(nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
                                                   GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
        add_filters(chooser_of(d), filters);
        std::error_code ec;
        // With the error_code a folder that cannot be examined counts as missing instead of
        // throwing, and the dialog then opens wherever the toolkit puts it.
        if (!folder.empty() && std::filesystem::is_directory(folder, ec)) {
            // Folder "/a" and proposed "b.ttf" want "/a/b.ttf". If that is a regular file,
            // selecting it also brings the chooser to its folder; otherwise only the folder is
            // set.
            const std::filesystem::path wanted = folder / proposed;
            if (!proposed.empty() && std::filesystem::is_regular_file(wanted, ec))
                gtk.file_chooser_set_filename(chooser_of(d), wanted.c_str());
            else
                gtk.file_chooser_set_current_folder(chooser_of(d), folder.c_str());
        }
        return run(d);
    }
    std::optional<std::filesystem::path> save_file(const std::vector<FileFilter>& filters,
                                                   const std::string& default_name) override {
        if (!ready()) return std::nullopt;
        const Toolkit& gtk = *toolkit();
        GtkWidget* d = gtk.file_chooser_dialog_new(nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel",
                                                   GTK_RESPONSE_CANCEL, "_Save", GTK_RESPONSE_ACCEPT, nullptr);
        // GTK 3 does not ask before replacing an existing file unless told to.
        gtk.file_chooser_set_do_overwrite_confirmation(chooser_of(d), TRUE);
        // This only fills in the name field, so the file need not exist, unlike with set_filename.
        gtk.file_chooser_set_current_name(chooser_of(d), default_name.c_str());
        add_filters(chooser_of(d), filters);
        return run(d);
    }

private:
    static bool ready() { return native_dialogs_ready(); }
};

// Not owned: whoever installs dialogs keeps them alive until others, or nullptr, are installed.
FileDialogs* g_override = nullptr;

// Whichever dialogs answer, each question holds the frame until it is answered.
class HeldDialogs final : public FileDialogs {
public:
    // Null until file_dialogs sets it, which it does before handing the object out.
    FileDialogs* inner = nullptr;
    std::optional<std::filesystem::path> open_file(const std::vector<FileFilter>& filters) override {
        // A scoped object, so the wait spans the whole inner call and also ends when that call
        // throws.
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

// The first call does the work and later ones repeat its result, so a failed start, such as one
// without a display, is not tried again.
bool native_dialogs_ready() {
    static const bool ok = [] {
        // GTK takes the whole locale from the environment, which lets its own texts follow the
        // user's language; under a French one LC_NUMERIC would also make printf write and strtod
        // read decimal commas from then on, in every number field of the program.
        const Toolkit* gtk = toolkit();
        // init_check reports a failure, where gtk_init would end the process.
        const bool started = gtk != nullptr && gtk->init_check(nullptr, nullptr);
        // This has to follow init_check, which sets the locale and would undo an earlier call. It
        // runs whether or not the start succeeded.
        std::setlocale(LC_NUMERIC, "C");
        return started;
    }();
    return ok;
}

std::unique_ptr<FileDialogs> make_native_file_dialogs() { return std::make_unique<GtkFileDialogs>(); }

FileDialogs& file_dialogs() {
    static std::unique_ptr<FileDialogs> native = make_native_file_dialogs();
    static HeldDialogs held;
    // Chosen anew at each call, while the object returned is the same one: a reference kept from
    // before answers with whatever the latest call chose.
    held.inner = g_override != nullptr ? g_override : native.get();
    return held;
}

void set_file_dialogs(FileDialogs* dialogs) { g_override = dialogs; }

}  // namespace lum::platform
