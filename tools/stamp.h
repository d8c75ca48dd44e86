// tavelnix-stamp: reads a built module file (ELF or PE, 32-bit x86) without
// loading it, finds its static records through the file's own layout and
// writes the build record's two patch areas in place.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/module_file.h"
#include "tavelnix/module_records.h"
#include "tools/exit_status.h"

namespace tvx::stamp {

using Format = host::ImageFormat;

struct PatchArea {
    std::string prefix;         // "ZYM_VERSION_HOTFIX_NUMBER=" or "DOLMAK_IMAGE_DESCRIPTION="
    uint32_t offset = 0;        // file offset of the area's first byte
    std::string text;           // the whole area, without its NUL
    std::string value() const;  // what follows the prefix, trailing blanks dropped (the area's rule)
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
    host::ImageFile image;
    Format format = Format::elf;
    uint32_t record_offset = 0;  // the image-information record the loaded module uses
    PatchArea hotfix;
    PatchArea description;
    std::array<VectorWord, version_vector_words> vector{};
    std::vector<Routine> routines;
};

// Parses `bytes`: a module file exporting exactly mcn_main and tkvercn1,
// whose one image-information record the loaded module uses (its pointer
// words are the ones the loader relocates), with patch areas that overlap
// nothing else the tool knows. On failure returns nothing and says why.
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

// The PE checksum of `bytes`, the field at `field` (any offset) counted as zero.
uint32_t pe_checksum(const std::vector<uint8_t> &bytes, uint32_t field);

// Bytes from the file as text a terminal shows as they are: every byte
// outside printable ASCII written as \xNN.
std::string escaped(const std::string &bytes);

// The command line; returns the exit status.
int run(const std::vector<std::string> &args, std::string &out, std::string &err);

}  // namespace tvx::stamp
