// What the site's overview and a cabinet's page share: one way to write a
// time everywhere on the pages, and how old a record is now.
(function () {
  "use strict";

  const two = (n) => String(n).padStart(2, "0");

  // A moment in the browser's time zone, 24-hour, as the record's own time
  // stamp reads: "14:05:09", with "2026-12-18 " before it when not today.
  function clock(ms) {
    if (!ms) return "–";
    const d = new Date(ms);
    const time = `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
    if (d.toDateString() === new Date().toDateString()) return time;
    return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${time}`;
  }

  // A span of time in its two largest units: "45 s", "3 min 20 s",
  // "2 h 5 min", "3 d 4 h".
  function age(ms) {
    const s = Math.max(0, Math.floor(ms / 1000));
    const units = [["d", 86400], ["h", 3600], ["min", 60], ["s", 1]];
    const first = units.findIndex(([, size]) => s >= size);
    if (first < 0) return "0 s";
    const [name, size] = units[first];
    const text = Math.floor(s / size) + " " + name;
    if (first === units.length - 1) return text;
    const [nextName, nextSize] = units[first + 1];
    const rest = Math.floor((s % size) / nextSize);
    return rest ? `${text} ${rest} ${nextName}` : text;
  }

  // A cabinet's state as the server gave it (`state`, `up`, `record_age_ms`,
  // `stale_after_ms`) at `received` (performance.now()), and as it is now:
  // a cabinet that was up goes stale on its own once its record is older
  // than its rule, though no update comes (its polling stopped).
  function freshness(answer, received) {
    const elapsed = performance.now() - received;
    const recordAge = answer.record_age_ms === undefined ? null : answer.record_age_ms + elapsed;
    let state = answer.state;
    if (answer.up && recordAge !== null && recordAge > answer.stale_after_ms) state = "stale";
    return { state, up: state === "ok", recordAge };
  }

  window.vova = { clock, age, freshness };
})();
