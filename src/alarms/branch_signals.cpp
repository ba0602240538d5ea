/*
 * Defines the five alarm kinds, each an id, a text and the offset of its status words, and turns a
 * branch position into its name.
 */
#include "alarms/branch_signals.h"

#include <type_traits>

#include <boost/lexical_cast.hpp>

#include "acquisition/vova_data.h"

namespace {

constexpr BranchKind kKinds[] = {
    {"02002", "馈出开关分闸", RECORD_AT(feed_switch_status)},
    {"02003", "馈出电流下下限告警", RECORD_AT(feed_current_ll_status)},
    {"02004", "馈出电流下限告警", RECORD_AT(feed_current_l_status)},
    {"02005", "馈出电流上限告警", RECORD_AT(feed_current_h_status)},
    {"02006", "馈出电流上上限告警", RECORD_AT(feed_current_hh_status)},
};

static_assert(std::extent<decltype(kKinds)>::value == 5, "five alarm kinds per branch");
static_assert(kBranchPositions == 9 * 16, "a word set's nine words hold one bit per position");

}  // namespace

const TableRows<BranchKind> kBranchKinds = rows_of(kKinds);

std::string branch_name(unsigned position) {
    // Position 100 gives 1 + 100 / 72 = 2 and 1 + 100 % 72 = 29, so Q2F29. Positions from 144 up
    // are not rejected: 144 would give Q3F1.
    const unsigned group = 1 + position / kBranchesPerGroup;
    const unsigned branch = 1 + position % kBranchesPerGroup;
    return "Q" + boost::lexical_cast<std::string>(group) + "F" +
           boost::lexical_cast<std::string>(branch);
}
