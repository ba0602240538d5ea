#pragma once
// The host's seven-byte time stamp, as devices copy it into their records.

#include <cstdint>

#include <boost/date_time/posix_time/ptime.hpp>

#include "host/host_api.h"

// Layout, byte by byte (all fields local time):
//   0..1  year, unsigned 16-bit little-endian (e.g. 2026 -> 0xEA 0x07)
//   2     month, 1..12
//   3     day of month, 1..31
//   4     hour, 0..23
//   5     minute, 0..59
//   6     second, 0..59
// A time that is not a date (not_a_date_time, infinities) gives seven zero bytes.
struct ttime {
    unsigned char bytes[7];
};
static_assert(sizeof(ttime) == 7, "the time stamp is exactly seven bytes");

HOST_API ttime get_ttime(boost::posix_time::ptime t);
