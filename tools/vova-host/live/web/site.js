// The site's overview: a card per cabinet (its state, last round, alarms on
// and link faults), linking to the cabinet's own page, and the alarms on at
// every cabinet in one list. Follows vova-host's "site" updates; only reads.
(function () {
  "use strict";

  const $ = (id) => document.getElementById(id);

  function el(tag, cls, text) {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  const { clock, age, freshness } = window.vova;
  let last = null;  // the latest overview, and when it came
  let received = 0;

  function fact(list, label, value, bad) {
    const div = el("div", bad ? "bad" : "");
    div.append(el("dt", "", label), el("dd", "", String(value)));
    list.append(div);
  }

  // ok: the last round published a record, fresh; failing: the last round
  // failed; stale: no record for longer than the cabinet's rule; waiting:
  // no round of this run yet. Down with a record, the card says how old it is.
  function renderCard(card) {
    const { state, up, recordAge } = freshness(card, received);
    const stale = card.has_record && !up;
    const a = el("a", "card state-" + state + (stale ? " stale" : ""));
    a.href = "/cabinets/" + encodeURIComponent(card.name) + "/";
    a.dataset.cabinet = card.name;
    a.dataset.state = state;
    a.dataset.stale = stale;
    const head = el("div", "card-head");
    head.append(el("h2", "card-name", card.name), el("span", "pill pill-" + state, state));
    a.append(head);
    if (state === "failing") a.append(el("p", "card-failure", card.failure));
    const facts = el("dl", "facts card-facts");
    fact(facts, "Last round", card.round >= 0 ? `${card.round} at ${clock(card.at_ms)}` : "–");
    fact(facts, "Record", card.has_record ? card.record_time + (stale ? ` · stale, ${age(recordAge)} old` : "") : "none yet",
      stale);
    fact(facts, "Alarms on", card.alarms_active, card.alarms_active > 0);
    // Records, history rows, alarm log rounds, output or MQTT messages lost.
    if (card.writes_failed > 0) fact(facts, "Writes failed", card.writes_failed, true);
    const faults = card.link.failed_reads + card.link.reconnects + card.units_not_answering;
    const some = (n, one, many) => `${n} ${n === 1 ? one : many}`;
    fact(facts, "Link faults", some(card.link.failed_reads, "failed read", "failed reads") + ", " +
      some(card.link.reconnects, "reconnect", "reconnects") + ", " +
      some(card.units_not_answering, "unit not answering", "units not answering"), faults > 0);
    a.append(facts);
    a.querySelector(".facts div:nth-child(2)").dataset.fact = "record";
    a.querySelector(".facts div:nth-child(3)").dataset.fact = "alarms";
    a.querySelector(".facts div:nth-child(4)").dataset.fact = "faults";
    return a;
  }

  function render(overview) {
    last = overview;
    received = performance.now();
    draw(overview);
  }

  function draw(overview) {
    $("cabinet-count").textContent = overview.cabinets.length;
    $("site-alarm-count").textContent = overview.alarms.length;
    $("cards").replaceChildren(...overview.cabinets.map(renderCard));
    const count = $("alarm-count");
    count.textContent = overview.alarms.length;
    count.className = "count" + (overview.alarms.length ? "" : " zero");
    $("site-alarms-none").hidden = overview.alarms.length > 0;
    $("site-alarms").replaceChildren(...overview.alarms.map((alarm) => {
      const tr = el("tr", "on");
      tr.dataset.cabinet = alarm.cabinet;
      tr.dataset.key = alarm.key;
      const link = el("a", "", alarm.cabinet);
      link.href = "/cabinets/" + encodeURIComponent(alarm.cabinet) + "/";
      const cabinet = el("td");
      cabinet.append(link);
      tr.append(cabinet, el("td", "key", alarm.id), el("td", "", alarm.text),
        el("td", "", clock(alarm.since_ms)));
      return tr;
    }));
    // The run's own figures (the MQTT uplink's), once for the site.
    const extra = overview.extra || [];
    $("site-extra-panel").hidden = extra.length === 0;
    $("site-extra").replaceChildren(...extra.map((c) => {
      const item = el("div");
      item.dataset.name = c.name;
      item.append(el("dt", null, c.label), el("dd", null, String(c.value)));
      return item;
    }));
    document.body.dataset.rounds = JSON.stringify(Object.fromEntries(overview.cabinets.map((c) => [c.name, c.round])));
  }

  const pill = $("connection");
  const events = new EventSource("/api/events");
  events.onopen = () => { pill.textContent = "live"; pill.className = "pill pill-live"; };
  events.onerror = () => { pill.textContent = "reconnecting…"; pill.className = "pill pill-lost"; };
  events.addEventListener("site", (e) => render(JSON.parse(e.data)));
  // The ages go on between updates, and a cabinet whose rounds stopped goes
  // stale without one.
  setInterval(() => { if (last) draw(last); }, 1000);
})();
