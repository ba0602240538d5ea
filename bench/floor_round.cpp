/*
 * Fills the record front to back through one moving write pointer, then tests bits of the words
 * just copied to drive the alarm calls, so the conversions must come first and keep their order.
 * The signal strings are built once in the constructor, outside the round.
 */
#include "floor_round.h"

#include <cstring>

namespace bench {

namespace {

constexpr int kSignals = 812;

void put(unsigned char*& out, float value) {
    std::memcpy(out, &value, sizeof value);
    out += sizeof value;
}

void unsigned_words(unsigned char*& out, const uint16_t* words, int n, float divisor) {
    for (int i = 0; i < n; ++i) put(out, static_cast<float>(words[i]) / divisor);
}

void signed_pairs(unsigned char*& out, const uint16_t* words, int n) {
    for (int i = 0; i < n; ++i) {
        // The low word comes first: 0xFFF6 then 0xFFFF join to 0xFFFFFFF6, which is -10 and is
        // stored as -1.0.
        const auto value = static_cast<int32_t>(static_cast<uint32_t>(words[2 * i + 1]) << 16 |
                                                words[2 * i]);
        put(out, static_cast<float>(value) / 10.0f);
    }
}

void raw_words(unsigned char*& out, const uint16_t* words, int n) {
    std::memcpy(out, words, 2u * static_cast<unsigned>(n));
    out += 2 * n;
}

}  // namespace

FloorSignals::FloorSignals() {
    for (int i = 0; i < kSignals; ++i) {
        keys.push_back("FLOOR_SIGNAL_" + std::to_string(i));
        alarm_ids.push_back("0200" + std::to_string(i % 10));
        texts.push_back("馈出电流上上限告警" + std::to_string(i));
    }
}

void floor_round(QRXVDevice& host, const uint16_t* const answers[26], unsigned char* record,
                 const FloorSignals& signals) {
    unsigned char* out = record + 4;
    unsigned_words(out, answers[0], 32, 10.0f);
    signed_pairs(out, answers[0] + 40, 2);
    for (int read = 1; read <= 14; ++read) unsigned_words(out, answers[read], 72, 10.0f);
    for (int read = 15; read <= 22; ++read) signed_pairs(out, answers[read], 36);
    // The floats end at byte 5324: 4 + 128 + 8 + 14 * 288 + 8 * 144.
    raw_words(out, answers[23], 9);
    raw_words(out, answers[24], 12);
    // Takes the first 9 words of each 18, ending the writes at byte 5438.
    for (int run = 0; run < 4; ++run) raw_words(out, answers[25] + 18 * run, 9);

    unsigned short ordinal = 1;
    for (int i = 0; i < kSignals; ++i) {
        // Starts at the first raw word; signal 107 tests bit 3 of byte 5331.
        const bool state = (record[5324 + (i % 100)] >> (i % 8)) & 1;
        host.CheckThresholdBool(1, signals.keys[i], signals.alarm_ids[i], signals.texts[i],
                                signals.texts[i], state, ordinal++);
    }
}

}  // namespace bench
