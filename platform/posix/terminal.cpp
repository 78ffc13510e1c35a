#include "platform/terminal.h"

#include "platform/files.h"

#include <atomic>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace kestrune::platform {
namespace {

// While echo is off, an interrupt must not leave the terminal silent: the handler puts the
// settings back and lets the signal end the program as it would have.
int g_tty = -1;
termios g_saved{};
std::atomic<bool> g_echo_off{false};
constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};

void restore_echo(int signal) {
    if (g_echo_off.exchange(false)) tcsetattr(g_tty, TCSAFLUSH, &g_saved);
    ::raise(signal);  // SA_RESETHAND put back the default action
}

void write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t count = ::write(fd, text.data(), text.size());
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(count));
    }
}

}  // namespace

bool standard_error_is_terminal() { return isatty(STDERR_FILENO) == 1; }

std::optional<int> standard_error_columns() {
    winsize size{};
    // A pseudo-terminal nobody has sized reports 0 columns.
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return std::nullopt;
    return static_cast<int>(size.ws_col);
}

Result<std::string> read_hidden_line(std::string_view prompt) {
    const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) return fail("there is no terminal to read the password from");
    termios settings{};
    if (tcgetattr(tty, &settings) != 0) {
        ::close(tty);
        return fail("there is no terminal to read the password from");
    }
    g_tty = tty;
    g_saved = settings;
    struct sigaction previous[std::size(kInterrupts)]{};
    for (std::size_t i = 0; i < std::size(kInterrupts); ++i) {
        struct sigaction action {};
        action.sa_handler = restore_echo;
        action.sa_flags = SA_RESETHAND | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        ::sigaction(kInterrupts[i], &action, &previous[i]);
    }
    termios silent = settings;
    silent.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
    silent.c_lflag |= ICANON;
    // Silent before the prompt shows: what is typed after it is neither echoed nor flushed.
    g_echo_off = true;
    tcsetattr(tty, TCSAFLUSH, &silent);
    write_all(tty, prompt);

    std::string line;
    int error = 0;
    for (;;) {
        char c = 0;
        const ssize_t count = ::read(tty, &c, 1);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) error = errno;
        if (count <= 0 || c == '\n') break;
        line += c;
    }
    if (g_echo_off.exchange(false)) tcsetattr(tty, TCSAFLUSH, &settings);
    for (std::size_t i = 0; i < std::size(kInterrupts); ++i) ::sigaction(kInterrupts[i], &previous[i], nullptr);
    write_all(tty, "\n");  // the Enter that was not echoed
    ::close(tty);
    g_tty = -1;
    if (error != 0) return fail("cannot read the password from the terminal: " + os_error_text(error));
    if (line.ends_with('\r')) line.pop_back();
    return line;
}

}  // namespace kestrune::platform
