#!/usr/bin/env node
// Cost of the page script in Chromium: one `at` call on a web app page with many notes, and the
// script's own start-up per document. Run by hand from the repository root:
//   node bench/browser/bench.js [--notes 500] [--batches 60] [--loads 40]
// It reports figures and gates nothing. Pages are cross-origin isolated so that the page clock
// reads to 5 µs instead of 100 µs.
"use strict";

const path = require("node:path");
const { APP, LOCAL, PAGE_JS, START_PAGE, launch, fixture } = require(path.join(__dirname, "../../tests/browser/support/harness"));

function option(name, fallback) {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? Number(process.argv[i + 1]) : fallback;
}
const NOTES = option("notes", 500);
const BATCHES = option("batches", 60);
const LOADS = option("loads", 40);

function appWithNotes(n) {
  const notes = Array.from(
    { length: n },
    (_, i) =>
      `<article class="note" id="n${i}"><header><b>Note ${i}</b></header><p>Text of note ${i} with <i>a few</i> words.</p>` +
      `<footer><span class="tag">#${i % 7}</span><span class="date">12/${(i % 28) + 1}</span></footer></article>`,
  ).join("\n");
  return fixture("app.html").replace(/<div class="notes">[\s\S]*?<\/div>\n<div class="fields">/, `<div class="notes">\n${notes}\n</div>\n<div class="fields">`);
}

const ISOLATED = { "cross-origin-opener-policy": "same-origin", "cross-origin-embedder-policy": "require-corp" };

async function newPage(browser, { before = "", after = "", script = PAGE_JS } = {}) {
  const context = await browser.newContext({ viewport: { width: 800, height: 600 }, serviceWorkers: "block" });
  // A bridge that answers at once, as the host does for the hit report.
  await context.addInitScript(`window.__bridge = { invoke: () => Promise.resolve(null) };${before}`);
  await context.addInitScript(script);
  if (after) await context.addInitScript(after);
  const app = appWithNotes(NOTES);
  await context.route("**/*", (route) => {
    const u = new URL(route.request().url());
    const body = u.origin === LOCAL ? START_PAGE : u.pathname === "/" ? app : u.pathname === "/version.json" ? "{}" : null;
    if (body === null) return route.abort("internetdisconnected");
    return route.fulfill({ status: 200, headers: { ...ISOLATED, "content-type": body.startsWith("<") ? "text/html; charset=utf-8" : "application/json" }, body });
  });
  const page = await context.newPage();
  return { context, page };
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const us = (ms) => `${(ms * 1000).toFixed(2)} µs`;

async function benchAt(browser) {
  const { context, page } = await newPage(browser);
  await page.goto(`${APP}/`);
  const result = await page.evaluate(
    ({ batches }) => {
      const pv = window.__pv;
      const notes = [...document.querySelectorAll(".note")]
        .map((n) => n.getBoundingClientRect())
        .filter((r) => r.bottom < innerHeight && r.top > 0);
      const onNote = notes.map((r, i) => [Math.round(r.left + 5 + (i % 9) * 7), Math.round(r.top + 5 + (i % 5) * 11)]);
      const empty = Array.from({ length: 40 }, (_, i) => [2 + (i % 8), 560 + (i % 30)]);
      const batch = 200;
      const measure = (step) => {
        for (let i = 0; i < batch; i++) step(i); // warm-up
        const per = [];
        for (let b = 0; b < batches; b++) {
          const t0 = performance.now();
          for (let i = 0; i < batch; i++) step(i);
          per.push((performance.now() - t0) / batch);
        }
        return per;
      };
      return {
        crossOriginIsolated,
        visibleNotes: notes.length,
        steadyOverNotes: measure((i) => pv.at(...onNote[i % onNote.length])),
        steadyOverEmpty: measure((i) => pv.at(...empty[i % empty.length])),
        answerChanges: measure((i) => pv.at(...(i % 2 ? empty[i % empty.length] : onNote[i % onNote.length]))),
        outThenAt: measure((i) => {
          pv.out();
          pv.at(...onNote[i % onNote.length]);
        }),
      };
    },
    { batches: BATCHES },
  );
  await context.close();
  return result;
}

// The synchronous run of the script at document creation, bracketed by two init scripts.
// With `script`, that script stands in the page script's place: a baseline for comparison.
async function benchStart(browser, url, script) {
  const { context, page } = await newPage(browser, {
    before: "window.__t0 = performance.now();",
    after: "window.__t1 = performance.now();",
    script,
  });
  const times = [];
  let isolated = false;
  if (url === `${LOCAL}/`) await page.route(`${APP}/version.json`, (r) => r.abort()); // stays on the start page
  for (let i = 0; i < LOADS; i++) {
    await page.goto(url, { waitUntil: "load" });
    const r = await page.evaluate(() => [window.__t1 - window.__t0, crossOriginIsolated]);
    times.push(r[0]);
    isolated = r[1];
  }
  await context.close();
  return { times, isolated };
}

(async () => {
  const browser = await launch();
  try {
    console.log(`Chromium ${browser.version()}, ${NOTES} notes, ${BATCHES} batches of 200 calls, ${LOADS} loads per page kind\n`);
    const at = await benchAt(browser);
    console.log(`at(x, y), median per call (${at.visibleNotes} notes in view, clock ${at.crossOriginIsolated ? "5 µs" : "coarse"}):`);
    console.log(`  over notes, answer unchanged        ${us(median(at.steadyOverNotes))}`);
    console.log(`  over empty space, answer unchanged  ${us(median(at.steadyOverEmpty))}`);
    console.log(`  answer changes (pv_hit each call)   ${us(median(at.answerChanges))}`);
    console.log(`  out() then at() (hover class flips) ${us(median(at.outThenAt))}`);
    console.log("\nstart-up of the script per document, median (sync run at document creation):");
    for (const [label, url, script] of [
      [`web app page (${NOTES} notes)`, `${APP}/`],
      ["start page", `${LOCAL}/`],
      // The two reads the script must make at start; both ask the browser process.
      ["baseline: one local-storage read", `${APP}/`, 'try { localStorage.getItem("pv-bar"); } catch {}'],
      ["baseline: storage and permission read", `${APP}/`, 'try { localStorage.getItem("pv-bar"); } catch {} Notification.permission;'],
    ]) {
      const { times, isolated } = await benchStart(browser, url, script);
      const rest = times.slice(1); // the first run compiles the script without a code cache
      console.log(`  ${label.padEnd(38)} ${us(median(rest))}  (first load ${us(times[0])}${isolated ? "" : ", coarse clock"})`);
    }
  } finally {
    await browser.close();
  }
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
