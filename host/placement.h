// Bytes placed against a no-access page, so that a read one byte past a
// value's end, or one byte before its start, faults at once instead of
// reading whatever lies there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tvx::host {

enum class PageEdge {
    none,   // ordinary memory of the host's heap
    end,    // the last byte right before a no-access page
    start,  // the first byte right after a no-access page
};

// Pages from the system with a no-access page on each side, holding `size`
// bytes against the edge asked for. Moves only; released with the object.
class PlacedBytes {
public:
    PlacedBytes() = default;
    PlacedBytes(size_t size, PageEdge edge, const std::string &name);
    ~PlacedBytes();
    PlacedBytes(PlacedBytes &&other) noexcept;
    PlacedBytes &operator=(PlacedBytes &&other) noexcept;
    PlacedBytes(const PlacedBytes &) = delete;
    PlacedBytes &operator=(const PlacedBytes &) = delete;

    uint8_t *data() const { return data_; }
    size_t size() const { return size_; }

private:
    void *base_ = nullptr;  // the first (no-access) page
    size_t span_ = 0;
    uint8_t *data_ = nullptr;
    size_t size_ = 0;
};

// While any PlacedBytes lives on Linux, a fault in a no-access page beside
// one is reported by the name of the bytes it was placed for, before the
// process ends.
void report_page_edge_faults();

}  // namespace tvx::host
