// The one-time move of the page's local storage from the old origin to the web app's origin:
// each page's half on its own, then the whole road from the start page with the host's state
// machine answering.
"use strict";

const { test, describe } = require("node:test");
const assert = require("node:assert/strict");
const { APP, OLD, LOCAL, HostModel, session, until } = require("./support/harness");

const withPage = session();

// Waits until the page's call of the command has been answered (or refused) and its
// continuation has run.
async function answered(h, name) {
  return until(async () => {
    const calls = await h.calls(name);
    return calls.length > 0 && calls.every((c) => c.state !== "pending") && calls;
  }, `${name} answered`);
}

// As entries, so that a "__proto__" key survives the trip out of the page.
const storageOf = async (h) =>
  Object.fromEntries(
    await h.page.evaluate(() =>
      Array.from({ length: localStorage.length }, (_, i) => [localStorage.key(i), localStorage.getItem(localStorage.key(i))]),
    ),
  );

// Keys that would trip a carry or restore written with plain property access.
const TRICKY = { token: "t-123", "pv-bar": "left", length: "7", clear: "x", ["__proto__"]: "p", "ключ": "значение" };

describe("on the old origin", () => {
  test("carries the whole storage and leaves for the web app when the host keeps it", async () => {
    const host = new HostModel({ moved: false });
    await withPage({ host, storage: { [OLD]: TRICKY }, holdNavigation: true }, async (h) => {
      await h.goto(`${OLD}/`);
      const [carry] = await answered(h, "pv_carry");
      assert.deepEqual(JSON.parse(carry.args.data), TRICKY);
      assert.equal(Object.keys(JSON.parse(carry.args.data)).length, Object.keys(TRICKY).length);
      assert.equal(host.carried, carry.args.data);
      assert.deepEqual(await h.navs(), [{ type: "replace", url: `${APP}/` }]);
    });
  });

  test("carries an empty storage when the storage cannot be read", async () => {
    const before =
      "Object.defineProperty(window, 'localStorage', { get() { throw new DOMException('denied', 'SecurityError'); } });";
    const host = new HostModel({ moved: false });
    await withPage({ host, before, holdNavigation: true }, async (h) => {
      await h.goto(`${OLD}/`);
      const [carry] = await answered(h, "pv_carry");
      assert.equal(carry.args.data, "{}");
      assert.deepEqual(await h.navs(), [{ type: "replace", url: `${APP}/` }]);
    });
  });

  // [reply to pv_carry, bridge present]
  const stays = [
    ["false (move already done)", { moved: true }, true],
    ["a refusal", { reply: { pv_carry: () => { throw new Error("not allowed"); } } }, true],
    ["a string", { reply: { pv_carry: "true" } }, true],
    ["no bridge", {}, false],
  ];
  for (const [label, opts, bridge] of stays) {
    test(`stays and shows its own page on ${label}`, async () => {
      const host = new HostModel({ moved: !!opts.moved });
      await withPage({ host, reply: opts.reply, bridge, storage: { [OLD]: { a: "1" } }, holdNavigation: true }, async (h) => {
        await h.goto(`${OLD}/`);
        if (bridge) await answered(h, "pv_carry");
        assert.deepEqual(await h.navs(), []);
        assert.equal(await h.page.locator("#old-notice").isVisible(), true);
        assert.deepEqual(await storageOf(h), { a: "1" }, "the old storage stays as it was");
      });
    });
  }
});

describe("on the web app's origin", () => {
  // Loads the web app once with nothing to take, puts `existing` into its storage, then loads it
  // again with pv_take answering `taken`.
  async function restore(h, existing, taken) {
    h.reply.pv_take = null;
    await h.goto(`${APP}/`);
    await h.page.evaluate((items) => {
      localStorage.clear();
      for (const [k, v] of Object.entries(items)) localStorage.setItem(k, v);
    }, existing);
    h.reply.pv_take = taken;
    await h.goto(`${APP}/`);
  }

  test("restores a carried storage over the existing one, finishes the move and reloads", async () => {
    await withPage({ holdNavigation: true }, async (h) => {
      await restore(h, { stale: "1", "pv-bar": "right" }, JSON.stringify(TRICKY));
      await answered(h, "pv_moved");
      assert.deepEqual(await storageOf(h), TRICKY);
      assert.deepEqual(await h.navs(), [{ type: "reload", url: `${APP}/` }]);
    });
  });

  // [what pv_take answers, storage afterwards, whether pv_moved and the reload follow]
  const cases = [
    ["a text that is not JSON", "{not json", { stale: "1" }, true],
    ["the JSON null", "null", {}, true],
    ["an empty object", "{}", {}, true],
    ["null", null, { stale: "1" }, false],
    ["a refusal", () => { throw new Error("not allowed"); }, { stale: "1" }, false],
    ["a number", 5, { stale: "1" }, false],
  ];
  for (const [label, taken, storage, finishes] of cases) {
    test(`pv_take answering ${label}`, async () => {
      await withPage({ holdNavigation: true }, async (h) => {
        await restore(h, { stale: "1" }, taken);
        await answered(h, "pv_take");
        if (finishes) await answered(h, "pv_moved");
        const log = await h.log();
        assert.deepEqual(await storageOf(h), storage);
        assert.deepEqual(
          log.calls.filter((c) => c.name === "pv_moved").length,
          finishes ? 1 : 0,
          "pv_moved",
        );
        assert.deepEqual(await h.navs(), finishes ? [{ type: "reload", url: `${APP}/` }] : []);
      });
    });
  }

  test("a storage that fills up stays cleared and partly filled, and the move still ends", async () => {
    const before = `
      const setItem = Storage.prototype.setItem;
      Storage.prototype.setItem = function (k, v) {
        if (window.__pvFull && this.length >= 1) throw new DOMException("full", "QuotaExceededError");
        return setItem.call(this, k, v);
      };`;
    await withPage({ before, holdNavigation: true }, async (h) => {
      h.reply.pv_take = null;
      await h.goto(`${APP}/`);
      await h.page.evaluate(() => localStorage.setItem("stale", "1"));
      h.reply.pv_take = JSON.stringify({ a: "1", b: "2", c: "3" });
      await h.page.addInitScript(() => (window.__pvFull = true));
      await h.goto(`${APP}/`);
      await answered(h, "pv_moved");
      assert.deepEqual(await storageOf(h), { a: "1" });
      assert.deepEqual(await h.navs(), [{ type: "reload", url: `${APP}/` }]);
    });
  });

  test("reloads even when pv_moved fails", async () => {
    await withPage({ holdNavigation: true, reply: { pv_moved: () => { throw new Error("not allowed"); } } }, async (h) => {
      await restore(h, {}, '{"k":"v"}');
      await answered(h, "pv_moved");
      assert.deepEqual(await storageOf(h), { k: "v" });
      assert.deepEqual(await h.navs(), [{ type: "reload", url: `${APP}/` }]);
    });
  });
});

describe("the whole road", () => {
  const moveCalls = (h) =>
    h.hostCalls
      .filter((c) => ["pv_start", "pv_carry", "pv_take", "pv_moved"].includes(c.name))
      .map((c) => `${c.name}@${new URL(c.url).origin}`);

  test("start page, old origin, web app, reload: the storage arrives and the move ends", async () => {
    const host = new HostModel({ moved: false });
    await withPage({ host, storage: { [OLD]: TRICKY } }, async (h) => {
      await h.goto(`${LOCAL}/`);
      await until(() => h.hostCalls.filter((c) => c.name === "pv_take").length === 2, "the second pv_take");
      await h.page.waitForURL(`${APP}/`);
      await h.page.waitForLoadState("load");
      assert.deepEqual(moveCalls(h), [
        `pv_start@${LOCAL}`,
        `pv_carry@${OLD}`,
        `pv_take@${APP}`,
        `pv_moved@${APP}`,
        `pv_take@${APP}`,
      ]);
      assert.equal(host.moved, true);
      assert.equal(host.carried, null);
      assert.deepEqual(await storageOf(h), TRICKY);
      assert.equal(h.docLoads(`${APP}/`), 2, "the web app loaded, then reloaded once");
      assert.equal(h.docLoads(`${OLD}/`), 1);
      await h.page.goBack();
      assert.equal(h.page.url(), "about:blank", "start page and old page replaced, not kept in the history");
    });
  });

  test("an old origin that no longer answers ends the move at the start page", async () => {
    const host = new HostModel({ moved: false });
    await withPage({ host }, async (h) => {
      h.serve(`${OLD}/version.json`, { abort: true });
      await h.goto(`${LOCAL}/`);
      await h.page.waitForURL(`${APP}/`);
      await until(() => h.hostCalls.some((c) => c.name === "pv_take"), "pv_take");
      await answered(h, "pv_take");
      assert.deepEqual(moveCalls(h), [`pv_start@${LOCAL}`, `pv_moved@${LOCAL}`, `pv_take@${APP}`]);
      assert.equal(host.moved, true);
      assert.equal(h.docLoads(`${APP}/`), 1, "nothing to restore, no reload");
      assert.equal(h.docLoads(`${OLD}/`), 0);
    });
  });
});
