#!/usr/bin/env node
// Runs the browser tests: `node tests/browser/run.js [file.test.js ...]` (all of them when none
// are named). CTest passes the built page script and start page and the hosts through
// PV_PAGE_JS, PV_START_PAGE, PV_APP_HOST and PV_OLD_HOST; without them the harness fills the
// host tokens into the sources itself. Exits with 77 (skipped) when playwright-core or Chromium
// is not installed.
"use strict";

const fs = require("node:fs");
const path = require("node:path");
const { spawnSync } = require("node:child_process");

const SKIP = 77;
const here = __dirname;
const chromium = process.env.PV_CHROMIUM || "/usr/bin/chromium";

try {
  require.resolve("playwright-core");
} catch {
  console.error("playwright-core is not installed (run `npm ci` at the repository root): browser tests skipped");
  process.exit(SKIP);
}
if (!fs.existsSync(chromium)) {
  console.error(`${chromium} is missing (Debian package chromium): browser tests skipped`);
  process.exit(SKIP);
}

let files = process.argv.slice(2).map((f) => path.resolve(f));
if (files.length === 0) {
  files = fs
    .readdirSync(here)
    .filter((f) => f.endsWith(".test.js"))
    .sort()
    .map((f) => path.join(here, f));
}

const concurrency = process.env.PV_BROWSER_JOBS || "2";
const result = spawnSync(process.execPath, ["--test", `--test-concurrency=${concurrency}`, ...files], {
  stdio: "inherit",
  env: process.env,
});
if (result.error) {
  console.error(String(result.error));
  process.exit(1);
}
process.exit(result.status === null ? 1 : result.status);
