#include "tools/stamp.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "tools/json.h"

namespace tvx::stamp {
namespace {

constexpr char hotfix_prefix[] = "ZYM_VERSION_HOTFIX_NUMBER=";
constexpr char description_prefix[] = "DOLMAK_IMAGE_DESCRIPTION=";
constexpr size_t patch_area_length = 65;
constexpr uint32_t image_signature = 0x54564931;  // "TVI1"
constexpr int vector_number_word = 3;
constexpr int vector_hotfix_word = 12;
constexpr int vector_description_word = 14;
constexpr int vector_last_text_word = 16;

uint16_t get16(const std::vector<uint8_t> &b, size_t at) {
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}
uint32_t get32(const std::vector<uint8_t> &b, size_t at) {
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
           static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
void put32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}
bool fits(const std::vector<uint8_t> &b, uint64_t at, uint64_t size) { return at + size <= b.size(); }

bool showable(char c) { return c >= 0x20 && c <= 0x7e; }

// The file's loadable ranges: ELF program headers, PE section headers.
std::string read_elf(ModuleFile &m) {
    const auto &b = m.bytes;
    if (!fits(b, 0, 52) || b[4] != 1 || b[5] != 1) return "not a 32-bit little-endian ELF file";
    if (get16(b, 18) != 3) return "not an x86 ELF file";
    const uint32_t phoff = get32(b, 28);
    const uint16_t phentsize = get16(b, 42);
    const uint16_t phnum = get16(b, 44);
    if (phentsize < 32 || !fits(b, phoff, uint64_t{phentsize} * phnum))
        return "damaged ELF program headers";
    for (uint16_t i = 0; i < phnum; ++i) {
        const size_t h = phoff + size_t{phentsize} * i;
        if (get32(b, h) != 1) continue;  // PT_LOAD only
        const uint32_t offset = get32(b, h + 4);
        const uint32_t filesz = get32(b, h + 16);
        if (!fits(b, offset, filesz)) return "damaged ELF segment";
        m.mappings.push_back({get32(b, h + 8), offset, filesz});
    }
    return "";
}

std::string read_pe(ModuleFile &m) {
    const auto &b = m.bytes;
    if (!fits(b, 0x3c, 4)) return "damaged PE file";
    const uint32_t pe = get32(b, 0x3c);
    if (!fits(b, pe, 24) || std::memcmp(&b[pe], "PE\0\0", 4) != 0) return "not a PE file";
    if (get16(b, pe + 4) != 0x14c) return "not an x86 PE file";
    const uint16_t sections = get16(b, pe + 6);
    const uint16_t optional_size = get16(b, pe + 20);
    const size_t opt = pe + 24;
    if (optional_size < 96 + 8 * 5 || !fits(b, opt, optional_size) || get16(b, opt) != 0x10b)
        return "not a 32-bit PE image";
    m.image_base = get32(b, opt + 28);
    m.pe_checksum_offset = static_cast<uint32_t>(opt + 64);
    m.signed_pe = get32(b, opt + 96 + 8 * 4 + 4) != 0;  // the certificate table's size
    const size_t table = opt + optional_size;
    if (!fits(b, table, uint64_t{40} * sections)) return "damaged PE section table";
    for (uint16_t i = 0; i < sections; ++i) {
        const size_t s = table + size_t{40} * i;
        const uint32_t virtual_size = get32(b, s + 8);
        const uint32_t rva = get32(b, s + 12);
        uint32_t raw_size = get32(b, s + 16);
        const uint32_t raw = get32(b, s + 20);
        if (virtual_size != 0 && virtual_size < raw_size) raw_size = virtual_size;
        if (raw == 0 || raw_size == 0) continue;
        if (!fits(b, raw, raw_size)) return "damaged PE section";
        m.mappings.push_back({m.image_base + rva, raw, raw_size});
    }
    return "";
}

std::optional<uint32_t> offset_of(const ModuleFile &m, uint32_t address, uint32_t size) {
    for (const Mapping &r : m.mappings)
        if (address >= r.address && uint64_t{address} - r.address + size <= r.size)
            return r.offset + (address - r.address);
    return std::nullopt;
}

std::optional<std::string> text_at(const ModuleFile &m, uint32_t address) {
    const auto at = offset_of(m, address, 1);
    if (!at) return std::nullopt;
    std::string s;
    for (size_t i = *at; i < m.bytes.size(); ++i) {
        if (m.bytes[i] == 0) return s;
        if (offset_of(m, address + static_cast<uint32_t>(s.size()), 1) == std::nullopt) break;
        s += static_cast<char>(m.bytes[i]);
    }
    return std::nullopt;
}

// The image-information record is the one whose own words point back into it
// the way the module builds it; a string that merely looks like its marker
// elsewhere in the file does not.
std::optional<uint32_t> find_image_information(const ModuleFile &m) {
    const size_t marker_length = sizeof(TVX_IMAGE_MARKER) - 1;
    for (const Mapping &r : m.mappings) {
        for (uint32_t at = r.offset;
             uint64_t{at} + sizeof(image_information) <= uint64_t{r.offset} + r.size; at += 4) {
            if (std::memcmp(&m.bytes[at], TVX_IMAGE_MARKER, marker_length) != 0) continue;
            const uint32_t address = r.address + (at - r.offset);
            if (get32(m.bytes, at + offsetof(image_information, signature)) != image_signature) continue;
            if (get32(m.bytes, at + offsetof(image_information, module_field)) !=
                address + offsetof(image_information, module))
                continue;
            return at;
        }
    }
    return std::nullopt;
}

std::string read_area(const ModuleFile &m, uint32_t address, const char *prefix, PatchArea &area) {
    area.prefix = prefix;
    const auto at = offset_of(m, address, patch_area_length + 1);
    if (!at || m.bytes[*at + patch_area_length] != 0 ||
        std::memcmp(&m.bytes[*at], prefix, area.prefix.size()) != 0)
        return std::string("the ") + prefix + " patch area is not where the version vector points";
    area.offset = *at;
    area.text.assign(reinterpret_cast<const char *>(&m.bytes[*at]), patch_area_length);
    return "";
}

// Descriptors are recognised by their constant words and an upper-case name.
bool descriptor_at(const ModuleFile &m, size_t at, Routine &out) {
    if (get32(m.bytes, at + offsetof(routine_descriptor, field_66)) != 0x42 ||
        get32(m.bytes, at + offsetof(routine_descriptor, field_one)) != 1)
        return false;
    std::string name;
    size_t i = 0;
    for (; i < sizeof(routine_descriptor::name) && m.bytes[at + i] != 0; ++i) {
        const char c = static_cast<char>(m.bytes[at + i]);
        if (!((c >= 'A' && c <= 'Z') || c == '_')) return false;
        name += c;
    }
    if (name.empty()) return false;
    for (; i < sizeof(routine_descriptor::name); ++i)
        if (m.bytes[at + i] != 0) return false;
    out = {name, get16(m.bytes, at + offsetof(routine_descriptor, min_args)),
           get16(m.bytes, at + offsetof(routine_descriptor, max_args)),
           get32(m.bytes, at + offsetof(routine_descriptor, arg_kinds))};
    return true;
}

std::vector<Routine> find_routines(const ModuleFile &m) {
    for (const Mapping &r : m.mappings) {
        const uint64_t end = uint64_t{r.offset} + r.size;
        for (uint32_t at = r.offset; at + sizeof(routine_descriptor) * routine_count <= end; at += 4) {
            std::vector<Routine> table(routine_count);
            int n = 0;
            while (n < routine_count && descriptor_at(m, at + sizeof(routine_descriptor) * size_t(n),
                                                      table[static_cast<size_t>(n)]))
                ++n;
            if (n == routine_count) return table;
        }
    }
    return {};
}

// The optional header's checksum, as the PE format defines it: a folded
// 16-bit sum of the file without the checksum field, plus the file's length.
uint32_t pe_checksum(const std::vector<uint8_t> &b, uint32_t checksum_offset) {
    uint64_t sum = 0;
    for (size_t i = 0; i < b.size(); i += 2) {
        if (i == checksum_offset || i == checksum_offset + 2) continue;
        sum += b[i] | (i + 1 < b.size() ? b[i + 1] << 8 : 0);
        sum = (sum & 0xffff) + (sum >> 16);
    }
    sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<uint32_t>(sum + b.size());
}

std::string kinds_text(uint32_t arg_kinds) {
    std::string s;
    for (int32_t p = 1; p <= static_cast<int32_t>(kind_positions); ++p) {
        const uint32_t k = kind_at(arg_kinds, p);
        if (k == 0) break;
        if (!s.empty()) s += ',';
        s += std::to_string(k);
    }
    return s;
}

std::string quoted(const std::string &s) { return "'" + s + "'"; }

std::string check_value(const PatchArea &area, const std::string &option, const std::string &value,
                        bool digits_only, bool force) {
    if (value.empty()) return option + ": the value is empty";
    for (char c : value) {
        if (!showable(c))
            return option + ": the host cannot show the character " +
                   std::to_string(static_cast<unsigned char>(c)) + " (printable ASCII only)";
        if (digits_only && (c < '0' || c > '9')) return option + ": a hotfix number is digits only";
    }
    if (value.size() > area.room())
        return option + ": " + std::to_string(value.size()) + " characters do not fit the area's " +
               std::to_string(area.room());
    if (area.stamped() && !force)
        return option + ": the module is stamped already (" + quoted(area.value()) +
               "); --force overwrites";
    return "";
}

void write_area(ModuleFile &m, PatchArea &area, const std::string &value) {
    std::string text = area.prefix + value;
    text.resize(patch_area_length, ' ');
    std::memcpy(&m.bytes[area.offset], text.data(), text.size());
    area.text = text;
}

}  // namespace

std::string PatchArea::value() const {
    std::string v = text.substr(prefix.size());
    while (!v.empty() && v.back() == ' ') v.pop_back();
    return v;
}

std::optional<ModuleFile> parse(std::vector<uint8_t> bytes, std::string *error) {
    ModuleFile m;
    m.bytes = std::move(bytes);
    std::string problem;
    if (m.bytes.size() >= 4 && std::memcmp(m.bytes.data(),
                                           "\x7f"
                                           "ELF",
                                           4) == 0) {
        m.format = Format::elf;
        problem = read_elf(m);
    } else if (m.bytes.size() >= 2 && m.bytes[0] == 'M' && m.bytes[1] == 'Z') {
        m.format = Format::pe;
        problem = read_pe(m);
    } else {
        problem = "neither an ELF nor a PE file";
    }
    const auto fail = [&](const std::string &why) {
        *error = "not a tavelnix module: " + why;
        return std::nullopt;
    };
    if (!problem.empty()) return fail(problem);
    const auto info = find_image_information(m);
    if (!info) return fail("no image-information record");
    const uint32_t vector_at = *info + offsetof(image_information, version_vector);
    for (int w = 0; w < version_vector_words; ++w) {
        VectorWord &word = m.vector[static_cast<size_t>(w)];
        word.raw = get32(m.bytes, vector_at + 4u * static_cast<uint32_t>(w));
        if (w == vector_number_word || w > vector_last_text_word) continue;
        word.text = text_at(m, word.raw);
        if (!word.text) return fail("version vector word " + std::to_string(w) + " points to no text");
    }
    if (std::string why = read_area(m, m.vector[vector_hotfix_word].raw, hotfix_prefix, m.hotfix);
        !why.empty())
        return fail(why);
    if (std::string why =
            read_area(m, m.vector[vector_description_word].raw, description_prefix, m.description);
        !why.empty())
        return fail(why);
    m.routines = find_routines(m);
    if (m.routines.empty()) return fail("no routine table");
    return m;
}

std::string check(const ModuleFile &module, const Request &request) {
    if (!request.hotfix && !request.description)
        return "nothing to stamp: give --hotfix or --description";
    if (module.signed_pe)
        return "the module is signed: stamping would break its signature (stamp, then sign)";
    if (request.hotfix)
        if (std::string why =
                check_value(module.hotfix, "--hotfix", *request.hotfix, true, request.force);
            !why.empty())
            return why;
    if (request.description)
        if (std::string why = check_value(module.description, "--description", *request.description,
                                          false, request.force);
            !why.empty())
            return why;
    return "";
}

void apply(ModuleFile &module, const Request &request) {
    if (request.hotfix) write_area(module, module.hotfix, *request.hotfix);
    if (request.description) write_area(module, module.description, *request.description);
    if (module.format == Format::pe && get32(module.bytes, module.pe_checksum_offset) != 0)
        put32(module.bytes, module.pe_checksum_offset,
              pe_checksum(module.bytes, module.pe_checksum_offset));
}

std::string show_text(const ModuleFile &m) {
    std::ostringstream out;
    out << "format " << (m.format == Format::elf ? "ELF" : "PE") << " i386\n";
    for (const PatchArea *a : {&m.hotfix, &m.description})
        out << "patch area " << a->prefix << "  "
            << (a->stamped() ? quoted(a->value()) : std::string("(blank)")) << "  room " << a->room()
            << "\n";
    out << "version vector\n";
    for (size_t w = 0; w < m.vector.size(); ++w) {
        const VectorWord &v = m.vector[w];
        out << "  " << (w < 10 ? " " : "") << w << "  ";
        if (v.text)
            out << quoted(*v.text) << "\n";
        else
            out << v.raw << "\n";
    }
    out << "routine table\n";
    for (size_t i = 0; i < m.routines.size(); ++i) {
        const Routine &r = m.routines[i];
        out << "  " << (i < 10 ? " " : "") << i << "  " << r.name << "  min " << r.min_args << "  max "
            << (r.max_args == 0 ? std::string("none") : std::to_string(r.max_args)) << "  kinds "
            << kinds_text(r.arg_kinds) << "\n";
    }
    return out.str();
}

std::string show_json(const ModuleFile &m) {
    using run::Json;
    Json root = Json::object();
    run::json_add(root, "format", run::json_string(m.format == Format::elf ? "elf" : "pe"));
    Json areas = Json::object();
    for (const auto &[key, a] :
         {std::pair{"hotfix", &m.hotfix}, std::pair{"description", &m.description}}) {
        Json area = Json::object();
        run::json_add(area, "text", run::json_string(a->text));
        run::json_add(area, "value", run::json_string(a->value()));
        run::json_add(area, "stamped", run::json_boolean(a->stamped()));
        run::json_add(area, "room", run::json_integer(static_cast<int64_t>(a->room())));
        run::json_add(areas, key, std::move(area));
    }
    run::json_add(root, "patch_areas", std::move(areas));
    Json vector = Json::array();
    for (const VectorWord &v : m.vector)
        vector.push_back(v.text ? run::json_string(*v.text)
                                : run::json_integer(static_cast<int64_t>(v.raw)));
    run::json_add(root, "version_vector", std::move(vector));
    Json routines = Json::array();
    for (const Routine &r : m.routines) {
        Json entry = Json::object();
        run::json_add(entry, "name", run::json_string(r.name));
        run::json_add(entry, "min_args", run::json_integer(r.min_args));
        run::json_add(entry, "max_args", run::json_integer(r.max_args));
        run::json_add(entry, "arg_kinds", run::json_integer(r.arg_kinds));
        Json kinds = Json::array();
        for (int32_t p = 1; p <= static_cast<int32_t>(kind_positions) && kind_at(r.arg_kinds, p) != 0;
             ++p)
            kinds.push_back(run::json_integer(kind_at(r.arg_kinds, p)));
        run::json_add(entry, "kinds", std::move(kinds));
        routines.push_back(std::move(entry));
    }
    run::json_add(root, "routines", std::move(routines));
    return run::json_dump(root) + "\n";
}

std::optional<std::vector<uint8_t>> read_file(const std::string &path, std::string *error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot open " + path;
        return std::nullopt;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        *error = "cannot read " + path;
        return std::nullopt;
    }
    return bytes;
}

bool replace_file(const std::string &path, const std::vector<uint8_t> &bytes, std::string *error) {
    namespace fs = std::filesystem;
    const std::string temporary = path + ".stamp-tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) {
            std::error_code ignored;
            fs::remove(temporary, ignored);
            *error = "cannot write " + temporary;
            return false;
        }
    }
    std::error_code ec;
    fs::permissions(temporary, fs::status(path, ec).permissions(), ec);
    fs::rename(temporary, path, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        *error = "cannot replace " + path + ": " + ec.message();
        return false;
    }
    return true;
}

int run(const std::vector<std::string> &args, std::string &out, std::string &err) {
    const char *usage = "usage: tavelnix-stamp MODULE [--hotfix NUMBER] [--description TEXT] [--force]\n"
                        "       tavelnix-stamp MODULE --show [--json]\n";
    std::optional<std::string> module_path;
    Request request;
    bool show = false;
    bool json = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        if ((a == "--hotfix" || a == "--description") && i + 1 < args.size())
            (a == "--hotfix" ? request.hotfix : request.description) = args[++i];
        else if (a == "--force")
            request.force = true;
        else if (a == "--show")
            show = true;
        else if (a == "--json")
            json = true;
        else if (a == "--help") {
            out = usage;
            return 0;
        } else if (!a.starts_with("--") && !module_path)
            module_path = a;
        else {
            err = "tavelnix-stamp: unexpected argument " + quoted(a) + "\n" + usage;
            return 2;
        }
    }
    if (!module_path || (show && (request.hotfix || request.description)) || (json && !show)) {
        err = usage;
        return 2;
    }
    std::string error;
    auto bytes = read_file(*module_path, &error);
    std::optional<ModuleFile> module;
    if (bytes) module = parse(std::move(*bytes), &error);
    if (!module) {
        err = "tavelnix-stamp: " + *module_path + ": " + error + "\n";
        return 1;
    }
    if (show) {
        out = json ? show_json(*module) : show_text(*module);
        return 0;
    }
    if (std::string why = check(*module, request); !why.empty()) {
        err = "tavelnix-stamp: " + *module_path + ": " + why + "; the file is unchanged\n";
        return 1;
    }
    apply(*module, request);
    if (!replace_file(*module_path, module->bytes, &error)) {
        err = "tavelnix-stamp: " + error + "; the file is unchanged\n";
        return 1;
    }
    out = show_text(*module);
    return 0;
}

}  // namespace tvx::stamp
