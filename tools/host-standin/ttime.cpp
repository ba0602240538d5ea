/*
 * Packs a point in time into bytes: the year low byte first, then month, day, hour, minute and
 * second. The year 2026 becomes 0xEA, 0x07. Special values such as not_a_date_time have no
 * calendar fields and give a zeroed stamp.
 */
#include "host/ttime.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

ttime get_ttime(boost::posix_time::ptime t) {
    ttime stamp{};
    if (t.is_special()) return stamp;
    const auto date = t.date();
    const auto time = t.time_of_day();
    const unsigned year = static_cast<unsigned>(date.year());
    stamp.bytes[0] = static_cast<unsigned char>(year & 0xFFu);
    stamp.bytes[1] = static_cast<unsigned char>(year >> 8);
    stamp.bytes[2] = static_cast<unsigned char>(date.month().as_number());
    stamp.bytes[3] = static_cast<unsigned char>(date.day().as_number());
    stamp.bytes[4] = static_cast<unsigned char>(time.hours());
    stamp.bytes[5] = static_cast<unsigned char>(time.minutes());
    stamp.bytes[6] = static_cast<unsigned char>(time.seconds());
    return stamp;
}
