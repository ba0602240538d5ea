#pragma once
// A generic device: one packed record, filled over a protocol base, published
// under a fixed data id when a round completes.
//
// Data must be a packed record with the fields data_id (first) and time_stamp
// (last, seven bytes). The operations' bodies live with their concerns:
// round completion in src/round/, settings in src/settings/.

#include <cstdint>
#include <cstring>
#include <map>
#include <string>

#include <json/value.h>

template <typename Data, typename Protocol, int kPublishedId>
class UniDataDevice : public Protocol {
public:
    UniDataDevice() { std::memset(&record_, 0, sizeof record_); }
    ~UniDataDevice() override = default;

    using Protocol::LoadFromCache;
    int LoadFromCache(const unsigned char* data, int len) override;
    void RoundDone() override;
    bool InitSetting(const Json::Value& settings) override;
    virtual void RunCheckThreshold() {}

    // Read access for the host and its tools.
    const Data& record() const { return record_; }
    int32_t b_mode() const { return b_mode_; }
    const std::map<std::string, std::string>& alarm_keys() const { return alarm_keys_; }
    const std::map<std::string, std::string>& signal_names() const { return signal_names_; }

protected:
    // The record is packed, but starts on a word boundary whatever the host
    // classes before it leave: its 32-bit fields then sit at word addresses,
    // so readers that take a field by reference (a host, a tool) never make
    // an unaligned access, which a MIPS CPU traps.
    alignas(4) Data record_;
    int32_t b_mode_ = 1;
    // Filled from thresholdSetting and read by nothing in the plugin: kept
    // as the host expects.
    std::map<std::string, std::string> alarm_keys_;
    std::map<std::string, std::string> signal_names_;
};
