/*
 * Ties the socket server to the table it answers from, and words what the run tells about it. The
 * constructor starts the server on a table still without cabinets; serve then adds each unit and
 * hands back the output that feeds it. opening_note lists the units served so far, so it belongs
 * after the last serve.
 */
#include "server/modbus_service.h"

#include <stdexcept>

#include "json_file.h"

namespace vh {

ModbusService::ModbusService(const std::string& endpoint, const std::string& option) {
    const ServerEndpoint where = parse_server_endpoint(endpoint, option);
    try {
        // The server keeps a reference to table_, which is declared before server_ and so outlives
        // it.
        server_ = std::make_unique<RegisterServer>(table_, where);
    } catch (const std::runtime_error& e) {
        throw tool::InputError(option + " " + e.what());
    }
}

ServedCabinet& ModbusService::serve(int unit, double interval_s) {
    table_.add(unit);
    // A list, so that the reference returned stays valid as further cabinets are added.
    return cabinets_.emplace_back(table_, unit, interval_s);
}

std::string ModbusService::opening_note() const {
    std::string text = "vova-host: Modbus server on " + server_->endpoint() + ", unit";
    text += cabinets_.size() == 1 ? " " : "s ";
    for (const ServedCabinet& c : cabinets_)
        text += std::to_string(c.unit()) + (&c == &cabinets_.back() ? "" : ", ");
    if (server_->every_address())
        text += "\nvova-host: the Modbus server listens on every address of this machine: "
                "whoever reaches it can read the cabinets (--modbus-server 127.0.0.1:PORT keeps "
                "it local)";
    return text;
}

std::string ModbusService::figures_note() const {
    const RegisterServer::Figures f = server_->figures();
    return "vova-host: Modbus server: " + std::to_string(f.connections) + " connections (" +
           std::to_string(f.connections_refused) + " refused), " + std::to_string(f.answered) +
           " requests answered, " + std::to_string(f.exceptions) + " exceptions, " +
           std::to_string(f.closed_bad) + " closed for a frame not Modbus TCP";
}

}  // namespace vh
