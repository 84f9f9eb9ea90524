// Start-up: from exec to the first drawn frame of the program with no file, against a bare GLFW +
// Dear ImGui window with one DejaVu font built the same way (bare_window_gl.cpp), side by side in
// one run. Each start is a fresh process on a fresh HOME (no layout, no shader cache of an earlier
// start); the two alternate, their order swapped every round, so a change of load shifts both.
// The first frame is seen on the display: the process's window (by _NET_WM_PID) once its menu
// bar shows more than one colour. Goal: the program's median at most 1.3 times the bare window's.
//   taskset -c 2,3 xvfb-run -a -s "-screen 0 1400x1000x24" build/release/bench/bench_startup_gl [--runs N]
//       [--program PATH] [--bare PATH]
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::optional<long> window_pid(Display* d, Window w) {
    static const Atom pid_atom = XInternAtom(d, "_NET_WM_PID", False);
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<long> pid;
    if (XGetWindowProperty(d, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data) == Success &&
        data != nullptr && items == 1 && format == 32)
        pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
    if (data != nullptr) XFree(data);
    return pid;
}

// The top-level window of `pid`, once it is mapped.
std::optional<Window> find_window(Display* d, long pid) {
    Window root_back = 0, parent = 0;
    Window* children = nullptr;
    unsigned int n = 0;
    std::optional<Window> found;
    if (XQueryTree(d, DefaultRootWindow(d), &root_back, &parent, &children, &n) != 0) {
        for (unsigned int i = 0; i < n && !found; ++i) {
            XWindowAttributes a;
            if (XGetWindowAttributes(d, children[i], &a) == 0 || a.map_state != IsViewable) continue;
            if (window_pid(d, children[i]) == pid) found = children[i];
        }
    }
    if (children != nullptr) XFree(children);
    return found;
}

// The menu bar's strip shows text: more than one colour in it.
bool drawn(Display* d, Window w) {
    XImage* img = XGetImage(d, w, 0, 0, 240, 18, AllPlanes, ZPixmap);
    if (img == nullptr) return false;
    std::set<unsigned long> colours;
    for (int y = 0; y < img->height && colours.size() < 3; ++y)
        for (int x = 0; x < img->width && colours.size() < 3; ++x) colours.insert(XGetPixel(img, x, y));
    XDestroyImage(img);
    return colours.size() >= 3;
}

struct Start {
    double seconds = 0;
    bool ok = false;
};

// Starts `program` on a fresh HOME and waits for its first drawn frame (at most 60 s).
Start time_start(Display* d, const std::string& program) {
    Start s;
    std::string home_tmpl = (fs::temp_directory_path() / "lumorant-start-XXXXXX").string();
    if (::mkdtemp(home_tmpl.data()) == nullptr) return s;
    const fs::path home = home_tmpl;
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string kv = *e;
        if (kv.rfind("HOME=", 0) == 0 || kv.rfind("USERPROFILE=", 0) == 0 || kv.rfind("XDG_CACHE_HOME=", 0) == 0 ||
            kv.rfind("XDG_CONFIG_HOME=", 0) == 0)
            continue;
        env_text.push_back(kv);
    }
    env_text.push_back("HOME=" + home.string());
    env_text.push_back("USERPROFILE=" + home.string());
    std::vector<char*> envp;
    for (std::string& kv : env_text) envp.push_back(kv.data());
    envp.push_back(nullptr);
    std::string prog = program;
    char* argv[] = {prog.data(), nullptr};

    const auto t0 = Clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, prog.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return s;
    std::optional<Window> w;
    while (Clock::now() - t0 < std::chrono::seconds(60)) {
        if (!w) w = find_window(d, pid);
        if (w && drawn(d, *w)) {
            s.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
            s.ok = true;
            break;
        }
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            pid = 0;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (pid != 0) {
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
    }
    std::error_code ec;
    fs::remove_all(home, ec);
    return s;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double load_average() {
    double l[1] = {0};
    return getloadavg(l, 1) == 1 ? l[0] : 0;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    std::string program = LUMORANT_BENCH_PROGRAM, bare = LUMORANT_BENCH_BARE;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
        // Another build of the program (an older one, to compare) or of the anchor.
        if (std::strcmp(argv[i], "--program") == 0) program = argv[i + 1];
        if (std::strcmp(argv[i], "--bare") == 0) bare = argv[i + 1];
    }
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) {
        std::printf("no display: start-up not measured\n");
        return 0;
    }
    std::printf("load average %.2f\n", load_average());
    std::vector<double> p, b, ratios;
    for (int r = 0; r < runs; ++r) {
        Start sp, sb;
        if (r % 2 == 0) {
            sb = time_start(d, bare);
            sp = time_start(d, program);
        } else {
            sp = time_start(d, program);
            sb = time_start(d, bare);
        }
        if (!sp.ok || !sb.ok) {
            std::printf("round %d: %s did not draw a frame\n", r + 1, !sp.ok ? "the program" : "the bare window");
            continue;
        }
        p.push_back(sp.seconds);
        b.push_back(sb.seconds);
        ratios.push_back(sp.seconds / sb.seconds);
        std::printf("round %d: program %.3f s, bare window %.3f s: %.2fx\n", r + 1, sp.seconds, sb.seconds,
                    sp.seconds / sb.seconds);
    }
    XCloseDisplay(d);
    if (p.empty()) return 1;
    std::printf("start-up to the first frame: program %.3f s, bare window %.3f s (medians): %.2fx, median of the "
                "rounds' ratios %.2fx (goal <= 1.3x); load average %.2f\n",
                median(p), median(b), median(p) / median(b), median(ratios), load_average());
    return 0;
}
