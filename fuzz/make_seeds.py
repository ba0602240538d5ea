#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets (fuzz/corpus/<target>/).

Run from anywhere; it rewrites the seed files it knows and leaves others.
The answer-sequence encoding is described at the top of
answer_sequences_fuzzer.cpp.
"""
import json
import os
import sqlite3
import struct
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

# Register counts of the 26 answers of a round, in order.
ROUND_COUNTS = [44] + [72] * 22 + [12, 12, 63]

REFRESH = bytes([0])


def answer(count, seed=None, words=None, deliver=False):
    op = 2 if deliver else 1
    if words is not None:
        op |= 4
    head = bytes([op]) + (bytes([count]) if count < 255 else bytes([255]) + struct.pack('<I', count))
    if words is not None:
        return head + b''.join(struct.pack('<H', w & 0xFFFF) for w in words)
    return head + bytes([seed & 0xFF])


def cache(length, body=b'', as_string=False):
    op = 3 | (4 if as_string else 0)
    return bytes([op]) + struct.pack('<h', length) + body


def analog(listed, values, report=(), report_batch=False):
    """The host's analog values: names listed (indices of the target's
    kAnalogNames), {index: value} for the names holding one, the names whose
    value the host asks a report of."""
    m = sum(1 << i for i in listed) | sum(1 << (4 + i) for i in values)
    body = b''.join(struct.pack('<f', values[i]) for i in sorted(values))
    return bytes([4, m]) + body + bytes([sum(1 << i for i in report) | (0x10 if report_batch else 0)])


def full_round(deliver=False, seed=0):
    return REFRESH + b''.join(answer(c, seed + i, deliver=deliver) for i, c in enumerate(ROUND_COUNTS))


def answers():
    image = bytes((i * 7 + 3) & 0xFF for i in range(5445))
    return {
        'full_round': full_round(),
        # Step 1 with its words in the input, then the round again through the
        # master's buffer; the last answer repeated ends a second round.
        'full_round_deliver_then_repeat_last': REFRESH
            + answer(44, words=[0x8000 + i for i in range(44)], deliver=True)
            + full_round(deliver=True, seed=9)[1 + 3:] + answer(63, 200),
        'wrong_counts': REFRESH + answer(72, 1) + answer(0, 2) + answer(43, 3) + answer(45, 4)
            + answer(125, 5) + answer(200, 6) + answer(0xFFFFFFFF, 7) + answer(44, 8)
            + answer(44, 9) + answer(12, 10),
        'answer_before_refresh': answer(44, 1) + answer(63, 2) + REFRESH + answer(44, 3),
        'cache_5445': cache(5445, image),
        'cache_5444_then_5446': cache(5444, image[:5444]) + cache(5446, image + b'\0'),
        'cache_negative_and_empty': cache(-1) + cache(0) + cache(0, as_string=True),
        'cache_midround': REFRESH + answer(44, 1) + cache(5445, image, as_string=True)
            + answer(72, 2),
        # Every name listed, three with a value (one NaN); the host asks a
        # report of the first and the last.
        'analog_all_names_round': analog([0, 1, 2, 3], {0: 230.5, 1: float('nan'), 3: -1.0e30},
                                         report=[0, 3]) + full_round(seed=3),
        # A name without a value, a value for a name not listed, one value
        # reported that the host does not ask a report of; the batch check
        # asks for one; then the list is emptied and an image restored.
        'analog_unlisted_then_cache': analog([1, 2], {0: 1.5, 2: 7.25}, report_batch=True)
            + full_round(deliver=True, seed=5) + analog([], {}) + cache(5445, image),
    }


def settings():
    member = {'SignalName': 'n', 'NMAlarmID': '1', 'ID': '2', 'SignalNumber': '3'}
    return {
        'empty.json': {},
        'mode3_text_full_member.json': {'appSetting': {'b_mode': '3'}, 'thresholdSetting': {'A': member}},
        'mode3_number_missing_parts.json': {
            'appSetting': {'b_mode': 3},
            'thresholdSetting': {'A': {'SignalName': 'n', 'NMAlarmID': '1', 'SignalNumber': '3'},
                                 'B': {}, 'C': 5, 'D': 'text', 'E': {'ID': 17}}},
        'mode_text_forms.json': {'appSetting': {'b_mode': ' -12abc'}, 'thresholdSetting': {'A': member}},
        'app_setting_not_object.json': {'appSetting': [3], 'thresholdSetting': 'x'},
        'threshold_array.json': {'appSetting': {'b_mode': '3'}, 'thresholdSetting': [member]},
        'field_is_object.json': {'appSetting': {'b_mode': '3'},
                                 'thresholdSetting': {'A': {'ID': {'x': 1}}}},
        'modbus_slave.json': {'appSetting': {'b_mode': None}, 'modbusSetting': {'slave': 17}},
        # Past the int range either way: the mode saturates.
        'mode_beyond_int.json': {'appSetting': {'b_mode': '99999999999'}},
        'mode_below_int.json': {'appSetting': {'b_mode': '-2147483649'}, 'thresholdSetting': {'A': member}},
        # Each kind of leading space, a plus sign, digits ended by a space.
        'mode_spaces_plus.json': {'appSetting': {'b_mode': '\t\n\v\f\r +42 7'}},
        'mode_empty_text.json': {'appSetting': {'b_mode': ''}},
        'mode_control_char.json': {'appSetting': {'b_mode': '\x013'}},
        'mode3_no_thresholds.json': {'appSetting': {'b_mode': '3'}},
    }


RECORD_SIZE = 5445
STAMP_OFFSET = 5438


def record_images():
    """Record files: whole records with ordinary and special values, and files of other sizes."""
    ordinary = bytearray(RECORD_SIZE)
    struct.pack_into('<I', ordinary, 0, 5080)
    for i in range((STAMP_OFFSET - 4 - 114) // 4):  # the analog values, then status words
        struct.pack_into('<f', ordinary, 4 + 4 * i, 230.5 + i / 10)
    for i in range(57):
        struct.pack_into('<H', ordinary, 5324 + 2 * i, (i * 0x1111) & 0xFFFF)
    struct.pack_into('<HBBBBB', ordinary, STAMP_OFFSET, 2024, 2, 29, 23, 59, 58)

    special = bytearray(RECORD_SIZE)
    floats = [float('nan'), float('inf'), float('-inf'), -0.0, 1e-45, -1.17549435e-38,
              3.4028235e38, 16777217.0, 0.1, -123456.7]
    for i in range((STAMP_OFFSET - 4 - 114) // 4):
        struct.pack_into('<f', special, 4 + 4 * i, floats[i % len(floats)])
    struct.pack_into('<I', special, 4 + 4 * 7, 0x7FC12345)  # a NaN with a payload
    special[:4] = b'\xff' * 4
    special[STAMP_OFFSET:] = b'\xff' * 7
    return {
        'ordinary.rec': bytes(ordinary),
        'edge_values.rec': bytes(special),
        'zeros.rec': bytes(RECORD_SIZE),
        'one_byte_short.rec': bytes(ordinary[:-1]),
        'one_byte_long.rec': bytes(ordinary) + b'\0',
        'empty.rec': b'',
        'text.rec': b'not a record\n',
    }


def setup(retries, rounds):
    return bytes([retries + 3 * (rounds - 1)])


def right(seed, hang_up=False):
    return bytes([0 | (8 if hang_up else 0), seed & 0xFF])


def right_words(words):
    return bytes([16]) + b''.join(struct.pack('<H', w) for w in words)


def rights(n, seed=0):
    return b''.join(right(seed + i) for i in range(n))


def exception(code):
    return bytes([1, code])


def byte_count(count, seed=0):
    return bytes([2, count, seed])


def header(offset, protocol, length, unit, function, count, seed=0):
    return bytes([3, offset]) + struct.pack('<HH', protocol, length) + bytes([unit, function, count, seed])


def raw(frame):
    return bytes([4, len(frame)]) + frame


def modbus_replies():
    """Scripts of a slave's replies; the encoding is described in modbus_replies_fuzzer.cpp."""
    hang_up = bytes([5])
    stale_then_right = bytes([6, 7])
    # The first request of a run has transaction number 1: an exception to it, byte by byte.
    exception_frame = struct.pack('>HHHBBB', 1, 0, 3, 1, 0x83, 4)
    return {
        'one_round': setup(0, 1) + rights(26),
        'three_rounds_words_given': setup(0, 3) + b''.join(
            right_words([(r * 26 + i) * 7 + j for j in range(n)])
            for r in range(3) for i, n in enumerate(ROUND_COUNTS)),
        'exception_then_round': setup(1, 2) + rights(5) + exception(2) + rights(26, 40),
        'wrong_byte_count_retried': setup(1, 1) + rights(3) + byte_count(142) + rights(23, 3),
        'broken_headers': setup(2, 2) + rights(2) + header(1, 0, 147, 1, 3, 144)
            + header(0, 1, 147, 1, 3, 144) + header(0, 0, 147, 2, 3, 144) + rights(24, 2)
            + header(0, 0, 3, 1, 0x90, 4) + header(0, 0, 3, 1, 0x05, 0) + rights(26, 9),
        'raw_exception_frame': setup(0, 2) + raw(exception_frame) + rights(26),
        'hang_ups_and_reconnects': setup(2, 2) + rights(10) + hang_up + hang_up + rights(16, 10)
            + rights(4) + right(4, hang_up=True) + rights(21, 5),
        'stale_then_right': setup(1, 1) + rights(9) + stale_then_right * 2 + rights(15, 11),
        'in_pieces': setup(0, 1) + bytes([7, 1, 3]) + bytes([7, 5, 4]) + bytes([7, 0, 5])
            + rights(23, 6),
        'script_ends_midround': setup(1, 2) + rights(5),
    }


QUEUE_TABLE = ('CREATE TABLE outbox (seq INTEGER PRIMARY KEY AUTOINCREMENT, topic TEXT NOT NULL,'
               ' payload BLOB NOT NULL, retain INTEGER NOT NULL, round INTEGER NOT NULL{crc})')


def message_crc(seq, topic, payload, retain, round_):
    fixed = struct.pack('<qBi', seq, 1 if retain else 0, round_)
    return zlib.crc32(fixed + topic.encode() + b'\0' + payload)


def queue_file(rows, checksums=True):
    """An MQTT queue file as vova-host writes it (small pages, WAL mode):
    rows of (seq, topic, payload, retain, round, crc or None for the right one)."""
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, 'queue.db')
        db = sqlite3.connect(path)
        db.execute('PRAGMA page_size = 512')
        db.execute('PRAGMA journal_mode = WAL')
        db.execute(QUEUE_TABLE.format(crc=', crc INTEGER' if checksums else ''))
        for seq, topic, payload, retain, round_, crc in rows:
            if checksums:
                if crc is None:
                    crc = message_crc(seq, topic, payload, retain, round_)
                db.execute('INSERT INTO outbox VALUES (?, ?, ?, ?, ?, ?)',
                           (seq, topic, payload, int(retain), round_, crc))
            else:
                db.execute('INSERT INTO outbox VALUES (?, ?, ?, ?, ?)',
                           (seq, topic, payload, int(retain), round_))
        db.commit()
        db.execute('PRAGMA wal_checkpoint(TRUNCATE)')
        db.close()
        with open(path, 'rb') as f:
            return f.read()


def queue_files():
    seq = 1765790000000
    rows = [(seq + i, 'vova/cabinet/%s' % t, p, r, 3 + i, None) for i, (t, p, r) in enumerate([
        ('record', b'{"data_id":5080,"round":3}', False),
        ('state', b'online', True),
        ('alarm', b'{"alarm":"door open"}', False),
    ])]
    good = queue_file(rows)
    # A payload byte changed after the CRC was taken, and a CRC of another row.
    damaged = list(rows)
    damaged[0] = rows[0][:5] + (message_crc(*rows[0][:5]) ^ 1,)
    damaged[2] = rows[2][:2] + (b'{"alarm":"door shut"}',) + rows[2][3:5] + (message_crc(*rows[2][:5]),)
    bad_page = bytearray(good)
    bad_page[512 + 8] ^= 0xFF  # the second page's header: a b-tree page SQLite cannot follow
    return {
        'good.db': good,
        'damaged_rows.db': queue_file(damaged),
        'without_checksums.db': queue_file(rows, checksums=False),
        'empty_queue.db': queue_file([]),
        'bad_page.db': bytes(bad_page),
        'cut_short.db': good[:len(good) // 2],
        'not_a_database.db': b'this is no queue file\n',
        'empty.db': b'',
    }


def site_files():
    good = (b'name: yard\n'
            b'lines:\n'
            b'  bus-a: {serial: /dev/null, baud: 19200, parity: even, timeout: 500}\n'
            b'  gateway: {tcp: "127.0.0.1:1502", retries: 1, gap: 10}\n'
            b'cabinets:\n'
            b'  - {name: north-1, line: bus-a, unit: 1, interval: 2, settings: north.json}\n'
            b'  - {name: north-2, line: bus-a, unit: 2, settings: {modbusSetting: {slave: 2}}}\n'
            b'  - {name: yard, line: gateway, unit: 1, data-id: 5080}\n'
            b'records: records\n'
            b'history: history.db\n'
            b'history-keep: 100\n'
            b'http: "127.0.0.1:8080"\n'
            b'http-host: [plant.example, plant]\n'
            b'mqtt: {url: "mqtt://127.0.0.1:1883", topic: vova, queue: queue.db, queue-max: 1000}\n')
    block = (b'lines:\n'
             b'  gw:\n'
             b'    tcp: localhost\n'
             b'cabinets:\n'
             b'  - name: a.b_c\n'
             b'    line: gw\n'
             b'    unit: 0\n'
             b'    settings:\n'
             b'      modbusSetting:\n'
             b'        slave: 0\n'
             b'        list: [1, "2", x]\n')
    return {
        'good.yaml': good,
        'block_style.yaml': block,
        'two_names.yaml': b'lines: {g: {tcp: h}}\ncabinets:\n  - {name: a, line: g, unit: 1}\n'
                          b'  - {name: a, line: g, unit: 2}\n',
        'same_unit.yaml': b'lines: {g: {tcp: h}}\ncabinets:\n  - {name: a, line: g, unit: 1}\n'
                          b'  - {name: b, line: g, unit: 1}\n',
        'undeclared_line.yaml': b'lines: {g: {tcp: h}}\ncabinets: [{name: a, line: x, unit: 1}]\n',
        'unused_line.yaml': b'lines: {g: {tcp: h}, s: {serial: /dev/null}}\n'
                            b'cabinets: [{name: a, line: g, unit: 1}]\n',
        'serial_unit_0.yaml': b'lines: {s: {serial: /dev/null}}\ncabinets: [{name: a, line: s, unit: 0}]\n',
        'bad_settings.yaml': b'lines: {g: {tcp: h}}\ncabinets:\n  - {name: a, line: g, unit: 1, settings: array.json}\n'
                             b'  - {name: b, line: g, unit: 2, settings: broken.json}\n',
        'modbus_server.yaml': b'lines: {g: {tcp: h}, s: {serial: /dev/null}}\nmodbus-server: 127.0.0.1:1502\n'
                              b'cabinets: [{name: a, line: g, unit: 1}, {name: b, line: s, unit: 1, server-unit: 2}]\n',
        'server_units_twice.yaml': b'lines: {g: {tcp: h}, s: {serial: /dev/null}}\nmodbus-server: 1502\n'
                                   b'cabinets: [{name: a, line: g, unit: 1}, {name: b, line: s, unit: 1}]\n',
        'syntax.yaml': b'lines: {g: [\n',
        'empty.yaml': b'',
    }


def live_requests():
    def request(target, method=b'GET', extra=b''):
        return (b'\0' + method + b' ' + target + b' HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n' + extra
                + b'\r\n')
    return {
        'page.req': request(b'/'),
        'trend.req': request(b'/api/trend?series=feed1_a,feed2%2Cb&x=1'),
        'record.req': request(b'/api/record', b'HEAD'),
        'events.req': request(b'/events', extra=b'Accept: text/event-stream\r\n'),
        'metrics_post.req': request(b'/metrics', b'POST', b'Content-Length: 4\r\n') + b'a=bc',
        'asset.req': request(b'/app.js?v=2'),
        'not_found.req': request(b'/api/trend/../view'),
        'cut_short.req': b'\0GET /api/view HTTP/1.1\r\nHo',
        # Queries: other pairs, then names separated by 0 bytes.
        'query.q': b'\x01x=1&y\0feed 1\0feed2,b\0',
        'query_others_first.q': b'\xa7series=no&series\0a%b+c\0\0\xff\0',
    }


def modbus_requests():
    def frame(unit, pdu, transaction=1, protocol=0, length=None):
        n = len(pdu) + 1 if length is None else length
        return struct.pack('>HHHB', transaction, protocol, n, unit) + pdu

    def read(unit, start, count, function=3):
        return frame(unit, struct.pack('>BHH', function, start, count))
    return {
        'read_block.bin': read(1, 100, 44),
        'read_across_reads.bin': read(1, 820, 125),
        'read_gap.bin': read(1, 143, 2),
        'back_to_back.bin': read(1, 650, 12) + read(2, 100, 1) + read(3, 4741, 63) + read(9, 1, 1),
        'write.bin': frame(1, struct.pack('>BHHB', 16, 100, 1, 2) + b'\0\7'),
        'input_registers.bin': read(1, 100, 1, 4),
        'count_126.bin': read(1, 700, 126),
        'past_65535.bin': read(1, 65535, 2),
        'short_pdu.bin': frame(1, b'\3\0\144'),
        'protocol_1.bin': frame(1, struct.pack('>BHH', 3, 100, 1), protocol=1),
        'length_255.bin': frame(1, b'', length=255),
        'cut_short.bin': read(1, 100, 1)[:9],
        'http.bin': b'GET / HTTP/1.1\r\n\r\n',
    }


def write(target, name, data):
    path = os.path.join(HERE, 'corpus', target, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'wb') as f:
        f.write(data)


def main():
    for name, data in answers().items():
        write('answer_sequences', name, data)
    for name, doc in settings().items():
        write('settings', name, json.dumps(doc, indent=1).encode() + b'\n')
    for name, data in modbus_replies().items():
        write('modbus_replies', name, data)
    for name, data in record_images().items():
        write('record_images', name, data)
    for name, data in queue_files().items():
        write('queue_files', name, data)
    for name, data in site_files().items():
        write('site_files', name, data)
    for name, data in live_requests().items():
        write('live_requests', name, data)
    for name, data in modbus_requests().items():
        write('modbus_requests', name, data)
    # Not an object at the top: InitSetting's first look-up is refused.
    write('settings', 'top_level_array.json', b'[1, 2]\n')


if __name__ == '__main__':
    main()
