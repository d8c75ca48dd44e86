// A module file read as the loader would map it, without loading it: the
// host checks a file with it before it hands the file to the loader, and
// tavelnix-stamp finds the static records through it. ELF and PE, 32-bit x86.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tvx::host {

enum class ImageFormat { elf, pe };

// Modules are tens of KB; a debug build a few MB. Nothing larger is read.
constexpr uint64_t module_file_limit = 16u << 20;

// One file-backed range of the image: addresses [address, address + size)
// hold the file's bytes from `offset` (the part of a segment or section the
// loader fills from the file; the rest of it is zeros).
struct ImageRange {
    uint32_t address;
    uint32_t offset;
    uint32_t size;
};

struct ImageFile {
    ImageFormat format = ImageFormat::elf;
    uint32_t image_base = 0;    // PE: the preferred base the file's pointers assume
    uint32_t headers_size = 0;  // the file headers' bytes from offset 0
    std::vector<ImageRange> ranges;
    std::vector<std::string> exports;  // defined names the loader offers (PE: unnamed as "#N")
    std::set<uint32_t> relocated;      // addresses of the pointer words the loader relocates
    bool pe_signed = false;
    uint32_t pe_checksum_offset = 0;

    // The file offset of `size` bytes at `address`, when one range holds them all.
    std::optional<uint32_t> offset_of(uint32_t address, uint32_t size) const;
};

// Reads the headers, every loadable segment or section, the export table
// and the relocations, refusing whatever lies outside the file or does not
// map; `why` names the first fault.
std::optional<ImageFile> read_image(const std::vector<uint8_t> &bytes, std::string *why);

// Reads a regular file of at most module_file_limit bytes (a folder, device
// or FIFO is refused, never waited on).
std::optional<std::vector<uint8_t>> read_module_file(const std::string &path, std::string *why);

// What the host checks before the loader sees the file: empty when sound.
std::string check_module_file(const std::string &path);

}  // namespace tvx::host
