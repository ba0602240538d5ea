// Round completion and cache restore: time-stamp, publish, evaluate, store.

#include <cstddef>
#include <cstring>
#include <iostream>
#include <string>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "host/host_framework.h"
#include "plugin/vova.h"

template <typename Data, typename Protocol, int kPublishedId>
void UniDataDevice<Data, Protocol, kPublishedId>::RoundDone() {
    this->data_ready_ = true;
    this->last_update_ = boost::posix_time::second_clock::local_time();
    // The stamp's type is the host's own; the contract names only get_ttime.
    const auto stamp = get_ttime(this->last_update_);
    static_assert(sizeof stamp.bytes == sizeof record_.time_stamp, "time stamp width");
    std::memcpy(record_.time_stamp, stamp.bytes, sizeof record_.time_stamp);

    const auto* image = reinterpret_cast<const unsigned char*>(&record_);
    this->QRXVDevice::SendSP(kPublishedId, image, sizeof record_, false);
    this->Reset();
    this->signal_seq_ = 1;
    this->need_report_ = false;
    this->RunCheckThreshold();

    // By index, each name and its value copied: a host call may grow the
    // list or change the map under us.
    for (std::size_t i = 0; i < this->ao_names_.size(); ++i) {
        const std::string name = this->ao_names_[i];
        const auto found = this->ao_values_.find(name);
        if (found == this->ao_values_.end()) continue;
        const float value = found->second;
        const bool report = this->CheckAOReport(name, value);
        this->need_report_ = report || this->need_report_;
        this->CheckThreshold(name, "", value, 1);
    }

    // Kept as the host and its logs expect.
    std::cout << "rvSize is " << this->rule_values_.size() << std::endl;
    const bool batch_report = this->DoBatchCheckThreshold(this->rule_values_);
    this->need_report_ = batch_report || this->need_report_;
    this->SaveDeviceHistory(image, sizeof record_);
    this->rule_values_.clear();
}

template <typename Data, typename Protocol, int kPublishedId>
int UniDataDevice<Data, Protocol, kPublishedId>::LoadFromCache(const unsigned char* data,
                                                               int len) {
    if (len != static_cast<int>(sizeof record_)) return 0;
    std::memcpy(&record_, data, sizeof record_);
    this->data_ready_ = true;
    this->RoundDone();
    return 1;
}

template void UniDataDevice<VOVA_Data_t, SPModbus, 5080>::RoundDone();
template int UniDataDevice<VOVA_Data_t, SPModbus, 5080>::LoadFromCache(const unsigned char*, int);
