#include "platform/part_file.h"

#include "platform/files.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace kestrune::platform {

struct PartFile::State {
    int fd = -1;
    std::filesystem::path path;
    bool covered = false;  // this file is the one removed on an interrupt
};

namespace {

// The file to remove on an interrupt. The handler may run on any thread at any moment, so it
// reads only this fixed buffer, and only while `g_covered` says it is complete.
char g_path[4096];
std::atomic<bool> g_covered{false};
static_assert(std::atomic<bool>::is_always_lock_free);

constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};

void on_interrupt(int signal) {
    if (g_covered.load(std::memory_order_acquire)) ::unlink(g_path);
    // SA_RESETHAND has put back the default action and SA_NODEFER leaves the signal unblocked,
    // so this ends the program as the signal would have without the handler.
    ::raise(signal);
}

void install_handlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (const int signal : kInterrupts) {
            struct sigaction current {};
            // A signal the program was started to ignore (nohup, a background job) stays ignored.
            if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
            struct sigaction action {};
            action.sa_handler = on_interrupt;
            action.sa_flags = SA_RESETHAND | SA_NODEFER;
            sigemptyset(&action.sa_mask);
            ::sigaction(signal, &action, nullptr);
        }
    });
}

bool cover(const std::filesystem::path& path) {
    static std::mutex mutex;  // between threads making part files; the handler never takes it
    std::lock_guard lock(mutex);
    const std::string& text = path.native();
    if (g_covered.load(std::memory_order_relaxed) || text.size() >= sizeof g_path) return false;
    install_handlers();
    std::memcpy(g_path, text.c_str(), text.size() + 1);
    g_covered.store(true, std::memory_order_release);
    return true;
}

void uncover(PartFile::State& state) {
    if (!state.covered) return;
    state.covered = false;
    g_covered.store(false, std::memory_order_release);
}

}  // namespace

PartFile::PartFile(std::unique_ptr<State> state) : state_(std::move(state)) {}
PartFile::PartFile(PartFile&& other) noexcept = default;

Result<PartFile> PartFile::create(const std::filesystem::path& path, Readers readers) {
    auto state = std::make_unique<State>();
    state->path = path;
    state->fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, readers == Readers::OwnerOnly ? 0600 : 0666);
    if (state->fd < 0) return fail(os_error_text(errno));
    state->covered = cover(path);
    return PartFile(std::move(state));
}

PartFile::~PartFile() {
    if (!state_ || state_->fd < 0) return;
    ::close(state_->fd);
    ::unlink(state_->path.c_str());
    // Only now: an interrupt until here still removes the file, one after finds it gone.
    uncover(*state_);
}

Result<void> PartFile::write(std::span<const std::uint8_t> bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(state_->fd, bytes.data() + written, bytes.size() - written);
        if (count < 0) {
            if (errno == EINTR) continue;
            return fail(os_error_text(errno));
        }
        written += static_cast<std::size_t>(count);
    }
    return {};
}

Result<void> PartFile::finish_as(const std::filesystem::path& final_path) {
    const int fd = std::exchange(state_->fd, -1);
    int error = ::close(fd) == 0 || errno == EINTR ? 0 : errno;
    if (error == 0 && ::rename(state_->path.c_str(), final_path.c_str()) != 0) error = errno;
    if (error != 0) ::unlink(state_->path.c_str());
    uncover(*state_);
    if (error != 0) return fail(os_error_text(error));
    return {};
}

Result<void> PartFile::finish_as_new(const std::filesystem::path& final_path) {
    const int fd = std::exchange(state_->fd, -1);
    int error = ::close(fd) == 0 || errno == EINTR ? 0 : errno;
    // link() never replaces: a name taken meanwhile stays as it was.
    if (error == 0 && ::link(state_->path.c_str(), final_path.c_str()) != 0) error = errno;
    ::unlink(state_->path.c_str());
    uncover(*state_);
    if (error != 0) return fail(os_error_text(error));
    return {};
}

}  // namespace kestrune::platform
