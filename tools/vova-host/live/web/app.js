// The live page: follows vova-host's updates (Server-Sent Events, one after
// every round) and shows them. It only reads; nothing here changes the run.
(function () {
  "use strict";

  const HOUR_S = 3600;
  const MOST_SERIES = 8;
  const COLOURS = ["#1f6feb", "#d64541", "#2f9e5f", "#c98b12", "#8e44ad", "#16a0a8", "#e67e22", "#34495e"];
  const DEFAULT_SERIES = ["in_current_a", "in_current_b", "in_current_c"];
  const $ = (id) => document.getElementById(id);
  // A cabinet of a site is at /cabinets/NAME/ and reads its own addresses;
  // a run of one cabinet is at / and reads the plain ones.
  const PAGE = location.pathname.match(/^\/cabinets\/([^/]+)\/?$/);
  const API = PAGE ? "/api/cabinets/" + PAGE[1] + "/" : "/api/";
  const EVENTS = PAGE ? API + "events" : "/events";

  let chosen = loadChosen();
  let trend = { t: [], series: {} };
  let chart = null;
  let lastRecordRound = null;
  let seriesLabels = {};  // trend name -> label, from the view
  let lastView = null;
  let received = 0;  // when lastView came (performance.now())
  const feedCells = new Map();
  const readingCells = new Map();

  function loadChosen() {
    try {
      const saved = JSON.parse(localStorage.getItem("vova-trend") || "null");
      if (Array.isArray(saved) && saved.every((s) => typeof s === "string")) return saved.slice(0, MOST_SERIES);
    } catch (e) { /* a broken entry: start afresh */ }
    return DEFAULT_SERIES.slice();
  }
  function saveChosen() {
    try { localStorage.setItem("vova-trend", JSON.stringify(chosen)); } catch (e) { /* private mode */ }
  }

  function el(tag, cls, text) {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  function fixed(value, decimals) {
    return value === null || value === undefined ? "–" : Number(value).toFixed(decimals);
  }

  const { clock, age, freshness } = window.vova;

  // ---- incoming lines -------------------------------------------------
  function renderReadings(readings) {
    const box = $("readings");
    if (readingCells.size === 0) {
      const sections = new Map();
      for (const r of readings) {
        if (!sections.has(r.section)) {
          const card = el("div", "section-card");
          card.dataset.section = r.section;
          card.appendChild(el("h3", null, r.section));
          sections.set(r.section, card);
          box.appendChild(card);
        }
        const row = el("div", "reading");
        row.dataset.key = r.key;
        row.appendChild(el("span", "label", r.label));
        const value = el("span", "value");
        const number = el("span", "number");
        value.appendChild(number);
        if (r.unit) value.appendChild(el("span", "unit", r.unit));
        row.appendChild(value);
        sections.get(r.section).appendChild(row);
        readingCells.set(r.key, number);
      }
    }
    for (const r of readings) {
      const cell = readingCells.get(r.key);
      if (cell) cell.textContent = fixed(r.value, r.decimals);
      if (r.unit === "A") seriesLabels[r.key] = r.section + " · " + r.label;
    }
  }

  function renderStates(states) {
    const box = $("states");
    box.replaceChildren();
    for (const s of states) {
      if (s.section === "Communication" && !s.fault) continue;  // shown only when failing
      const chip = el("span", "state" + (s.fault ? " fault" : ""));
      chip.dataset.label = s.section + ": " + s.label;
      chip.appendChild(el("span", "what", (s.section === "Switches" || s.section === "Communication" ? "" : s.section + " ") + s.label));
      chip.appendChild(el("span", "text", s.text));
      box.appendChild(chip);
    }
  }

  // ---- link -------------------------------------------------------------
  function renderLink(view) {
    const link = view.link;
    $("link-rounds").textContent = link.rounds;
    $("link-failed-rounds").textContent = link.failed_rounds;
    $("link-reads").textContent = link.reads;
    $("link-failed-reads").textContent = link.failed_reads;
    $("link-retries").textContent = link.retries;
    $("link-reconnects").textContent = link.reconnects;
    $("link-last").textContent = view.round >= 0 ? link.last_round_ms.toFixed(1) + " ms at " + clock(view.at_ms) : "–";
    $("link-clients").textContent = link.clients;
    const extra = $("extra");
    extra.replaceChildren();
    for (const c of view.extra || []) {
      const item = el("div");
      item.dataset.name = c.name;
      item.appendChild(el("dt", null, c.label));
      item.appendChild(el("dd", null, String(c.value)));
      extra.appendChild(item);
    }
  }

  // ---- alarms -------------------------------------------------------------
  function alarmCells(row, a) {
    row.dataset.key = a.key;
    row.appendChild(el("td", "key", a.key));
    row.appendChild(el("td", null, a.id));
    row.appendChild(el("td", null, a.text));
  }

  function renderAlarms(alarms) {
    const on = $("alarms-on");
    on.replaceChildren();
    for (const a of alarms.on) {
      const row = el("tr", "on");
      alarmCells(row, a);
      const since = el("td", null, clock(a.since_ms));
      since.title = "round " + a.since_round;
      row.appendChild(since);
      on.appendChild(row);
    }
    $("alarms-none").hidden = alarms.on.length > 0;
    const count = $("alarm-count");
    count.textContent = alarms.on.length;
    count.classList.toggle("zero", alarms.on.length === 0);
    const ended = $("alarms-ended");
    ended.replaceChildren();
    for (const a of alarms.ended.slice(0, 8)) {
      const row = el("tr");
      alarmCells(row, a);
      row.appendChild(el("td", null, a.since_ms ? clock(a.since_ms) : "–"));
      row.appendChild(el("td", null, clock(a.ended_ms)));
      ended.appendChild(row);
    }
  }

  // ---- feed-out grid ---------------------------------------------------
  function buildFeeds(feeds) {
    const box = $("feeds");
    const units = new Map();
    for (const f of feeds) {
      if (!units.has(f.unit)) {
        const block = el("div", "unit-block");
        const head = el("div", "unit-head");
        const members = feeds.filter((g) => g.unit === f.unit);
        head.appendChild(el("b", null, "Feed-out unit " + f.unit));
        head.appendChild(el("span", "muted", members[0].name + " – " + members[members.length - 1].name));
        const comm = el("span", "comm-fail", "not answering");
        comm.hidden = true;
        comm.dataset.unitComm = f.unit;
        head.appendChild(comm);
        block.appendChild(head);
        const grid = el("div", "feed-grid");
        block.appendChild(grid);
        box.appendChild(block);
        units.set(f.unit, { grid, comm });
      }
      const cell = el("div", "feed");
      cell.dataset.feed = f.name;
      cell.setAttribute("role", "button");
      cell.tabIndex = 0;
      const name = el("div", "name");
      name.appendChild(el("span", null, f.name));
      const badge = el("span", "badge");
      name.appendChild(badge);
      cell.appendChild(name);
      const current = el("div", "current");
      cell.appendChild(current);
      cell.addEventListener("click", () => toggleSeries(f.name));
      cell.addEventListener("keydown", (e) => { if (e.key === "Enter" || e.key === " ") toggleSeries(f.name); });
      units.get(f.unit).grid.appendChild(cell);
      feedCells.set(f.name, { cell, badge, current, unit: units.get(f.unit) });
    }
  }

  const LEVEL_TEXT = { hh: "HH", h: "H", l: "L", ll: "LL", ok: "" };
  const LEVEL_TITLE = {
    hh: "above the upper-upper limit", h: "above the upper limit",
    l: "below the lower limit", ll: "below the lower-lower limit", ok: "within limits",
  };

  function renderFeeds(feeds) {
    if (feedCells.size === 0) buildFeeds(feeds);
    const failing = new Set();
    for (const f of feeds) {
      const c = feedCells.get(f.name);
      if (!c) continue;
      seriesLabels[f.name] = f.name;
      c.current.textContent = f.switch_open ? "open" : fixed(f.current, 1) + " A";
      c.badge.textContent = LEVEL_TEXT[f.level] || "";
      c.cell.className = "feed level-" + f.level + (f.switch_open ? " open" : "") +
        (f.unit_comm_fail ? " comm" : "") + (chosen.includes(f.name) ? " chosen" : "");
      c.cell.dataset.level = f.level;
      c.cell.dataset.switch = f.switch_open ? "open" : "closed";
      c.cell.dataset.current = fixed(f.current, 1);
      c.cell.title = f.name + " (feed-out unit " + f.unit + "): " + fixed(f.current, 1) + " A, switch " +
        (f.switch_open ? "open" : "closed") + ", current " + LEVEL_TITLE[f.level];
      if (f.unit_comm_fail) failing.add(f.unit);
    }
    for (const c of feedCells.values()) c.unit.comm.hidden = !failing.has(Number(c.unit.comm.dataset.unitComm));
  }

  // ---- trend ---------------------------------------------------------------
  function toggleSeries(name) {
    const at = chosen.indexOf(name);
    if (at >= 0) chosen.splice(at, 1);
    else if (chosen.length < MOST_SERIES) chosen.push(name);
    saveChosen();
    if (lastView && lastView.feeds) renderFeeds(lastView.feeds);
    loadTrend();
  }

  function renderChips() {
    const box = $("chips");
    box.replaceChildren();
    chosen.forEach((name, i) => {
      const chip = el("span", "chip");
      const swatch = el("i");
      swatch.style.background = COLOURS[i % COLOURS.length];
      chip.appendChild(swatch);
      chip.appendChild(el("span", null, seriesLabels[name] || name));
      const remove = el("button", null, "×");
      remove.title = "take out of the trend";
      remove.addEventListener("click", () => toggleSeries(name));
      chip.appendChild(remove);
      box.appendChild(chip);
    });
  }

  function drawChart() {
    renderChips();
    const box = $("chart");
    const width = Math.max(280, box.clientWidth);
    const data = chartData();
    // A large site's older points are buckets: each series' line is their
    // mean, and a band behind it spans their least and greatest values.
    const banded = trend.max ? chosen : [];
    const bands = banded.map((n, i) => ({
      series: [chosen.length + 1 + 2 * i, chosen.length + 2 + 2 * i], fill: COLOURS[i % COLOURS.length] + "33",
    }));
    if (chart) chart.destroy();
    chart = new uPlot({
      width, height: 220,
      scales: { x: { time: true } },
      axes: [{ stroke: "#6b7686" }, { stroke: "#6b7686", label: "A", size: 50 }],
      legend: { show: false },
      bands,
      series: [{}].concat(chosen.map((n, i) => ({
        label: seriesLabels[n] || n, stroke: COLOURS[i % COLOURS.length], width: 1.5, spanGaps: true,
      }))).concat(banded.flatMap((n, i) => ["max", "min"].map((m) => ({
        label: (seriesLabels[n] || n) + " " + m, stroke: COLOURS[i % COLOURS.length] + "66", width: 0.5, spanGaps: true,
      })))),
    }, data, box);
    markPoints();
  }

  // The chart's columns: the times, each chosen series, then (for buckets)
  // each one's greatest and least values.
  function chartData() {
    const column = (values, n) => (values && values[n]) || trend.t.map(() => null);
    const data = [trend.t].concat(chosen.map((n) => column(trend.series, n)));
    if (trend.max) for (const n of chosen) data.push(column(trend.max, n), column(trend.min, n));
    return data;
  }

  // How many samples the trend holds, and how many values each chosen
  // series has among them, for whoever checks the page.
  function markPoints() {
    const counts = Object.fromEntries(chosen.map((n) => [n, (trend.series[n] || []).filter((v) => v !== null).length]));
    $("chart").dataset.points = JSON.stringify({ samples: trend.t.length, series: counts });
  }

  function loadTrend() {
    fetch(API + "trend?series=" + encodeURIComponent(chosen.join(",")))
      .then((r) => r.json())
      .then((t) => { trend = t; drawChart(); })
      .catch(() => drawChart());
  }

  function appendTrend(view) {
    if (!view.has_record || view.record_round === lastRecordRound) return;
    lastRecordRound = view.record_round;
    const at = view.record_at_ms / 1000;
    const last = trend.t.length ? trend.t[trend.t.length - 1] : -Infinity;
    if (at - last < 1) return;  // the server keeps one sample a second too
    const value = {};
    for (const r of view.readings) value[r.key] = r.value;
    for (const f of view.feeds) value[f.name] = f.current;
    trend.t.push(at);
    // A new point is a whole sample: its least and greatest are its value.
    for (const key of trend.max ? ["series", "max", "min"] : ["series"])
      for (const n of chosen) (trend[key][n] = trend[key][n] || trend.t.slice(1).map(() => null)).push(value[n] ?? null);
    while (trend.t.length && trend.t[0] < at - HOUR_S) {
      trend.t.shift();
      for (const key of trend.max ? ["series", "max", "min"] : ["series"])
        for (const n of Object.keys(trend[key])) trend[key][n].shift();
    }
    if (chart) chart.setData(chartData());
    markPoints();
  }

  // ---- the whole view ----------------------------------------------------
  function render(view) {
    lastView = view;
    if (PAGE && view.cabinet) {
      $("cabinet-name").textContent = view.cabinet;
      document.title = view.cabinet + " — vova-host";
      $("site-link").hidden = false;
    }
    $("round").textContent = view.round >= 0 ? view.round : "–";
    received = performance.now();
    showFreshness(view);
    if (view.has_record) {
      $("record-round").textContent = view.record_round;
      $("record-time").textContent = view.record_time;
      const first = feedCells.size === 0;
      renderReadings(view.readings);
      renderStates(view.states);
      renderFeeds(view.feeds);
      if (first) renderChips();
    }
    renderLink(view);
    renderAlarms(view.alarms);
    appendTrend(view);
    document.body.dataset.round = view.round;
    document.body.dataset.recordRound = view.has_record ? view.record_round : "";
  }

  // Readings that are not fresh say so, with their age: after a failed
  // round, with no round for longer than the cabinet's rule, or with only
  // the record restored from history.
  function showFreshness(view) {
    const { state, up, recordAge } = freshness(view, received);
    const stale = view.has_record && !up;
    const shown = stale ? `the record of round ${view.record_round}, ${age(recordAge)} old` : "";
    let why = "";
    if (state === "failing") why = "Round " + view.round + " failed: " + view.failure;
    else if (state === "stale") why = `No record for ${age(recordAge)} (stale after ${age(view.stale_after_ms)})`;
    else if (state === "waiting" && view.has_record) why = "Waiting for the first round";
    const failure = $("failure");
    failure.hidden = why === "";
    failure.textContent = why + (shown ? " — showing " + shown : "");
    const mark = $("stale");
    mark.hidden = !stale;
    mark.textContent = stale ? "stale · " + age(recordAge) + " old" : "";
    document.body.classList.toggle("stale", stale);
    document.body.dataset.state = state;
  }

  function connect() {
    const pill = $("connection");
    const events = new EventSource(EVENTS);
    events.onopen = () => { pill.textContent = "live"; pill.className = "pill pill-live"; };
    events.onerror = () => { pill.textContent = "reconnecting…"; pill.className = "pill pill-lost"; };
    events.addEventListener("round", (e) => render(JSON.parse(e.data)));
  }

  // The record's age goes on between updates, and a cabinet whose rounds
  // stopped goes stale without one.
  setInterval(() => { if (lastView) showFreshness(lastView); }, 1000);
  window.addEventListener("resize", () => { if (chart) chart.setSize({ width: Math.max(280, $("chart").clientWidth), height: 220 }); });
  loadTrend();
  connect();
})();
