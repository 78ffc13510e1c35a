/*
 * Turns the bytes of an update into a running installer, and ends this process once that installer
 * has started. install drives the steps: prepare_installer recognises the payload, then either
 * unpacks an archive and picks an installer from it or writes the bytes to a new file, and
 * start_installer builds the command line and launches it. The PreparedInstaller handed between
 * them carries the path, the kind, the hold on the file and whether a failure deletes it. A
 * failing step hands its Error back to the caller of install.
 */
#include "updater/install.h"

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/launch.h"
#include "platform/program.h"
#include "platform/utf8.h"
#include "updater/command_line.h"

#include <algorithm>
#include <array>
#include <span>
#include <system_error>

namespace kestrune::updater {

namespace {

// The makers' installer updates the folder named here (installer/kestrune.nsi), which it
// inherits: its command line is fixed, and without this it would update the registered
// installation, which need not be the one running.
constexpr const char* kUpdateFolderVariable = "KESTRUNE_UPDATE_FOLDER";

// recognise_payload needs this as a separate test: bytes three and four are 0x30 0x30, which its
// four-byte ZIP check does not accept.
constexpr std::array<std::uint8_t, 8> kSpannedZipMarker{0x50, 0x4B, 0x30, 0x30, 0x50, 0x4B, 0x03, 0x04};
constexpr std::array<std::uint8_t, 8> kCompoundFileSignature{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

// The size is compared first, so std::equal cannot read past the end: seven bytes against an
// eight-byte prefix give false.
bool starts_with(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> prefix) {
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

std::string io_text(const std::error_code& error) {
    return platform::os_error_text(error.value());
}

// For C:\Kestrune\kestrune.exe the value is C:\Kestrune. It must be set before the launch, since a
// child receives its environment when it starts.
Result<void> name_the_folder_to_update() {
    const auto program = KESTRUNE_TRY(platform::program_path());
    return platform::set_environment_variable(kUpdateFolderVariable, platform::path_to_utf8(program.parent_path()));
}

// After a failure, only a file written from raw bytes goes; extracted files stay.
void remove_written(PreparedInstaller& installer) {
    // The hold goes first, so the removal does not meet a file this process still holds.
    installer.hold.release();
    if (installer.remove_on_failure) {
        std::error_code ignored;
        std::filesystem::remove(installer.path, ignored);
    }
}

// Returns only with the reason the installer did not start: once it has, the process ends.
std::unexpected<Error> start_installer(const PreparedInstaller& installer, const Update& update) {
    if (installer.kind == InstallerKind::Nsis) {
        // The arguments reach the installer only on a restart, so only then are they checked. The
        // emptiness test also guards subspan(1), which is undefined on an empty span.
        if (update.restart_after_install && !update.launcher_args.empty()) {
            KESTRUNE_TRY(check_nsis_launcher_arguments(std::span<const std::string>(update.launcher_args).subspan(1)));
        }
        KESTRUNE_TRY(name_the_folder_to_update());
    }
    // The hook comes after the steps above that can refuse, so a refusal leaves it unrun; a launch
    // that fails afterwards does not.
    if (update.on_before_exit) {
        update.on_before_exit();
    }
    const LaunchCommand command = launch_command(installer, update, platform::system_root());
    const int code = platform::shell_execute(command.file, command.parameters);
    if (platform::launch_started(code)) {
        platform::end_process(0);
    }
    return fail(platform::launch_failure_text(code));
}

}  // namespace

Result<PreparedInstaller> find_extracted_installer(const std::filesystem::path& directory) {
    std::error_code error;
    std::filesystem::directory_iterator it(directory, error);
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        const auto extension = it->path().extension();
        if (extension == ".exe") {
            return PreparedInstaller{InstallerKind::Nsis, it->path(), false};
        }
        if (extension == ".msi") {
            return PreparedInstaller{InstallerKind::Msi, it->path(), false};
        }
    }
    // An error and the end of the listing both stop the loop; this tells an unreadable directory
    // from one without an installer.
    if (error) {
        return fail(io_text(error));
    }
    return fail("binary for the current target not found in the archive");
}

Result<PayloadKind> recognise_payload(std::span<const std::uint8_t> bytes) {
    // The size test short-circuits the indexing, so inputs under four bytes fall through to the
    // later checks.
    if (bytes.size() >= 4 && bytes[0] == 0x50 && bytes[1] == 0x4B &&
        ((bytes[2] == 0x03 && bytes[3] == 0x04) || (bytes[2] == 0x05 && bytes[3] == 0x06) ||
         (bytes[2] == 0x07 && bytes[3] == 0x08))) {
        return PayloadKind::Zip;
    }
    if (starts_with(bytes, kSpannedZipMarker)) {
        return PayloadKind::Zip;
    }
    if (bytes.size() >= 2 && bytes[0] == 0x4D && bytes[1] == 0x5A) {
        return PayloadKind::Nsis;
    }
    if (starts_with(bytes, kCompoundFileSignature)) {
        return PayloadKind::Msi;
    }
    return fail("invalid updater binary format");
}

LaunchCommand launch_command(const PreparedInstaller& installer, const Update& update,
                             const std::optional<std::string>& system_root) {
    const std::span<const std::string> launcher_arguments =
        update.launcher_args.empty() ? std::span<const std::string>()
                                     : std::span<const std::string>(update.launcher_args).subspan(1);
    const std::string path = platform::path_to_utf8(installer.path);
    if (installer.kind == InstallerKind::Nsis) {
        return {path, join_parameters(nsis_arguments(update.install_mode, update.restart_after_install,
                                                     launcher_arguments, update.installer_args))};
    }
    std::string file = system_root ? *system_root + "\\System32\\msiexec.exe" : "msiexec.exe";
    // The package path is quoted here because it is a parameter of msiexec; an NSIS installer's
    // path is the file to start and stays bare.
    return {std::move(file),
            join_parameters(msi_arguments("\"" + path + "\"", update.install_mode, update.restart_after_install,
                                          launcher_arguments, update.installer_args))};
}

Result<PreparedInstaller> prepare_installer(const Update& update, std::span<const std::uint8_t> bytes,
                                            const InstallOptions& options) {
    // This comes before anything touches the disk, so unrecognised bytes leave no directory
    // behind.
    const PayloadKind payload = KESTRUNE_TRY(recognise_payload(bytes));
    const auto temp = KESTRUNE_TRY(platform::temp_directory());
    std::error_code error;
    const std::filesystem::path temp_directory = std::filesystem::absolute(temp, error);
    if (error) {
        return fail(io_text(error) + " at path " + quoted_path(temp));
    }

    SystemNameRandom system_random;
    NameRandom& random = options.random != nullptr ? *options.random : system_random;
    const auto directory = KESTRUNE_TRY(
        create_work_directory(temp_directory, update.product_name + "-" + update.version + "-updater-", random));

    if (payload == PayloadKind::Zip) {
        KESTRUNE_TRY(extract_zip(bytes, directory, options.limits));
        auto found = KESTRUNE_TRY(find_extracted_installer(directory));
        auto hold = platform::hold_file(found.path);
        if (!hold) {
            return fail(hold.error().text + " at path " + quoted_path(found.path));
        }
        found.hold = std::move(*hold);
        return found;
    }
    // ZIP payloads have returned by now, so whatever is not NSIS is MSI.
    const InstallerKind kind = payload == PayloadKind::Nsis ? InstallerKind::Nsis : InstallerKind::Msi;
    const auto path = directory / platform::path_from_utf8(update.product_name + "-" + update.version +
                                                           (kind == InstallerKind::Nsis ? "-installer.exe"
                                                                                        : "-installer.msi"));
    auto written = platform::write_new_file(path, bytes);
    if (!written) {
        return fail(written.error().text + " at path " + quoted_path(path));
    }
    return PreparedInstaller{kind, path, true, std::move(*written)};
}

std::unexpected<Error> install(const Update& update, std::span<const std::uint8_t> bytes,
                               const InstallOptions& options) {
    auto installer = KESTRUNE_TRY(prepare_installer(update, bytes, options));
    // A return from here means the launch did not happen, so the clean-up cannot delete an
    // installer that is running.
    auto failure = start_installer(installer, update);
    remove_written(installer);
    return failure;
}

}  // namespace kestrune::updater
