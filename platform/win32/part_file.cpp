#include "platform/part_file.h"

#include "platform/files.h"
#include "platform/win32/console_events.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <windows.h>
#include <sddl.h>

namespace kestrune::platform {

struct PartFile::State {
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::filesystem::path path;
    bool covered = false;  // this file is the one removed on a console event
};

namespace {

// The console handler runs on a thread of its own, so the covered handle is read and cleared
// under a lock: the handler never uses a handle that has been closed.
std::mutex g_mutex;
HANDLE g_covered = INVALID_HANDLE_VALUE;

// Marks the file behind the handle for deletion: it goes when the handle is closed, at the
// latest when the process ends. Through the handle, so it is this very file whatever its name.
void delete_on_close(HANDLE handle) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition);
}

BOOL WINAPI on_console_event(DWORD event) {
    if (ends_the_program(event)) {
        std::lock_guard lock(g_mutex);
        if (g_covered != INVALID_HANDLE_VALUE) delete_on_close(g_covered);
    }
    return FALSE;  // the handlers before this one, in the end the system's, still end the program
}

bool cover(HANDLE handle) {
    static std::once_flag once;
    std::call_once(once, [] { SetConsoleCtrlHandler(on_console_event, TRUE); });
    std::lock_guard lock(g_mutex);
    if (g_covered != INVALID_HANDLE_VALUE) return false;
    g_covered = handle;
    return true;
}

void uncover(PartFile::State& state) {
    if (!state.covered) return;
    state.covered = false;
    std::lock_guard lock(g_mutex);
    g_covered = INVALID_HANDLE_VALUE;
}

auto last_error() { return fail(os_error_text(static_cast<int>(GetLastError()))); }

struct LocalFreeDeleter {
    void operator()(void* memory) const { LocalFree(memory); }
};
using LocalMemory = std::unique_ptr<void, LocalFreeDeleter>;

// A protected DACL that lets in the current user alone (no inherited entries: not the
// Administrators or SYSTEM a profile folder would add).
Result<LocalMemory> owner_only_descriptor() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return last_error();
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<std::uint8_t> user(size);
    const bool got = size > 0 && GetTokenInformation(token, TokenUser, user.data(), size, &size);
    CloseHandle(token);
    if (!got) return last_error();
    wchar_t* sid = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid)) return last_error();
    const std::wstring sddl = std::wstring(L"D:P(A;;FA;;;") + sid + L")";
    LocalFree(sid);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
        return last_error();
    }
    return LocalMemory(descriptor);
}

Result<void> finish(PartFile::State& state, const std::filesystem::path& final_path, DWORD move_flags) {
    // Uncovered before the handle is closed, so the handler never sees a closed handle; an
    // interrupt between here and the rename leaves the part file behind.
    uncover(state);
    const HANDLE handle = std::exchange(state.handle, INVALID_HANDLE_VALUE);
    DWORD error = CloseHandle(handle) ? 0 : GetLastError();
    if (error == 0 && !MoveFileExW(state.path.c_str(), final_path.c_str(), move_flags)) {
        error = GetLastError();
    }
    if (error == 0) return {};
    DeleteFileW(state.path.c_str());
    return fail(os_error_text(static_cast<int>(error)));
}

}  // namespace

PartFile::PartFile(std::unique_ptr<State> state) : state_(std::move(state)) {}
PartFile::PartFile(PartFile&& other) noexcept = default;

Result<PartFile> PartFile::create(const std::filesystem::path& path, Readers readers) {
    auto state = std::make_unique<State>();
    state->path = path;
    SECURITY_ATTRIBUTES owner_only{.nLength = sizeof(SECURITY_ATTRIBUTES), .lpSecurityDescriptor = nullptr, .bInheritHandle = FALSE};
    LocalMemory descriptor;
    if (readers == Readers::OwnerOnly) {
        descriptor = KESTRUNE_TRY(owner_only_descriptor());
        owner_only.lpSecurityDescriptor = descriptor.get();
    }
    // Others may read; nobody may write, rename or delete it meanwhile. DELETE access lets the
    // handle itself remove the file.
    state->handle = CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ,
                                readers == Readers::OwnerOnly ? &owner_only : nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (state->handle == INVALID_HANDLE_VALUE) return last_error();
    state->covered = cover(state->handle);
    return PartFile(std::move(state));
}

PartFile::~PartFile() {
    if (!state_ || state_->handle == INVALID_HANDLE_VALUE) return;
    uncover(*state_);
    delete_on_close(state_->handle);
    CloseHandle(state_->handle);
}

Result<void> PartFile::write(std::span<const std::uint8_t> bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 1u << 30));
        DWORD count = 0;
        if (!WriteFile(state_->handle, bytes.data() + written, piece, &count, nullptr)) return last_error();
        written += count;
    }
    return {};
}

Result<void> PartFile::finish_as(const std::filesystem::path& final_path) {
    return finish(*state_, final_path, MOVEFILE_REPLACE_EXISTING);
}

Result<void> PartFile::finish_as_new(const std::filesystem::path& final_path) {
    // Without MOVEFILE_REPLACE_EXISTING the move fails when the name is taken.
    return finish(*state_, final_path, 0);
}


}  // namespace kestrune::platform
