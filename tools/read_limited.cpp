#include "tools/read_limited.h"

namespace tvx {

ReadResult read_limited(std::istream &in, std::size_t limit, std::string *text) {
    text->clear();
    char chunk[1 << 16];
    while (in) {
        in.read(chunk, sizeof chunk);
        text->append(chunk, static_cast<std::size_t>(in.gcount()));
        if (text->size() > limit) return ReadResult::too_large;
    }
    return in.bad() ? ReadResult::failed : ReadResult::ok;
}

}  // namespace tvx
