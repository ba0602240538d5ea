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

  function clock(ms) {
    if (!ms) return "–";
    const d = new Date(ms);
    const two = (n) => String(n).padStart(2, "0");
    return `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
  }

  // waiting: no round yet; ok: the last round published a record; failing.
  function stateOf(card) {
    if (card.round < 0) return "waiting";
    return card.completed ? "ok" : "failing";
  }

  function fact(list, label, value, bad) {
    const div = el("div", bad ? "bad" : "");
    div.append(el("dt", "", label), el("dd", "", String(value)));
    list.append(div);
  }

  function renderCard(card) {
    const state = stateOf(card);
    const a = el("a", "card state-" + state);
    a.href = "/cabinets/" + encodeURIComponent(card.name) + "/";
    a.dataset.cabinet = card.name;
    a.dataset.state = state;
    const head = el("div", "card-head");
    head.append(el("h2", "card-name", card.name), el("span", "pill pill-" + state, state));
    a.append(head);
    if (state === "failing") a.append(el("p", "card-failure", card.failure));
    const facts = el("dl", "facts card-facts");
    fact(facts, "Last round", card.round >= 0 ? `${card.round} at ${clock(card.at_ms)}` : "–");
    fact(facts, "Record", card.has_record ? card.record_time : "none yet");
    fact(facts, "Alarms on", card.alarms_active, card.alarms_active > 0);
    // Records, history rows, alarm log rounds, output or MQTT messages lost.
    if (card.writes_failed > 0) fact(facts, "Writes failed", card.writes_failed, true);
    const faults = card.link.failed_reads + card.link.reconnects + card.units_not_answering;
    const some = (n, one, many) => `${n} ${n === 1 ? one : many}`;
    fact(facts, "Link faults", some(card.link.failed_reads, "failed read", "failed reads") + ", " +
      some(card.link.reconnects, "reconnect", "reconnects") + ", " +
      some(card.units_not_answering, "unit not answering", "units not answering"), faults > 0);
    a.append(facts);
    a.querySelector(".facts div:nth-child(3)").dataset.fact = "alarms";
    a.querySelector(".facts div:nth-child(4)").dataset.fact = "faults";
    return a;
  }

  function render(overview) {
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
        el("td", "", new Date(alarm.since_ms).toLocaleString()));
      return tr;
    }));
    document.body.dataset.rounds = JSON.stringify(Object.fromEntries(overview.cabinets.map((c) => [c.name, c.round])));
  }

  const pill = $("connection");
  const events = new EventSource("/api/events");
  events.onopen = () => { pill.textContent = "live"; pill.className = "pill pill-live"; };
  events.onerror = () => { pill.textContent = "reconnecting…"; pill.className = "pill pill-lost"; };
  events.addEventListener("site", (e) => render(JSON.parse(e.data)));
})();
