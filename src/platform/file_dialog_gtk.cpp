#include <clocale>

#include <gtk/gtk.h>

#include "platform/file_dialog.h"
#include "platform/frame_loop.h"

namespace lum::platform {

namespace {

void drain_events() {
    while (gtk_events_pending()) gtk_main_iteration();
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
    for (const FileFilter& f : filters) {
        GtkFileFilter* g = gtk_file_filter_new();
        gtk_file_filter_set_name(g, f.name.c_str());
        for (const std::string& ext : f.extensions) {
            // Match the extension in any letter case.
            std::string pattern = "*.";
            for (char c : ext) {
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
            gtk_file_filter_add_pattern(g, pattern.c_str());
        }
        gtk_file_chooser_add_filter(chooser, g);
    }
}

std::optional<std::filesystem::path> run(GtkWidget* dialog) {
    std::optional<std::filesystem::path> out;
    if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
        if (name != nullptr) {
            out = std::filesystem::path(name);
            g_free(name);
        }
    }
    gtk_widget_destroy(dialog);
    drain_events();
    return out;
}

class GtkFileDialogs : public FileDialogs {
public:
    std::optional<std::filesystem::path> open_file(const std::vector<FileFilter>& filters) override {
        if (!ready()) return std::nullopt;
        GtkWidget* d = gtk_file_chooser_dialog_new(nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
                                                   GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
        add_filters(GTK_FILE_CHOOSER(d), filters);
        return run(d);
    }
    std::optional<std::filesystem::path> open_file_in(const std::vector<FileFilter>& filters,
                                                      const std::filesystem::path& folder,
                                                      const std::string& proposed) override {
        if (!ready()) return std::nullopt;
        GtkWidget* d = gtk_file_chooser_dialog_new(nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
                                                   GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
        add_filters(GTK_FILE_CHOOSER(d), filters);
        std::error_code ec;
        if (!folder.empty() && std::filesystem::is_directory(folder, ec)) {
            const std::filesystem::path wanted = folder / proposed;
            if (!proposed.empty() && std::filesystem::is_regular_file(wanted, ec))
                gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(d), wanted.c_str());
            else
                gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(d), folder.c_str());
        }
        return run(d);
    }
    std::optional<std::filesystem::path> save_file(const std::vector<FileFilter>& filters,
                                                   const std::string& default_name) override {
        if (!ready()) return std::nullopt;
        GtkWidget* d = gtk_file_chooser_dialog_new(nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel",
                                                   GTK_RESPONSE_CANCEL, "_Save", GTK_RESPONSE_ACCEPT, nullptr);
        gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(d), TRUE);
        gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(d), default_name.c_str());
        add_filters(GTK_FILE_CHOOSER(d), filters);
        return run(d);
    }

private:
    static bool ready() { return native_dialogs_ready(); }
};

FileDialogs* g_override = nullptr;

// Whichever dialogs answer, each question holds the frame until it is answered.
class HeldDialogs final : public FileDialogs {
public:
    FileDialogs* inner = nullptr;
    std::optional<std::filesystem::path> open_file(const std::vector<FileFilter>& filters) override {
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

bool native_dialogs_ready() {
    static const bool ok = [] {
        // GTK takes the whole locale from the environment, which lets its own texts follow the
        // user's language; under a French one LC_NUMERIC would also make printf write and strtod
        // read decimal commas from then on, in every number field of the program.
        const bool started = gtk_init_check(nullptr, nullptr);
        std::setlocale(LC_NUMERIC, "C");
        return started;
    }();
    return ok;
}

std::unique_ptr<FileDialogs> make_native_file_dialogs() { return std::make_unique<GtkFileDialogs>(); }

FileDialogs& file_dialogs() {
    static std::unique_ptr<FileDialogs> native = make_native_file_dialogs();
    static HeldDialogs held;
    held.inner = g_override != nullptr ? g_override : native.get();
    return held;
}

void set_file_dialogs(FileDialogs* dialogs) { g_override = dialogs; }

}  // namespace lum::platform
