// tavelnix-stamp: reads a built module file (ELF or PE, 32-bit x86) without
// loading it, finds its static records through the file's own layout and
// writes the build record's two patch areas in place.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tavelnix/module_records.h"

namespace tvx::stamp {

enum class Format { elf, pe };

// One file-backed range of the image: addresses [address, address + size)
// are the file's bytes from `offset`.
struct Mapping {
    uint32_t address;
    uint32_t offset;
    uint32_t size;
};

struct PatchArea {
    std::string prefix;         // "ZYM_VERSION_HOTFIX_NUMBER=" or "DOLMAK_IMAGE_DESCRIPTION="
    uint32_t offset = 0;        // file offset of the area's first byte
    std::string text;           // the whole area, without its NUL
    std::string value() const;  // what follows the prefix, trailing blanks dropped
    bool stamped() const { return !value().empty(); }
    size_t room() const { return text.size() - prefix.size(); }
};

struct Routine {
    std::string name;
    uint16_t min_args;
    uint16_t max_args;
    uint32_t arg_kinds;
};

// A version-vector word as the file holds it: a text the word points to, or
// a number (word 3, and the zero words).
struct VectorWord {
    uint32_t raw;
    std::optional<std::string> text;
};

struct ModuleFile {
    std::vector<uint8_t> bytes;
    Format format = Format::elf;
    uint32_t image_base = 0;
    std::vector<Mapping> mappings;
    bool signed_pe = false;
    uint32_t pe_checksum_offset = 0;  // PE: where the optional header's checksum lies
    PatchArea hotfix;
    PatchArea description;
    std::array<VectorWord, version_vector_words> vector{};
    std::vector<Routine> routines;
};

// Parses `bytes`; on failure returns nothing and says why in `error`.
std::optional<ModuleFile> parse(std::vector<uint8_t> bytes, std::string *error);

struct Request {
    std::optional<std::string> hotfix;
    std::optional<std::string> description;
    bool force = false;
};

// Checks the request against the file's areas; empty when it may be written.
std::string check(const ModuleFile &module, const Request &request);
// Writes the request's values into module.bytes (after check() passed).
void apply(ModuleFile &module, const Request &request);

std::string show_text(const ModuleFile &module);
std::string show_json(const ModuleFile &module);

// Reads a whole file; empty optional and `error` set when it cannot.
std::optional<std::vector<uint8_t>> read_file(const std::string &path, std::string *error);
// Replaces `path` by `bytes` through a temporary beside it and a rename, so a
// failure leaves the original as it was.
bool replace_file(const std::string &path, const std::vector<uint8_t> &bytes, std::string *error);

// The command line; returns the exit status.
int run(const std::vector<std::string> &args, std::string &out, std::string &err);

}  // namespace tvx::stamp
