// Browser harness: one Chromium per test file, one context per test. Every page is served by
// request routing on the fake origins; nothing leaves the machine. A fake command bridge stands
// in for the host, answering as the host's storage-move state machine does unless a test says
// otherwise, and recording every call both in the page (per document) and here (across
// documents).
"use strict";

const fs = require("node:fs");
const path = require("node:path");

const REPO = path.resolve(__dirname, "..", "..", "..");
const FIXTURES = path.join(__dirname, "..", "fixtures");

const APP_HOST = process.env.PV_APP_HOST || "app.pinvale.example";
const OLD_HOST = process.env.PV_OLD_HOST || "pinvale.example";
const APP = `https://${APP_HOST}`;
const OLD = `https://${OLD_HOST}`;
// Stands in for the framework's local origin that serves the start page.
const LOCAL = "http://pinvale.localhost";

function fillHosts(text) {
  return text.replaceAll("__APP_HOST__", APP_HOST).replaceAll("__OLD_HOST__", OLD_HOST);
}

// The built files when CMake runs the tests; the sources with the hosts filled in by hand runs.
function built(envName, source) {
  const file = process.env[envName];
  if (file) return fs.readFileSync(file, "utf8");
  return fillHosts(fs.readFileSync(path.join(REPO, source), "utf8"));
}

const PAGE_JS = built("PV_PAGE_JS", "src/page/page.js");
const START_PAGE = built("PV_START_PAGE", "offline/index.html");

const CHROMIUM = process.env.PV_CHROMIUM || "/usr/bin/chromium";
const CHROMIUM_ARGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

function launch() {
  const { chromium } = require("playwright-core");
  return chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS });
}

function fixture(name) {
  return fs.readFileSync(path.join(FIXTURES, name), "utf8");
}

// The host's side of the storage move and the replies of the other commands.
class HostModel {
  constructor({ moved = true, carried = null } = {}) {
    this.moved = moved;
    this.carried = carried;
  }

  answer(name, args) {
    const need = (key, type) => {
      if (!args || typeof args[key] !== type) throw new Error(`invalid args \`${key}\` for command \`${name}\``);
      return args[key];
    };
    switch (name) {
      case "pv_hit":
        need("on", "boolean");
        return null;
      case "pv_edit":
        need("on", "boolean");
        return null;
      case "pv_lang":
        need("lang", "string");
        return null;
      case "pv_resize":
        need("dir", "string");
        return null;
      case "pv_drag":
        return null;
      case "pv_start":
        return { app: `${APP}/`, old: this.moved ? null : `${OLD}/` };
      case "pv_carry": {
        const data = need("data", "string");
        if (this.moved) return false;
        this.carried = data;
        return true;
      }
      case "pv_take":
        return this.moved ? null : this.carried;
      case "pv_moved":
        this.carried = null;
        this.moved = true;
        return null;
      default:
        throw new Error(`command ${name} not found`);
    }
  }
}

// Runs in every document before the page script: the fake bridge, and the records of commands,
// fetches, navigations and notification requests.
function recorderScript(opts) {
  /* eslint-disable no-undef */
  const setup = (o) => {
    // seq orders what happened across the lists.
    const log = { seq: 0, calls: [], fetches: [], navs: [], notifications: [] };
    Object.defineProperty(window, "__pvLog", { value: log });

    if (o.bridge) {
      window.__bridge = {
        invoke(name, args) {
          const rec = { name, args, state: "pending", seq: ++log.seq };
          log.calls.push(rec);
          return window.__pvHost(name, args).then(
            (reply) => {
              rec.state = "ok";
              rec.reply = reply;
              rec.doneSeq = ++log.seq;
              return reply;
            },
            (err) => {
              rec.state = "err";
              rec.doneSeq = ++log.seq;
              throw err;
            },
          );
        },
      };
    }

    const realFetch = window.fetch;
    window.fetch = function (input, init) {
      const rec = { url: String(input), cache: init && init.cache, mode: init && init.mode, state: "pending", seq: ++log.seq };
      log.fetches.push(rec);
      const p = realFetch.apply(this, arguments);
      p.then(
        (r) => {
          rec.state = "ok";
          rec.status = r.status;
          const text = r.text;
          r.text = function () {
            rec.read = "pending";
            const q = text.call(this);
            q.then(() => (rec.read = "ok"), () => (rec.read = "err"));
            return q;
          };
        },
        () => (rec.state = "err"),
      );
      return p;
    };

    if (typeof navigation !== "undefined") {
      navigation.addEventListener("navigate", (e) => {
        log.navs.push({ type: e.navigationType, url: e.destination.url, seq: ++log.seq });
        if (o.holdNavigation) e.preventDefault();
      });
    }

    if (o.notification !== undefined) {
      if (o.notification === null) {
        delete window.Notification;
      } else {
        const fake = function Notification() {};
        Object.defineProperty(fake, "permission", { get: () => o.notification });
        fake.requestPermission = () => {
          log.notifications.push(o.notification);
          return o.notificationFails ? Promise.reject(new Error("refused")) : Promise.resolve("granted");
        };
        Object.defineProperty(window, "Notification", { value: fake, configurable: true, writable: true });
      }
    }

    if (o.language !== undefined) {
      Object.defineProperty(Navigator.prototype, "language", { get: () => o.language, configurable: true });
    }
  };
  /* eslint-enable no-undef */
  return `(${setup})(${JSON.stringify(opts)});`;
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Polls until fn gives a truthy value; fails with the message after the timeout.
async function until(fn, message = "condition", timeout = 5000) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e;
      // the document may be between two navigations
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${message} (last: ${last})`);
    await sleep(15);
  }
}

// Whether a recorded fetch has run its course: failed, answered with a status that is not
// read further, or its body read.
function settled(f) {
  return f.state === "err" || (f.state === "ok" && (f.status < 200 || f.status > 299 || f.read === "ok" || f.read === "err"));
}

// One context with its routes, bridge and records.
//   bridge        install the fake bridge (default true)
//   host          a HostModel (default: storage move done)
//   reply         map of command name -> value, or function(args) that returns or throws
//   before        script text run after the recorder and before the page script
//   after         script text run after the page script
//   clock         install the fake clock before anything runs
//   holdNavigation  record navigations and cancel them, so the document stays
//   notification  the permission the fake Notification reports (null: no interface)
//   language      what navigator.language reports
//   locale        the context's locale
//   storage       local storage to start with: { origin: { key: value } }
async function open(browser, opts = {}) {
  const h = {
    host: opts.host || new HostModel(),
    reply: { ...(opts.reply || {}) },
    hostCalls: [],
    requests: [],
    routes: new Map(),
  };
  h.context = await browser.newContext({
    locale: opts.locale || "en-US",
    viewport: opts.viewport || { width: 800, height: 600 },
    serviceWorkers: "block",
    storageState: opts.storage && {
      cookies: [],
      origins: Object.entries(opts.storage).map(([origin, items]) => ({
        origin,
        localStorage: Object.entries(items).map(([name, value]) => ({ name, value })),
      })),
    },
  });
  if (opts.clock) {
    // Paused: time moves only when a test runs the clock.
    await h.context.clock.install({ time: 0 });
    await h.context.clock.pauseAt(1000);
  }

  await h.context.exposeBinding("__pvHost", (source, name, args) => {
    h.hostCalls.push({ name, args, url: source.frame.url() });
    if (Object.prototype.hasOwnProperty.call(h.reply, name)) {
      const r = h.reply[name];
      return typeof r === "function" ? r(args) : r;
    }
    return h.host.answer(name, args);
  });
  await h.context.addInitScript(
    recorderScript({
      bridge: opts.bridge !== false,
      holdNavigation: !!opts.holdNavigation,
      notification: opts.notification,
      notificationFails: !!opts.notificationFails,
      language: opts.language,
    }),
  );
  if (opts.before) await h.context.addInitScript(opts.before);
  await h.context.addInitScript(PAGE_JS);
  if (opts.after) await h.context.addInitScript(opts.after);

  h.serve = (url, desc) => h.routes.set(url, desc);
  h.serve(`${APP}/`, { body: fixture("app.html") });
  h.serve(`${APP}/version.json`, { body: '{"version":"1.0.0"}' });
  h.serve(`${OLD}/`, { body: fixture("old.html") });
  h.serve(`${OLD}/version.json`, { body: '{"version":"0.9.0"}' });
  h.serve(`${LOCAL}/`, { body: START_PAGE });

  await h.context.route("**/*", async (route) => {
    const req = route.request();
    const u = new URL(req.url());
    const key = u.origin + u.pathname;
    h.requests.push({ url: req.url(), key, type: req.resourceType() });
    const desc = h.routes.get(key);
    if (!desc || desc.abort) return route.abort("internetdisconnected");
    const isHtml = typeof desc.body === "string" && desc.body.trimStart().startsWith("<");
    return route.fulfill({
      status: desc.status || 200,
      contentType: desc.contentType || (isHtml ? "text/html; charset=utf-8" : "application/json"),
      headers: { "cache-control": "no-store" },
      body: desc.body || "",
    });
  });

  h.page = await h.context.newPage();
  h.page.setDefaultTimeout(10000);
  h.goto = (url) => h.page.goto(url, { waitUntil: "load" });
  h.log = () => h.page.evaluate(() => window.__pvLog);
  h.navs = async () => (await h.log()).navs.map(({ type, url }) => ({ type, url }));
  h.calls = async (name) => (await h.log()).calls.filter((c) => !name || c.name === name);
  // Advances the page's clock, then waits until every fetch it started has run its course.
  h.run = async (ms) => {
    await h.page.clock.runFor(ms);
    return until(async () => {
      const l = await h.log();
      return l.fetches.every(settled) && l;
    }, "fetches to finish");
  };
  h.docLoads = (key) => h.requests.filter((r) => r.type === "document" && r.key === key).length;
  h.close = () => h.context.close();
  return h;
}

// Registers one browser for the test file and gives `withPage(opts, fn)`: a fresh context with
// `open(opts)`, then opts.setup(h), then the page at opts.url, then fn(h); the test fails on any
// uncaught error in the page.
function session() {
  const { before, after } = require("node:test");
  const assert = require("node:assert/strict");
  let browser;
  before(async () => {
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
  });
  return async function withPage(opts, fn) {
    const h = await open(browser, opts);
    const errors = [];
    h.page.on("pageerror", (e) => errors.push(String(e)));
    try {
      if (opts.setup) opts.setup(h);
      if (opts.url) await h.goto(opts.url);
      await fn(h);
      assert.deepEqual(errors, [], "uncaught errors in the page");
    } finally {
      await h.close();
    }
  };
}

module.exports = {
  session,
  APP,
  APP_HOST,
  OLD,
  OLD_HOST,
  LOCAL,
  PAGE_JS,
  START_PAGE,
  HostModel,
  launch,
  open,
  until,
  sleep,
  fixture,
  settled,
};
