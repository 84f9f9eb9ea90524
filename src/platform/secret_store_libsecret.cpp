// The map-service key in the desktop's Secret Service, through libsecret. Each call runs the
// asynchronous form in a main context of its own on the keeper's worker thread, so a timer
// can cancel it: a keyring that hangs (or waits on an unlock prompt) never holds the worker.
// Nothing here logs: error messages are dropped, and the key only travels to the service.
#include <libsecret/secret.h>

#include <cstdint>

#include "platform/secret_store.h"

namespace lum::platform {
namespace {

// Our own schema, so the item is found by the program's name and not by another program's.
const SecretSchema* key_schema() {
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "org.lumorant.MapKey";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0].name = "service";
        s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        return s;
    }();
    return &schema;
}

constexpr const char* kService = "maptiler";
constexpr const char* kLabel = "Lumorant: MapTiler key";

// What the completion callback hands back. Heap-held: after a call that neither answered nor
// honoured its cancellation it is left behind, since its callback may still name it.
struct Op {
    bool done = false;
    gchar* password = nullptr;  // lookup
    gboolean flag = FALSE;      // store and clear
    GError* error = nullptr;
};

// A private main context, current on this thread while the call runs, with a timer that
// cancels the call at the timeout and a later one that ends the wait for good.
class CallLoop {
public:
    explicit CallLoop(double timeout_s) : ctx_(g_main_context_new()), cancel_(g_cancellable_new()) {
        g_main_context_push_thread_default(ctx_);
        const auto ms = static_cast<guint>(timeout_s > 0.0 ? timeout_s * 1000.0 : 0.0);
        cancel_timer_ = add_timer(ms, &CallLoop::on_cancel_timer);
        give_up_timer_ = add_timer(ms + 1000, &CallLoop::on_give_up_timer);
    }
    ~CallLoop() {
        g_source_destroy(cancel_timer_);
        g_source_unref(cancel_timer_);
        g_source_destroy(give_up_timer_);
        g_source_unref(give_up_timer_);
        g_main_context_pop_thread_default(ctx_);
        g_object_unref(cancel_);
        g_main_context_unref(ctx_);
    }
    CallLoop(const CallLoop&) = delete;
    CallLoop& operator=(const CallLoop&) = delete;

    GCancellable* cancellable() const { return cancel_; }

    // False when the call never came back, even after its cancellation.
    bool wait(const Op& op) {
        while (!op.done && !gave_up_) g_main_context_iteration(ctx_, TRUE);
        return op.done;
    }

private:
    GSource* add_timer(guint ms, GSourceFunc fn) {
        GSource* s = g_timeout_source_new(ms);
        g_source_set_callback(s, fn, this, nullptr);
        g_source_attach(s, ctx_);
        return s;
    }
    static gboolean on_cancel_timer(gpointer self) {
        g_cancellable_cancel(static_cast<CallLoop*>(self)->cancel_);
        return G_SOURCE_REMOVE;
    }
    static gboolean on_give_up_timer(gpointer self) {
        static_cast<CallLoop*>(self)->gave_up_ = true;
        return G_SOURCE_REMOVE;
    }

    GMainContext* ctx_;
    GCancellable* cancel_;
    GSource* cancel_timer_ = nullptr;
    GSource* give_up_timer_ = nullptr;
    bool gave_up_ = false;
};

void on_lookup(GObject*, GAsyncResult* result, gpointer data) {
    auto* op = static_cast<Op*>(data);
    op->password = secret_password_lookup_finish(result, &op->error);
    op->done = true;
}

void on_store(GObject*, GAsyncResult* result, gpointer data) {
    auto* op = static_cast<Op*>(data);
    op->flag = secret_password_store_finish(result, &op->error);
    op->done = true;
}

void on_clear(GObject*, GAsyncResult* result, gpointer data) {
    auto* op = static_cast<Op*>(data);
    op->flag = secret_password_clear_finish(result, &op->error);
    op->done = true;
}

// Frees what the call gave back; the key's copy is wiped by secret_password_free.
void release(Op* op) {
    if (op->password) secret_password_free(op->password);
    if (op->error) g_error_free(op->error);
    delete op;
}

class LibsecretStore : public SecretStore {
public:
    explicit LibsecretStore(double timeout_s) : timeout_s_(timeout_s) {}

    std::optional<std::string> load() override {
        auto* op = new Op;
        CallLoop loop(timeout_s_);
        secret_password_lookup(key_schema(), loop.cancellable(), on_lookup, op, "service", kService, nullptr);
        if (!loop.wait(*op)) return std::nullopt;  // `op` stays with the call that never ended
        std::optional<std::string> out;
        if (!op->error) out = op->password ? std::string(op->password) : std::string();
        release(op);
        return out;
    }

    bool save(const std::string& key) override {
        auto* op = new Op;
        CallLoop loop(timeout_s_);
        // An empty key means no key: the item goes away instead of holding an empty secret.
        if (key.empty())
            secret_password_clear(key_schema(), loop.cancellable(), on_clear, op, "service", kService, nullptr);
        else
            secret_password_store(key_schema(), SECRET_COLLECTION_DEFAULT, kLabel, key.c_str(), loop.cancellable(),
                                  on_store, op, "service", kService, nullptr);
        if (!loop.wait(*op)) return false;
        // Clearing an item that does not exist gives false without an error: that is success.
        const bool ok = !op->error && (key.empty() || op->flag);
        release(op);
        return ok;
    }

private:
    double timeout_s_;
};

}  // namespace

std::shared_ptr<SecretStore> make_system_secret_store(double timeout_s) {
    return std::make_shared<LibsecretStore>(timeout_s);
}

}  // namespace lum::platform
