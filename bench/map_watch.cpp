// Times a program's start to the moment the X server maps its window, from the map event itself:
// it listens on the root window for the structure events of its children (MapNotify) before the
// program starts, so no polling adds its own delay to the figure. At the mapping it takes the CPU
// time of all the program's threads; after a settling time the resident memory and the threads.
//
// Usage: map_watch TITLE SETTLE_MS PROGRAM [ARGS...] (TITLE as the program sets it, without the
// application name Qt adds on X11)
// Prints one line: <ms from start to map> <CPU ms at map> <resident kB> <threads>, and with
// MAP_WATCH_THREADS=1 in the environment the name of each thread after settling on stderr.
// Exits with 1 if the program ends or no window titled TITLE is mapped within 60 s.
//
// Not part of the CMake build (it needs libxcb, not Qt): bench_app_startup.sh compiles it.
#include <xcb/xcb.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

long long monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1'000'000'000 + now.tv_nsec;
}

// CPU time of every live thread of the process so far (the first field of each schedstat, in ns).
long long processCpuNs(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR *dir = opendir(tasks.c_str());
    if (!dir)
        return 0;
    long long total = 0;
    while (const dirent *entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream stat(tasks + "/" + entry->d_name + "/schedstat");
        long long ns = 0;
        if (stat >> ns)
            total += ns;
    }
    closedir(dir);
    return total;
}

// A field of /proc/PID/status ("VmRSS", "Threads") as a number.
long statusField(pid_t pid, const std::string &name) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, name.size() + 1, name + ":") == 0)
            return std::strtol(line.c_str() + name.size() + 1, nullptr, 10);
    }
    return -1;
}

void printThreadNames(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR *dir = opendir(tasks.c_str());
    if (!dir)
        return;
    while (const dirent *entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream comm(tasks + "/" + entry->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        std::fprintf(stderr, "thread %s %s\n", entry->d_name, name.c_str());
    }
    closedir(dir);
}

xcb_atom_t atom(xcb_connection_t *connection, const char *name) {
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return result;
}

std::string windowTitle(xcb_connection_t *connection, xcb_window_t window, xcb_atom_t property) {
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        connection,
        xcb_get_property(connection, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
        nullptr);
    std::string title;
    if (reply) {
        title.assign(static_cast<const char *>(xcb_get_property_value(reply)),
                     std::size_t(xcb_get_property_value_length(reply)));
        std::free(reply);
    }
    return title;
}

} // namespace

int main(int argc, char *argv[]) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s TITLE SETTLE_MS PROGRAM [ARGS...]\n", argv[0]);
        return 2;
    }
    const std::string wanted = argv[1];
    // Qt adds the application's display name to a window's title on X11: "Chat — Tavrin".
    const std::string suffix = " \u2014 ";
    const int settleMs = std::atoi(argv[2]);

    int screenNumber = 0;
    xcb_connection_t *connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection)) {
        std::fprintf(stderr, "map_watch: no X display\n");
        return 2;
    }
    // The program must not inherit this connection.
    fcntl(xcb_get_file_descriptor(connection), F_SETFD, FD_CLOEXEC);
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber; ++i)
        xcb_screen_next(&screens);
    const xcb_window_t root = screens.data->root;
    const xcb_atom_t netWmName = atom(connection, "_NET_WM_NAME");

    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_generic_error_t *error = xcb_request_check(
        connection,
        xcb_change_window_attributes_checked(connection, root, XCB_CW_EVENT_MASK, &mask));
    if (error) {
        std::fprintf(stderr, "map_watch: cannot listen on the root window\n");
        return 2;
    }

    // The checked request above was a round trip: the server sends the events from now on.
    const long long start = monotonicNs();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execvp(argv[3], argv + 3);
        _exit(127);
    }
    if (pid < 0) {
        std::perror("map_watch: fork");
        return 2;
    }

    long long mappedAt = 0;
    long long cpuAtMap = 0;
    pollfd watched{xcb_get_file_descriptor(connection), POLLIN, 0};
    while (!mappedAt) {
        xcb_generic_event_t *event = xcb_poll_for_event(connection);
        if (!event) {
            if (xcb_connection_has_error(connection))
                break;
            if (waitpid(pid, nullptr, WNOHANG) == pid) {
                std::fprintf(stderr, "map_watch: %s ended before its window was mapped\n", argv[3]);
                return 1;
            }
            if (monotonicNs() - start > 60'000'000'000LL)
                break;
            poll(&watched, 1, 100);
            continue;
        }
        if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY) {
            // Taken before the title is asked for, which is a round trip of its own.
            const long long now = monotonicNs();
            const long long cpu = processCpuNs(pid);
            const xcb_window_t window = reinterpret_cast<xcb_map_notify_event_t *>(event)->window;
            std::string title = windowTitle(connection, window, netWmName);
            if (title.empty())
                title = windowTitle(connection, window, XCB_ATOM_WM_NAME);
            if (title == wanted || title.starts_with(wanted + suffix)) {
                mappedAt = now;
                cpuAtMap = cpu;
            }
        }
        std::free(event);
    }
    const uint32_t none = 0;
    xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &none);
    xcb_flush(connection);
    if (!mappedAt) {
        std::fprintf(stderr, "map_watch: no window \"%s\" was mapped\n", wanted.c_str());
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return 1;
    }

    timespec settle{settleMs / 1000, long(settleMs % 1000) * 1'000'000};
    while (nanosleep(&settle, &settle) == -1 && errno == EINTR) {
    }
    const long rssKb = statusField(pid, "VmRSS");
    const long threads = statusField(pid, "Threads");
    if (const char *names = std::getenv("MAP_WATCH_THREADS"); names && *names == '1')
        printThreadNames(pid);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    xcb_disconnect(connection);

    std::printf("%lld %lld %ld %ld\n", (mappedAt - start) / 1'000'000, cpuAtMap / 1'000'000, rssKb,
                threads);
    return 0;
}
