/*
 * Reads a stream in 64 KiB pieces until it ends or passes a byte limit; the file version reports a
 * failure on standard error.
 */
#include "tools/read_limited.h"

#include <cstdio>
#include <fstream>

namespace tvx {

ReadResult read_limited(std::istream &in, std::size_t limit, std::string *text) {
    text->clear();
    char chunk[1 << 16];
    while (in) {
        in.read(chunk, sizeof chunk);
        text->append(chunk, static_cast<std::size_t>(in.gcount()));
        // Exactly `limit` bytes still pass; on too_large, `text` keeps up to one chunk beyond it.
        if (text->size() > limit) return ReadResult::too_large;
    }
    // A normal end of file sets failbit too, so only badbit means failure.
    return in.bad() ? ReadResult::failed : ReadResult::ok;
}

bool read_repository_file(const char *tool, const char *path, std::size_t limit, std::string *text) {
    std::ifstream in(path, std::ios::binary);
    ReadResult result = ReadResult::failed;
    // A file that does not open stays `failed` and leaves `text` uncleared.
    if (in) result = read_limited(in, limit, text);
    if (result == ReadResult::too_large)
        std::fprintf(stderr, "%s: %s is over %ld bytes\n", tool, path, static_cast<long>(limit));
    else if (result == ReadResult::failed)
        std::fprintf(stderr, "%s: cannot read %s\n", tool, path);
    return result == ReadResult::ok;
}

}  // namespace tvx
