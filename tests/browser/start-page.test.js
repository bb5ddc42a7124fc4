// The offline start page: its texts, the reachability test, the card with its retries on the
// browser clock, and the first step of the storage move.
"use strict";

const { test, describe } = require("node:test");
const assert = require("node:assert/strict");
const { APP, OLD, LOCAL, HostModel, session, until } = require("./support/harness");

const RETRY = 15000;

const withPage = session();

// The start page on the browser clock with navigations held, so the test sees where it would go.
const withStart = (opts, fn) => withPage({ holdNavigation: true, clock: true, url: `${LOCAL}/`, ...opts }, fn);

// Waits until the attempts so far have run to their end: every command answered, every
// reachability test settled.
async function attemptsDone(h) {
  return h.run(0).then(() =>
    until(async () => {
      const log = await h.log();
      return log.calls.every((c) => c.state !== "pending") && log;
    }, "attempts to finish"),
  );
}

const cardShown = (h) => h.page.evaluate(() => !document.getElementById("card").hidden);
const attempts = async (h) => (await h.calls("pv_start")).length;
const fetched = async (h) => (await h.log()).fetches.map((f) => f.url);

describe("document", () => {
  test("texts follow the browser language", async () => {
    const ko = ["ko", "Pinvale에 연결할 수 없어요", "인터넷이 연결되면 자동으로 다시 열려요.", "다시 시도"];
    const vi = ["vi", "Không kết nối được Pinvale", "Widget sẽ tự mở lại khi có Internet.", "Thử lại"];
    const en = ["en", "Can't connect to Pinvale", "It opens again by itself once you are online.", "Try again"];
    const cases = [
      ["ko-KR", ko],
      ["KO", ko],
      ["ko", ko],
      ["vi-VN", vi],
      ["VI", vi],
      ["en-US", en],
      ["ja-JP", en],
      ["", en],
      [null, en],
    ];
    for (const [language, want] of cases) {
      await withStart({ language }, async (h) => {
        const got = await h.page.evaluate(() => [
          document.documentElement.getAttribute("lang"),
          document.getElementById("t1").textContent,
          document.getElementById("t2").textContent,
          document.getElementById("retry").textContent,
        ]);
        assert.deepEqual(got, want, `language ${JSON.stringify(language)}`);
      });
    }
  });

  test("the page script's overlay follows the chosen language", async () => {
    await withStart({ language: "vi-VN" }, async (h) => {
      const title = await h.page.evaluate(() => {
        window.__pv.setEdit(true);
        return document.querySelector("#pv-edit b").textContent;
      });
      assert.equal(title, "Dời và đổi kích thước");
    });
  });

  test("is one document with the card and loads nothing besides itself", async () => {
    await withStart({ setup: (h) => h.serve(`${APP}/version.json`, { abort: true }) }, async (h) => {
      await attemptsDone(h);
      const doc = await h.page.evaluate(() => ({
        doctype: document.doctype && document.doctype.name,
        charset: document.characterSet,
        viewport: document.querySelector('meta[name="viewport"]').content,
        title: document.title,
        card: (() => {
          const c = document.getElementById("card");
          return [c.tagName, c.className, ...[...c.children].map((e) => `${e.tagName}#${e.id}`)];
        })(),
        buttonType: document.getElementById("retry").getAttribute("type"),
        external: document.querySelectorAll("link, img, iframe, script[src]").length,
      }));
      assert.deepEqual(doc, {
        doctype: "html",
        charset: "UTF-8",
        viewport: "width=device-width, initial-scale=1",
        title: "Pinvale",
        card: ["DIV", "card pv-ui", "B#t1", "SMALL#t2", "BUTTON#retry"],
        buttonType: "button",
        external: 0,
      });
      const other = h.requests.filter((r) => r.key !== `${LOCAL}/` && r.key !== `${APP}/version.json`);
      assert.deepEqual(other, []);
      assert.equal(h.requests.filter((r) => r.key === `${LOCAL}/`).length, 1);
    });
  });

  test("the shown card sits in the top-right corner; the page stays transparent", async () => {
    await withStart({ setup: (h) => h.serve(`${APP}/version.json`, { abort: true }) }, async (h) => {
      await attemptsDone(h);
      const look = await h.page.evaluate(() => {
        const card = document.getElementById("card");
        const r = card.getBoundingClientRect();
        const cs = getComputedStyle(card);
        const bs = getComputedStyle(document.getElementById("retry"));
        const small = getComputedStyle(document.getElementById("t2"));
        return {
          rect: [r.right, r.top, r.width],
          card: [cs.position, cs.display, cs.backgroundColor, cs.color, cs.borderTopLeftRadius, cs.paddingTop, cs.paddingLeft, cs.rowGap, cs.fontSize, cs.lineHeight],
          shadow: cs.boxShadow,
          small: [small.color, small.fontSize],
          button: [bs.marginTop, bs.height, bs.borderTopWidth, bs.borderTopLeftRadius, bs.backgroundColor, bs.color, bs.fontWeight, bs.cursor, bs.fontSize],
          page: [getComputedStyle(document.documentElement).backgroundColor, getComputedStyle(document.body).backgroundColor, getComputedStyle(document.body).marginTop],
          font: getComputedStyle(document.body).fontFamily,
        };
      });
      assert.deepEqual(look.rect, [800 - 12, 12, 260]);
      assert.deepEqual(look.card, ["fixed", "grid", "rgb(255, 244, 184)", "rgb(28, 36, 48)", "14px", "16px", "18px", "6px", "14px", "21px"]);
      assert.equal(look.shadow, "rgba(0, 0, 0, 0.45) 0px 12px 28px -14px");
      assert.deepEqual(look.small, ["rgb(91, 103, 119)", "12.5px"]);
      assert.deepEqual(look.button, ["6px", "36px", "0px", "10px", "rgb(31, 102, 173)", "rgb(255, 255, 255)", "700", "pointer", "14px"]);
      assert.deepEqual(look.page, ["rgba(0, 0, 0, 0)", "rgba(0, 0, 0, 0)", "0px"]);
      assert.equal(look.font, '"Segoe UI", "Malgun Gothic", sans-serif');
    });
  });
});

describe("reaching the web app", () => {
  test("goes straight to the web app when it answers: no card, no timer", async () => {
    await withStart({}, async (h) => {
      const log = await attemptsDone(h);
      assert.deepEqual(await h.navs(), [{ type: "replace", url: `${APP}/` }]);
      assert.deepEqual(
        log.fetches.map((f) => [f.url, f.cache, f.mode]),
        [[`${APP}/version.json`, "no-store", "no-cors"]],
      );
      assert.equal(await cardShown(h), false);
      await h.run(10 * RETRY);
      assert.equal(await attempts(h), 1, "no further attempt");
    });
  });

  for (const status of [404, 500]) {
    test(`an answer with status ${status} counts as reachable`, async () => {
      await withStart({ setup: (h) => h.serve(`${APP}/version.json`, { status, body: "" }) }, async (h) => {
        await attemptsDone(h);
        assert.deepEqual(await h.navs(), [{ type: "replace", url: `${APP}/` }]);
        assert.equal(await cardShown(h), false);
      });
    });
  }

  test("shows the card when the web app does not answer, and tries again every 15 s", async () => {
    await withStart({ setup: (h) => h.serve(`${APP}/version.json`, { abort: true }) }, async (h) => {
      await attemptsDone(h);
      assert.equal(await cardShown(h), true);
      assert.deepEqual(await h.navs(), []);
      for (let n = 2; n <= 4; n++) {
        await h.run(RETRY - 1);
        assert.equal(await attempts(h), n - 1, `attempt ${n} not before 15 s`);
        await h.run(1);
        assert.equal(await attempts(h), n, `attempt ${n} at 15 s`);
        await attemptsDone(h);
      }
      assert.equal(await cardShown(h), true);
      // Back online: the next attempt leaves; the card is not hidden again.
      h.serve(`${APP}/version.json`, { body: "{}" });
      await h.run(RETRY);
      await attemptsDone(h);
      assert.deepEqual(await h.navs(), [{ type: "replace", url: `${APP}/` }]);
      assert.equal(await cardShown(h), true);
    });
  });

  test("retry tries at once and replaces the pending timer", async () => {
    await withStart({ setup: (h) => h.serve(`${APP}/version.json`, { abort: true }) }, async (h) => {
      await attemptsDone(h);
      await h.run(10000);
      await h.page.click("#retry");
      assert.equal(await attempts(h), 2, "at once");
      await attemptsDone(h);
      await h.run(5000); // the cancelled timer was due here
      assert.equal(await attempts(h), 2, "the old timer was cancelled");
      await h.run(RETRY - 5000 - 1);
      assert.equal(await attempts(h), 2);
      await h.run(1);
      assert.equal(await attempts(h), 3, "15 s after the retry failed");
    });
  });

  test("a web app that does not answer keeps the page off the old origin", async () => {
    const host = new HostModel({ moved: false });
    await withStart({ host, setup: (h) => h.serve(`${APP}/version.json`, { abort: true }) }, async (h) => {
      await attemptsDone(h);
      assert.deepEqual(await fetched(h), [`${APP}/version.json`]);
      assert.deepEqual(await h.navs(), []);
      assert.equal(await cardShown(h), true);
      assert.deepEqual(await h.calls("pv_moved"), []);
    });
  });

  test("a reload while the card shows starts over with the card hidden", async () => {
    await withStart({ setup: (h) => h.serve(`${APP}/version.json`, { abort: true }) }, async (h) => {
      await attemptsDone(h);
      assert.equal(await cardShown(h), true);
      h.reply.pv_start = () => new Promise(() => {}); // the first attempt is still under way
      await h.page.reload();
      assert.equal(await cardShown(h), false);
    });
  });
});

describe("the old origin", () => {
  test("visits the old origin when it answers, and sends no pv_moved", async () => {
    const host = new HostModel({ moved: false });
    await withStart({ host }, async (h) => {
      await attemptsDone(h);
      assert.deepEqual(await fetched(h), [`${APP}/version.json`, `${OLD}/version.json`]);
      assert.deepEqual(await h.navs(), [{ type: "replace", url: `${OLD}/` }]);
      assert.deepEqual(await h.calls("pv_moved"), []);
    });
  });

  test("an old origin answering with an error status is visited too", async () => {
    const host = new HostModel({ moved: false });
    await withStart({ host, setup: (h) => h.serve(`${OLD}/version.json`, { status: 404 }) }, async (h) => {
      await attemptsDone(h);
      assert.deepEqual(await h.navs(), [{ type: "replace", url: `${OLD}/` }]);
    });
  });

  // [label, what pv_moved does]
  for (const [label, reply] of [
    ["answered", undefined],
    ["failing", () => { throw new Error("not allowed"); }],
  ]) {
    test(`an old origin that does not answer: pv_moved (${label}), then the web app`, async () => {
      const host = new HostModel({ moved: false });
      const opts = { host, reply: reply ? { pv_moved: reply } : {} };
      await withStart({ ...opts, setup: (h) => h.serve(`${OLD}/version.json`, { abort: true }) }, async (h) => {
        const log = await attemptsDone(h);
        const moved = log.calls.filter((c) => c.name === "pv_moved");
        assert.equal(moved.length, 1);
        assert.deepEqual(await h.navs(), [{ type: "replace", url: `${APP}/` }]);
        assert.ok(moved[0].doneSeq < log.navs[0].seq, "leaves only after pv_moved has ended");
        if (!reply) assert.equal(host.moved, true);
      });
    });
  }
});

describe("the host's answer", () => {
  test("takes the addresses from pv_start as they stand", async () => {
    const reply = { pv_start: { app: `${APP}/next/`, old: null } };
    await withStart({ reply, setup: (h) => h.serve(`${APP}/next/version.json`, { body: "{}" }) }, async (h) => {
      await attemptsDone(h);
      assert.deepEqual(await fetched(h), [`${APP}/next/version.json`]);
      assert.deepEqual(await h.navs(), [{ type: "replace", url: `${APP}/next/` }]);
    });
  });

  // Without an answer the defaults stand: the web app, and no old origin.
  for (const [label, opts] of [
    ["no bridge", { bridge: false, host: new HostModel({ moved: false }) }],
    ["a refused pv_start", { reply: { pv_start: () => { throw new Error("not allowed"); } } }],
    ["a reply without an address", { reply: { pv_start: { old: `${OLD}/` } } }],
  ]) {
    test(`${label}: the default web app address, no old origin, no pv_moved`, async () => {
      await withStart(opts, async (h) => {
        await attemptsDone(h);
        assert.deepEqual(await fetched(h), [`${APP}/version.json`]);
        assert.deepEqual(await h.navs(), [{ type: "replace", url: `${APP}/` }]);
        assert.equal(h.hostCalls.filter((c) => c.name === "pv_moved").length, 0);
        assert.equal(await cardShown(h), false);
      });
    });
  }
});
