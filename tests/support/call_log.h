#pragma once
// A host observer that writes down every call a device makes, in order, with
// its arguments, and answers the host's checks as a test tells it to.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "host_standin/device_observer.h"
#include "host/sp_modbus.h"

namespace test {

struct HostCall {
    enum Kind {
        kSendSP,
        kSaveHistory,
        kReset,
        kCheckThresholdBool,
        kCheckAOReport,
        kCheckThreshold,
        kBatchCheck,
        kReadRequest,
    };
    explicit HostCall(Kind k) : kind(k) {}

    Kind kind;
    int number = 0;            // SendSP: data id; CheckThresholdBool/CheckThreshold: the int
    std::string bytes;         // SendSP, SaveDeviceHistory: the record image
    bool flag = false;         // SendSP: its flag; CheckThresholdBool: the state
    std::string key;           // signal key or analog name
    std::string alarm_id;      // CheckThresholdBool; CheckThreshold: the unit string
    std::string text;
    std::string text2;
    unsigned short ordinal = 0;
    float value = 0.0f;
    std::size_t rule_values = 0;  // BatchCheck: how many it was given
    int start = 0, count = 0;     // ReadRequest
};

class CallLog : public host::DeviceObserver {
public:
    std::vector<HostCall> calls;

    // Answers of the host's checks: CheckAOReport by name, the batch check.
    std::map<std::string, bool> ao_report_answers;
    bool batch_answer = false;
    // Runs inside every host call, after it has been written down.
    std::function<void(QRXVDevice&, const HostCall&)> during_call;

    std::vector<HostCall> of_kind(HostCall::Kind kind) const {
        std::vector<HostCall> out;
        for (const auto& c : calls)
            if (c.kind == kind) out.push_back(c);
        return out;
    }
    std::vector<HostCall::Kind> kinds() const {
        std::vector<HostCall::Kind> out;
        for (const auto& c : calls) out.push_back(c.kind);
        return out;
    }

    void on_send_sp(QRXVDevice& d, int data_id, const unsigned char* data, unsigned int len,
                    bool flag) override {
        HostCall c(HostCall::kSendSP);
        c.number = data_id;
        c.bytes.assign(reinterpret_cast<const char*>(data), len);
        c.flag = flag;
        add(d, c);
    }
    void on_save_history(QRXVDevice& d, const unsigned char* data, unsigned int len) override {
        HostCall c(HostCall::kSaveHistory);
        c.bytes.assign(reinterpret_cast<const char*>(data), len);
        add(d, c);
    }
    void on_reset(QRXVDevice& d) override { add(d, HostCall(HostCall::kReset)); }
    void on_check_threshold_bool(QRXVDevice& d, int kind, const std::string& key,
                                 const std::string& alarm_id, const std::string& text,
                                 const std::string& text2, bool state,
                                 unsigned short ordinal) override {
        HostCall c(HostCall::kCheckThresholdBool);
        c.number = kind;
        c.key = key;
        c.alarm_id = alarm_id;
        c.text = text;
        c.text2 = text2;
        c.flag = state;
        c.ordinal = ordinal;
        add(d, c);
    }
    bool on_check_ao_report(QRXVDevice& d, const std::string& name, float value) override {
        HostCall c(HostCall::kCheckAOReport);
        c.key = name;
        c.value = value;
        add(d, c);
        const auto found = ao_report_answers.find(name);
        return found != ao_report_answers.end() && found->second;
    }
    void on_check_threshold(QRXVDevice& d, const std::string& name, const std::string& unit,
                            const float& value, int kind) override {
        HostCall c(HostCall::kCheckThreshold);
        c.key = name;
        c.alarm_id = unit;
        c.value = value;
        c.number = kind;
        add(d, c);
    }
    bool on_batch_check_threshold(QRXVDevice& d, const std::vector<rule_value>& values) override {
        HostCall c(HostCall::kBatchCheck);
        c.rule_values = values.size();
        add(d, c);
        return batch_answer;
    }
    void on_read_request(SPModbus& d, int start, int count) override {
        HostCall c(HostCall::kReadRequest);
        c.start = start;
        c.count = count;
        add(d, c);
    }

private:
    void add(QRXVDevice& d, const HostCall& c) {
        calls.push_back(c);
        if (during_call) during_call(d, calls.back());
    }
};

}  // namespace test
