#include "alarms/branch_signals.h"

#include <boost/lexical_cast.hpp>

#include "acquisition/vova_data.h"

#define WORD_SET(field) static_cast<uint16_t>(offsetof(VOVA_Data_t, field))

const BranchKind kBranchKinds[kBranchKindCount] = {
    {"02002", "馈出开关分闸", WORD_SET(feed_switch_status)},
    {"02003", "馈出电流下下限告警", WORD_SET(feed_current_ll_status)},
    {"02004", "馈出电流下限告警", WORD_SET(feed_current_l_status)},
    {"02005", "馈出电流上限告警", WORD_SET(feed_current_h_status)},
    {"02006", "馈出电流上上限告警", WORD_SET(feed_current_hh_status)},
};

#undef WORD_SET

std::string branch_name(unsigned position) {
    const unsigned group = 1 + position / kBranchesPerGroup;
    const unsigned branch = 1 + position % kBranchesPerGroup;
    return "Q" + boost::lexical_cast<std::string>(group) + "F" +
           boost::lexical_cast<std::string>(branch);
}
