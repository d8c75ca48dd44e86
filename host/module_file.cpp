// Reading a module file as the loader maps it. Every offset read comes from
// the file and is checked against the file's size before use.
#include "host/module_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <filesystem>
#include <fstream>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "host/native_text.h"

namespace tvx::host {
namespace {

using Bytes = std::vector<uint8_t>;

// Tells whether `size` bytes at `at` lie in the file. The first test keeps the subtraction from
// going below zero, and subtracting instead of adding means no sum can wrap. In a 100-byte file, 8
// bytes at 96 do not fit, since only 4 are left.
bool fits(const Bytes &b, uint64_t at, uint64_t size) { return at <= b.size() && size <= b.size() - at; }
// Reads little-endian whatever the machine's own order. Neither this nor get32 checks bounds: the
// caller must have done so through fits or offset_of.
uint16_t get16(const Bytes &b, uint64_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
// Each byte is widened to unsigned before its shift, since a byte of 0x80 or more shifted by 24 as
// a plain int would reach the sign bit.
uint32_t get32(const Bytes &b, uint64_t at) {
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
           static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
std::string hex(uint64_t v) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    // Digits come out lowest first, so each goes in at the front: 26 gives "a", then "1a". The
    // loop tests at its end so that 0 still yields one digit.
    do {
        s.insert(s.begin(), digits[v & 15]);
        v >>= 4;
    } while (v != 0);
    return "0x" + s;
}

// A NUL-terminated name at `at`, within `end` (the table's end).
std::optional<std::string> name_at(const Bytes &b, uint64_t at, uint64_t end) {
    // The table's stated end may lie past the file's, so the smaller of the two bounds the search.
    // A name without a NUL before that end gives nullopt.
    end = std::min<uint64_t>(end, b.size());
    for (uint64_t i = at; i < end; ++i)
        if (b[i] == 0)
            return std::string(b.begin() + static_cast<ptrdiff_t>(at),
                               b.begin() + static_cast<ptrdiff_t>(i));
    return std::nullopt;
}

// Ranges in the order of their addresses, none over another: the loader
// gives each address one byte.
std::string check_ranges(std::vector<ImageRange> spans, const char *what) {
    // Once sorted by address, only neighbours need comparing. A range of 0x800 bytes at 0x1000
    // ends at 0x1800: a next one at 0x1800 is fine, one at 0x1700 overlaps. The list is a copy, so
    // the caller's order is untouched.
    std::sort(spans.begin(), spans.end(),
              [](const ImageRange &a, const ImageRange &b) { return a.address < b.address; });
    for (size_t i = 1; i < spans.size(); ++i)
        if (uint64_t{spans[i - 1].address} + spans[i - 1].size > spans[i].address)
            return std::string(what) + "s at " + hex(spans[i - 1].address) + " and " +
                   hex(spans[i].address) + " overlap";
    return {};
}

// ---------------------------------------------------------------- ELF

enum : uint32_t {
    pt_load = 1,
    pt_dynamic = 2,
    dt_null = 0,
    dt_hash = 4,
    dt_strtab = 5,
    dt_symtab = 6,
    dt_strsz = 10,
    dt_syment = 11,
    dt_rel = 17,
    dt_relsz = 18,
    dt_relent = 19,
    dt_gnu_hash = 0x6ffffef5,
    r_386_32 = 1,
    r_386_relative = 8,
};

// What the dynamic section says, gathered before any of it is used. The table fields are addresses
// in the image, not file offsets, and go through offset_of. The has_ flags tell a missing entry
// from one whose value is 0, and the entry sizes start at the only values accepted later.
struct Dynamic {
    uint32_t symtab = 0, strtab = 0, strsz = 0, syment = 16, hash = 0, gnu_hash = 0, rel = 0, relsz = 0,
             relent = 8;
    bool has_symtab = false, has_strtab = false, has_hash = false, has_gnu_hash = false, has_rel = false;
};

// The number of dynamic symbols, from the hash table the loader searches.
std::optional<uint32_t> symbol_count(const Bytes &b, const ImageFile &m, const Dynamic &d) {
    // This table states the count outright, so it is preferred; the GNU table gives it only
    // through a walk.
    if (d.has_hash) {
        const auto at = m.offset_of(d.hash, 8);
        if (!at) return std::nullopt;
        return get32(b, *at + 4);  // nchain
    }
    // With neither hash table the count is 0, and the symbol loop in read_elf_dynamic has nothing
    // to visit.
    if (!d.has_gnu_hash) return 0;
    const auto head = m.offset_of(d.gnu_hash, 16);
    if (!head) return std::nullopt;
    const uint32_t nbuckets = get32(b, *head), symoffset = get32(b, *head + 4),
                   bloom = get32(b, *head + 8);
    // The buckets follow a 16-byte header and the bloom words, 4 bytes each in a 32-bit file: with
    // 2 words they start 24 bytes on.
    const uint64_t buckets_address = uint64_t{d.gnu_hash} + 16 + uint64_t{bloom} * 4;
    // Computed in 64 bits, this limit also guarantees that the cast and the 32-bit product
    // nbuckets * 4 below cannot wrap.
    if (nbuckets == 0 || buckets_address + uint64_t{nbuckets} * 4 > UINT32_MAX) return std::nullopt;
    const auto buckets = m.offset_of(static_cast<uint32_t>(buckets_address), nbuckets * 4);
    if (!buckets) return std::nullopt;
    // A bucket holds the index of its chain's first symbol, and chains lie one after another in
    // symbol order. The chain that starts highest therefore ends at the last symbol.
    uint32_t last = 0;
    for (uint32_t i = 0; i < nbuckets; ++i) last = std::max(last, get32(b, *buckets + 4ull * i));
    // Empty buckets hold 0, so this is the case of no hashed symbol: just those below symoffset
    // exist.
    if (last < symoffset) return symoffset;
    // Walk the last bucket's chain to its end mark.
    const uint64_t chain = buckets_address + uint64_t{nbuckets} * 4;
    // The test above ensures that i - symoffset does not go below zero. The limit of 2^20 steps
    // stops a chain whose end mark never comes.
    for (uint32_t i = last; i - symoffset < (1u << 20); ++i) {
        const uint64_t word = chain + uint64_t{i - symoffset} * 4;
        if (word > UINT32_MAX) return std::nullopt;
        const auto at = m.offset_of(static_cast<uint32_t>(word), 4);
        if (!at) return std::nullopt;
        // The low bit marks a chain's end, and the count is one more than that index. With
        // symoffset 5 and last 9 the walk starts at chain word 4; if the word for symbol 11 has
        // the bit set, there are 12 symbols.
        if (get32(b, *at) & 1) return i + 1;
    }
    return std::nullopt;
}

// Fills the relocated addresses and the exports. The caller has already made sure that dyn_size
// bytes at dyn_offset lie in the file, so entries are read without a further check. Returns an
// empty string when all is well.
std::string read_elf_dynamic(const Bytes &b, ImageFile &m, uint32_t dyn_offset, uint32_t dyn_size) {
    Dynamic d;
    // The end is computed in 64 bits, and an incomplete entry at the end is left out.
    for (uint32_t at = dyn_offset; uint64_t{at} + 8 <= uint64_t{dyn_offset} + dyn_size; at += 8) {
        const uint32_t tag = get32(b, at), value = get32(b, at + 4);
        if (tag == dt_null) break;
        switch (tag) {
        case dt_symtab: d.symtab = value, d.has_symtab = true; break;
        case dt_strtab: d.strtab = value, d.has_strtab = true; break;
        case dt_strsz: d.strsz = value; break;
        case dt_syment: d.syment = value; break;
        case dt_hash: d.hash = value, d.has_hash = true; break;
        case dt_gnu_hash: d.gnu_hash = value, d.has_gnu_hash = true; break;
        case dt_rel: d.rel = value, d.has_rel = true; break;
        case dt_relsz: d.relsz = value; break;
        case dt_relent: d.relent = value; break;
        default: break;
        }
    }
    // Handled only after the loop, since entries may come in any order and the table's size can
    // follow its address.
    if (d.has_rel) {
        const auto at = m.offset_of(d.rel, d.relsz);
        if (!at || d.relent != 8) return "the relocation table lies outside the file";
        for (uint32_t i = 0; i + 8 <= d.relsz; i += 8) {
            // The low byte of the second word is the type. The two types accepted here make the
            // loader rewrite the 32-bit word at the recorded address, so its bytes in memory may
            // differ from those in the file.
            const uint32_t type = get32(b, *at + i + 4) & 0xff;
            if (type == r_386_relative || type == r_386_32) m.relocated.insert(get32(b, *at + i));
        }
    }
    if (!d.has_symtab) return {};
    const auto count = symbol_count(b, m, d);
    // The limit on the count also keeps *count * 16 below at no more than 2^24, well within 32
    // bits.
    if (!count || d.syment != 16 || !d.has_strtab || *count > (1u << 20))
        return "the dynamic symbol table is damaged";
    const auto symbols = m.offset_of(d.symtab, *count * 16);
    const auto strings = m.offset_of(d.strtab, d.strsz);
    if (!symbols || !strings) return "the dynamic symbol table lies outside the file";
    // Entry 0 is the reserved null symbol, so names start at 1.
    for (uint32_t i = 1; i < *count; ++i) {
        const uint64_t s = *symbols + uint64_t{i} * 16;
        const uint32_t name = get32(b, s);
        const uint8_t info = b[s + 12], other = b[s + 13];
        const uint16_t section = get16(b, s + 14);
        const int binding = info >> 4, visibility = other & 3;
        // Leaves what other libraries can link to: defined here (section not 0), global or weak,
        // and of default or protected visibility. An info byte of 0x12, for example, has binding 1
        // and passes that test.
        if (section == 0 || (binding != 1 && binding != 2) || (visibility != 0 && visibility != 3))
            continue;
        // The offset is checked against the table's size first, so the search starts inside the
        // table and stops at its end.
        const auto text = name < d.strsz
                              ? name_at(b, uint64_t{*strings} + name, uint64_t{*strings} + d.strsz)
                              : std::nullopt;
        if (!text) return "a dynamic symbol's name lies outside its table";
        m.exports.push_back(*text);
    }
    return {};
}

std::string read_elf(const Bytes &b, ImageFile &m) {
    // The 52 bytes of the header are confirmed first; the reads from it below rely on that.
    if (!fits(b, 0, 52) || b[4] != 1 || b[5] != 1) return "not a 32-bit little-endian ELF file";
    if (get16(b, 18) != 3) return "not an x86 ELF file";
    if (get16(b, 16) != 3) return "not a shared object";
    const uint32_t phoff = get32(b, 28);
    const uint16_t phentsize = get16(b, 42), phnum = get16(b, 44);
    if (phentsize != 32 || phnum == 0 || !fits(b, phoff, uint64_t{phentsize} * phnum))
        return "the program headers lie outside the file";
    m.headers_size = std::max<uint32_t>(52, phoff + uint32_t{phentsize} * phnum);
    std::vector<ImageRange> spans;
    // Kept as an address until the loop is done, because offset_of needs the loadable segments,
    // and those may come later in the header table.
    std::optional<std::pair<uint32_t, uint32_t>> dynamic;
    for (uint16_t i = 0; i < phnum; ++i) {
        const uint64_t h = phoff + uint64_t{phentsize} * i;
        const uint32_t type = get32(b, h), offset = get32(b, h + 4), vaddr = get32(b, h + 8),
                       filesz = get32(b, h + 16), memsz = get32(b, h + 20);
        if (type == pt_dynamic) dynamic = {vaddr, filesz};
        if (type != pt_load) continue;
        const std::string which = "segment " + std::to_string(i);
        if (!fits(b, offset, filesz))
            return which + " (bytes " + hex(offset) + " to " + hex(uint64_t{offset} + filesz) +
                   ") lies past the file's end at " + hex(b.size());
        // The opposite case, more memory than file bytes, is normal: the loader fills the rest
        // with zeros.
        if (filesz > memsz || uint64_t{vaddr} + memsz > UINT32_MAX)
            return which + " does not map: more bytes from the file than in memory";
        // Two lists with different sizes: m.ranges covers only bytes present in the file, while
        // spans covers the full memory size for the overlap check. An address in a zero-filled
        // tail therefore has no file offset.
        m.ranges.push_back({vaddr, offset, filesz});
        spans.push_back({vaddr, offset, memsz});
    }
    if (m.ranges.empty()) return "no loadable segment";
    if (std::string why = check_ranges(spans, "segment"); !why.empty()) return why;
    if (!dynamic) return "no dynamic section";
    const auto at = m.offset_of(dynamic->first, dynamic->second);
    if (!at) return "the dynamic section lies outside the file";
    return read_elf_dynamic(b, m, *at, dynamic->second);
}

// ---------------------------------------------------------------- PE

enum : uint32_t { dir_export = 0, dir_certificate = 4, dir_relocation = 5, reloc_highlow = 3 };

std::string read_pe_exports(const Bytes &b, ImageFile &m, uint32_t rva, uint32_t size) {
    if (size == 0) return {};
    const auto dir = m.offset_of(m.image_base + rva, 40);
    if (!dir) return "the export table lies outside the file";
    const uint32_t functions = get32(b, *dir + 20), names = get32(b, *dir + 24),
                   names_rva = get32(b, *dir + 32);
    if (functions > 4096 || names > functions) return "the export table is damaged";
    const auto list = m.offset_of(m.image_base + names_rva, names * 4);
    if (names != 0 && !list) return "the export names lie outside the file";
    for (uint32_t i = 0; i < names; ++i) {
        const auto name = m.offset_of(m.image_base + get32(b, *list + 4ull * i), 1);
        const auto text = name ? name_at(b, *name, b.size()) : std::nullopt;
        if (!text) return "an export's name lies outside the file";
        m.exports.push_back(*text);
    }
    // An address slot that is 0 exports nothing (lld leaves ordinal 0 so);
    // any other slot no name points at is an export by ordinal alone.
    const auto addresses = m.offset_of(m.image_base + get32(b, *dir + 28), functions * 4);
    const auto ordinals = m.offset_of(m.image_base + get32(b, *dir + 36), names * 2);
    if (functions != 0 && (!addresses || (names != 0 && !ordinals)))
        return "the export table is damaged";
    std::vector<bool> named(functions, false);
    for (uint32_t i = 0; i < names; ++i) {
        const uint32_t slot = static_cast<uint32_t>(b[*ordinals + 2 * i]) |
                              (static_cast<uint32_t>(b[*ordinals + 2 * i + 1]) << 8);
        if (slot >= functions) return "the export table is damaged";
        named[slot] = true;
    }
    for (uint32_t i = 0; i < functions; ++i)
        if (!named[i] && get32(b, *addresses + 4ull * i) != 0)
            m.exports.push_back("#" + std::to_string(i));
    return {};
}

std::string read_pe_relocations(const Bytes &b, ImageFile &m, uint32_t rva, uint32_t size) {
    if (size == 0) return {};
    const auto table = m.offset_of(m.image_base + rva, size);
    if (!table) return "the relocation table lies outside the file";
    for (uint32_t at = 0; at + 8 <= size;) {
        const uint32_t page = get32(b, *table + at), block = get32(b, *table + at + 4);
        // A block below 8 bytes could not hold its own header, and one of 0 would keep the loop in
        // place for ever. The second test keeps the entries inside the table.
        if (block < 8 || block > size - at) return "the relocation table is damaged";
        for (uint32_t e = 8; e + 2 <= block; e += 2) {
            const uint16_t entry = get16(b, *table + at + e);
            // The top 4 bits are the type, the low 12 the offset in the page. Entry 0x3010 in page
            // 0x2000 of an image based at 0x10000000 records 0x10002010. Other types, including
            // the zero entries used as padding, are passed over.
            if (entry >> 12 == reloc_highlow) m.relocated.insert(m.image_base + page + (entry & 0xfffu));
        }
        at += block;
    }
    return {};
}

std::string read_pe(const Bytes &b, ImageFile &m) {
    if (!fits(b, 0x3c, 4)) return "the DOS header is cut short";
    const uint32_t pe = get32(b, 0x3c);
    // 24 bytes cover the signature and the file header behind it, which the next reads use.
    if (!fits(b, pe, 24) || std::memcmp(&b[pe], "PE\0\0", 4) != 0) return "not a PE file";
    if (get16(b, pe + 4) != 0x14c) return "not an x86 PE file";
    const uint16_t sections = get16(b, pe + 6), optional_size = get16(b, pe + 20);
    const uint64_t opt = uint64_t{pe} + 24;
    // The first 96 bytes come before the directories, so this minimum covers the fixed fields read
    // below.
    if (optional_size < 96 || !fits(b, opt, optional_size) || get16(b, opt) != 0x10b)
        return "not a 32-bit PE image";
    m.image_base = get32(b, opt + 28);
    const uint32_t image_size = get32(b, opt + 56);
    m.headers_size = get32(b, opt + 60);
    m.pe_checksum_offset = static_cast<uint32_t>(opt + 64);
    // The stated number of directories is cut to what the optional header has room for: 224 bytes
    // leave (224 - 96) / 8 = 16.
    const uint32_t directories = std::min<uint32_t>(get32(b, opt + 92), (optional_size - 96u) / 8);
    // A directory that is not there reads as address 0 and size 0, which the two readers below
    // take as an absent table.
    const auto directory = [&](uint32_t k) {
        return k < directories ? std::pair{get32(b, opt + 96 + 8ull * k), get32(b, opt + 100 + 8ull * k)}
                               : std::pair{0u, 0u};
    };
    const uint64_t table = opt + optional_size;
    if (sections == 0 || !fits(b, table, uint64_t{40} * sections))
        return "the section table lies outside the file";
    if (m.headers_size > b.size() || m.headers_size < table + 40ull * sections)
        return "the headers' size does not cover the section table";
    // Together with the check of each section against image_size, this keeps the 32-bit sums of
    // base and section address from wrapping.
    if (uint64_t{m.image_base} + image_size > UINT32_MAX)
        return "the image does not fit the address space";
    std::vector<ImageRange> spans;
    for (uint16_t i = 0; i < sections; ++i) {
        const uint64_t s = table + uint64_t{40} * i;
        const uint32_t virtual_size = get32(b, s + 8), rva = get32(b, s + 12),
                       raw_size = get32(b, s + 16), raw = get32(b, s + 20);
        const std::string which = "section " + std::to_string(i + 1);
        if (raw_size != 0 && !fits(b, raw, raw_size))
            return which + " (bytes " + hex(raw) + " to " + hex(uint64_t{raw} + raw_size) +
                   ") lies past the file's end at " + hex(b.size());
        // A virtual size of 0 means that the raw size counts in memory as well.
        const uint32_t span = virtual_size != 0 ? virtual_size : raw_size;
        if (uint64_t{rva} + span > image_size) return which + " lies past the image's end";
        spans.push_back({m.image_base + rva, raw, span});
        // Raw data is often padded beyond the virtual size, and the padding is not counted: 0x1400
        // raw bytes for a span of 0x1200 give 0x1200. A section without raw data takes up
        // addresses but gets no range.
        const uint32_t mapped = std::min(raw_size, span);
        if (raw != 0 && mapped != 0) m.ranges.push_back({m.image_base + rva, raw, mapped});
    }
    if (std::string why = check_ranges(spans, "section"); !why.empty()) return why;
    m.pe_signed = directory(dir_certificate).second != 0;
    // Exports and relocations come last because both find their tables through m.ranges, which has
    // to be complete by then.
    if (std::string why =
            read_pe_exports(b, m, directory(dir_export).first, directory(dir_export).second);
        !why.empty())
        return why;
    return read_pe_relocations(b, m, directory(dir_relocation).first, directory(dir_relocation).second);
}

}  // namespace

// The whole request must lie in one range. With 0x200 bytes at address 0x2000 and file offset
// 0x400, 4 bytes at 0x21fc give offset 0x5fc, while 8 bytes there give nullopt, even if another
// range follows directly.
std::optional<uint32_t> ImageFile::offset_of(uint32_t address, uint32_t size) const {
    for (const ImageRange &r : ranges)
        if (address >= r.address && uint64_t{address} - r.address + size <= r.size)
            return r.offset + (address - r.address);
    return std::nullopt;
}

// Chooses the reader by the file's first bytes; the length tests keep a very short or empty file
// from being read past its end. On failure the partly filled image is dropped and *why, which must
// not be null, gets the reason.
std::optional<ImageFile> read_image(const std::vector<uint8_t> &bytes, std::string *why) {
    ImageFile m;
    std::string problem;
    // The literal is in two pieces because "\x7fELF" would take the E as a further hex digit.
    if (bytes.size() >= 4 && std::memcmp(bytes.data(),
                                         "\x7f"
                                         "ELF",
                                         4) == 0) {
        m.format = ImageFormat::elf;
        problem = read_elf(bytes, m);
    } else if (bytes.size() >= 2 && bytes[0] == 'M' && bytes[1] == 'Z') {
        m.format = ImageFormat::pe;
        problem = read_pe(bytes, m);
    } else {
        problem = "neither an ELF nor a PE file";
    }
    if (problem.empty()) return m;
    *why = problem;
    return std::nullopt;
}

std::optional<std::vector<uint8_t>> read_module_file(const std::string &path, std::string *why) {
    const std::string too_large =
        "larger than a module can be (" + std::to_string(module_file_limit >> 20) + " MiB)";
#ifdef _WIN32
    std::error_code ec;
    const std::filesystem::path native = native_path(path);
    const auto status = std::filesystem::status(native, ec);
    if (ec || !std::filesystem::exists(status)) {
        *why = "cannot open it";
        return std::nullopt;
    }
    if (!std::filesystem::is_regular_file(status)) {
        *why =
            std::filesystem::is_directory(status) ? "a folder, not a module file" : "not a regular file";
        return std::nullopt;
    }
    if (std::filesystem::file_size(native, ec) > module_file_limit) {
        *why = too_large;
        return std::nullopt;
    }
    std::ifstream in(native, std::ios::binary);
    std::vector<uint8_t> bytes;
    char chunk[65536];
    while (in && bytes.size() <= module_file_limit) {
        in.read(chunk, sizeof chunk);
        bytes.insert(bytes.end(), chunk, chunk + in.gcount());
    }
    if (bytes.size() > module_file_limit || in.bad() || !in.eof()) {
        *why = bytes.size() > module_file_limit ? too_large : "cannot read it";
        return std::nullopt;
    }
    return bytes;
#else
    // Non-blocking, so that a FIFO is refused by its type instead of waited on.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *why = std::string("cannot open it: ") + std::strerror(errno);
        return std::nullopt;
    }
    std::vector<uint8_t> bytes;
    std::string problem;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        problem = S_ISDIR(st.st_mode) ? "a folder, not a module file" : "not a regular file";
    } else if (static_cast<uint64_t>(st.st_size) > module_file_limit) {
        problem = too_large;
    } else {
        uint8_t chunk[65536];
        ssize_t n;
        while ((n = ::read(fd, chunk, sizeof chunk)) > 0 && bytes.size() <= module_file_limit)
            bytes.insert(bytes.end(), chunk, chunk + n);
        if (n < 0)
            problem = std::string("cannot read it: ") + std::strerror(errno);
        else if (bytes.size() > module_file_limit)
            problem = too_large;
    }
    ::close(fd);
    if (problem.empty()) return bytes;
    *why = problem;
    return std::nullopt;
#endif
}

// Reads and parses the file without mapping or running it. The parsed image is thrown away: only
// `why` matters, and it stays empty when both steps succeed. Module::open passes the text on
// unchanged.
std::string check_module_file(const std::string &path) {
    std::string why;
    const auto bytes = read_module_file(path, &why);
    if (bytes) read_image(*bytes, &why);
    return why.empty() ? std::string() : "cannot load " + path + ": " + why;
}

}  // namespace tvx::host
