// Page script of the widget window: installed by the host as the web view's initialization
// script, so it runs in every document (and frame) before the page's own scripts, often
// before the root element exists.
(() => {
  "use strict";

  // A second run in the same document must not install a second set of listeners and timers.
  if (window.__pv !== undefined && window.__pv !== null) return;

  const APP_ORIGIN = "https://__APP_HOST__";
  const OLD_ORIGIN = "https://__OLD_HOST__";

  const HIT = [
    ".note", ".top-actions", ".segmented", ".fab", ".sheet-wrap", ".toast", ".drag-ghost", ".note-menu",
    ".pv-ui", "button", "input", "textarea", "select", "a", "label",
    '[role="dialog"]', '[role="menu"]', "[contenteditable]",
  ].join(",");

  const DIRS = ["North", "South", "East", "West", "NorthEast", "NorthWest", "SouthEast", "SouthWest"];

  const CSS = `
html.pv-desktop, html.pv-desktop body { background: transparent !important; }
html.pv-desktop { scrollbar-width: none; }
html.pv-desktop ::-webkit-scrollbar { display: none; }
html.pv-desktop .app { padding: 12px 10px 88px !important; }
html.pv-desktop .wrap { max-width: none !important; }
html.pv-desktop .brand, html.pv-desktop .version, html.pv-desktop .ptr { display: none !important; }
html.pv-desktop .top { margin-bottom: 12px; justify-content: flex-end; }
@media (min-width: 440px) {
  html.pv-desktop .wrap { position: relative; }
  html.pv-desktop .top { position: absolute; top: 1px; right: 0; margin: 0; }
}
html.pv-desktop .top, html.pv-desktop .wrap > .segmented, html.pv-desktop .fab { transition: opacity .2s ease; }
html.pv-desktop:not(.pv-hover):not(.pv-edit) .top,
html.pv-desktop:not(.pv-hover):not(.pv-edit) .wrap > .segmented,
html.pv-desktop:not(.pv-hover):not(.pv-edit) .fab { opacity: 0 !important; pointer-events: none; }
html.pv-desktop .fab { right: 14px !important; bottom: 14px !important; }
html.pv-side .app { padding-top: 12px !important; }
html.pv-left .app { padding-left: 66px !important; }
html.pv-right .app { padding-right: 66px !important; }
html.pv-side .wrap > .segmented {
  position: fixed !important; top: 12px; margin: 0 !important; z-index: 30;
  display: grid !important; grid-auto-flow: row !important; grid-auto-rows: 36px; width: 50px; box-sizing: border-box;
}
html.pv-side .wrap > .segmented button { width: 100%; height: 36px; padding: 0 2px !important; font-size: 12.5px; }
html.pv-side .wrap > .segmented::before {
  width: auto !important; right: 3px; bottom: auto !important; height: 36px;
  translate: 0 calc(100% * var(--seg-i, 0)) !important;
}
html.pv-side .top {
  position: fixed !important; top: 210px; margin: 0 !important; z-index: 30;
  display: block; width: 50px;
}
html.pv-side .top-actions { flex-direction: column; align-items: center; gap: 6px; }
html.pv-side .top-actions .icon-btn { width: 38px; height: 38px; }
html.pv-left .wrap > .segmented, html.pv-left .top { left: 10px; right: auto; }
html.pv-right .wrap > .segmented, html.pv-right .top { right: 10px; left: auto; }
`;

  const EDIT_CSS = `
#pv-edit {
  position: fixed; inset: 0; z-index: 2147483000; box-sizing: border-box;
  border: 2px dashed var(--accent, #1f66ad); border-radius: 16px;
  background: color-mix(in srgb, var(--accent, #1f66ad) 12%, transparent);
  display: grid; place-items: center; cursor: move;
  font-family: inherit; animation: pvFade .18s ease;
}
@keyframes pvFade { from { opacity: 0; } }
#pv-edit .pv-card {
  cursor: default; display: grid; gap: 8px; max-width: 270px; margin: 16px; text-align: center;
  background: var(--surface, #fff); color: var(--text, #1c2430);
  border-radius: 14px; padding: 16px 18px; font-size: 14px; line-height: 1.5;
  box-shadow: 0 14px 34px -14px rgba(0, 0, 0, .5);
}
#pv-edit .pv-card span { color: var(--muted, #5b6777); font-size: 13px; }
#pv-edit .pv-done {
  margin-top: 4px; height: 40px; border: 0; border-radius: 12px; cursor: pointer;
  background: var(--accent, #1f66ad); color: var(--on-accent, #fff); font: inherit; font-weight: 700; font-size: 15px;
}
#pv-edit .pv-grip { position: absolute; }
#pv-edit .pv-grip[data-dir="North"] { top: -2px; left: 18px; right: 18px; height: 12px; cursor: ns-resize; }
#pv-edit .pv-grip[data-dir="South"] { bottom: -2px; left: 18px; right: 18px; height: 12px; cursor: ns-resize; }
#pv-edit .pv-grip[data-dir="West"] { left: -2px; top: 18px; bottom: 18px; width: 12px; cursor: ew-resize; }
#pv-edit .pv-grip[data-dir="East"] { right: -2px; top: 18px; bottom: 18px; width: 12px; cursor: ew-resize; }
#pv-edit .pv-grip[data-dir="NorthWest"] { top: -2px; left: -2px; width: 20px; height: 20px; cursor: nwse-resize; }
#pv-edit .pv-grip[data-dir="SouthEast"] { bottom: -2px; right: -2px; width: 20px; height: 20px; cursor: nwse-resize; }
#pv-edit .pv-grip[data-dir="NorthEast"] { top: -2px; right: -2px; width: 20px; height: 20px; cursor: nesw-resize; }
#pv-edit .pv-grip[data-dir="SouthWest"] { bottom: -2px; left: -2px; width: 20px; height: 20px; cursor: nesw-resize; }
#pv-edit .pv-grip[data-dir="SouthEast"]::after {
  content: ""; position: absolute; right: 6px; bottom: 6px; width: 8px; height: 8px;
  border-right: 2px solid var(--accent, #1f66ad); border-bottom: 2px solid var(--accent, #1f66ad);
}
`;

  const EDIT_TEXT = {
    ko: [
      "위치 · 크기 조절",
      "빈 곳을 끌면 옮겨지고, 가장자리를 끌면 크기가 바뀌어요. 다른 모니터로 옮겨도 그 자리를 기억해요.",
      "완료",
    ],
    en: [
      "Move and resize",
      "Drag empty space to move it, drag an edge to resize. It remembers the spot, on another monitor too.",
      "Done",
    ],
    vi: [
      "Dời và đổi kích thước",
      "Kéo chỗ trống để dời, kéo mép để đổi kích thước. Widget nhớ vị trí, kể cả trên màn hình khác.",
      "Xong",
    ],
  };

  // location.origin, not the inherited origin: about:blank frames inside the web app are not
  // web app pages.
  const origin = location.origin;
  const isOld = origin === OLD_ORIGIN;
  const isApp = origin === APP_ORIGIN || isOld;

  let bar = "top";
  let sentLang = null;
  let hit = null;
  let hover = false;
  let edit = false;
  let ver = null;
  let pending = false;
  let editOnLoad = false;

  // Every command call ends fulfilled: a refusal or a missing bridge looks like an empty reply.
  function invoke(cmd, args) {
    try {
      const bridge = window.__bridge;
      if (!bridge || typeof bridge.invoke !== "function") return Promise.resolve();
      return Promise.resolve(bridge.invoke(cmd, args || {})).then(
        (reply) => reply,
        () => undefined,
      );
    } catch {
      return Promise.resolve();
    }
  }

  function installStyle(id, text) {
    if (document.getElementById(id)) return;
    const style = document.createElement("style");
    style.id = id;
    style.textContent = text;
    (document.head || document.documentElement).appendChild(style);
  }

  // --- storage move -------------------------------------------------------------------------

  function carry() {
    let data = "{}";
    try {
      const storage = window.localStorage;
      // No prototype, so that a key named "__proto__" is kept as an ordinary entry.
      const all = Object.create(null);
      for (let i = 0; i < storage.length; i++) {
        const key = storage.key(i);
        all[key] = storage.getItem(key);
      }
      data = JSON.stringify(all);
    } catch {
      data = "{}";
    }
    invoke("pv_carry", { data }).then((reply) => {
      if (reply === true) location.replace(APP_ORIGIN + "/");
    });
  }

  function take() {
    invoke("pv_take").then((text) => {
      if (typeof text !== "string") return;
      try {
        const parsed = JSON.parse(text);
        const storage = window.localStorage;
        storage.clear();
        // setItem, never property assignment: keys such as "length" or "clear" stay plain keys.
        for (const key of Object.keys(parsed)) storage.setItem(key, parsed[key]);
      } catch {
        // What was stored before the failure stays; the user signs in again if it is not enough.
      }
      return invoke("pv_moved").then(() => location.reload());
    });
  }

  // --- language -----------------------------------------------------------------------------

  function lang() {
    const root = document.documentElement;
    let tag = root ? root.getAttribute("lang") : null;
    if (!tag) tag = navigator.language || "";
    tag = tag.toLowerCase();
    if (tag.startsWith("ko")) return "ko";
    if (tag.startsWith("vi")) return "vi";
    return "en";
  }

  function sendLang() {
    const code = lang();
    if (code === sentLang) return;
    sentLang = code;
    invoke("pv_lang", { lang: code });
  }

  function watchLang(root) {
    new MutationObserver(() => {
      if (document.readyState !== "loading") sendLang();
    }).observe(root, { attributes: true, attributeFilter: ["lang"] });
  }

  // --- hover and hit test ---------------------------------------------------------------------

  function setHover(v) {
    if (v === hover) return;
    hover = v;
    const root = document.documentElement;
    if (root) root.classList.toggle("pv-hover", v);
    if (!v && isApp) maybeReload();
  }

  function at(x, y) {
    setHover(true);
    let on = edit;
    if (!on) {
      let el = null;
      try {
        el = document.elementFromPoint(x, y);
      } catch {
        el = null; // not a finite point
      }
      on = el !== null && el.closest(HIT) !== null;
    }
    if (on !== hit) {
      hit = on;
      invoke("pv_hit", { on });
    }
  }

  function out() {
    hit = false;
    setHover(false);
  }

  // --- toolbar side ---------------------------------------------------------------------------

  function applyBar() {
    const root = document.documentElement;
    if (!root || !isApp) return;
    root.classList.toggle("pv-side", bar !== "top");
    root.classList.toggle("pv-left", bar === "left");
    root.classList.toggle("pv-right", bar === "right");
  }

  function setBar(side) {
    if (side !== "top" && side !== "left" && side !== "right") side = "top";
    bar = side;
    try {
      window.localStorage.setItem("pv-bar", side);
    } catch {
      // applies to this document only
    }
    applyBar();
  }

  // --- move-and-resize overlay ----------------------------------------------------------------

  function buildEdit() {
    installStyle("pv-edit-style", EDIT_CSS);
    const code = lang();
    const [title, text, done] = EDIT_TEXT[code === "en" || code === "vi" ? code : "ko"];

    const overlay = document.createElement("div");
    overlay.id = "pv-edit";
    overlay.className = "pv-ui";

    const card = document.createElement("div");
    card.className = "pv-card pv-ui";
    const b = document.createElement("b");
    b.textContent = title;
    const span = document.createElement("span");
    span.textContent = text;
    const button = document.createElement("button");
    button.type = "button";
    button.className = "pv-done";
    button.textContent = done;
    button.addEventListener("click", () => {
      invoke("pv_edit", { on: false });
    });
    card.append(b, span, button);
    overlay.appendChild(card);

    for (const dir of DIRS) {
      const grip = document.createElement("i");
      grip.className = "pv-grip";
      grip.setAttribute("data-dir", dir);
      overlay.appendChild(grip);
    }

    overlay.addEventListener("mousedown", (e) => {
      if (e.button !== 0) return;
      const target = e.target instanceof Element ? e.target : null;
      const grip = target && target.closest(".pv-grip");
      if (grip && grip.parentNode === overlay) {
        e.preventDefault();
        invoke("pv_resize", { dir: grip.getAttribute("data-dir") });
        return;
      }
      if (target && card.contains(target)) return;
      e.preventDefault();
      invoke("pv_drag");
    });
    return overlay;
  }

  function showEdit() {
    if (!edit || document.getElementById("pv-edit") || !document.body) return;
    document.body.appendChild(buildEdit());
  }

  function setEdit(on) {
    edit = on === true;
    const root = document.documentElement;
    if (root) root.classList.toggle("pv-edit", edit);
    if (edit) {
      if (document.getElementById("pv-edit")) return;
      if (document.body) {
        showEdit();
      } else if (!editOnLoad) {
        editOnLoad = true;
        // Checks the mode again then: a setEdit(false) before the body exists wins.
        document.addEventListener("DOMContentLoaded", showEdit, { once: true });
      }
    } else {
      const overlay = document.getElementById("pv-edit");
      if (overlay) overlay.remove();
    }
  }

  // --- version check --------------------------------------------------------------------------

  function idle() {
    if (hover || edit) return false;
    if (document.querySelector(".sheet-wrap, .note-menu, .drag-ghost")) return false;
    const focused = document.activeElement;
    const tag = focused ? focused.tagName : "";
    return tag !== "INPUT" && tag !== "TEXTAREA" && tag !== "SELECT";
  }

  function maybeReload() {
    if (pending && idle()) location.reload();
  }

  async function checkVersion() {
    try {
      const response = await fetch(origin + "/version.json", { cache: "no-store" });
      if (!response.ok) return;
      const text = await response.text();
      if (ver === null) ver = text;
      else if (text !== ver) pending = true;
    } catch {
      // offline or unreadable: the next timer tries again
    }
    maybeReload();
  }

  // --- start ----------------------------------------------------------------------------------

  if (isOld) carry();
  else if (isApp) take();

  try {
    bar = window.localStorage.getItem("pv-bar") || "top";
  } catch {
    bar = "top";
  }

  if (isApp) {
    const prepare = () => {
      const root = document.documentElement;
      root.classList.add("pv-desktop");
      installStyle("pv-desktop-style", CSS);
      applyBar();
      watchLang(root);
    };
    if (document.documentElement) {
      prepare();
    } else {
      const waiting = new MutationObserver(() => {
        if (!document.documentElement) return;
        waiting.disconnect();
        prepare();
      });
      waiting.observe(document, { childList: true });
    }
    if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", sendLang, { once: true });
    else sendLang();
  }

  if (isApp && !isOld) {
    try {
      if (typeof Notification !== "undefined" && Notification.permission === "default") {
        const request = Notification.requestPermission();
        if (request && typeof request.catch === "function") request.catch(() => {});
      }
    } catch {
      // refused or unsupported: the web app asks again itself if it needs to
    }
  }

  // Capture phase, so a page listener that stops propagation cannot bring the menu back.
  document.addEventListener(
    "contextmenu",
    (e) => {
      const target = e.target instanceof Element ? e.target : null;
      if (target && target.closest("input, textarea, [contenteditable]")) return;
      e.preventDefault();
    },
    true,
  );

  if (isApp) {
    setTimeout(checkVersion, 5000);
    setInterval(checkVersion, 1800000);
  }

  window.__pv = Object.freeze({ at, out, setEdit, setBar });
})();
