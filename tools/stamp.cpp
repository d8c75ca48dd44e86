#include "tools/stamp.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "tools/json.h"
#include "tools/stamp_file.h"

namespace tvx::stamp {
namespace {

constexpr char hotfix_prefix[] = "ZYM_VERSION_HOTFIX_NUMBER=";
constexpr char description_prefix[] = "DOLMAK_IMAGE_DESCRIPTION=";
// Prefix, value and blank padding together, without the zero byte that follows. The 26-character
// hotfix prefix leaves 39 bytes for a value, the 25-character description prefix 40.
constexpr size_t patch_area_length = 65;
// Compared with a word read low byte first, so in the file the bytes stand as 31 49 56 54.
constexpr uint32_t image_signature = 0x54564931;  // "TVI1"
// The one word up to vector_last_text_word that is a plain number and not a pointer to text. The
// relocation test and parse() both have to skip it.
constexpr int vector_number_word = 3;
constexpr int vector_hotfix_word = 12;
constexpr int vector_description_word = 14;
// Words after this one are kept as raw numbers and never followed as addresses.
constexpr int vector_last_text_word = 16;

// Reads low byte first whatever the machine running the tool. Like get32 and put32 it checks no
// bounds: the caller must know that the bytes exist.
uint16_t get16(const std::vector<uint8_t> &b, size_t at) {
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}
uint32_t get32(const std::vector<uint8_t> &b, size_t at) {
    // Each byte is widened to unsigned before its shift, so a top byte of 0x80 or more never
    // passes through a signed int.
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
           static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
void put32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}
// Bytes from 0x80 up fail whether char is signed or not: as negative values they miss the lower
// bound, as positive ones the upper.
bool showable(char c) { return c >= 0x20 && c <= 0x7e; }

std::optional<uint32_t> offset_of(const ModuleFile &m, uint32_t address, uint32_t size) {
    return m.image.offset_of(address, size);
}

// Follows an address to a zero-terminated string. Gives nothing when the address has no place in
// the file or when the bytes end before a zero is met.
std::optional<std::string> text_at(const ModuleFile &m, uint32_t address) {
    const auto at = offset_of(m, address, 1);
    if (!at) return std::nullopt;
    std::string s;
    for (size_t i = *at; i < m.bytes.size(); ++i) {
        if (m.bytes[i] == 0) return s;
        // Neighbouring bytes in the file need not be neighbours in memory, so each character's own
        // address must map too. Without this a string could run on into whatever the file stores
        // next.
        if (offset_of(m, address + static_cast<uint32_t>(s.size()), 1) == std::nullopt) break;
        s += static_cast<char>(m.bytes[i]);
    }
    return std::nullopt;
}

// The image-information record is the one whose own words point back into it
// the way the module builds it; a string that merely looks like its marker
// elsewhere in the file does not. Of those, the loaded module uses the one
// whose pointer words the loader relocates (a copy elsewhere in the data is
// never relocated), and there must be exactly one.
bool relocated_words(const ModuleFile &m, uint32_t address) {
    for (const size_t word :
         {offsetof(image_information, module_field), offsetof(image_information, build_record),
          offsetof(image_information, module)})
        if (!m.image.relocated.contains(address + static_cast<uint32_t>(word))) return false;
    const uint32_t vector = address + offsetof(image_information, version_vector);
    // Tests words 0 to 16 except 3, four bytes apart: word 12 is looked up at vector + 48.
    for (uint32_t w = 0; w <= vector_last_text_word; ++w)
        if (w != vector_number_word && !m.image.relocated.contains(vector + 4 * w)) return false;
    return true;
}

// Returns an empty string on success, otherwise the reason for the error message. The two outputs
// are overwritten by each record that qualifies, so they mean something only when the result is
// empty.
std::string find_image_information(const ModuleFile &m, uint32_t *found, uint32_t *found_address) {
    const size_t marker_length = sizeof(TVX_IMAGE_MARKER) - 1;
    int candidates = 0;
    int used = 0;
    for (const host::ImageRange &r : m.image.ranges) {
        // Steps by whole words from the start of each range, so only a record aligned to four
        // bytes there is found. The sums are 64-bit so that a range near the top of 32 bits cannot
        // wrap and pass the test.
        for (uint32_t at = r.offset;
             uint64_t{at} + sizeof(image_information) <= uint64_t{r.offset} + r.size; at += 4) {
            if (std::memcmp(&m.bytes[at], TVX_IMAGE_MARKER, marker_length) != 0) continue;
            const uint32_t address = r.address + (at - r.offset);
            if (get32(m.bytes, at + offsetof(image_information, signature)) != image_signature) continue;
            // The record holds the address of its own module field. Comparing that with the
            // address worked out from the file position rejects bytes that carry the marker and
            // signature but were laid out for another address.
            if (get32(m.bytes, at + offsetof(image_information, module_field)) !=
                address + offsetof(image_information, module))
                continue;
            // Counted before the relocation test so that the error can tell a file with only
            // unrelocated copies from one with no record.
            ++candidates;
            if (!relocated_words(m, address)) continue;
            ++used;
            *found = at;
            *found_address = address;
        }
    }
    if (used == 1) return {};
    if (used > 1)
        return std::to_string(used) +
               " image-information records the loader relocates: the one the module uses is not known";
    if (candidates > 0)
        return "no image-information record whose pointers the loader relocates (" +
               std::to_string(candidates) + " unrelocated copies)";
    return "no image-information record";
}

// A file range a patch area must not share a byte with.
struct Extent {
    uint32_t offset;
    uint32_t size;
    // Names the range in the message parse() builds, as in "the hotfix area overlaps the routine
    // table".
    std::string what;
};

// Ranges that only touch do not overlap: 66 bytes at 100 end at 166, so one starting at 166 is
// clear. The ends are summed in 64 bits to keep them from wrapping.
bool overlap(const Extent &a, const Extent &b) {
    return uint64_t{a.offset} < uint64_t{b.offset} + b.size &&
           uint64_t{b.offset} < uint64_t{a.offset} + a.size;
}

// A relocated word with a byte in the area: the loader would write into the text.
bool relocation_inside(const ModuleFile &m, const Extent &area) {
    for (const host::ImageRange &r : m.image.ranges) {
        if (area.offset < r.offset || uint64_t{area.offset} + area.size > uint64_t{r.offset} + r.size)
            continue;
        const uint32_t address = r.address + (area.offset - r.offset);
        // A relocated word is four bytes long, so one starting up to three bytes before the area
        // still reaches into it. For 66 bytes at 0x1000, words starting from 0xffd to 0x1041
        // count. The guard keeps an address below 3 from wrapping round.
        const auto first = m.image.relocated.lower_bound(address >= 3 ? address - 3 : 0);
        return first != m.image.relocated.end() && *first < address + area.size;
    }
    return false;
}

// The host looks the module up by these two names, and a module offers no other.
bool exports_the_two(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    // Compares with a sorted copy, so the order in the file does not matter but a missing, extra
    // or repeated name fails. The names in this list must stay in sorted order themselves.
    return names == std::vector<std::string>{"mcn_main", "tkvercn1"};
}

// Lists at most eight names, escaped because they come from the file, while the count given is the
// full one.
std::string exports_text(const std::vector<std::string> &names) {
    std::string list;
    for (size_t i = 0; i < names.size() && i < 8; ++i) list += (i ? ", " : "") + escaped(names[i]);
    if (names.size() > 8) list += ", ...";
    return "it exports " + std::to_string(names.size()) + " names (" + list +
           "), not exactly mcn_main and tkvercn1";
}

// Accepts an area only if it starts with its prefix and has a zero byte right after its 65 bytes.
// The offset and text are filled in only on success; the text keeps the prefix and the trailing
// blanks. Returns the reason for a refusal, or an empty string.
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
    // The caller must have made sure that a whole descriptor fits at this offset. The two constant
    // words are tested first, which rejects most positions before the name is looked at.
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
    // After the name's first zero the rest of the field must be zero as well. A name that fills
    // the whole field needs no terminator.
    for (; i < sizeof(routine_descriptor::name); ++i)
        if (m.bytes[at + i] != 0) return false;
    out = {name, get16(m.bytes, at + offsetof(routine_descriptor, min_args)),
           get16(m.bytes, at + offsetof(routine_descriptor, max_args)),
           get32(m.bytes, at + offsetof(routine_descriptor, arg_kinds))};
    return true;
}

// Tries every fourth byte of each range and takes the first place where routine_count descriptors
// stand in a row. One mismatch drops that place, so a partial table is never returned. An empty
// result means none was found, and table_at is then left as it was.
std::vector<Routine> find_routines(const ModuleFile &m, uint32_t *table_at) {
    for (const host::ImageRange &r : m.image.ranges) {
        const uint64_t end = uint64_t{r.offset} + r.size;
        for (uint32_t at = r.offset; at + sizeof(routine_descriptor) * routine_count <= end; at += 4) {
            std::vector<Routine> table(routine_count);
            int n = 0;
            while (n < routine_count && descriptor_at(m, at + sizeof(routine_descriptor) * size_t(n),
                                                      table[static_cast<size_t>(n)]))
                ++n;
            if (n == routine_count) {
                *table_at = at;
                return table;
            }
        }
    }
    return {};
}

// Positions count from 1 and the list ends at the first zero kind, so kinds 1, 2, 0 give "1,2".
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

std::string version_text() {
    return std::string("tavelnix-stamp ") + TVX_VERSION + ", commit " + TVX_COMMIT + ", built " +
           TVX_BUILD_DATE + "\n";
}

std::string quoted(const std::string &s) { return "'" + escaped(s) + "'"; }

// Returns the first objection, headed by the option's name, or an empty string. Force lifts only
// the last test, the one for an area already stamped; it never lets through a value that is blank,
// unprintable or too long. Trailing blanks after other text are accepted but do not read back:
// "fix 7  " comes back as "fix 7".
std::string check_value(const PatchArea &area, const std::string &option, const std::string &value,
                        bool digits_only, bool force) {
    if (value.empty()) return option + ": the value is empty";
    if (value.find_first_not_of(' ') == std::string::npos)
        return option +
               ": the value is blank (the area drops trailing blanks, so it would read as unstamped)";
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

// The value must have passed check_value, since resize would silently cut one that is too long.
// Padding to the full length also wipes what is left of a longer earlier value: hotfix "12" is 28
// characters with its prefix, followed by 37 blanks. The zero byte after the area is not touched.
void write_area(ModuleFile &m, PatchArea &area, const std::string &value) {
    std::string text = area.prefix + value;
    text.resize(patch_area_length, ' ');
    std::memcpy(&m.bytes[area.offset], text.data(), text.size());
    area.text = text;
}

}  // namespace

uint32_t pe_checksum(const std::vector<uint8_t> &b, uint32_t field) {
    // A folded sum of the file's 16-bit little-endian words with the four
    // bytes of the field counted as zero, plus the file's length. The field
    // need not lie on a word: its bytes are zeroed where they fall.
    const auto byte = [&](size_t i) -> uint32_t {
        // Bytes past the end count as zero too, which lets a file of odd length end in half a
        // word.
        return i >= b.size() || (i >= field && i < uint64_t{field} + 4) ? 0 : b[i];
    };
    uint64_t sum = 0;
    for (size_t i = 0; i < b.size(); i += 2) {
        sum += byte(i) | byte(i + 1) << 8;
        // Adds the carry back into the low 16 bits: 0xffff + 2 is 0x10001, which folds to 2. For
        // bytes 01 02 03 with the field elsewhere, the words 0x0201 and 0x0003 sum to 0x0204, and
        // the length makes the result 0x0207.
        sum = (sum & 0xffff) + (sum >> 16);
    }
    sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<uint32_t>(sum + b.size());
}

std::string escaped(const std::string &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        if (showable(c)) {
            out += c;
            continue;
        }
        // Made unsigned before it is split into digits, since a negative char would index outside
        // the table. A newline becomes \x0a.
        const auto u = static_cast<unsigned char>(c);
        out += "\\x";
        out += digits[u >> 4];
        out += digits[u & 15];
    }
    return out;
}

// Relies on the text starting with the prefix, as read_area and write_area leave it. An area of
// nothing but blanks gives an empty string.
std::string PatchArea::value() const {
    std::string v = text.substr(prefix.size());
    while (!v.empty() && v.back() == ' ') v.pop_back();
    return v;
}

// Takes over the bytes and returns them inside the ModuleFile, or sets the error and returns
// nothing. The steps build on each other: the record gives the version vector, and the vector
// gives the patch areas.
std::optional<ModuleFile> parse(std::vector<uint8_t> bytes, std::string *error) {
    ModuleFile m;
    m.bytes = std::move(bytes);
    const auto fail = [&](const std::string &why) {
        *error = "not a tavelnix module: " + why;
        return std::nullopt;
    };
    std::string problem;
    auto image = host::read_image(m.bytes, &problem);
    if (!image) return fail(problem);
    m.image = std::move(*image);
    m.format = m.image.format;
    if (!exports_the_two(m.image.exports)) return fail(exports_text(m.image.exports));
    uint32_t info = 0;
    uint32_t info_address = 0;
    if (std::string why = find_image_information(m, &info, &info_address); !why.empty())
        return fail(why);
    m.record_offset = info;
    const uint32_t vector_at = info + offsetof(image_information, version_vector);
    // Collects the file ranges that a stamp must leave alone. Later steps add to the list, so the
    // comparison with the patch areas has to wait until the routine table is in it.
    std::vector<Extent> known = {{info, sizeof(image_information), "the image-information record"},
                                 {0, m.image.headers_size, "the file's headers"}};
    if (m.format == Format::pe) known.push_back({m.image.pe_checksum_offset, 4, "the PE checksum"});
    if (const auto record = offset_of(m, get32(m.bytes, info + offsetof(image_information, module)),
                                      sizeof(module_record)))
        known.push_back({*record, sizeof(module_record), "the module record"});
    for (int w = 0; w < version_vector_words; ++w) {
        VectorWord &word = m.vector[static_cast<size_t>(w)];
        word.raw = get32(m.bytes, vector_at + 4u * static_cast<uint32_t>(w));
        if (w == vector_number_word || w > vector_last_text_word) continue;
        word.text = text_at(m, word.raw);
        if (!word.text) return fail("version vector word " + std::to_string(w) + " points to no text");
        // Words 12 and 14 point at the patch areas themselves, so listing their text here would
        // make each area collide with itself. The extra byte covers the terminating zero.
        if (w != vector_hotfix_word && w != vector_description_word)
            known.push_back({*offset_of(m, word.raw, 1), static_cast<uint32_t>(word.text->size() + 1),
                             "the text of version vector word " + std::to_string(w)});
    }
    if (std::string why = read_area(m, m.vector[vector_hotfix_word].raw, hotfix_prefix, m.hotfix);
        !why.empty())
        return fail(why);
    if (std::string why =
            read_area(m, m.vector[vector_description_word].raw, description_prefix, m.description);
        !why.empty())
        return fail(why);
    uint32_t table_at = 0;
    m.routines = find_routines(m, &table_at);
    if (m.routines.empty()) return fail("no routine table");
    known.push_back({table_at, static_cast<uint32_t>(sizeof(routine_descriptor) * routine_count),
                     "the routine table"});
    // One byte longer than the text, so that the terminating zero is protected from overlaps as
    // well.
    const Extent hotfix{m.hotfix.offset, patch_area_length + 1, "the hotfix area"};
    const Extent description{m.description.offset, patch_area_length + 1, "the description area"};
    if (overlap(hotfix, description)) return fail("the two patch areas overlap");
    for (const Extent &area : {hotfix, description}) {
        for (const Extent &other : known)
            if (overlap(area, other)) return fail(area.what + " overlaps " + other.what);
        if (relocation_inside(m, area)) return fail(area.what + " holds a pointer the loader relocates");
    }
    return m;
}

// Changes nothing and looks at both values before apply() writes either, so a bad description also
// stops a good hotfix. A signed module is refused even with force.
std::string check(const ModuleFile &module, const Request &request) {
    if (!request.hotfix && !request.description)
        return "nothing to stamp: give --hotfix or --description";
    if (module.image.pe_signed)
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

// Works on the bytes in memory only; saving them is left to the caller. Both values must have
// passed check().
void apply(ModuleFile &module, const Request &request) {
    if (request.hotfix) write_area(module, module.hotfix, *request.hotfix);
    if (request.description) write_area(module, module.description, *request.description);
    // Words 12 and 14 point at the areas: what is shown after a stamp is the file as left.
    module.vector[vector_hotfix_word].text = module.hotfix.text;
    module.vector[vector_description_word].text = module.description.text;
    const uint32_t field = module.image.pe_checksum_offset;
    // Has to come after both areas are written, because the sum covers their bytes. A checksum of
    // zero is left at zero, so a file without one does not gain one.
    if (module.format == Format::pe && get32(module.bytes, field) != 0)
        put32(module.bytes, field, pe_checksum(module.bytes, field));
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
            out << quoted(*v.text) << "\n";  // escaped: the file's bytes never reach the terminal raw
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
        // The text is the whole area with prefix and padding; the value below is the part a person
        // stamped.
        run::json_add(area, "text", run::json_string(a->text));
        run::json_add(area, "value", run::json_string(a->value()));
        run::json_add(area, "stamped", run::json_boolean(a->stamped()));
        run::json_add(area, "room", run::json_integer(static_cast<int64_t>(a->room())));
        run::json_add(areas, key, std::move(area));
    }
    run::json_add(root, "patch_areas", std::move(areas));
    Json vector = Json::array();
    // The array mixes types by position: a string where the word points to text, otherwise its
    // number. Widening to 64 bits keeps a word with its top bit set from turning negative.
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
        // Stops at the first zero kind, as kinds_text does, so the two outputs agree.
        for (int32_t p = 1; p <= static_cast<int32_t>(kind_positions) && kind_at(r.arg_kinds, p) != 0;
             ++p)
            kinds.push_back(run::json_integer(kind_at(r.arg_kinds, p)));
        run::json_add(entry, "kinds", std::move(kinds));
        routines.push_back(std::move(entry));
    }
    run::json_add(root, "routines", std::move(routines));
    return run::json_dump(root) + "\n";
}

int run(const std::vector<std::string> &args, std::string &out, std::string &err) {
    const std::string usage =
        "usage: tavelnix-stamp MODULE [--hotfix NUMBER] [--description TEXT] [--force]\n"
        "       tavelnix-stamp MODULE --show [--json]\n"
        "       tavelnix-stamp --version\n"
        "A value is printable ASCII; the hotfix number digits only. An area drops\n"
        "trailing blanks, so a value blank after that is refused. An area stamped\n"
        "already, or a read-only file, is written only with --force. MODULE must be\n"
        "a regular file of its own: a symbolic link, a file with other hard links\n"
        "and, unless run as root, another user's file are refused; owner, group and\n"
        "mode are kept. The file is replaced whole, or not at all.\n" +
        std::string(exit_statuses_text);
    std::optional<std::string> module_path;
    Request request;
    bool show = false;
    bool json = false;
    const auto bad = [&](const std::string &why) {
        err = "tavelnix-stamp: " + why + "\n" + usage;
        return exit_usage;
    };
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        if ((a == "--hotfix" || a == "--description") && i + 1 < args.size()) {
            std::optional<std::string> &value = a == "--hotfix" ? request.hotfix : request.description;
            if (value) return bad(a + " given twice");
            value = args[++i];
        } else if (a == "--force")
            request.force = true;
        else if (a == "--show")
            show = true;
        else if (a == "--json")
            json = true;
        else if (a == "--help") {
            out = usage;
            return exit_success;
        } else if (a == "--version" && args.size() == 1) {
            out = version_text();
            return exit_success;
        } else if (!a.starts_with("--") && !module_path)
            module_path = a;
        else
            return bad("unexpected argument " + quoted(a));
    }
    if (!module_path || (show && (request.hotfix || request.description)) || (json && !show)) {
        err = usage;
        return exit_usage;
    }
    const std::string named = escaped(*module_path);
    std::string error;
    if (show) {
        auto bytes = host::read_module_file(*module_path, &error);
        if (!bytes) {
            err = "tavelnix-stamp: " + named + ": " + error + "\n";
            return exit_file;
        }
        auto module = parse(std::move(*bytes), &error);
        if (!module) {
            err = "tavelnix-stamp: " + named + ": " + error + "\n";
            return exit_refused;
        }
        out = json ? show_json(*module) : show_text(*module);
        return exit_success;
    }
    const auto unchanged = [&](const std::string &why, int status) {
        err = "tavelnix-stamp: " + named + ": " + why + "; the file is unchanged\n";
        return status;
    };
    if (!request.hotfix && !request.description)
        return unchanged("nothing to stamp: give --hotfix or --description", exit_usage);
    // Held and locked from the read to the rename: a second stamp waits, then
    // reads what this one wrote.
    auto held = HeldFile::open(*module_path, &error);
    if (!held) return unchanged(error, exit_file);
    auto module = parse(held->bytes(), &error);
    if (!module) return unchanged(error, exit_refused);
    if (std::string why = check(*module, request); !why.empty()) return unchanged(why, exit_refused);
    if (std::string why = held->refusal(request.force); !why.empty()) return unchanged(why, exit_file);
    apply(*module, request);
    if (!held->replace(module->bytes, &error)) return unchanged(error, exit_file);
    out = show_text(*module);
    return exit_success;
}

}  // namespace tvx::stamp
