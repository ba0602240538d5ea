/*
 * Reads one run of registers over a single link, TCP when given and serial otherwise, and prints
 * them as a table. The whole run is read before the heading goes out, so a failed read writes
 * nothing to `out` and puts its reason on `errors`.
 */
#include "read_command.h"

#include <cstdio>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <vector>

#include "exit_status.h"
#include "json_file.h"
#include "line/modbus_link.h"

namespace vh {

// The same 16 bits are shown three ways; the signed column takes them as two's complement, so
// 65535 prints as 0xFFFF and -1.
std::string register_line(int reg, uint16_t word) {
    char line[64];
    std::snprintf(line, sizeof line, "%8d %8u  0x%04X %7d", reg, static_cast<unsigned>(word),
                  static_cast<unsigned>(word), static_cast<int>(static_cast<int16_t>(word)));
    return line;
}

int read_registers_command(const RunOptions& options, const RawRead& read, std::ostream& out,
                           std::ostream& errors) {
    LinkSettings settings = options.link;
    settings.unit = options.unit.value_or(1);
    settings.trace = options.trace ? &errors : nullptr;
    std::unique_ptr<ModbusLink> link;
    try {
        // Without a TCP target, options.serial must hold a value by now.
        link = options.tcp ? std::make_unique<ModbusLink>(*options.tcp, settings)
                           : std::make_unique<ModbusLink>(*options.serial, settings);
    } catch (const std::invalid_argument& e) {
        throw tool::InputError(e.what());
    }
    std::vector<uint16_t> words(static_cast<std::size_t>(read.count));
    if (!link->read_registers(read.start, read.count, words.data())) {
        out.flush();
        errors << "vova-host: read " << read.count << " at " << read.start << " from unit "
               << settings.unit << " over " << link->description() << ": " << link->last_error()
               << std::endl;
        return kExitFailed;
    }
    out << "register  decimal     hex  signed\n";
    for (int i = 0; i < read.count; ++i)
        out << register_line(read.start + i, words[static_cast<std::size_t>(i)]) << '\n';
    out.flush();
    return kExitDone;
}

}  // namespace vh
