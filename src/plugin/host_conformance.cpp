// What the plugin needs of the host framework's declarations, checked when
// the plugin is compiled: every host member it reads or writes with the type
// it relies on, every host operation it calls or overrides with the
// parameters and result it relies on, and the class chain. Built against
// another host's headers (VOVA_HOST_INCLUDE_DIR), a misfit stops the build
// here with a message naming the member, instead of corrupting memory on the
// controller. Nothing here runs: the file holds declarations only.
//
// Each member is first looked for on its own (a detection check per member),
// so a host that lacks one stops the build with a message naming it rather
// than with an error about this unit's own classes. Integer members are
// judged by what the plugin relies on, their size and signedness, not by how
// the host spells their type.

#include <cstddef>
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

// What a detection check yields for a member the host does not declare, or
// does not let a device reach.
struct Absent {};

template <typename T>
struct is_absent : std::is_same<T, Absent> {};

template <typename T>
struct Always {
    typedef void type;
};

// A data member's type, from a pointer to it; Absent stays Absent.
template <typename Pointer>
struct Pointee {
    typedef Absent type;
};
template <typename Member, typename Class>
struct Pointee<Member Class::*> {
    typedef Member type;
};

// The parts of a member function's type: result, parameters, constness.
template <typename... Params>
struct Parameters {};

template <typename Fn>
struct Signature {  // Absent: matches nothing
    typedef Absent result;
    typedef Absent parameters;
    static const bool is_const = false;
};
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

// An integer of <size> bytes, signed or not: what the plugin's reads and
// writes of the member rely on, whatever the host's spelling (uint32_t,
// unsigned int, or unsigned long where that is 32 bits).
template <typename T, bool Signed, std::size_t Size>
struct is_integer_of
    : std::integral_constant<bool, std::is_integral<T>::value && !std::is_same<T, bool>::value &&
                                       std::is_signed<T>::value == Signed && sizeof(T) == Size> {};

// Every host member the device reaches by name, data and operations alike.
// LoadFromCache (overloaded) and tab_type (a type) have checks of their own.
#define VOVA_HOST_MEMBERS(X)                                                                  \
    X(data_id_) X(device_type_) X(signal_seq_) X(last_update_) X(data_ready_) X(need_report_) \
    X(rule_values_) X(ao_names_) X(ao_values_) X(threshold_levels_) X(threshold_values_)      \
    X(poll_step_) X(resp_regs_) X(SendSP) X(SaveDeviceHistory) X(Reset) X(CheckThresholdBool) \
    X(CheckAOReport) X(CheckThreshold) X(DoBatchCheckThreshold) X(modbus_read_registers)       \
    X(RoundDone) X(InitSetting) X(RefreshStatus) X(process_payload) X(on_error) X(DeviceType)

// pointer_to_<member><T>::type: the type of &T::<member>, or Absent when T
// has no such member that this class may name (private, or overloaded).
#define VOVA_DETECT_MEMBER(member)                                       \
    template <typename T, typename = void>                               \
    struct pointer_to_##member {                                         \
        typedef Absent type;                                             \
    };                                                                   \
    template <typename T>                                                \
    struct pointer_to_##member<T, typename Always<decltype(&T::member)>::type> { \
        typedef decltype(&T::member) type;                               \
    };

#define VOVA_REQUIRE_MEMBER(member)                                                   \
    static_assert(!is_absent<pointer_to_##member<HostContract>::type>::value,        \
                  "the host declares no member " #member " that the device can reach");

// The pointer to a member, and a data member's type; Absent if there is none.
#define VOVA_POINTER(member) pointer_to_##member<HostContract>::type
#define VOVA_TYPE(member) Pointee<VOVA_POINTER(member)>::type

// Seen from a class below SPModbus, as the plugin's device sees the host
// classes: protected members count, private ones do not. Never instantiated.
// The detection checks are member templates so that they see what the
// device sees; the checks run in check(), where this class is complete.
class HostContract : public SPModbus {
    VOVA_HOST_MEMBERS(VOVA_DETECT_MEMBER)

    typedef int (VDeviceInterface::*LoadBytes)(const unsigned char*, int);
    typedef int (VDeviceInterface::*LoadText)(const std::string&);
    template <typename T, typename = void>
    struct loads_bytes : std::false_type {};
    template <typename T>
    struct loads_bytes<T, typename Always<decltype(static_cast<LoadBytes>(&T::LoadFromCache))>::type>
        : std::true_type {};
    template <typename T, typename = void>
    struct loads_text : std::false_type {};
    template <typename T>
    struct loads_text<T, typename Always<decltype(static_cast<LoadText>(&T::LoadFromCache))>::type>
        : std::true_type {};
    template <typename T, typename = void>
    struct has_tab_type : std::false_type {};
    template <typename T>
    struct has_tab_type<T, typename Always<typename T::tab_type>::type> : std::true_type {};

    // Compiled for its assertions, never called.
    __attribute__((unused)) static void check();
};

void HostContract::check() {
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

    // Each member there, named by its own message. A missing one fails only
    // here: the checks of its type below let Absent pass.
    VOVA_HOST_MEMBERS(VOVA_REQUIRE_MEMBER)
    static_assert(loads_bytes<HostContract>::value,
                  "the host declares no int LoadFromCache(const unsigned char*, int)");
    static_assert(loads_text<HostContract>::value,
                  "the host declares no int LoadFromCache(const std::string&)");
    static_assert(has_tab_type<HostContract>::value,
                  "the host declares no member type SPModbus::tab_type");

    // Host-held members (VDeviceInterface, QRXVDevice).
    typedef VOVA_TYPE(data_id_) DataId;
    static_assert(is_absent<DataId>::value || is_integer_of<DataId, false, 4>::value,
                  "data_id_ is an unsigned 32-bit integer");
    static_assert(is_absent<VOVA_TYPE(device_type_)>::value ||
                      std::is_same<VOVA_TYPE(device_type_), std::string>::value,
                  "device_type_ is a std::string");
    typedef VOVA_TYPE(signal_seq_) SignalSeq;
    static_assert(is_absent<SignalSeq>::value || is_integer_of<SignalSeq, false, 2>::value,
                  "signal_seq_ is an unsigned 16-bit integer");
    static_assert(is_absent<VOVA_TYPE(last_update_)>::value ||
                      std::is_same<VOVA_TYPE(last_update_), boost::posix_time::ptime>::value,
                  "last_update_ is a boost::posix_time::ptime");
    static_assert(is_absent<VOVA_TYPE(data_ready_)>::value ||
                      std::is_same<VOVA_TYPE(data_ready_), bool>::value,
                  "data_ready_ is a bool");
    static_assert(is_absent<VOVA_TYPE(need_report_)>::value ||
                      std::is_same<VOVA_TYPE(need_report_), bool>::value,
                  "need_report_ is a bool");
    static_assert(is_absent<VOVA_TYPE(rule_values_)>::value ||
                      std::is_same<VOVA_TYPE(rule_values_), std::vector<rule_value> >::value,
                  "rule_values_ is a std::vector<rule_value>");
    static_assert(is_absent<VOVA_TYPE(ao_names_)>::value ||
                      std::is_same<VOVA_TYPE(ao_names_), std::vector<std::string> >::value,
                  "ao_names_ is a std::vector<std::string>");
    static_assert(is_absent<VOVA_TYPE(ao_values_)>::value ||
                      std::is_same<VOVA_TYPE(ao_values_), std::map<std::string, float> >::value,
                  "ao_values_ is a std::map<std::string, float>");
    static_assert(is_absent<VOVA_TYPE(threshold_levels_)>::value ||
                      std::is_same<VOVA_TYPE(threshold_levels_), std::map<std::string, int> >::value,
                  "threshold_levels_ is a std::map<std::string, int>");
    static_assert(is_absent<VOVA_TYPE(threshold_values_)>::value ||
                      std::is_same<VOVA_TYPE(threshold_values_),
                                   std::map<std::string, float> >::value,
                  "threshold_values_ is a std::map<std::string, float>");

    // The Modbus master's members.
    typedef VOVA_TYPE(poll_step_) PollStep;
    static_assert(is_absent<PollStep>::value || is_integer_of<PollStep, true, sizeof(int)>::value,
                  "poll_step_ is a signed integer the size of an int");
    typedef VOVA_TYPE(resp_regs_) Answer;
    static_assert(is_absent<Answer>::value ||
                      (std::is_array<Answer>::value && std::rank<Answer>::value == 1),
                  "resp_regs_ is an array of words");
    typedef std::remove_extent<Answer>::type Word;
    static_assert(is_absent<Answer>::value || is_integer_of<Word, false, 2>::value,
                  "resp_regs_ holds unsigned 16-bit words");
    static_assert(is_absent<Answer>::value || std::extent<Answer>::value >= 72,
                  "resp_regs_ holds at least 72 words, the longest answer the plugin asks for");
    static_assert(std::is_enum<SPModbus::tab_type>::value, "SPModbus::tab_type is an enumeration");

    // Host operations the plugin calls; a result that is used is checked too.
    static_assert(is_absent<VOVA_POINTER(SendSP)>::value ||
                      takes<VOVA_POINTER(SendSP), int, const unsigned char*, unsigned int,
                            bool>::value,
                  "SendSP(int, const unsigned char*, unsigned int, bool)");
    static_assert(is_absent<VOVA_POINTER(SaveDeviceHistory)>::value ||
                      takes<VOVA_POINTER(SaveDeviceHistory), const unsigned char*,
                            unsigned int>::value,
                  "SaveDeviceHistory(const unsigned char*, unsigned int)");
    static_assert(is_absent<VOVA_POINTER(Reset)>::value || takes<VOVA_POINTER(Reset)>::value,
                  "Reset()");
    static_assert(is_absent<VOVA_POINTER(CheckThresholdBool)>::value ||
                      takes<VOVA_POINTER(CheckThresholdBool), int, const std::string&,
                            const std::string&, const std::string&, const std::string&, bool,
                            unsigned short>::value,
                  "CheckThresholdBool(int, const std::string& x4, bool, unsigned short)");
    static_assert(is_absent<VOVA_POINTER(CheckAOReport)>::value ||
                      (takes<VOVA_POINTER(CheckAOReport), const std::string&, float>::value &&
                       returns<VOVA_POINTER(CheckAOReport), bool>::value),
                  "bool CheckAOReport(const std::string&, float)");
    static_assert(is_absent<VOVA_POINTER(CheckThreshold)>::value ||
                      takes<VOVA_POINTER(CheckThreshold), const std::string&, const std::string&,
                            const float&, int>::value,
                  "CheckThreshold(const std::string&, const std::string&, const float&, int)");
    static_assert(is_absent<VOVA_POINTER(DoBatchCheckThreshold)>::value ||
                      (takes<VOVA_POINTER(DoBatchCheckThreshold),
                             const std::vector<rule_value>&>::value &&
                       returns<VOVA_POINTER(DoBatchCheckThreshold), bool>::value),
                  "bool DoBatchCheckThreshold(const std::vector<rule_value>&)");
    static_assert(is_absent<VOVA_POINTER(modbus_read_registers)>::value ||
                      takes<VOVA_POINTER(modbus_read_registers), int, int>::value,
                  "modbus_read_registers(int, int)");

    // Operations the plugin overrides: parameters and result exactly.
    static_assert(is_absent<VOVA_POINTER(RoundDone)>::value ||
                      (takes<VOVA_POINTER(RoundDone)>::value &&
                       returns<VOVA_POINTER(RoundDone), void>::value),
                  "void RoundDone()");
    static_assert(is_absent<VOVA_POINTER(InitSetting)>::value ||
                      (takes<VOVA_POINTER(InitSetting), const Json::Value&>::value &&
                       returns<VOVA_POINTER(InitSetting), bool>::value),
                  "bool InitSetting(const Json::Value&)");
    static_assert(is_absent<VOVA_POINTER(RefreshStatus)>::value ||
                      (takes<VOVA_POINTER(RefreshStatus)>::value &&
                       returns<VOVA_POINTER(RefreshStatus), int>::value),
                  "int RefreshStatus()");
    static_assert(is_absent<VOVA_POINTER(process_payload)>::value ||
                      (takes<VOVA_POINTER(process_payload), SPModbus::tab_type,
                             unsigned int>::value &&
                       returns<VOVA_POINTER(process_payload), int>::value),
                  "int process_payload(SPModbus::tab_type, unsigned int)");
    static_assert(is_absent<VOVA_POINTER(on_error)>::value ||
                      (takes<VOVA_POINTER(on_error)>::value &&
                       returns<VOVA_POINTER(on_error), int>::value),
                  "int on_error()");
    static_assert(is_absent<VOVA_POINTER(DeviceType)>::value ||
                      (is_const_operation<VOVA_POINTER(DeviceType)>::value &&
                       returns<VOVA_POINTER(DeviceType), const std::string&>::value),
                  "const std::string& DeviceType() const");
}

// The time stamp, copied whole into the record's last seven bytes. Its type
// is the host's own: the contract names the function, not the type.
typedef decltype(get_ttime(std::declval<boost::posix_time::ptime>())) TimeStamp;
static_assert(sizeof(std::declval<TimeStamp&>().bytes) == 7,
              "get_ttime(boost::posix_time::ptime) returns seven bytes by value");

// The providers: VOVAProvider overrides create() const, returning a device.
template <typename T, typename = void>
struct pointer_to_create {
    typedef Absent type;
};
template <typename T>
struct pointer_to_create<T, typename Always<decltype(&T::create)>::type> {
    typedef decltype(&T::create) type;
};
typedef pointer_to_create<QRXSPDeviceProvider>::type Create;
static_assert(std::is_base_of<Provider, QRXSPDeviceProvider>::value,
              "QRXSPDeviceProvider derives from Provider");
static_assert(std::has_virtual_destructor<Provider>::value,
              "Provider has a virtual destructor");
static_assert(!is_absent<Create>::value,
              "the host declares no member create that a provider can override");
static_assert(is_absent<Create>::value ||
                  (takes<Create>::value && is_const_operation<Create>::value),
              "QRXSPDeviceProvider::create() const");
static_assert(is_absent<Create>::value ||
                  (std::is_pointer<Signature<Create>::result>::value &&
                   std::is_base_of<std::remove_pointer<Signature<Create>::result>::type,
                                   SPModbus>::value),
              "QRXSPDeviceProvider::create() returns a pointer to a base of the device");

#undef VOVA_TYPE
#undef VOVA_POINTER
#undef VOVA_REQUIRE_MEMBER
#undef VOVA_DETECT_MEMBER
#undef VOVA_HOST_MEMBERS

}  // namespace
