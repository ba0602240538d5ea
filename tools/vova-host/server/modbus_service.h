#pragma once
// A run's Modbus TCP server and the cabinets it answers for, as the run
// builds it: opened with the outputs, each cabinet added as an output of its
// rounds, its figures told as the run ends.

#include <list>
#include <memory>
#include <string>

#include "server/register_server.h"
#include "server/register_table.h"

namespace vh {

class ModbusService {
public:
    // Listens on `endpoint` ([ADDR:]PORT) at once; throws tool::InputError
    // starting with `option` (the option or the site file's key) when it
    // cannot.
    ModbusService(const std::string& endpoint, const std::string& option);

    // A cabinet answered at `unit`, fresh for kFreshIntervals of
    // `interval_s`: the output its rounds go to.
    ServedCabinet& serve(int unit, double interval_s);

    // "vova-host: Modbus server on ADDRESS:PORT, units 1, 2, 3", and a
    // second line when it listens on every address.
    std::string opening_note() const;
    // "vova-host: Modbus server: N connections (M refused), R requests
    // answered, E exceptions, B closed for a frame not Modbus TCP".
    std::string figures_note() const;

private:
    RegisterTable table_;
    std::list<ServedCabinet> cabinets_;
    std::unique_ptr<RegisterServer> server_;
};

}  // namespace vh
