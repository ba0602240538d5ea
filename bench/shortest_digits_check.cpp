// Checks, for every single-precision number, what `vova-host decode` takes
// for granted when it writes an analog value: wherever the neighbours of a
// number lie at equal distances on both sides (every number but a power of
// two above the smallest normal one), the shortest digits that read back
// (std::to_chars) are also the nearest decimal of their length (to_chars
// with that precision, as printf's "%.*e" rounds). Where they are, the
// decoder writes the shortest digits without trying other lengths.
//
//   build/native/bench/vova_shortest_digits_check            # all, a few minutes
//   build/native/bench/vova_shortest_digits_check FROM TO    # bit patterns [FROM, TO)
//
// Negative numbers are written as their magnitude with a sign, so the
// positive bit patterns are enough. Exit status 1 when a number differs.

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    const uint64_t from = argc > 1 ? std::strtoull(argv[1], nullptr, 0) : 0;
    const uint64_t to = argc > 2 ? std::strtoull(argv[2], nullptr, 0) : 0x7F800000u;  // up to infinity
    uint64_t checked = 0;
    uint64_t differ = 0;
    for (uint64_t pattern = from; pattern < to; ++pattern) {
        const auto bits = static_cast<uint32_t>(pattern);
        if ((bits & 0x7FFFFFu) == 0 && (bits >> 23) >= 2) continue;  // a power of two: tried in full
        float value;
        std::memcpy(&value, &bits, sizeof value);
        char shortest[32];
        char nearest[32];
        const char* const shortest_end =
            std::to_chars(shortest, shortest + sizeof shortest, value, std::chars_format::scientific).ptr;
        // "d" or "d.ddd" before the exponent.
        const auto before = static_cast<int>(
            static_cast<const char*>(std::memchr(shortest, 'e', static_cast<std::size_t>(shortest_end - shortest))) -
            shortest);
        const int digits = before > 1 ? before - 1 : 1;
        const char* const nearest_end =
            std::to_chars(nearest, nearest + sizeof nearest, value, std::chars_format::scientific, digits - 1).ptr;
        ++checked;
        if (shortest_end - shortest != nearest_end - nearest ||
            std::memcmp(shortest, nearest, static_cast<std::size_t>(shortest_end - shortest)) != 0) {
            if (++differ <= 10)
                std::printf("%08x: shortest %.*s, nearest of that length %.*s\n", bits,
                            static_cast<int>(shortest_end - shortest), shortest,
                            static_cast<int>(nearest_end - nearest), nearest);
        }
    }
    std::printf("%llu numbers checked, %llu differ\n", static_cast<unsigned long long>(checked),
                static_cast<unsigned long long>(differ));
    return differ == 0 ? 0 : 1;
}
