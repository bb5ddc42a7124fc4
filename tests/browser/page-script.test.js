// The page script in the web app's pages, the old origin's page and the start page: guard,
// hit test, toolbar side, desktop style sheet, overlay, language reports, notification
// permission and the context-menu rule.
"use strict";

const { test, describe } = require("node:test");
const assert = require("node:assert/strict");
const { APP, OLD, LOCAL, session, fixture } = require("./support/harness");

const withPage = session();

// Runs in the page: calls the page function and gives the commands it sent.
async function sent(h, fn, ...args) {
  return h.page.evaluate(
    ([body, a]) => {
      const log = window.__pvLog;
      const from = log.calls.length;
      new Function("pv", "a", body)(window.__pv, a);
      return log.calls.slice(from).map((c) => [c.name, c.args]);
    },
    [fn, args],
  );
}

const centre = (h, sel) =>
  h.page.evaluate((s) => {
    const r = document.querySelector(s).getBoundingClientRect();
    return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];
  }, sel);

// A point over the content container only: nothing clickable there.
const EMPTY = [20, 585];

describe("start of the script", () => {
  test("does nothing where window.__pv already holds a value", async () => {
    await withPage({ before: "window.__pv = { mine: 1 };", clock: true }, async (h) => {
      h.host.moved = false;
      h.host.carried = '{"k":"v"}';
      await h.goto(`${APP}/`);
      await h.page.clock.runFor(6000);
      const state = await h.page.evaluate(() => {
        const e = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
        document.getElementById("plain").dispatchEvent(e);
        return {
          pv: JSON.stringify(window.__pv),
          root: document.documentElement.className,
          styles: document.querySelectorAll("style[id^=pv-]").length,
          menuBlocked: e.defaultPrevented,
          storage: localStorage.length,
          log: window.__pvLog,
        };
      });
      assert.deepEqual(state, {
        pv: '{"mine":1}',
        root: "",
        styles: 0,
        menuBlocked: false,
        storage: 0,
        log: { seq: 0, calls: [], fetches: [], navs: [], notifications: [] },
      });
    });
  });

  test("installs exactly the four page functions on every kind of page", async () => {
    await withPage({ holdNavigation: true }, async (h) => {
      for (const url of [`${APP}/`, `${OLD}/`, `${LOCAL}/`]) {
        await h.goto(url);
        const keys = await h.page.evaluate(() =>
          Object.keys(window.__pv).map((k) => `${k}:${typeof window.__pv[k]}`),
        );
        assert.deepEqual(keys.sort(), ["at:function", "out:function", "setBar:function", "setEdit:function"], url);
      }
    });
  });

  test("styles web app pages only", async () => {
    await withPage({ holdNavigation: true }, async (h) => {
      const look = () =>
        h.page.evaluate(() => ({
          desktop: document.documentElement.classList.contains("pv-desktop"),
          style: document.querySelectorAll("#pv-desktop-style").length,
        }));
      await h.goto(`${APP}/`);
      assert.deepEqual(await look(), { desktop: true, style: 1 });
      await h.goto(`${OLD}/`);
      assert.deepEqual(await look(), { desktop: true, style: 1 });
      await h.goto(`${LOCAL}/`);
      assert.deepEqual(await look(), { desktop: false, style: 0 });
    });
  });
});

describe("hit test", () => {
  test("reports the first answer, then only changes; out resets without a report", async () => {
    await withPage({}, async (h) => {
      await h.goto(`${APP}/`);
      const note = await centre(h, "#n1-text");
      const hover = () => h.page.evaluate(() => document.documentElement.classList.contains("pv-hover"));

      assert.equal(await hover(), false);
      assert.deepEqual(await sent(h, "pv.at(a[0], a[1])", ...EMPTY), [["pv_hit", { on: false }]], "first at reports");
      assert.equal(await hover(), true);
      assert.deepEqual(await sent(h, "pv.at(a[0], a[1])", ...EMPTY), []);
      assert.deepEqual(await sent(h, "pv.at(a[0], a[1])", ...note), [["pv_hit", { on: true }]]);
      assert.deepEqual(await sent(h, "pv.at(a[0], a[1] + 1)", ...note), []);
      assert.deepEqual(await sent(h, "pv.out()"), []);
      assert.equal(await hover(), false);
      assert.deepEqual(await sent(h, "pv.at(a[0], a[1])", ...EMPTY), [], "empty space after out");
      assert.deepEqual(await sent(h, "pv.out()"), []);
      assert.deepEqual(await sent(h, "pv.at(a[0], a[1])", ...note), [["pv_hit", { on: true }]], "note after out");
      assert.deepEqual(await sent(h, "pv.at(-5, -5)"), [["pv_hit", { on: false }]], "outside the viewport");
      assert.deepEqual(await sent(h, "pv.at(5000, 5000)"), []);
    });
  });

  test("matches the clickable selectors, on the element or an ancestor", async () => {
    const cases = [
      ['<div class="note"><span>x</span></div>', true],
      ['<div class="top-actions"><span>x</span></div>', true],
      ['<div class="segmented"><span>x</span></div>', true],
      ['<div class="fab"><span>x</span></div>', true],
      ['<div class="sheet-wrap"><span>x</span></div>', true],
      ['<div class="toast"><span>x</span></div>', true],
      ['<div class="drag-ghost"><span>x</span></div>', true],
      ['<div class="note-menu"><span>x</span></div>', true],
      ['<div class="pv-ui"><span>x</span></div>', true],
      ["<button><span>x</span></button>", true],
      ['<input value="x">', true],
      ["<textarea>x</textarea>", true],
      ["<select><option>x</option></select>", true],
      ['<a href="#"><span>x</span></a>', true],
      ["<label><span>x</span></label>", true],
      ['<div role="dialog"><span>x</span></div>', true],
      ['<div role="menu"><span>x</span></div>', true],
      ["<div contenteditable><span>x</span></div>", true],
      ['<div contenteditable="false"><span>x</span></div>', true],
      ['<div role="menuitem"><span>x</span></div>', false],
      ['<div role="button"><span>x</span></div>', false],
      ['<div class="notes"><span>x</span></div>', false],
      ['<div class="note-list"><span>x</span></div>', false],
      ["<p><span>x</span></p>", false],
    ];
    await withPage({}, async (h) => {
      await h.goto(`${APP}/`);
      const results = await h.page.evaluate((list) => {
        const out = [];
        for (const [html] of list) {
          const box = document.createElement("div");
          box.style.cssText = "position:fixed;left:300px;top:300px;width:120px;height:60px;z-index:5";
          box.innerHTML = html;
          box.firstElementChild.style.cssText += ";display:block;width:100%;height:100%;margin:0";
          document.body.appendChild(box);
          const log = window.__pvLog.calls;
          window.__pv.out();
          window.__pv.at(20, 585);
          const from = log.length;
          window.__pv.at(305, 305);
          out.push(log.slice(from).map((c) => c.args.on));
          box.remove();
        }
        return out;
      }, cases);
      cases.forEach(([html, want], i) => assert.deepEqual(results[i], want ? [true] : [], html));
    });
  });

  test("answers true without a hit test in move-and-resize mode", async () => {
    await withPage({}, async (h) => {
      await h.goto(`${APP}/`);
      assert.deepEqual(await sent(h, "pv.at(a[0], a[1])", ...EMPTY), [["pv_hit", { on: false }]]);
      assert.deepEqual(await sent(h, "pv.setEdit(true)"), []);
      assert.deepEqual(await sent(h, "pv.at(-50, -50)"), [["pv_hit", { on: true }]]);
      assert.deepEqual(await sent(h, "pv.at(a[0], a[1])", ...EMPTY), []);
      assert.deepEqual(await sent(h, "pv.setEdit(false)"), []);
      assert.deepEqual(await sent(h, "pv.at(a[0], a[1])", ...EMPTY), [["pv_hit", { on: false }]]);
    });
  });

  test("works on the start page: its shown card takes the pointer", async () => {
    await withPage({ holdNavigation: true }, async (h) => {
      h.serve(`${APP}/version.json`, { abort: true });
      await h.goto(`${LOCAL}/`);
      await h.page.waitForSelector("#card:not([hidden])");
      const card = await centre(h, "#card");
      assert.deepEqual(await sent(h, "pv.at(a[0], a[1])", ...card), [["pv_hit", { on: true }]]);
      assert.deepEqual(await sent(h, "pv.at(a[0], a[1])", ...(await centre(h, "#retry"))), []);
      assert.deepEqual(await sent(h, "pv.at(100, 400)"), [["pv_hit", { on: false }]]);
      const classes = await h.page.evaluate(() => document.documentElement.className);
      assert.equal(classes, "pv-hover");
    });
  });
});

describe("toolbar side", () => {
  const sides = [
    ["left", "left", "pv-side pv-left"],
    ["right", "right", "pv-side pv-right"],
    ["top", "top", ""],
    ["auto", "top", ""],
    ["", "top", ""],
    ["LEFT", "top", ""],
    ["bottom", "top", ""],
  ];

  test("setBar keeps one of three sides, stores it and sets the classes", async () => {
    await withPage({}, async (h) => {
      await h.goto(`${APP}/`);
      for (const [side, stored, classes] of sides) {
        await h.page.evaluate(() => window.__pv.setBar("right")); // start from a side classes
        const got = await h.page.evaluate((s) => {
          window.__pv.setBar(s);
          const root = document.documentElement.classList;
          return [localStorage.getItem("pv-bar"), ["pv-side", "pv-left", "pv-right"].filter((c) => root.contains(c)).join(" ")];
        }, side);
        assert.deepEqual(got, [stored, classes], `setBar(${JSON.stringify(side)})`);
      }
    });
  });

  test("a new document starts with the stored side", async () => {
    const stored = [
      ["left", ["pv-side", "pv-left"]],
      ["right", ["pv-side", "pv-right"]],
      ["top", []],
      ["", []],
      ["weird", ["pv-side"]],
    ];
    await withPage({}, async (h) => {
      await h.goto(`${APP}/`);
      for (const [value, classes] of stored) {
        await h.page.evaluate((v) => localStorage.setItem("pv-bar", v), value);
        await h.page.reload();
        const got = await h.page.evaluate(() =>
          ["pv-side", "pv-left", "pv-right"].filter((c) => document.documentElement.classList.contains(c)),
        );
        assert.deepEqual(got, classes, `stored ${JSON.stringify(value)}`);
      }
    });
  });

  test("an unwritable storage still moves the toolbar in this document", async () => {
    const before = "Storage.prototype.setItem = function () { throw new DOMException('full', 'QuotaExceededError'); };";
    await withPage({ before }, async (h) => {
      await h.goto(`${APP}/`);
      const got = await h.page.evaluate(() => {
        window.__pv.setBar("left");
        return [document.documentElement.classList.contains("pv-left"), localStorage.getItem("pv-bar")];
      });
      assert.deepEqual(got, [true, null]);
    });
  });

  test("an unreadable storage starts at the top", async () => {
    const before =
      "Object.defineProperty(window, 'localStorage', { get() { throw new DOMException('denied', 'SecurityError'); } });";
    await withPage({ before }, async (h) => {
      await h.goto(`${APP}/`);
      const got = await h.page.evaluate(() => {
        const before = document.documentElement.classList.contains("pv-side");
        window.__pv.setBar("right");
        return [before, document.documentElement.classList.contains("pv-right")];
      });
      assert.deepEqual(got, [false, true]);
    });
  });

  test("the start page keeps the side in its own storage without classes", async () => {
    await withPage({ holdNavigation: true }, async (h) => {
      await h.goto(`${LOCAL}/`);
      const got = await h.page.evaluate(() => {
        window.__pv.setBar("left");
        return [localStorage.getItem("pv-bar"), document.documentElement.className];
      });
      assert.deepEqual(got, ["left", ""]);
    });
  });
});

describe("desktop style sheet", () => {
  const style = (h, sel, props, pseudo = null) =>
    h.page.evaluate(
      ([s, p, ps]) => {
        const cs = getComputedStyle(document.querySelector(s), ps);
        return Object.fromEntries(p.map((k) => [k, cs.getPropertyValue(k)]));
      },
      [sel, props, pseudo],
    );

  test("transparent page, hidden brand and toolbar that shows on hover", async () => {
    await withPage({}, async (h) => {
      await h.goto(`${APP}/`);
      assert.deepEqual(await style(h, "html", ["background-color", "scrollbar-width"]), {
        "background-color": "rgba(0, 0, 0, 0)",
        "scrollbar-width": "none",
      });
      assert.deepEqual(await style(h, "body", ["background-color"]), { "background-color": "rgba(0, 0, 0, 0)" });
      for (const sel of [".brand", ".version", ".ptr"]) {
        assert.equal((await style(h, sel, ["display"])).display, "none", sel);
      }
      assert.deepEqual(await style(h, ".app", ["padding-top", "padding-right", "padding-bottom", "padding-left"]), {
        "padding-top": "12px",
        "padding-right": "10px",
        "padding-bottom": "88px",
        "padding-left": "10px",
      });
      assert.deepEqual(await style(h, ".wrap", ["max-width", "position"]), { "max-width": "none", position: "relative" });
      assert.deepEqual(await style(h, ".top", ["position", "top", "right", "justify-content", "margin-bottom"]), {
        position: "absolute",
        top: "1px",
        right: "0px",
        "justify-content": "flex-end",
        "margin-bottom": "0px",
      });
      assert.deepEqual(await style(h, ".fab", ["right", "bottom", "transition"]), {
        right: "14px",
        bottom: "14px",
        transition: "opacity 0.2s",
      });

      const shown = () =>
        Promise.all([".top", ".wrap > .segmented", ".fab"].map(async (s) => (await style(h, s, ["pointer-events"]))["pointer-events"]));
      assert.deepEqual(await shown(), ["none", "none", "none"], "idle");
      await h.page.evaluate(() => window.__pv.at(20, 585));
      assert.deepEqual(await shown(), ["auto", "auto", "auto"], "hover");
      await h.page.evaluate(() => {
        window.__pv.out();
        window.__pv.setEdit(true);
      });
      assert.deepEqual(await shown(), ["auto", "auto", "auto"], "move-and-resize mode");
    });
  });

  test("a narrow window keeps the toolbar in the flow", async () => {
    await withPage({ viewport: { width: 400, height: 600 } }, async (h) => {
      await h.goto(`${APP}/`);
      assert.deepEqual(await style(h, ".top", ["position", "margin-bottom"]), {
        position: "static",
        "margin-bottom": "12px",
      });
    });
  });

  test("the side layouts stand the toolbar and the tabs upright at the chosen edge", async () => {
    await withPage({}, async (h) => {
      await h.goto(`${APP}/`);
      await h.page.evaluate(() => window.__pv.setBar("left"));
      assert.deepEqual(await style(h, ".app", ["padding-top", "padding-left", "padding-right"]), {
        "padding-top": "12px",
        "padding-left": "66px",
        "padding-right": "10px",
      });
      assert.deepEqual(
        await style(h, ".wrap > .segmented", ["position", "top", "left", "width", "display", "grid-auto-flow", "z-index", "box-sizing"]),
        {
          position: "fixed",
          top: "12px",
          left: "10px",
          width: "50px",
          display: "grid",
          "grid-auto-flow": "row",
          "z-index": "30",
          "box-sizing": "border-box",
        },
      );
      assert.deepEqual(await style(h, ".segmented button", ["height", "padding-left", "font-size"]), {
        height: "36px",
        "padding-left": "2px",
        "font-size": "12.5px",
      });
      const highlight = await h.page.evaluate(() => {
        const seg = document.querySelector(".segmented").getBoundingClientRect();
        const cs = getComputedStyle(document.querySelector(".segmented"), "::before");
        return { height: cs.height, width: cs.width, translate: cs.translate, segHeight: seg.height };
      });
      assert.equal(highlight.height, "36px");
      assert.equal(highlight.width, "47px", "from the left edge to 3px short of the right one");
      assert.equal(highlight.segHeight, 108, "three tabs of 36px");
      assert.match(highlight.translate, /^0px (36px|calc\(100% \* 1\)|100%)$/);
      assert.deepEqual(await style(h, ".top", ["position", "top", "left", "display", "width", "z-index"]), {
        position: "fixed",
        top: "210px",
        left: "10px",
        display: "block",
        width: "50px",
        "z-index": "30",
      });
      assert.deepEqual(await style(h, ".top-actions", ["flex-direction", "align-items", "row-gap"]), {
        "flex-direction": "column",
        "align-items": "center",
        "row-gap": "6px",
      });
      assert.deepEqual(await style(h, ".icon-btn", ["width", "height"]), { width: "38px", height: "38px" });

      await h.page.evaluate(() => window.__pv.setBar("right"));
      assert.deepEqual(await style(h, ".app", ["padding-left", "padding-right"]), {
        "padding-left": "10px",
        "padding-right": "66px",
      });
      const edges = await h.page.evaluate(() =>
        [".top", ".wrap > .segmented"].map((s) => {
          const r = document.querySelector(s).getBoundingClientRect();
          return [r.left, r.right];
        }),
      );
      assert.deepEqual(edges, [
        [740, 790],
        [740, 790],
      ]);
    });
  });
});

describe("move-and-resize overlay", () => {
  const overlay = (h) =>
    h.page.evaluate(() => {
      const o = document.getElementById("pv-edit");
      return {
        count: document.querySelectorAll("#pv-edit").length,
        styles: document.querySelectorAll("#pv-edit-style").length,
        modeClass: document.documentElement.classList.contains("pv-edit"),
        parent: o ? o.parentElement.tagName : null,
        shape: o
          ? [o.className, ...[...o.children].map((c) => `${c.tagName}.${c.className}${c.dataset.dir ? "=" + c.dataset.dir : ""}`)]
          : null,
        card: o ? [...o.firstElementChild.children].map((c) => `${c.tagName}:${c.textContent}`) : null,
        doneType: o ? o.querySelector(".pv-done").type : null,
      };
    });

  test("setEdit builds one overlay and removes it again", async () => {
    await withPage({}, async (h) => {
      await h.goto(`${APP}/`);
      await h.page.evaluate(() => {
        window.__pv.setEdit(true);
        window.__pv.setEdit(true);
      });
      assert.deepEqual(await overlay(h), {
        count: 1,
        styles: 1,
        modeClass: true,
        parent: "BODY",
        shape: [
          "pv-ui",
          "DIV.pv-card pv-ui",
          "I.pv-grip=North",
          "I.pv-grip=South",
          "I.pv-grip=East",
          "I.pv-grip=West",
          "I.pv-grip=NorthEast",
          "I.pv-grip=NorthWest",
          "I.pv-grip=SouthEast",
          "I.pv-grip=SouthWest",
        ],
        card: [
          "B:Move and resize",
          "SPAN:Drag empty space to move it, drag an edge to resize. It remembers the spot, on another monitor too.",
          "BUTTON:Done",
        ],
        doneType: "button",
      });
      await h.page.evaluate(() => window.__pv.setEdit(false));
      const off = await overlay(h);
      assert.deepEqual([off.count, off.modeClass, off.styles], [0, false, 1]);
      await h.page.evaluate(() => window.__pv.setEdit(false));
      await h.page.evaluate(() => window.__pv.setEdit(true));
      const again = await overlay(h);
      assert.deepEqual([again.count, again.styles], [1, 1]);
    });
  });

  test("before the body exists the overlay comes at DOMContentLoaded", async () => {
    const after = `
      window.__early = { root: !!document.documentElement, body: !!document.body };
      window.__pv.setEdit(true);
      window.__pv.setEdit(true);
      document.addEventListener("readystatechange", () => {
        if (document.readyState === "interactive") window.__atParse = !!document.getElementById("pv-edit");
      });`;
    await withPage({ after }, async (h) => {
      await h.goto(`${APP}/`);
      const state = await h.page.evaluate(() => [window.__early, window.__atParse]);
      assert.deepEqual(state, [{ root: false, body: false }, false]);
      const o = await overlay(h);
      assert.deepEqual([o.count, o.styles, o.parent], [1, 1, "BODY"]);
    });
  });

  test("a mode switched off before the body exists adds no overlay", async () => {
    const after = "window.__pv.setEdit(true); window.__pv.setEdit(false);";
    await withPage({ after }, async (h) => {
      await h.goto(`${APP}/`);
      assert.equal((await overlay(h)).count, 0);
    });
  });

  test("its texts follow the page language", async () => {
    const cases = [
      ["ko-KR", "위치 · 크기 조절", "완료"],
      ["en-GB", "Move and resize", "Done"],
      ["vi", "Dời và đổi kích thước", "Xong"],
      ["fr", "Move and resize", "Done"],
    ];
    await withPage({}, async (h) => {
      await h.goto(`${APP}/`);
      for (const [tag, title, done] of cases) {
        const got = await h.page.evaluate((t) => {
          document.documentElement.lang = t;
          window.__pv.setEdit(true);
          const o = document.getElementById("pv-edit");
          const r = [o.querySelector("b").textContent, o.querySelector(".pv-done").textContent, o.querySelector("span").textContent];
          window.__pv.setEdit(false);
          return r;
        }, tag);
        assert.deepEqual(got.slice(0, 2), [title, done], tag);
      }
      const korean = await h.page.evaluate(() => {
        document.documentElement.lang = "ko";
        window.__pv.setEdit(true);
        return document.querySelector("#pv-edit span").textContent;
      });
      assert.equal(
        korean,
        "빈 곳을 끌면 옮겨지고, 가장자리를 끌면 크기가 바뀌어요. 다른 모니터로 옮겨도 그 자리를 기억해요.",
      );
    });
  });

  test("covers the viewport with grips straddling its edges", async () => {
    await withPage({}, async (h) => {
      await h.goto(`${APP}/`);
      const geo = await h.page.evaluate(() => {
        window.__pv.setEdit(true);
        const o = document.getElementById("pv-edit");
        const box = (el) => {
          const r = el.getBoundingClientRect();
          return [r.left, r.top, r.width, r.height];
        };
        const cs = getComputedStyle(o);
        const after = getComputedStyle(o.querySelector('[data-dir="SouthEast"]'), "::after");
        return {
          overlay: box(o),
          zIndex: cs.zIndex,
          border: [cs.borderTopWidth, cs.borderTopStyle, cs.borderTopColor, cs.borderTopLeftRadius],
          cursor: cs.cursor,
          background: cs.backgroundColor,
          card: box(o.querySelector(".pv-card")),
          cardCursor: getComputedStyle(o.querySelector(".pv-card")).cursor,
          done: [getComputedStyle(o.querySelector(".pv-done")).backgroundColor, getComputedStyle(o.querySelector(".pv-done")).height],
          grips: Object.fromEntries(
            [...o.querySelectorAll(".pv-grip")].map((g) => [g.dataset.dir, [...box(g), getComputedStyle(g).cursor]]),
          ),
          mark: [after.content, after.width, after.borderRightColor, after.borderBottomStyle],
        };
      });
      assert.deepEqual(geo.overlay, [0, 0, 800, 600]);
      assert.equal(geo.zIndex, "2147483000");
      assert.deepEqual(geo.border, ["2px", "dashed", "rgb(228, 87, 46)", "16px"], "the page's accent colour");
      assert.equal(geo.cursor, "move");
      assert.match(geo.background, /^(color\(srgb 0\.894\d* 0\.341\d* 0\.180\d* \/ 0\.12\)|rgba\(228, 87, 46, 0\.12\))$/);
      assert.equal(geo.cardCursor, "default");
      assert.equal(geo.card[2], 270 + 2 * 18, "widest content plus padding");
      assert.equal(Math.round(geo.card[0] + geo.card[2] / 2), 400, "card centred");
      assert.deepEqual(geo.done, ["rgb(228, 87, 46)", "40px"]);
      assert.deepEqual(geo.grips, {
        North: [20, 0, 760, 12, "ns-resize"],
        South: [20, 588, 760, 12, "ns-resize"],
        West: [0, 20, 12, 560, "ew-resize"],
        East: [788, 20, 12, 560, "ew-resize"],
        NorthWest: [0, 0, 20, 20, "nwse-resize"],
        SouthEast: [780, 580, 20, 20, "nwse-resize"],
        NorthEast: [780, 0, 20, 20, "nesw-resize"],
        SouthWest: [0, 580, 20, 20, "nesw-resize"],
      });
      assert.deepEqual(geo.mark, ['""', "8px", "rgb(228, 87, 46)", "solid"]);
    });
  });

  test("uses its own colours where the page defines none", async () => {
    await withPage({ holdNavigation: true }, async (h) => {
      await h.goto(`${LOCAL}/`);
      const got = await h.page.evaluate(() => {
        window.__pv.setEdit(true);
        const o = document.getElementById("pv-edit");
        return [
          getComputedStyle(o).borderTopColor,
          getComputedStyle(o.querySelector(".pv-card")).backgroundColor,
          getComputedStyle(o.querySelector(".pv-card span")).color,
          getComputedStyle(o.querySelector(".pv-done")).color,
        ];
      });
      assert.deepEqual(got, ["rgb(31, 102, 173)", "rgb(255, 255, 255)", "rgb(91, 103, 119)", "rgb(255, 255, 255)"]);
    });
  });

  test("primary presses start drags; the card and other buttons do nothing", async () => {
    // [what is pressed, button, expected commands, default action suppressed]
    const presses = [
      ['[data-dir="North"]', "left", [["pv_resize", { dir: "North" }]], true],
      ['[data-dir="South"]', "left", [["pv_resize", { dir: "South" }]], true],
      ['[data-dir="East"]', "left", [["pv_resize", { dir: "East" }]], true],
      ['[data-dir="West"]', "left", [["pv_resize", { dir: "West" }]], true],
      ['[data-dir="NorthEast"]', "left", [["pv_resize", { dir: "NorthEast" }]], true],
      ['[data-dir="NorthWest"]', "left", [["pv_resize", { dir: "NorthWest" }]], true],
      ['[data-dir="SouthEast"]', "left", [["pv_resize", { dir: "SouthEast" }]], true],
      ['[data-dir="SouthWest"]', "left", [["pv_resize", { dir: "SouthWest" }]], true],
      [[200, 150], "left", [["pv_drag", {}]], true],
      [".pv-card b", "left", [], false],
      [".pv-card span", "left", [], false],
      [".pv-card", "left", [], false],
      ['[data-dir="North"]', "right", [], false],
      ['[data-dir="SouthEast"]', "middle", [], false],
      [[200, 150], "right", [], false],
      [[200, 150], "middle", [], false],
      [".pv-done", "right", [], false],
    ];
    await withPage({}, async (h) => {
      await h.goto(`${APP}/`);
      await h.page.evaluate(() => {
        window.__pv.setEdit(true);
        addEventListener("mousedown", (e) => (window.__suppressed = e.defaultPrevented));
      });
      for (const [where, button, want, suppressed] of presses) {
        const [x, y] = Array.isArray(where) ? where : await centre(h, `#pv-edit ${where}`);
        const from = (await h.calls()).length;
        await h.page.mouse.move(x, y);
        await h.page.mouse.down({ button });
        await h.page.mouse.up({ button });
        const got = (await h.calls()).slice(from).map((c) => [c.name, c.args]);
        assert.deepEqual(got, want, `${where} ${button}`);
        assert.equal(await h.page.evaluate(() => window.__suppressed), suppressed, `${where} ${button} default`);
      }
      const from = (await h.calls()).length;
      await h.page.click("#pv-edit .pv-done");
      const got = (await h.calls()).slice(from).map((c) => [c.name, c.args]);
      assert.deepEqual(got, [["pv_edit", { on: false }]], "Done");
      assert.equal(await h.page.locator("#pv-edit").count(), 1, "stays until the host switches the mode off");
    });
  });
});

describe("language report", () => {
  const withLang = (attr) =>
    fixture("app.html").replace('<html lang="en-US">', attr === null ? "<html>" : `<html lang="${attr}">`);

  test("reports the derived code once when parsing ends", async () => {
    // [root lang attribute (null: none), browser language, code]
    const cases = [
      ["ko", "en-US", "ko"],
      ["KO-kr", "en-US", "ko"],
      ["Ko", "en-US", "ko"],
      ["vi-VN", "en-US", "vi"],
      ["en-GB", "ko-KR", "en"],
      ["fr-FR", "ko-KR", "en"],
      ["kor", "en-US", "ko"],
      ["", "vi-VN", "vi"],
      [null, "ko-KR", "ko"],
      ["", "", "en"],
    ];
    for (const [attr, language, code] of cases) {
      await withPage({ language }, async (h) => {
        h.serve(`${APP}/`, { body: withLang(attr) });
        await h.goto(`${APP}/`);
        assert.deepEqual(
          (await h.calls("pv_lang")).map((c) => c.args),
          [{ lang: code }],
          `lang=${JSON.stringify(attr)} browser=${language}`,
        );
      });
    }
  });

  test("reports again only when a change of the attribute changes the code", async () => {
    await withPage({}, async (h) => {
      await h.goto(`${APP}/`);
      const steps = [
        ["en-GB", []],
        ["ko", ["ko"]],
        ["KO-KR", []],
        ["vi-VN", ["vi"]],
        ["fr", ["en"]],
        ["en-US", []],
      ];
      for (const [attr, want] of steps) {
        const got = await h.page.evaluate(async (a) => {
          const from = window.__pvLog.calls.length;
          document.documentElement.setAttribute("lang", a);
          await Promise.resolve(); // the observer runs as a microtask
          return window.__pvLog.calls.slice(from).map((c) => c.args.lang);
        }, attr);
        assert.deepEqual(got, want, attr);
      }
    });
  });

  test("a change while the document loads is reported once, at the end of parsing", async () => {
    const body = fixture("app.html")
      .replace("</head>", '<script>document.documentElement.lang = "vi";</script></head>')
      .replace("</body>", '<script>document.documentElement.lang = "ko";</script></body>');
    await withPage({}, async (h) => {
      h.serve(`${APP}/`, { body });
      await h.goto(`${APP}/`);
      assert.deepEqual((await h.calls("pv_lang")).map((c) => c.args.lang), ["ko"]);
    });
  });

  test("the old origin reports, the start page does not", async () => {
    await withPage({ holdNavigation: true }, async (h) => {
      await h.goto(`${OLD}/`);
      assert.deepEqual((await h.calls("pv_lang")).map((c) => c.args.lang), ["ko"]);
      await h.goto(`${LOCAL}/`);
      assert.deepEqual(await h.calls("pv_lang"), []);
    });
  });
});

describe("notification permission", () => {
  const cases = [
    // [address, permission state (null: no interface), requests]
    [`${APP}/`, "default", 1],
    [`${APP}/`, "granted", 0],
    [`${APP}/`, "denied", 0],
    [`${APP}/`, null, 0],
    [`${OLD}/`, "default", 0],
    [`${LOCAL}/`, "default", 0],
  ];
  for (const [url, state, requests] of cases) {
    test(`${url} with ${state}: ${requests} request(s)`, async () => {
      await withPage({ notification: state, holdNavigation: true }, async (h) => {
        await h.goto(url);
        const log = await h.log();
        assert.equal(log.notifications.length, requests);
        assert.equal(await h.page.evaluate(() => typeof window.__pv.at), "function");
      });
    });
  }

  test("a refused request is ignored", async () => {
    await withPage({ notification: "default", notificationFails: true }, async (h) => {
      const rejections = [];
      h.page.on("console", (m) => m.type() === "error" && rejections.push(m.text()));
      await h.goto(`${APP}/`);
      assert.equal((await h.log()).notifications.length, 1);
      assert.deepEqual(rejections, []);
    });
  });
});

describe("context menu", () => {
  test("is kept in text fields only", async () => {
    const targets = [
      ["#title", false],
      ["#body", false],
      ["#rich", false],
      ["#rich-bold", false],
      ["#plain", true],
      ["#n1-text", true],
      ["#search-btn", true],
      ["#tag", true],
    ];
    await withPage({}, async (h) => {
      await h.goto(`${APP}/`);
      await h.page.evaluate(() => {
        window.__pv.at(20, 585); // the toolbar takes the pointer only while hovered
        addEventListener("contextmenu", (e) => (window.__blocked = e.defaultPrevented));
        // A page listener that stops the event does not bring the menu back.
        document.getElementById("plain").addEventListener("contextmenu", (e) => e.stopPropagation());
      });
      for (const [sel, blocked] of targets) {
        await h.page.evaluate(() => (window.__blocked = "none"));
        if (sel === "#plain") {
          const got = await h.page.evaluate(() => {
            const e = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
            document.getElementById("plain").dispatchEvent(e);
            return e.defaultPrevented;
          });
          assert.equal(got, blocked, sel);
          continue;
        }
        await h.page.click(sel, { button: "right" });
        assert.equal(await h.page.evaluate(() => window.__blocked), blocked, sel);
      }
    });
  });

  test("is blocked on the start page too", async () => {
    await withPage({ holdNavigation: true }, async (h) => {
      await h.goto(`${LOCAL}/`);
      const got = await h.page.evaluate(() => {
        const e = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
        document.body.dispatchEvent(e);
        return e.defaultPrevented;
      });
      assert.equal(got, true);
    });
  });
});
