// Version checks on the browser clock and the reload after a deployment, held back while the
// user is busy.
"use strict";

const { test, describe } = require("node:test");
const assert = require("node:assert/strict");
const { APP, OLD, LOCAL, session } = require("./support/harness");

const FIRST = 5000;
const EVERY = 30 * 60 * 1000;

const withPage = session();

// The page on the browser clock, its navigations held, so a reload shows as a record.
const withApp = (fn, url = `${APP}/`) => withPage({ clock: true, holdNavigation: true, url }, fn);

async function run(h, ms) {
  const log = await h.run(ms);
  return { fetches: log.fetches.length, reloads: log.navs.filter((n) => n.type === "reload").length };
}

const deploy = (h, text) => h.serve(`${APP}/version.json`, { body: text });
const page = (h, body) => h.page.evaluate(new Function(body));

describe("version check timers", () => {
  test("check 5 s after start, then every 30 minutes from the start", async () => {
    await withApp(async (h) => {
      assert.deepEqual(await run(h, FIRST - 1), { fetches: 0, reloads: 0 });
      assert.deepEqual(await run(h, 1), { fetches: 1, reloads: 0 });
      assert.deepEqual(await run(h, EVERY - FIRST - 1), { fetches: 1, reloads: 0 });
      assert.deepEqual(await run(h, 1), { fetches: 2, reloads: 0 });
      assert.deepEqual(await run(h, 2 * EVERY), { fetches: 4, reloads: 0 });
      const [first] = (await h.log()).fetches;
      assert.deepEqual([first.url, first.cache], [`${APP}/version.json`, "no-store"]);
    });
  });

  test("the old origin checks its own version file; the start page checks none", async () => {
    await withApp(async (h) => {
      await run(h, FIRST);
      assert.deepEqual((await h.log()).fetches.map((f) => f.url), [`${OLD}/version.json`]);
    }, `${OLD}/`);
    await withApp(async (h) => {
      // The start page tests the web app once and leaves (held here); nothing checks after that.
      await run(h, 2 * EVERY);
      const log = await h.log();
      assert.deepEqual(log.fetches.map((f) => [f.url, f.mode]), [[`${APP}/version.json`, "no-cors"]]);
      assert.deepEqual(await h.navs(), [{ type: "replace", url: `${APP}/` }]);
    }, `${LOCAL}/`);
  });
});

describe("reload after a deployment", () => {
  test("reloads at the check that reads a new version while idle", async () => {
    await withApp(async (h) => {
      deploy(h, "v1");
      assert.deepEqual(await run(h, FIRST), { fetches: 1, reloads: 0 });
      deploy(h, "v2");
      assert.deepEqual(await run(h, EVERY - FIRST), { fetches: 2, reloads: 1 });
    });
  });

  // The first check that fails leaves no baseline; the next good one sets it.
  for (const [label, first] of [
    ["a network failure", { abort: true }],
    ["status 500", { status: 500, body: "v0" }],
    ["status 404", { status: 404, body: "v0" }],
  ]) {
    test(`a first check with ${label} leaves the baseline to the next one`, async () => {
      await withApp(async (h) => {
        h.serve(`${APP}/version.json`, first);
        assert.deepEqual(await run(h, FIRST), { fetches: 1, reloads: 0 });
        deploy(h, "v2");
        assert.deepEqual(await run(h, EVERY - FIRST), { fetches: 2, reloads: 0 });
        deploy(h, "v3");
        assert.deepEqual(await run(h, EVERY), { fetches: 3, reloads: 1 });
      });
    });
  }

  test("a version that changes and changes back still reloads", async () => {
    await withApp(async (h) => {
      deploy(h, "v1");
      await run(h, FIRST);
      await page(h, "window.__pv.at(20, 585)");
      deploy(h, "v2");
      assert.deepEqual(await run(h, EVERY - FIRST), { fetches: 2, reloads: 0 });
      deploy(h, "v1");
      assert.deepEqual(await run(h, EVERY), { fetches: 3, reloads: 0 });
      await page(h, "window.__pv.out()");
      assert.equal((await run(h, 0)).reloads, 1);
    });
  });

  test("a check answered with an error status runs no reload test; a failed one does", async () => {
    await withApp(async (h) => {
      deploy(h, "v1");
      await run(h, FIRST);
      await page(h, "document.body.append(Object.assign(document.createElement('div'), { className: 'sheet-wrap' }))");
      deploy(h, "v2");
      assert.deepEqual(await run(h, EVERY - FIRST), { fetches: 2, reloads: 0 }, "sheet open");
      await page(h, "document.querySelector('.sheet-wrap').remove()");
      h.serve(`${APP}/version.json`, { status: 500, body: "v2" });
      assert.deepEqual(await run(h, EVERY), { fetches: 3, reloads: 0 }, "error status");
      h.serve(`${APP}/version.json`, { abort: true });
      assert.deepEqual(await run(h, EVERY), { fetches: 4, reloads: 1 }, "network failure");
    });
  });
});

describe("waits for an idle page", () => {
  // [what keeps the user busy, how it starts, how it ends]
  const busy = [
    ["the pointer over the widget", "window.__pv.at(20, 585)", "window.__pv.out()", true],
    ["an open sheet", "document.body.append(Object.assign(document.createElement('div'), { className: 'sheet-wrap' }))", "document.querySelector('.sheet-wrap').remove()"],
    ["a note menu", "document.body.append(Object.assign(document.createElement('ul'), { className: 'note-menu' }))", "document.querySelector('.note-menu').remove()"],
    ["a drag", "document.body.append(Object.assign(document.createElement('div'), { className: 'drag-ghost' }))", "document.querySelector('.drag-ghost').remove()"],
    ["move-and-resize mode", "window.__pv.setEdit(true)", "window.__pv.setEdit(false)"],
    ["a focused input", "document.getElementById('title').focus()", "document.activeElement.blur()"],
    ["a focused text area", "document.getElementById('body').focus()", "document.activeElement.blur()"],
    ["a focused select", "document.getElementById('tag').focus()", "document.activeElement.blur()"],
  ];
  for (const [label, start, end, endReloads] of busy) {
    test(label, async () => {
      await withApp(async (h) => {
        deploy(h, "v1");
        await run(h, FIRST);
        await page(h, start);
        deploy(h, "v2");
        assert.deepEqual(await run(h, EVERY - FIRST), { fetches: 2, reloads: 0 }, "busy at the check");
        await page(h, end);
        if (endReloads) {
          assert.equal((await run(h, 0)).reloads, 1, "reloads as the pointer leaves");
        } else {
          assert.equal((await run(h, 0)).reloads, 0, "waits for the next check");
          assert.deepEqual(await run(h, EVERY), { fetches: 3, reloads: 1 }, "idle at the next check");
        }
      });
    });
  }

  test("a focused button does not hold the reload", async () => {
    await withApp(async (h) => {
      deploy(h, "v1");
      await run(h, FIRST);
      await page(h, "document.getElementById('fab').focus()");
      deploy(h, "v2");
      assert.deepEqual(await run(h, EVERY - FIRST), { fetches: 2, reloads: 1 });
    });
  });
});
