// The installation hand-off: verified installer bytes become an installer file in a
// fresh temporary directory, which is started with a command line asking it to bring
// the launcher back afterwards; then the launcher ends so its files can be replaced.
#pragma once

#include "lib/error.h"
#include "platform/files.h"
#include "updater/update.h"
#include "updater/work_directory.h"
#include "updater/zip_extract.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace kestrune::updater {

enum class InstallerKind { Nsis, Msi };

// What the first bytes say: an installer, or an archive holding one.
enum class PayloadKind { Zip, Nsis, Msi };

// Fails with "invalid updater binary format".
Result<PayloadKind> recognise_payload(std::span<const std::uint8_t> bytes);

struct PreparedInstaller {
    InstallerKind kind = InstallerKind::Nsis;
    std::filesystem::path path;
    // Only a file written from raw bytes; extracted files stay whatever happens.
    bool remove_on_failure = false;
    // A file written from raw bytes stays held from its writing until the launcher ends.
    platform::WrittenFile hold;
};

// The installer in a ZIP payload extracted into `directory`: the first top-level entry, in the
// order the system lists them, whose extension is exactly "exe" or "msi". Fails with "binary
// for the current target not found in the archive".
Result<PreparedInstaller> find_extracted_installer(const std::filesystem::path& directory);

struct LaunchCommand {
    std::string file;
    std::string parameters;
};

// The file to start and its parameter string. `system_root` is SYSTEMROOT, when set
// and valid Unicode; it locates msiexec.
LaunchCommand launch_command(const PreparedInstaller& installer, const Update& update,
                             const std::optional<std::string>& system_root);

struct InstallOptions {
    NameRandom* random = nullptr;  // the system's when null
    ExtractLimits limits;
};

// Writes or extracts the installer into a new work directory under the system's
// temporary directory.
Result<PreparedInstaller> prepare_installer(const Update& update, std::span<const std::uint8_t> bytes,
                                            const InstallOptions& options = {});

// Prepares the installer, runs the update's before-exit hook and starts the installer;
// once it has started, the process ends with code 0 and this never returns. Returns
// only with the failure, and the launcher keeps running.
[[nodiscard]] std::unexpected<Error> install(const Update& update, std::span<const std::uint8_t> bytes,
                                             const InstallOptions& options = {});

}  // namespace kestrune::updater
