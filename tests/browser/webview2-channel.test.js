// The command bridge over WebView2's message channel, page side: our channel script, then the
// framework's bridge script, in a document whose `chrome.webview` is played by the test as the
// engine would (postMessage hands a text to the host; the host's replies arrive as message events
// carrying the parsed JSON). Both scripts live in C++ sources as raw strings and are read from
// there, so the test runs exactly what the program injects.
"use strict";

const { test, describe, before, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { launch, LOCAL } = require("./support/harness");

const REPO = path.resolve(__dirname, "..", "..");

function rawScript(file, functionName) {
  const source = fs.readFileSync(path.join(REPO, file), "utf8");
  const at = source.indexOf(functionName);
  const match = /R"JS\(([\s\S]*?)\)JS"/.exec(source.slice(at));
  if (at < 0 || !match) throw new Error(`no script in ${file} at ${functionName}`);
  return match[1];
}

const CHANNEL = rawScript("platform/framework/web_message.cpp", "bridge_channel_script()");
const BRIDGE = rawScript("platform/framework/core_commands.cpp", "bridge_script()");

// The engine's side of chrome.webview: texts the page posts are kept for the test; `deliver`
// raises a message event with the JSON the host posted.
const ENGINE = `(() => {
  const listeners = [];
  window.__posted = [];
  window.chrome = { webview: {
    postMessage(message) { window.__posted.push(message); },
    addEventListener(type, listener) { if (type === 'message') listeners.push(listener); },
  } };
  window.__deliver = (json) => { for (const l of listeners) l({ data: JSON.parse(json) }); };
})();`;

let browser;
before(async () => {
  browser = await launch();
});
after(async () => {
  await browser?.close();
});

async function openPage() {
  const context = await browser.newContext();
  await context.route("**/*", (route) =>
    route.fulfill({ status: 200, contentType: "text/html", body: "<!doctype html><p>page</p>" }));
  // The engine's object exists before any added script runs; ours come in the program's order.
  await context.addInitScript(ENGINE);
  await context.addInitScript(CHANNEL);
  await context.addInitScript(BRIDGE);
  const page = await context.newPage();
  await page.goto(`${LOCAL}/`);
  return { page, close: () => context.close() };
}

describe("the bridge over the engine's channel", () => {
  test("a call goes out as one text and its reply settles the promise", async () => {
    const { page, close } = await openPage();
    try {
      await page.evaluate(() => {
        window.__results = [];
        window.__bridge.invoke("pv_start", { x: 1 }).then(
          (v) => window.__results.push(["ok", v]), (e) => window.__results.push(["err", e]));
        window.__bridge.invoke("pv_hit", { on: true }).then(
          (v) => window.__results.push(["ok", v]), (e) => window.__results.push(["err", e]));
      });
      const posted = await page.evaluate(() => window.__posted);
      assert.equal(posted.length, 2);
      for (const text of posted) assert.equal(typeof text, "string");
      const [first, second] = posted.map((t) => JSON.parse(t));
      assert.deepEqual(first, { id: first.id, name: "pv_start", args: { x: 1 } });
      assert.equal(second.name, "pv_hit");
      assert.notEqual(first.id, second.id);

      // Replies as the host encodes them, out of order; a reply to no call and a stranger's
      // message change nothing.
      await page.evaluate(([a, b]) => {
        window.__deliver(JSON.stringify({ id: b, ok: false, value: "not allowed" }));
        window.__deliver(JSON.stringify({ id: 999, ok: true, value: "nobody asked" }));
        window.__deliver(JSON.stringify({ hello: "world" }));
        window.__deliver(JSON.stringify({ id: a, ok: true, value: { app: "x" } }));
      }, [first.id, second.id]);
      const results = await page.evaluate(() => window.__results);
      assert.deepEqual(results, [["err", "not allowed"], ["ok", { app: "x" }]]);
    } finally {
      await close();
    }
  });

  test("the channel cannot be replaced by the page", async () => {
    const { page, close } = await openPage();
    try {
      const kept = await page.evaluate(() => {
        const before = window.__bridgeChannel;
        try { window.__bridgeChannel = { postMessage() {} }; } catch {}
        try { window.__bridgeChannel.postMessage = () => {}; } catch {}
        window.__bridge.invoke("pv_hit", { on: false });
        return before === window.__bridgeChannel && window.__posted.length === 1;
      });
      assert.equal(kept, true);
    } finally {
      await close();
    }
  });
});
