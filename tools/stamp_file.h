// The module file as tavelnix-stamp holds it while it stamps: opened once,
// locked, read with a size limit, and replaced whole through a temporary
// only the tool can have made.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tvx::stamp {

class HeldFile {
public:
    // Opens the regular file at `path` and locks it. A symbolic link, a
    // folder, a device, a FIFO or a file over the module size limit is
    // refused. When another stamp replaced the file while this one waited
    // for the lock, the file now at the name is opened instead, so what is
    // read is what a replacement would overwrite.
    static std::unique_ptr<HeldFile> open(const std::string &path, std::string *why);
    HeldFile(const HeldFile &) = delete;
    HeldFile &operator=(const HeldFile &) = delete;
    ~HeldFile();  // the lock goes with the handle

    const std::vector<uint8_t> &bytes() const { return bytes_; }
    // Why the file may not be replaced: more than one hard link or, on
    // POSIX systems, another user's file when not run as root (always); a
    // read-only file (unless `force`). Empty when it may.
    std::string refusal(bool force) const;
    // Writes `bytes` into a new temporary in the file's folder, gives it the
    // file's owner, group and mode, and renames it over the file. On any
    // failure the file is as it was and the temporary is gone.
    bool replace(const std::vector<uint8_t> &bytes, std::string *why);

    struct State;

private:
    explicit HeldFile(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
    std::vector<uint8_t> bytes_;
};

}  // namespace tvx::stamp
