// What the plugin needs of the host framework's declarations, checked when
// the plugin is compiled: every host member it reads or writes with the type
// it relies on, every host operation it calls or overrides with the
// parameters and result it relies on, and the class chain. Built against
// another host's headers (VOVA_HOST_INCLUDE_DIR), a misfit stops the build
// here with a message naming the member, instead of corrupting memory on the
// controller. Nothing here runs: the file holds declarations only.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/date_time/posix_time/ptime.hpp>
#include <json/value.h>

#include "host/host_framework.h"

namespace {

// The parts of a member function's type: result, parameters, constness.
template <typename... Params>
struct Parameters {};

template <typename Fn>
struct Signature;
template <typename Result, typename Class, typename... Params>
struct Signature<Result (Class::*)(Params...)> {
    typedef Result result;
    typedef Parameters<Params...> parameters;
    static const bool is_const = false;
};
template <typename Result, typename Class, typename... Params>
struct Signature<Result (Class::*)(Params...) const> {
    typedef Result result;
    typedef Parameters<Params...> parameters;
    static const bool is_const = true;
};

template <typename Fn, typename... Params>
struct takes : std::is_same<typename Signature<Fn>::parameters, Parameters<Params...> > {};

template <typename Fn, typename Result>
struct returns : std::is_same<typename Signature<Fn>::result, Result> {};

template <typename Fn>
struct is_const_operation : std::integral_constant<bool, Signature<Fn>::is_const> {};

// Seen from a class below SPModbus, as the plugin's device sees the host
// classes: protected members count, private ones do not. Never instantiated.
class HostContract : public SPModbus {
    // The class chain, single inheritance from VDeviceInterface to SPModbus.
    static_assert(std::is_base_of<VDeviceInterface, QRXVDevice>::value,
                  "QRXVDevice derives from VDeviceInterface");
    static_assert(std::is_base_of<QRXVDevice, QRXSPDevice>::value,
                  "QRXSPDevice derives from QRXVDevice");
    static_assert(std::is_base_of<QRXSPDevice, SPModbus>::value,
                  "SPModbus derives from QRXSPDevice");
    static_assert(std::has_virtual_destructor<VDeviceInterface>::value,
                  "VDeviceInterface has a virtual destructor");
    static_assert(std::is_abstract<SPModbus>::value,
                  "SPModbus leaves process_payload pure");

    // Host-held members (VDeviceInterface, QRXVDevice).
    static_assert(std::is_same<decltype(HostContract::data_id_), std::uint32_t>::value,
                  "data_id_ is an unsigned 32-bit integer");
    static_assert(std::is_same<decltype(HostContract::device_type_), std::string>::value,
                  "device_type_ is a std::string");
    static_assert(std::is_same<decltype(HostContract::signal_seq_), std::uint16_t>::value,
                  "signal_seq_ is an unsigned 16-bit integer");
    static_assert(std::is_same<decltype(HostContract::last_update_),
                               boost::posix_time::ptime>::value,
                  "last_update_ is a boost::posix_time::ptime");
    static_assert(std::is_same<decltype(HostContract::data_ready_), bool>::value,
                  "data_ready_ is a bool");
    static_assert(std::is_same<decltype(HostContract::need_report_), bool>::value,
                  "need_report_ is a bool");
    static_assert(std::is_same<decltype(HostContract::rule_values_),
                               std::vector<rule_value> >::value,
                  "rule_values_ is a std::vector<rule_value>");
    static_assert(std::is_same<decltype(HostContract::ao_names_),
                               std::vector<std::string> >::value,
                  "ao_names_ is a std::vector<std::string>");
    static_assert(std::is_same<decltype(HostContract::ao_values_),
                               std::map<std::string, float> >::value,
                  "ao_values_ is a std::map<std::string, float>");
    static_assert(std::is_same<decltype(HostContract::threshold_levels_),
                               std::map<std::string, int> >::value,
                  "threshold_levels_ is a std::map<std::string, int>");
    static_assert(std::is_same<decltype(HostContract::threshold_values_),
                               std::map<std::string, float> >::value,
                  "threshold_values_ is a std::map<std::string, float>");

    // The Modbus master's members.
    static_assert(std::is_same<decltype(HostContract::poll_step_), int>::value,
                  "poll_step_ is an int");
    static_assert(std::is_array<decltype(HostContract::resp_regs_)>::value &&
                      std::rank<decltype(HostContract::resp_regs_)>::value == 1,
                  "resp_regs_ is an array of words");
    static_assert(std::is_same<std::remove_extent<decltype(HostContract::resp_regs_)>::type,
                               std::uint16_t>::value,
                  "resp_regs_ holds unsigned 16-bit words");
    static_assert(std::extent<decltype(HostContract::resp_regs_)>::value >= 72,
                  "resp_regs_ holds at least 72 words, the longest answer the plugin asks for");
    static_assert(std::is_enum<SPModbus::tab_type>::value, "SPModbus::tab_type is an enumeration");

    // Host operations the plugin calls; a result that is used is checked too.
    static_assert(takes<decltype(&HostContract::SendSP), int, const unsigned char*, unsigned int,
                        bool>::value,
                  "SendSP(int, const unsigned char*, unsigned int, bool)");
    static_assert(takes<decltype(&HostContract::SaveDeviceHistory), const unsigned char*,
                        unsigned int>::value,
                  "SaveDeviceHistory(const unsigned char*, unsigned int)");
    static_assert(takes<decltype(&HostContract::Reset)>::value, "Reset()");
    static_assert(takes<decltype(&HostContract::CheckThresholdBool), int, const std::string&,
                        const std::string&, const std::string&, const std::string&, bool,
                        unsigned short>::value,
                  "CheckThresholdBool(int, const std::string& x4, bool, unsigned short)");
    static_assert(takes<decltype(&HostContract::CheckAOReport), const std::string&,
                        float>::value &&
                      returns<decltype(&HostContract::CheckAOReport), bool>::value,
                  "bool CheckAOReport(const std::string&, float)");
    static_assert(takes<decltype(&HostContract::CheckThreshold), const std::string&,
                        const std::string&, const float&, int>::value,
                  "CheckThreshold(const std::string&, const std::string&, const float&, int)");
    static_assert(takes<decltype(&HostContract::DoBatchCheckThreshold),
                        const std::vector<rule_value>&>::value &&
                      returns<decltype(&HostContract::DoBatchCheckThreshold), bool>::value,
                  "bool DoBatchCheckThreshold(const std::vector<rule_value>&)");
    static_assert(takes<decltype(&HostContract::modbus_read_registers), int, int>::value,
                  "modbus_read_registers(int, int)");

    // Operations the plugin overrides: parameters and result exactly.
    typedef int (VDeviceInterface::*LoadBytes)(const unsigned char*, int);
    typedef int (VDeviceInterface::*LoadText)(const std::string&);
    static_assert(returns<decltype(static_cast<LoadBytes>(&HostContract::LoadFromCache)),
                          int>::value,
                  "int LoadFromCache(const unsigned char*, int)");
    static_assert(returns<decltype(static_cast<LoadText>(&HostContract::LoadFromCache)),
                          int>::value,
                  "int LoadFromCache(const std::string&)");
    static_assert(takes<decltype(&HostContract::RoundDone)>::value &&
                      returns<decltype(&HostContract::RoundDone), void>::value,
                  "void RoundDone()");
    static_assert(takes<decltype(&HostContract::InitSetting), const Json::Value&>::value &&
                      returns<decltype(&HostContract::InitSetting), bool>::value,
                  "bool InitSetting(const Json::Value&)");
    static_assert(takes<decltype(&HostContract::RefreshStatus)>::value &&
                      returns<decltype(&HostContract::RefreshStatus), int>::value,
                  "int RefreshStatus()");
    static_assert(takes<decltype(&HostContract::process_payload), SPModbus::tab_type,
                        unsigned int>::value &&
                      returns<decltype(&HostContract::process_payload), int>::value,
                  "int process_payload(SPModbus::tab_type, unsigned int)");
    static_assert(takes<decltype(&HostContract::on_error)>::value &&
                      returns<decltype(&HostContract::on_error), int>::value,
                  "int on_error()");
    static_assert(is_const_operation<decltype(&HostContract::DeviceType)>::value &&
                      returns<decltype(&HostContract::DeviceType), const std::string&>::value,
                  "const std::string& DeviceType() const");
};

// The time stamp, copied whole into the record's last seven bytes.
typedef decltype(get_ttime(std::declval<boost::posix_time::ptime>())) TimeStamp;
static_assert(sizeof(std::declval<TimeStamp&>().bytes) == 7,
              "get_ttime(boost::posix_time::ptime) returns seven bytes by value");

// The providers: VOVAProvider overrides create() const, returning a device.
static_assert(std::is_base_of<Provider, QRXSPDeviceProvider>::value,
              "QRXSPDeviceProvider derives from Provider");
static_assert(std::has_virtual_destructor<Provider>::value,
              "Provider has a virtual destructor");
static_assert(takes<decltype(&QRXSPDeviceProvider::create)>::value &&
                  is_const_operation<decltype(&QRXSPDeviceProvider::create)>::value,
              "QRXSPDeviceProvider::create() const");
static_assert(std::is_pointer<Signature<decltype(&QRXSPDeviceProvider::create)>::result>::value &&
                  std::is_base_of<std::remove_pointer<Signature<decltype(
                                      &QRXSPDeviceProvider::create)>::result>::type,
                                  SPModbus>::value,
              "QRXSPDeviceProvider::create() returns a pointer to a base of the device");

}  // namespace
