#include "tools/release/file_proof.h"

#include "platform/utf8.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <span>

namespace kestrune::release {
namespace {

// Proofs read files in pieces this large: few system calls, flat memory.
constexpr std::size_t kPieceBytes = std::size_t{1} << 20;

std::string cannot_read(const std::string& path) { return "cannot read `" + path + "`: " + std::strerror(errno); }

std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

Result<std::string> read_file(const std::string& path) {
    std::ifstream in(platform::path_from_utf8(path), std::ios::binary | std::ios::ate);
    if (!in) return fail(cannot_read(path));
    const std::streamoff size = in.tellg();
    in.seekg(0);
    std::string contents(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
    in.read(contents.data(), static_cast<std::streamsize>(contents.size()));
    if (in.bad() || in.gcount() != static_cast<std::streamsize>(contents.size())) return fail("cannot read `" + path + "`");
    return contents;
}

// A prehashed signature (minisign's default) streams the file through the digest; only the
// legacy form, which signs the bytes themselves, needs the file whole.
Result<void> prove_file(const std::string& path, const updater::ProofInput& input) {
    updater::StreamingProof proof(input);
    if (proof.needs_whole_bytes()) {
        const auto bytes = KESTRUNE_TRY(read_file(path));
        return proof.finish(as_bytes(bytes));
    }
    std::ifstream in(platform::path_from_utf8(path), std::ios::binary);
    if (!in) return fail(cannot_read(path));
    const auto piece = std::make_unique_for_overwrite<char[]>(kPieceBytes);
    while (in) {
        in.read(piece.get(), static_cast<std::streamsize>(kPieceBytes));
        proof.add(as_bytes({piece.get(), static_cast<std::size_t>(in.gcount())}));
    }
    if (in.bad()) return fail("cannot read `" + path + "`");
    return proof.finish();
}

}  // namespace kestrune::release
