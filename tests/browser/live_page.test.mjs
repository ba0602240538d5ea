// The live page in a real browser (Debian's chromium, headless, driven over
// the DevTools protocol by puppeteer-core) against vova-host polling
// vova-sim: the page shows what the records hold, alarms come and go with
// the rounds that raise and end them, updates go on after the simulated
// cabinet is restarted, and on a phone's width (390 px) every reading keeps
// its label, the feed-out grid takes fewer columns without overlapping and
// nothing scrolls sideways. Then a site of three cabinets: its overview and
// a cabinet's page, at desktop and phone width. Last, one cabinet's page
// behind HTTPS and a password (--http-config).
//
//   node live_page.test.mjs --host VOVA_HOST --sim VOVA_SIM [--chromium PATH]
//                           [--scenario FILE.json] [--screenshot FILE.png]
//                           [--phone-screenshot FILE.png] [--site-screenshot FILE.png]
//                           [--site-phone-screenshot FILE.png]
//
// Expected values are decoded here from the record files that vova-host
// writes (--records), by the record's own rules, apart from vova-host's code.

import { spawn, spawnSync } from "node:child_process";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import puppeteer from "puppeteer-core";

const args = Object.fromEntries(
  process.argv.slice(2).reduce((pairs, word, i, all) => (i % 2 === 0 ? [...pairs, [word.replace(/^--/, ""), all[i + 1]]] : pairs), []));
const HOST = args.host;
const SIM = args.sim;
const CHROMIUM = args.chromium || "/usr/bin/chromium";
const LIMIT_MS = 60000;
const SCENARIO = args.scenario ? ["--scenario", args.scenario] : [];

const dir = fs.mkdtempSync(path.join(os.tmpdir(), "vova-browser-"));
const children = [];

function start(program, argv, name) {
  const out = fs.openSync(path.join(dir, name + ".out"), "w");
  const child = spawn(program, argv, { stdio: ["ignore", out, out] });
  child.outPath = path.join(dir, name + ".out");
  children.push(child);
  return child;
}

async function until(what, test, limit = LIMIT_MS) {
  const deadline = Date.now() + limit;
  for (;;) {
    const value = await test();
    if (value) return value;
    if (Date.now() > deadline) throw new Error("timed out waiting for " + what);
    await sleep(50);
  }
}

// Clicks what `selector` finds at that moment, from inside the page: each
// round may draw the page's nodes anew, and a node found by one call and
// clicked by the next may be gone by then.
async function press(page, selector) {
  await page.waitForFunction((s) => document.querySelector(s) !== null, { timeout: LIMIT_MS }, selector);
  await page.evaluate((s) => document.querySelector(s).click(), selector);
}

async function stop(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const gone = new Promise((resolve) => child.once("exit", resolve));
  child.kill("SIGTERM");
  await Promise.race([gone, sleep(10000)]);
  if (child.exitCode === null && child.signalCode === null) child.kill("SIGKILL");
}

// ---- the record, by its rules ---------------------------------------------
// Offsets of the record's fields; a feed-out position p's current is
// register 844 + p: reg844_values for p < 72, reg916_values after.
const REG100 = 4, REG140 = 132, REG844 = 140, REG916 = 428;
const WORDS = {
  input_status: 5324, input_status1: 5326, line1_status: 5328, line1_status1: 5330,
  line2_status: 5332, line2_status1: 5334, switch_status: 5336, env_status: 5340,
  feed_switch: 5342, feed_ll: 5360, feed_l: 5378, feed_h: 5396, feed_hh: 5414,
  comm_fail: 5432, output_comm_fail: 5434, remote_comm_fail: 5436,
};
const STAMP = 5438;

function readRecord(round) {
  const file = path.join(dir, "records", `vova-${String(round).padStart(20, "0")}.rec`);
  const bytes = fs.readFileSync(file);
  assert.equal(bytes.length, 5445, file);
  return bytes;
}
const reg100 = (r, k) => r.readFloatLE(REG100 + 4 * k);
const feedCurrent = (r, p) => r.readFloatLE(p < 72 ? REG844 + 4 * p : REG916 + 4 * (p - 72));
const bit = (r, offset, n) => ((r.readUInt16LE(offset + 2 * Math.floor(n / 16)) >> (n % 16)) & 1) === 1;
const branchName = (p) => (p < 72 ? `Q1F${p + 1}` : `Q2F${p - 71}`);
function stampText(r) {
  const two = (n) => String(n).padStart(2, "0");
  return `${r.readUInt16LE(STAMP)}-${two(r[STAMP + 2])}-${two(r[STAMP + 3])} ` +
    `${two(r[STAMP + 4])}:${two(r[STAMP + 5])}:${two(r[STAMP + 6])}`;
}

// The keys of the alarm signals that a record turns on.
function alarmsOn(r) {
  const on = new Set();
  const words = [["INPUT_STATUS", "input_status", 14], ["INPUT_STATUS1", "input_status1", 10],
    ["LINE1_STATUS", "line1_status", 14], ["LINE1_STATUS1", "line1_status1", 10],
    ["LINE2_STATUS", "line2_status", 14], ["LINE2_STATUS1", "line2_status1", 10]];
  for (const [name, word, bits] of words)
    for (let b = 0; b < bits; b++) if (bit(r, WORDS[word], b)) on.add(`${name}_${b}`);
  for (const b of [2, 3, 4, 5, 14, 15]) if (bit(r, WORDS.switch_status, b)) on.add(`SWITCH_${b}`);
  if (bit(r, WORDS.env_status, 0)) on.add("ENV");
  for (const [name, word, bits] of [["comm_fail", "comm_fail", 3], ["output_comm_fail", "output_comm_fail", 7],
    ["remote_comm_fail", "remote_comm_fail", 3]])
    for (let b = 0; b < bits; b++) if (bit(r, WORDS[word], b)) on.add(name + (b === 0 ? "" : b));
  const kinds = [["feed_switch", "02002"], ["feed_ll", "02003"], ["feed_l", "02004"], ["feed_h", "02005"], ["feed_hh", "02006"]];
  for (let p = 0; p < 144; p++)
    for (const [set, id] of kinds) if (bit(r, WORDS[set], p)) on.add(branchName(p) + id);
  return on;
}

function level(r, p) {
  if (bit(r, WORDS.feed_hh, p)) return "hh";
  if (bit(r, WORDS.feed_ll, p)) return "ll";
  if (bit(r, WORDS.feed_h, p)) return "h";
  if (bit(r, WORDS.feed_l, p)) return "l";
  return "ok";
}

// What the page shows now, read in one go (an update is rendered at once).
function shown(page) {
  return page.evaluate(() => {
    const readings = {};
    for (const row of document.querySelectorAll(".reading"))
      readings[row.dataset.key] = row.querySelector(".number").textContent;
    const feeds = {};
    for (const cell of document.querySelectorAll(".feed"))
      feeds[cell.dataset.feed] = {
        text: cell.querySelector(".current").textContent, level: cell.dataset.level, switch: cell.dataset.switch,
        unitBlock: cell.closest(".unit-block").querySelector(".unit-head b").textContent,
      };
    const keys = (id) => [...document.querySelectorAll(`#${id} tr`)].map((tr) => ({
      key: tr.dataset.key, cells: [...tr.children].map((td) => td.textContent) }));
    return {
      round: Number(document.body.dataset.round),
      recordRound: Number(document.body.dataset.recordRound),
      recordTime: document.getElementById("record-time").textContent,
      rounds: Number(document.getElementById("link-rounds").textContent),
      connection: document.getElementById("connection").textContent,
      failure: document.getElementById("failure").hidden ? "" : document.getElementById("failure").textContent,
      readings, feeds, on: keys("alarms-on"), ended: keys("alarms-ended"),
    };
  });
}

// The trend chart's time labels as uPlot drew them on its canvas (its axis'
// texts and tick values, kept on the axis: uPlot's own fields, of the
// version package-lock.json pins), each with its box in CSS pixels from the
// text's width in the axis' font, centred on its tick.
function chartTimeLabels(page) {
  return page.evaluate(() => {
    const u = document.getElementById("chart").uplot;
    if (!u) return [];
    const axis = u.axes[0];
    const context = document.createElement("canvas").getContext("2d");
    context.font = axis.font[0];
    const scale = axis.font[1] / axis.font[2];  // the font's pixels to CSS pixels
    return (axis._values || []).map((text, i) => {
      if (text === null || text === undefined) return null;
      const x = u.valToPos(axis._splits[i], "x");
      const half = context.measureText(String(text)).width / scale / 2;
      return { text: String(text), left: x - half, right: x + half };
    }).filter((label) => label !== null);
  });
}

// Labels that show whole: each no wider than its box, at a desktop's width.
function cutLabels(page) {
  return page.evaluate(() => [...document.querySelectorAll(".reading .label, .facts dt, .state .what, .chip span")]
    .filter((e) => e.scrollWidth > e.clientWidth).map((e) => `${e.textContent} (${e.scrollWidth} > ${e.clientWidth} px)`));
}

// Every label of the chart's time axis in the pages' one format, 24-hour,
// each time once, and none overlapping the next (3 px apart at least).
async function assertTimeAxis(page, where) {
  const labels = await until(`${where}: the chart's time labels`, async () => {
    const found = await chartTimeLabels(page);
    return found.length >= 2 ? found : null;
  }, 10000);
  for (const label of labels) assert.match(label.text, /^\d{2}:\d{2}(:\d{2})?$/, `${where}: time label "${label.text}"`);
  assert.equal(new Set(labels.map((l) => l.text)).size, labels.length, `${where}: a time written twice`);
  const sorted = labels.slice().sort((a, b) => a.left - b.left);
  for (let i = 1; i < sorted.length; i++)
    assert.ok(sorted[i - 1].right + 3 <= sorted[i].left,
      `${where}: time labels overlap: ${JSON.stringify(sorted[i - 1])} and ${JSON.stringify(sorted[i])}`);
}

// ---- the run ----------------------------------------------------------------
let browser;
async function main() {
  let sim = start(SIM, ["--tcp", "127.0.0.1:0", ...SCENARIO], "sim");
  const simPort = await until("vova-sim's port", () => {
    const m = fs.readFileSync(sim.outPath, "utf8").match(/:(\d+)/);
    return m && m[1];
  });
  const host = start(HOST, ["--tcp", `127.0.0.1:${simPort}`, "--http", "127.0.0.1:0", "--records",
    path.join(dir, "records"), "--interval", "1", "--timeout", "300", "--retries", "0"], "host");
  const url = await until("the live page's address", () => {
    const m = fs.readFileSync(host.outPath, "utf8").match(/live page on (http:\/\/\S+)/);
    return m && m[1];
  });

  browser = await puppeteer.launch({
    executablePath: CHROMIUM,
    headless: true,
    userDataDir: path.join(dir, "chromium"),
    args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync", "--disable-dev-shm-usage"],
  });
  const page = await browser.newPage();
  await page.setViewport({ width: 1440, height: 1000 });
  const problems = [];
  page.on("pageerror", (e) => problems.push(String(e)));
  page.on("console", (m) => { if (m.type() === "error") problems.push(m.text()); });
  await page.goto(url, { waitUntil: "load" });

  // 1. The values that the record holds, on the page.
  await page.waitForFunction(() => Number(document.body.dataset.recordRound) >= 2, { timeout: LIMIT_MS });
  const view = await shown(page);
  const record = await until("the record file", () => { try { return readRecord(view.recordRound); } catch { return null; } });
  const readings = {  // key: [element of reg100_values, decimals its divisor gives]
    in_voltage_a: [3, 1], in_voltage_ca: [8, 1], in_current_b: [10, 1], in_current_n: [12, 1],
    in_frequency: [18, 2], in_pf_a: [0, 3], in_unbalance: [22, 3], l1_voltage_a: [19, 1],
    l1_current_c: [28, 1], l2_voltage_b: [24, 1], l2_current_c: [31, 1],
  };
  for (const [key, [k, decimals]] of Object.entries(readings))
    assert.equal(view.readings[key], reg100(record, k).toFixed(decimals), key);
  assert.equal(view.readings.energy_imported, record.readFloatLE(REG140).toFixed(1), "energy_imported");
  assert.equal(view.readings.energy_net, record.readFloatLE(REG140 + 4).toFixed(1), "energy_net");
  assert.equal(view.recordTime, stampText(record), "the record's time stamp");
  for (const p of [0, 4, 23, 24, 41, 71, 72, 100, 143]) {
    const name = branchName(p);
    const cell = view.feeds[name];
    assert.ok(cell, name);
    const open = bit(record, WORDS.feed_switch, p);
    assert.equal(cell.switch, open ? "open" : "closed", name + " switch");
    assert.equal(cell.level, level(record, p), name + " level");
    if (!open) assert.equal(cell.text, feedCurrent(record, p).toFixed(1) + " A", name + " current");
    assert.equal(cell.unitBlock, `Feed-out unit ${Math.floor(p / 24) + 1}`, name + " unit");
  }
  assert.equal(Object.keys(view.feeds).length, 144);

  // The trend holds the default currents, and a position clicked into it
  // comes with the samples the server kept of it.
  const points = () => page.evaluate(() => JSON.parse(document.getElementById("chart").dataset.points || "{}"));
  const whole = (p, name) => p.samples >= 3 && p.series[name] === p.samples;
  await until("the trend's default currents", async () => whole(await points(), "in_current_a"));
  await press(page, '.feed[data-feed="Q2F7"]');
  await until("Q2F7's past samples in the trend", async () => whole(await points(), "Q2F7"), 5000);

  // At desktop widths, from just above the one-column layout to a wide
  // screen, every label shows whole, and the chart's times are 24-hour.
  for (const width of [1101, 1280, 1440, 1920]) {
    await page.setViewport({ width, height: 1000 });
    await sleep(200);
    assert.deepEqual(await cutLabels(page), [], `labels cut at ${width} px`);
    await assertTimeAxis(page, `${width} px`);
  }
  await page.setViewport({ width: 1440, height: 1000 });

  // 2. Alarms: at every round the page shows, the alarms on are those that
  // round's record turns on, and those that it ended are among the ended.
  let sawOn = false, sawEnded = false;
  let previous = alarmsOn(record), previousRound = view.recordRound;
  while (!(sawOn && sawEnded) || previousRound < view.recordRound + 6) {
    await page.waitForFunction((r) => Number(document.body.dataset.recordRound) > r, { timeout: LIMIT_MS }, previousRound);
    const now = await shown(page);
    const r = readRecord(now.recordRound);
    const expected = alarmsOn(r);
    assert.deepEqual(new Set(now.on.map((a) => a.key)), expected, `alarms on at round ${now.recordRound}`);
    for (const a of now.on) assert.match(a.cells[1], /^0\d{4}$/, "five-digit id");
    if (now.recordRound === previousRound + 1) {
      const endedKeys = new Set(now.ended.map((a) => a.key));
      for (const key of previous) if (!expected.has(key)) { assert.ok(endedKeys.has(key), `${key} ended`); sawEnded = true; }
    }
    if (expected.size > 0) sawOn = true;
    previous = expected;
    previousRound = now.recordRound;
    if (previousRound > view.recordRound + 20) throw new Error("no alarm came and went in 20 rounds");
  }

  // 3. The cabinet goes away and comes back: the page says so and goes on.
  await stop(sim);
  const before = await shown(page);
  await page.waitForFunction(() => !document.getElementById("failure").hidden, { timeout: LIMIT_MS });
  const during = await shown(page);
  assert.match(during.failure, /failed/);
  sim = start(SIM, ["--tcp", `127.0.0.1:${simPort}`, ...SCENARIO], "sim2");
  await page.waitForFunction((r) => Number(document.body.dataset.recordRound) > r + 1, { timeout: LIMIT_MS }, before.recordRound);
  const after = await shown(page);
  assert.equal(after.failure, "");
  assert.equal(after.connection, "live");
  assert.ok(after.rounds > before.rounds, "rounds go on");
  const fresh = readRecord(after.rounds);  // every completed round wrote its record, in order
  assert.equal(after.readings.in_voltage_a, reg100(fresh, 3).toFixed(1), "a record after the restart");

  // 4. A phone's screen, 390 px wide: the same page, laid out to fit.
  const phone = await browser.newPage();
  await phone.setViewport({ width: 390, height: 844, deviceScaleFactor: 2, isMobile: true, hasTouch: true });
  phone.on("pageerror", (e) => problems.push(String(e)));
  await phone.goto(url, { waitUntil: "load" });
  await phone.waitForFunction(() => Number(document.body.dataset.recordRound) >= 1 &&
    document.querySelectorAll("#alarms-ended tr").length > 0, { timeout: LIMIT_MS });
  const layout = await phone.evaluate(() => {
    const width = document.documentElement.clientWidth;
    const inside = (r) => r.left >= -0.5 && r.right <= width + 0.5;
    const clipped = (el) => el.scrollWidth > el.clientWidth + 1;
    const readings = [...document.querySelectorAll(".reading")].map((row) => {
      const label = row.querySelector(".label"), number = row.querySelector(".number");
      const l = label.getBoundingClientRect(), n = number.getBoundingClientRect();
      return { key: row.dataset.key, label: label.textContent, labelWidth: l.width, clipped: clipped(label),
        inside: inside(l) && inside(n), numberWidth: n.width };
    });
    const block = document.querySelector(".unit-block .feed-grid");
    const cells = [...block.querySelectorAll(".feed")].map((c) => c.getBoundingClientRect());
    const columns = new Set(cells.map((r) => Math.round(r.left))).size;
    let overlaps = 0;
    for (let i = 0; i < cells.length; i++)
      for (let j = i + 1; j < cells.length; j++) {
        const a = cells[i], b = cells[j];
        if (a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5) overlaps++;
      }
    const feedText = [...document.querySelectorAll(".feed")].filter((c) => clipped(c.querySelector(".current"))).length;
    const tables = [...document.querySelectorAll(".alarm-table")].map((t) => inside(t.getBoundingClientRect()));
    return { width, scrollWidth: document.documentElement.scrollWidth, readings, columns, overlaps, feedText, tables };
  });
  assert.equal(layout.width, 390);
  assert.ok(layout.scrollWidth <= layout.width, `the page scrolls sideways: ${layout.scrollWidth} px wide`);
  assert.equal(layout.readings.length, Object.keys(view.readings).length, "every reading on the phone");
  for (const r of layout.readings) {
    assert.ok(r.label.length > 0 && r.labelWidth > 20 && !r.clipped, `${r.key}: its label shows whole`);
    assert.ok(r.inside && r.numberWidth > 0, `${r.key}: label and value on the screen`);
  }
  assert.ok(layout.columns < 12 && layout.columns >= 3, `feed-out grid in ${layout.columns} columns`);
  assert.equal(layout.overlaps, 0, "feed-out cells overlap");
  assert.equal(layout.feedText, 0, "feed-out currents cut off");
  assert.deepEqual(layout.tables, [true, true], "the alarm tables fit the screen");
  await assertTimeAxis(phone, "a phone");
  if (args["phone-screenshot"]) await phone.screenshot({ path: args["phone-screenshot"], fullPage: true });
  await phone.close();

  // 5. A trend whose older points are buckets (in a site of more than 11
  // cabinets): behind each chosen series' line, a band from its least to its
  // greatest value, a one-second spike of an hour ago kept in it.
  const banded = await browser.newPage();
  await banded.setViewport({ width: 1440, height: 1000 });
  banded.on("pageerror", (e) => problems.push(String(e)));
  await banded.setRequestInterception(true);
  banded.on("request", (request) => {
    const asked = new URL(request.url());
    if (!asked.pathname.endsWith("/trend")) return request.continue();
    const at = Math.floor(Date.now() / 1000);
    const trend = { t: [at - 3000, at - 2880, at - 60, at - 59], series: {}, min: {}, max: {} };
    for (const name of (asked.searchParams.get("series") || "").split(",").filter(Boolean)) {
      trend.series[name] = [10, 11, 12, 12];
      trend.min[name] = [9, 10, 12, 12];
      trend.max[name] = [500, 13, 12, 12];
    }
    request.respond({ status: 200, contentType: "application/json", body: JSON.stringify(trend) });
  });
  await banded.goto(url, { waitUntil: "load" });
  const drawn = await until("a chart with bands", () => banded.evaluate(() => {
    const u = document.getElementById("chart").uplot;
    const chips = document.querySelectorAll("#chips .chip").length;
    if (!u || u.data[0].length < 4 || chips === 0) return null;
    const values = u.data.slice(1).flat().filter((v) => v !== null && v !== undefined);
    return { chips, bands: (u.bands || []).length, series: u.series.length, most: Math.max(...values) };
  }));
  assert.equal(drawn.bands, drawn.chips, "a band for each chosen series");
  assert.equal(drawn.series, 1 + 3 * drawn.chips, "each chosen series' line, greatest and least");
  assert.equal(drawn.most, 500, "the spike in the band");
  await banded.close();

  assert.deepEqual(problems, [], "no script errors on the page");
  await site(problems);
  assert.deepEqual(problems, [], "no script errors on the site's pages");
  await secured(problems);
  assert.deepEqual(problems, [], "no script errors on the page over HTTPS");

  if (args.screenshot) {
    await press(page, '.feed[data-feed="Q1F42"]');
    await sleep(1500);
    await page.screenshot({ path: args.screenshot, fullPage: true });
  }
  await stop(host);
}

// ---- a site ---------------------------------------------------------------
// Three cabinets, two behind one Modbus TCP port (vova-sim serving units 1
// and 2) and one behind another: the overview's cards say what
// /api/cabinets says of each, its alarm list holds every cabinet's alarms, a
// card opens that cabinet's page, and both fit a phone's screen. Then the
// lone cabinet stops answering: its card and its page say its readings are
// stale, and how old.
async function site(problems) {
  const simPortOf = (sim) => until("the site's vova-sim port", () => {
    const m = fs.readFileSync(sim.outPath, "utf8").match(/:(\d+)/);
    return m && m[1];
  });
  const sim = start(SIM, ["--tcp", "127.0.0.1:0", "--unit", "1", "--unit", "2", ...SCENARIO], "site-sim");
  const lone = start(SIM, ["--tcp", "127.0.0.1:0", ...SCENARIO], "lone-sim");
  const [simPort, lonePort] = [await simPortOf(sim), await simPortOf(lone)];
  const names = ["north", "south-east", "west"];
  fs.writeFileSync(path.join(dir, "site.yaml"), [
    "lines:",
    `  gw: {tcp: "127.0.0.1:${simPort}", timeout: 300, retries: 0}`,
    `  lone: {tcp: "127.0.0.1:${lonePort}", timeout: 300, retries: 0}`,
    "cabinets:",
    "  - {name: north, line: gw, unit: 1, interval: 1}",
    "  - {name: south-east, line: gw, unit: 2, interval: 1}",
    "  - {name: west, line: lone, unit: 1, interval: 1}",
    'http: "127.0.0.1:0"', ""].join("\n"));
  const host = start(HOST, ["--site", path.join(dir, "site.yaml")], "site-host");
  const url = await until("the site's page address", () => {
    const m = fs.readFileSync(host.outPath, "utf8").match(/live page on (http:\/\/\S+)/);
    return m && m[1];
  });
  const api = async () => (await fetch(url + "api/cabinets")).json();

  const page = await browser.newPage();
  await page.setViewport({ width: 1440, height: 1000 });
  page.on("pageerror", (e) => problems.push(String(e)));
  await page.goto(url, { waitUntil: "load" });
  await page.waitForFunction(() => {
    const rounds = JSON.parse(document.body.dataset.rounds || "{}");
    return Object.keys(rounds).length === 3 && Object.values(rounds).every((r) => r >= 3);
  }, { timeout: LIMIT_MS });
  // The cards and the list against the API's answer for the same rounds.
  let cards, truth;
  for (let tries = 0; ; tries++) {
    const before = await api();
    cards = await page.evaluate(() => ({
      cards: [...document.querySelectorAll(".card")].map((c) => ({
        name: c.dataset.cabinet, state: c.dataset.state, href: c.getAttribute("href"),
        alarms: c.querySelector('[data-fact="alarms"] dd').textContent,
        round: c.querySelector(".facts div:first-child dd").textContent })),
      alarms: [...document.querySelectorAll("#site-alarms tr")].map((tr) => tr.dataset.cabinet + "|" + tr.dataset.key),
    }));
    truth = await api();
    const rounds = (o) => o.cabinets.map((c) => c.round).join();
    // A moment when every card shows the round the API gives, and some
    // alarm is on (the simulated cabinets' alarms come and go).
    if (rounds(before) === rounds(truth) && truth.alarms.length > 0 &&
        cards.cards.every((c, i) => c.round.startsWith(truth.cabinets[i].round + " at"))) break;
    if (tries > 60) throw new Error("the overview never matched /api/cabinets: " + JSON.stringify(cards));
    await sleep(150);
  }
  assert.deepEqual(cards.cards.map((c) => c.name), names, "a card per cabinet, in the site's order");
  for (const [i, c] of cards.cards.entries()) {
    assert.equal(c.state, "ok", c.name);
    assert.equal(c.href, "/cabinets/" + encodeURIComponent(names[i]) + "/", c.name);
    assert.equal(Number(c.alarms), truth.cabinets[i].alarms_active, c.name + " alarms on");
  }
  assert.deepEqual(new Set(cards.alarms), new Set(truth.alarms.map((a) => a.cabinet + "|" + a.key)), "the site's alarms");
  if (args["site-screenshot"]) await page.screenshot({ path: args["site-screenshot"], fullPage: true });

  // A card opens its cabinet's page, which follows that cabinet.
  await Promise.all([page.waitForNavigation(), press(page, '.card[data-cabinet="south-east"]')]);
  assert.equal(new URL(page.url()).pathname, "/cabinets/south-east/");
  await page.waitForFunction(() => Number(document.body.dataset.recordRound) >= 1, { timeout: LIMIT_MS });
  const cabinetPage = await page.evaluate(() => ({
    title: document.getElementById("cabinet-name").textContent,
    back: !document.getElementById("site-link").hidden,
    feeds: document.querySelectorAll(".feed").length,
  }));
  assert.deepEqual(cabinetPage, { title: "south-east", back: true, feeds: 144 });
  const view = await (await fetch(url + "api/cabinets/sou%74h-east/view")).json();
  assert.equal(view.cabinet, "south-east");
  await page.close();

  // A phone: the overview and a cabinet page without sideways scrolling.
  const phone = await browser.newPage();
  await phone.setViewport({ width: 390, height: 844, deviceScaleFactor: 2, isMobile: true, hasTouch: true });
  phone.on("pageerror", (e) => problems.push(String(e)));
  for (const where of ["", "cabinets/west/"]) {
    await phone.goto(url + where, { waitUntil: "load" });
    await phone.waitForFunction((overview) => overview
      ? document.querySelectorAll(".card").length === 3
      : Number(document.body.dataset.recordRound) >= 1, { timeout: LIMIT_MS }, where === "");
    const fit = await phone.evaluate(() => {
      const width = document.documentElement.clientWidth;
      const outside = [...document.querySelectorAll(".card, .panel, table")]
        .filter((e) => { const r = e.getBoundingClientRect(); return r.left < -0.5 || r.right > width + 0.5; }).length;
      return { width, scrollWidth: document.documentElement.scrollWidth, outside };
    });
    assert.equal(fit.width, 390);
    assert.ok(fit.scrollWidth <= fit.width, `/${where} scrolls sideways on a phone: ${fit.scrollWidth} px`);
    assert.equal(fit.outside, 0, `/${where}: parts beyond the phone's screen`);
    if (where === "" && args["site-phone-screenshot"]) await phone.screenshot({ path: args["site-phone-screenshot"], fullPage: true });
  }
  await phone.close();

  await stale(url, lone, problems);
  await stop(host);
  await stop(sim);
}

// Every time the page shows is written one way, 24-hour: "HH:MM:SS", after
// a date "YYYY-MM-DD " when not today; none in AM/PM.
function assertOneTimeFormat(text, where) {
  assert.doesNotMatch(text, /\b[AP]\.?M\b/i, `${where}: a time in AM/PM`);
  assert.doesNotMatch(text, /\d{1,2}\/\d{1,2}\/\d{2,4}/, `${where}: a date written with slashes`);
  const times = text.match(/(\d{4}-\d{2}-\d{2} )?\d{1,2}:\d{2}(:\d{2})?/g) || [];
  assert.ok(times.length > 0, `${where}: no time shown`);
  for (const t of times) assert.match(t, /^(\d{4}-\d{2}-\d{2} )?\d{2}:\d{2}:\d{2}$/, `${where}: "${t}"`);
}

// The lone cabinet stops answering: its card is marked stale with its
// record's age (as /api/cabinets tells when the record came, no later than
// the stop), which goes on growing between updates; the other cards stay
// fresh, and the cabinet's page says the same. Both write every time alike.
async function stale(url, lone, problems) {
  const page = await browser.newPage();
  await page.setViewport({ width: 1440, height: 1000 });
  page.on("pageerror", (e) => problems.push(String(e)));
  await page.goto(url, { waitUntil: "load" });
  await page.waitForFunction(() => document.querySelectorAll('.card[data-state="ok"]').length === 3, { timeout: LIMIT_MS });
  const stoppedAt = Date.now();
  await stop(lone);
  await page.waitForFunction(() => document.querySelector('.card[data-cabinet="west"]')?.dataset.stale === "true",
    { timeout: LIMIT_MS });
  const card = () => page.evaluate(() => [...document.querySelectorAll(".card")].map((c) => ({
    name: c.dataset.cabinet, state: c.dataset.state, stale: c.dataset.stale,
    record: c.querySelector('[data-fact="record"] dd').textContent })));
  const westOf = (cards) => cards.find((c) => c.name === "west");
  const ageOf = (text) => {
    const m = text.match(/stale, (?:(\d+) min )?(\d+) s old$/);
    assert.ok(m, `the stale card's record: "${text}"`);
    return Number(m[1] || 0) * 60 + Number(m[2]);
  };
  const cards = await card();
  const truth = (await (await fetch(url + "api/cabinets")).json()).cabinets.find((c) => c.name === "west");
  const west = westOf(cards);
  assert.equal(west.state, "failing", "the stopped cabinet's card");
  assert.ok(truth.record_at_ms <= stoppedAt + 50, "its record came before it stopped");
  const expected = (Date.now() - truth.record_at_ms) / 1000;
  assert.ok(Math.abs(ageOf(west.record) - expected) <= 2, `age shown ${west.record}, expected ${expected} s`);
  for (const other of cards.filter((c) => c.name !== "west"))
    assert.deepEqual([other.state, other.stale], ["ok", "false"], other.name);
  const before = ageOf(west.record);
  await sleep(2500);
  assert.ok(ageOf(westOf(await card()).record) >= before + 2, "the age goes on");
  await page.waitForFunction(() => document.querySelectorAll("#site-alarms tr").length > 0, { timeout: LIMIT_MS });
  assertOneTimeFormat(await page.evaluate(() => document.body.innerText), "the overview with its alarms");

  // The cabinet's own page: the banner and the bar's mark, its time format.
  await page.goto(url + "cabinets/west/", { waitUntil: "load" });
  await page.waitForFunction(() => document.body.dataset.state === "failing" && !document.getElementById("stale").hidden,
    { timeout: LIMIT_MS });
  const shownWest = await page.evaluate(() => ({
    banner: document.getElementById("failure").textContent,
    mark: document.getElementById("stale").textContent,
    text: document.body.innerText,
  }));
  assert.match(shownWest.banner, /^Round \d+ failed: .* — showing the record of round \d+, (\d+ min )?\d+ s old$/);
  assert.match(shownWest.mark, /^stale · (\d+ min )?\d+ s old$/);
  assertOneTimeFormat(shownWest.text, "a failing cabinet's page");
  await page.close();
}

// ---- behind HTTPS and a password --------------------------------------------
// vova-host with --http-config: a certificate made here by openssl (trusted
// for this page only), a bcrypt hash made by Python's crypt. The wrong
// password gets 401; the right one gets the page, which follows the rounds
// (its event stream asks for the password too).
async function secured(problems) {
  const tls = path.join(dir, "tls");
  fs.mkdirSync(tls);
  const run = (program, argv) => {
    const r = spawnSync(program, argv, { cwd: tls, encoding: "utf8" });
    if (r.status !== 0) throw new Error(`${program} ${argv.join(" ")}: ${r.stderr}`);
    return r.stdout.trim();
  };
  run("openssl", ["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", "page.key",
    "-out", "page.crt", "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"]);
  const hash = run("python3", ["-W", "ignore", "-c",
    "import crypt; print(crypt.crypt('Pa55 wört', crypt.mksalt(crypt.METHOD_BLOWFISH, rounds=32)))"]);
  fs.writeFileSync(path.join(tls, "web.yml"),
    `tls_server_config:\n  cert_file: page.crt\n  key_file: page.key\nbasic_auth_users:\n  operator: '${hash}'\n`);
  const sim = start(SIM, ["--tcp", "127.0.0.1:0"], "tls-sim");
  const simPort = await until("vova-sim's port", () => {
    const m = fs.readFileSync(sim.outPath, "utf8").match(/:(\d+)/);
    return m && m[1];
  });
  const host = start(HOST, ["--tcp", `127.0.0.1:${simPort}`, "--http", "127.0.0.1:0", "--http-config",
    path.join(tls, "web.yml"), "--interval", "0.5"], "tls-host");
  const url = await until("the page's https address", () => {
    const m = fs.readFileSync(host.outPath, "utf8").match(/live page on (https:\/\/\S+)/);
    return m && m[1];
  });

  const page = await browser.newPage();
  page.on("pageerror", (e) => problems.push(String(e)));
  const cdp = await page.createCDPSession();
  await cdp.send("Security.setIgnoreCertificateErrors", { ignore: true });
  await page.authenticate({ username: "operator", password: "wrong" });
  const refused = await page.goto(url, { waitUntil: "load" });
  assert.equal(refused.status(), 401, "a wrong password");
  await page.authenticate({ username: "operator", password: "Pa55 wört" });
  const answer = await page.goto(url, { waitUntil: "load" });
  assert.equal(answer.status(), 200, "the right password");
  await page.waitForFunction(() => Number(document.body.dataset.recordRound) >= 2 &&
    document.getElementById("connection").textContent === "live", { timeout: LIMIT_MS });
  await page.close();
  await stop(host);
  await stop(sim);
}

try {
  await main();
  console.log("live page test: passed");
} catch (e) {
  console.error("live page test: FAILED:", e && e.stack ? e.stack : e);
  for (const child of children) {
    try { console.error(`--- ${child.outPath}\n` + fs.readFileSync(child.outPath, "utf8").split("\n").slice(-15).join("\n")); } catch { /* none */ }
  }
  process.exitCode = 1;
} finally {
  if (browser) await browser.close().catch(() => {});
  for (const child of children) await stop(child);
  fs.rmSync(dir, { recursive: true, force: true });
}
