// The configuration page in the system's Chromium, against `prnctl --sim serve`.
// PRNCTL names the prnctl to serve with, PRNCTL_RUNNER what runs it (wine for prnctl.exe; unset
// for a native prnctl), PRNSIM the simulator for the tests over a pseudo-terminal (else the one
// beside prnctl's build), CHROMIUM the browser (else chromium on PATH), SCREENSHOTS the folder
// for a screenshot per test.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, mkdirSync, readFileSync, existsSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import puppeteer from "puppeteer-core";

const prnctl = process.env.PRNCTL;
const runner = process.env.PRNCTL_RUNNER || "";
const screenshots = process.env.SCREENSHOTS || join(tmpdir(), "prnctrl-screens");
const work = mkdtempSync(join(tmpdir(), "prnctrl-page-"));
const downloads = join(work, "downloads");
mkdirSync(downloads, { recursive: true });
mkdirSync(screenshots, { recursive: true });

function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  return execFileSync("sh", ["-c", "command -v chromium || command -v chromium-browser"]).toString().trim();
}

let server;
let base;
let pageAddress;  // the page with its key, as prnctl serve prints it
let browser;
let page;
let members;

// prnctl serve on the printer its options choose: the process, the address it serves at and the
// page's address with its key, once it has said them.
function serve(printerArgs, files) {
  return new Promise((resolve, reject) => {
    const args = [...printerArgs, "serve", "--port", "0", "--files", files, "--no-browser"];
    const child = spawn(runner || prnctl, runner ? [prnctl, ...args] : args, {
      stdio: ["ignore", "pipe", "inherit"],
    });
    let printed = "";
    const timer = setTimeout(() => reject(new Error(`prnctl serve said: ${printed}`)), 15000);
    child.stdout.on("data", (chunk) => {
      printed += chunk;
      const m = printed.match(/serving (http:\/\/127\.0\.0\.1:\d+)/);
      const address = printed.match(/^page (\S+?)\r?$/m);
      if (m && address && printed.includes("stop with")) {
        clearTimeout(timer);
        resolve({ child, base: m[1], page: address[1] });
      }
    });
    child.on("exit", (code) => reject(new Error(`prnctl serve ended with ${code}: ${printed}`)));
  });
}

async function startServer() {
  const served = await serve(["--sim"], join(work, "files"));
  server = served.child;
  pageAddress = served.page;
  return served.base;
}

// prnsim on a pseudo-terminal of its own; resolves with the process once its link is there.
function startPrnsim(link, args) {
  const path = process.env.PRNSIM || join(dirname(prnctl), "..", "sim", "prnsim");
  return new Promise((resolve, reject) => {
    const child = spawn(path, ["--link", link, ...args], { stdio: ["ignore", "pipe", "inherit"] });
    let printed = "";
    const timer = setTimeout(() => reject(new Error(`prnsim said: ${printed}`)), 10000);
    child.stdout.on("data", (chunk) => {
      printed += chunk;
      if (printed.includes("linked at")) {
        clearTimeout(timer);
        resolve(child);
      }
    });
    child.on("exit", (code) => reject(new Error(`prnsim ended with ${code}: ${printed}`)));
  });
}

// Stops a child this file started and waits for its end.
function stopChild(child) {
  if (!child || child.exitCode !== null) return Promise.resolve();
  child.removeAllListeners("exit");
  return new Promise((resolve) => {
    child.on("exit", () => resolve());
    child.kill("SIGTERM");
  });
}

const has = (name) => members.some((m) => m.name === name);
const text = (selector) => page.$eval(selector, (e) => e.textContent);
async function click(selector) {
  await page.click(selector);
}
// Waits until the output next to an action says more than "working...".
async function outcome(selector) {
  await page.waitForFunction(
    (s) => { const t = document.querySelector(s).textContent; return t !== "" && t !== "working..."; },
    { timeout: 20000 }, selector);
  return { text: await text(selector), ok: await page.$eval(selector, (e) => e.className === "ok") };
}
// Waits for the page's confirmation, returns what it asks and shows, and answers it.
async function answerConfirm(send) {
  await page.waitForSelector("#confirm[open]", { timeout: 10000 });
  const asked = await page.$eval("#confirm", (d) => ({
    text: d.querySelector("#confirm-text").textContent,
    detail: d.querySelector("#confirm-detail").hidden ? "" : d.querySelector("#confirm-detail").textContent,
  }));
  await click(send ? "#confirm-send" : "#confirm-cancel");
  await page.waitForFunction(() => !document.getElementById("confirm").open, { timeout: 10000 });
  return asked;
}
// A call as another program makes it, with the key.
async function callAsProgram(body) {
  const key = new URL(pageAddress).searchParams.get("key");
  const r = await fetch(`${base}/api/call`, {
    method: "POST", headers: { Authorization: `Bearer ${key}`, "Content-Type": "application/json" }, body: JSON.stringify(body),
  });
  return r.json();
}
async function shot(name) {
  await page.screenshot({ path: join(screenshots, `${name}.png`), fullPage: true });
}

before(async () => {
  assert.ok(prnctl, "PRNCTL names the prnctl to test");
  base = await startServer();
  const key = new URL(pageAddress).searchParams.get("key");
  members = (await (await fetch(`${base}/api/members`, { headers: { Authorization: `Bearer ${key}` } })).json()).members;
  const args = ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
    "--disable-component-update", "--disable-sync"];
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  browser = await puppeteer.launch({
    executablePath: chromiumPath(), headless: true, args, userDataDir: join(work, "profile"),
  });
  page = await browser.newPage();
  await page.setViewport({ width: 1280, height: 800 });
  const cdp = await page.createCDPSession();
  await cdp.send("Browser.setDownloadBehavior", { behavior: "allow", downloadPath: downloads });
  page.on("pageerror", (e) => console.error("page error:", e.message));
  await page.goto(pageAddress);
  await page.waitForSelector("body[data-ready='1']", { timeout: 15000 });
  // The page has traded the key for its cookie and dropped it from the address.
  assert.equal(page.url(), `${base}/`);
});

after(async () => {
  if (browser) await browser.close();
  if (server) {
    server.removeAllListeners("exit");
    server.kill("SIGTERM");
  }
  rmSync(work, { recursive: true, force: true });
});

test("connects to the simulated printer and shows it", async () => {
  await page.select("#port-type", "0");
  await click("#connect");
  const r = await outcome("#connect-out");
  assert.deepEqual(r, { text: "connected over USB", ok: true });
  assert.match(await text("#link"), /^connected over USB/);
  await shot("connection");
});

// The header and the Connection section say the same, also when the link goes without a click.
test("the link's state is one in every section", async () => {
  assert.equal(await text("#connect-out"), await text("#link"));
  // A new USB identifier, set by another program, ends the connection.
  await callAsProgram({ member: "PID", set: 0x1234 });
  await page.waitForFunction(() => document.getElementById("link").textContent === "not connected", { timeout: 10000 });
  assert.equal(await text("#connect-out"), "not connected");
  await page.$eval("#pid", (e) => { e.value = "0000"; });
  await click("#connect");
  assert.deepEqual(await outcome("#connect-out"), { text: "connected over USB", ok: true });
  assert.equal(await text("#link"), "connected over USB");
});

test("a bare address asks for the key and opens once it is given", async () => {
  const context = await browser.createBrowserContext();
  const bare = await context.newPage();
  try {
    bare.on("pageerror", (e) => console.error("page error:", e.message));
    await bare.goto(`${base}/`);
    await bare.waitForSelector("#key:not([hidden])", { timeout: 15000 });
    assert.equal(await bare.$eval("main", (e) => e.hidden), true);
    assert.match(await bare.$eval("#key-out", (e) => e.textContent), /needs its key/);
    await bare.type("#key-text", "not-the-key");
    await bare.click("#key-use");
    await bare.waitForFunction(() => /wrong/.test(document.getElementById("key-out").textContent), { timeout: 10000 });
    await bare.screenshot({ path: join(screenshots, "key.png"), fullPage: true });
    await bare.$eval("#key-text", (e) => { e.value = ""; });
    await bare.type("#key-text", new URL(pageAddress).searchParams.get("key"));
    await bare.click("#key-use");
    await bare.waitForSelector("body[data-ready='1']", { timeout: 15000 });
    assert.equal(await bare.$eval("main", (e) => e.hidden), false);
    assert.equal(await bare.$eval("#key", (e) => e.hidden), true);
  } finally {
    await context.close();
  }
});

test("the choices and hints come from the member table's words", async () => {
  const options = await page.$$eval("#port-type option", (os) => os.map((o) => [o.value, o.textContent]));
  assert.deepEqual(options, [
    ["0", "USB, then the parallel port LPT1"], ["1", "The serial port COMn"],
    ["2", "The parallel port LPTn"], ["3", "USB"],
  ]);
  const resets = await page.$$eval("#eds-reset-idx option", (os) => os.map((o) => o.textContent));
  assert.equal(resets.length, 7);
  assert.equal(resets[0], "0: command 7 (1D 02 40)");
  const connect = members.find((m) => m.name === "Connect");
  assert.equal(await page.$eval("#connect", (e) => e.title), `Connect: ${connect.does}`);
});

test("a setting out of range is refused in words, nothing sent", async () => {
  await page.$eval("#timeout", (e) => { e.value = "-5"; });
  await click("#connect");
  const r = await outcome("#connect-out");
  assert.equal(r.ok, false);
  assert.match(r.text, /timeout must be a whole number/);
  await page.$eval("#timeout", (e) => { e.value = "5000"; });
});

test("opens a log and shows its new records live", async () => {
  await page.$eval("#log-name", (e) => { e.value = "page.log"; });
  await click("#log-open");
  assert.equal((await outcome("#log-out")).ok, true);
  await click("#connect");
  await outcome("#connect-out");
  await page.waitForFunction(() => document.getElementById("log-view").textContent.includes("Connect device"),
    { timeout: 10000 });
  // The transcript prnctl log prints: each transfer with its command, not the raw records.
  await page.waitForFunction(() => document.getElementById("log-view").textContent.includes("command 15 (probe)"),
    { timeout: 10000 });
  assert.doesNotMatch(await text("#log-view"), /~~|Write Data|\t1D/);
  await click("#log-save");
  assert.equal((await outcome("#log-out")).ok, true);
  await page.waitForFunction(() => true);
  for (let i = 0; i < 100 && !existsSync(join(downloads, "page.log")); ++i) await new Promise((r) => setTimeout(r, 50));
  assert.match(readFileSync(join(downloads, "page.log"), "latin1"), /Connect device/);
  await shot("log");
});

test("reads the settings block, saves it, loads it back and writes it", async (t) => {
  if (!has("getEDS") || !has("setEDS") || !has("Export") || !has("Import")) return t.skip("settings block not built");
  await page.$eval("#eds-cmd", (e) => { e.value = "0"; });
  await click("#eds-read");
  const read = await outcome("#eds-read-out");
  assert.equal(read.ok, true, read.text);
  const original = await page.$eval("#eds-text", (e) => e.value);
  assert.match(original, /^(\d{3})+$/);
  const cells = await page.$$eval("#eds-grid input", (is) => is.map((i) => i.value));
  assert.equal(cells.length, original.length / 3);
  assert.equal(cells[0], Number(original.slice(0, 3)).toString(16).padStart(2, "0").toUpperCase());
  await click("#eds-save");
  assert.equal((await outcome("#eds-file-out")).ok, true);
  for (let i = 0; i < 100 && !existsSync(join(downloads, "settings.cfg")); ++i) await new Promise((r) => setTimeout(r, 50));
  const saved = readFileSync(join(downloads, "settings.cfg"));
  assert.equal(saved.length, original.length * 2);
  await page.$eval("#eds-text", (e) => { e.value = ""; });
  const [chooser] = await Promise.all([page.waitForFileChooser(), click("#eds-load")]);
  await chooser.accept([join(downloads, "settings.cfg")]);
  assert.equal((await outcome("#eds-file-out")).ok, true);
  assert.equal(await page.$eval("#eds-text", (e) => e.value), original);
  // Loaded as it was read: no byte differs, so there is nothing to write.
  await click("#eds-write");
  assert.deepEqual(await outcome("#eds-write-out"),
    { text: "no byte changed since the block was read; nothing was sent", ok: false });
});

test("the hex grid writes only the confirmed change, shows it, and the verdict outlives a save", async (t) => {
  if (!has("getEDS") || !has("setEDS")) return t.skip("settings block not built");
  // Character 72 of the decimal text, byte 24.
  const cell = "#eds-grid input[data-at='24']";
  const before = await page.$eval(cell, (e) => e.value);
  const after = before === "5A" ? "A5" : "5A";
  await page.$eval(cell, (e, v) => { e.value = v; e.dispatchEvent(new Event("input")); }, after);
  assert.equal(await page.$eval(cell, (e) => e.classList.contains("changed")), true);
  assert.equal(await text("#eds-changes"), "1 byte changed, not written yet");
  // The decimal text follows the grid.
  assert.equal((await page.$eval("#eds-text", (e) => e.value)).slice(72, 75),
    String(parseInt(after, 16)).padStart(3, "0"));

  await page.$eval("#eds-write-out", (e) => { e.textContent = ""; });
  await click("#eds-write");
  const asked = await answerConfirm(false);
  assert.match(asked.text, /with 1 changed byte\?$/);
  assert.equal(asked.detail, `0x0018: ${before} -> ${after}`);
  assert.deepEqual(await outcome("#eds-write-out"), { text: "not written: cancelled; nothing was sent", ok: false });
  // Nothing reached the printer: read again, the byte is as it was.
  await click("#eds-read");
  await outcome("#eds-read-out");
  assert.equal(await page.$eval(cell, (e) => e.value), before);

  await page.$eval(cell, (e, v) => { e.value = v; e.dispatchEvent(new Event("input")); }, after);
  await page.$eval("#eds-write-out", (e) => { e.textContent = ""; });
  await click("#eds-write");
  await shot("settings-confirm");
  await answerConfirm(true);
  assert.deepEqual(await outcome("#eds-write-out"), { text: "the printer took the block: it answered 0x00", ok: true });
  assert.equal(await page.$eval(cell, (e) => e.classList.contains("changed")), false);
  // The write's verdict stays where it is when the block is saved.
  await click("#eds-save");
  await outcome("#eds-file-out");
  assert.equal(await text("#eds-write-out"), "the printer took the block: it answered 0x00");
  await click("#eds-read");
  await outcome("#eds-read-out");
  assert.equal(await page.$eval(cell, (e) => e.value), after);
  await shot("settings-block");
});

test("runs a device test and sets a value, each with its verdict", async (t) => {
  if (!has("devTest") || !has("setDevVal")) return t.skip("device tests not built");
  await page.$eval("#test-num", (e) => { e.value = "41"; e.dispatchEvent(new Event("input")); });
  assert.match(await text("#test-row"), /^command 41 \(a test\): /);
  await click("#test-run");
  const r = await outcome("#test-out");
  assert.match(r.text, /^(passed|failed|the printer's own reply byte, as it came: 0x[0-9A-F]{2}$)/);
  await click("#val-set");
  const v = await outcome("#val-out");
  assert.deepEqual(v, { text: "done: the printer answered 0x00", ok: true });
  await shot("device-tests");
});

// A row that changes the printer is sent only once confirmed, after saying what it does; a row
// that reads is told as the echo it gave, not as a verdict.
test("device tests: a changing row asks first, a read row's echo is no verdict", async (t) => {
  if (!has("devTest")) return t.skip("device tests not built");
  const rows = (await (await fetch(`${base}/api/bridge`, {
    headers: { Authorization: `Bearer ${new URL(pageAddress).searchParams.get("key")}` },
  })).json()).commandRows;
  await page.$eval("#test-num", (e) => { e.value = "7"; e.dispatchEvent(new Event("input")); });
  assert.equal(await text("#test-row"), `command 7 (changes the printer): ${rows[7].does}`);
  await page.$eval("#test-out", (e) => { e.textContent = ""; });
  await click("#test-run");
  const asked = await answerConfirm(false);
  assert.equal(asked.text, `Command 7 changes the printer: it ${rows[7].does}. Send it?`);
  assert.deepEqual(await outcome("#test-out"),
    { text: "not sent: command 7 changes the printer and was not confirmed", ok: false });

  await page.$eval("#test-num", (e) => { e.value = "0"; e.dispatchEvent(new Event("input")); });
  await page.$eval("#test-out", (e) => { e.textContent = ""; });
  await click("#test-run");
  const r = await outcome("#test-out");
  assert.equal(r.ok, false);
  assert.match(r.text, /^no verdict: the printer echoed the command \(its first byte 0x1D\), as it does for a command that answers with data/);
  await shot("device-tests-echo");
});

// Nothing empty is written: an item needs a table, an image needs a table, an item its key.
test("an item without a table and an image without tables are refused with a reason", async (t) => {
  if (!has("setExchgTblInfo")) return t.skip("exchange tables not built");
  assert.equal(await page.$$eval("#tbl-select option", (os) => os.length), 0);
  await page.$eval("#item-text", (e) => { e.value = "41;01;42"; });
  await click("#item-add");
  assert.deepEqual(await outcome("#tbl-out"), {
    text: "no table to add the item to: add a table or read the printer's tables first; no item was added", ok: false,
  });
  await page.$eval("#tbl-out", (e) => { e.textContent = ""; });
  await click("#tbl-write");
  assert.deepEqual(await outcome("#tbl-out"), {
    text: "no tables to write: add a table first (to delete the printer's tables, use Delete all tables); nothing was sent",
    ok: false,
  });
  await page.$eval("#tbl-new-id", (e) => { e.value = "3"; });
  await click("#tbl-add");
  for (const [item, reason] of [["", "the item has no key"], ["41;10", "attr0_3=10 is above 0F"],
    ["41;;;;12", "word20=12: expected 4 hex digits"], ["41;;;;;;;;;04", "attr10_11=04 is above 03"]]) {
    await page.$eval("#item-text", (e, v) => { e.value = v; }, item);
    await click("#item-add");
    assert.deepEqual(await outcome("#tbl-out"), { text: `${reason}; no item was added`, ok: false }, item);
  }
  assert.equal(await page.$$eval("#tbl-items tbody tr", (trs) => trs.length), 0);
});

// The columns carry the names prnctl tables uses, each with what it holds.
test("the item's fields are named as prnctl names them, with a hint each", async () => {
  const key = new URL(pageAddress).searchParams.get("key");
  const fields = (await (await fetch(`${base}/api/bridge`, { headers: { Authorization: `Bearer ${key}` } })).json()).itemFields;
  const heads = await page.$$eval("#tbl-head th", (ths) => ths.map((th) => [th.textContent, th.title]));
  const named = heads.filter(([label]) => !/^(#|.* \(text\))$/.test(label) && label !== "Actions");
  assert.deepEqual(named.map(([label]) => label.replace(" (hex)", "")), fields.map((f) => f.name));
  assert.deepEqual(named.map(([, hint]) => hint), fields.map((f) => f.hint));
  assert.deepEqual(named.map(([label]) => label.replace(" (hex)", "")),
    ["key", "attr0_3", "value", "attr4_6", "word20", "word22", "attr7_9", "attr12_15", "word18", "attr10_11"]);
  const legend = await page.$$eval("#tbl-fields dt", (dts) => dts.map((d) => d.textContent));
  assert.deepEqual(legend, fields.map((f) => f.name));
  // prnctl lists the same names.
  const args = ["--sim", "tables"];
  const listed = execFileSync(runner || prnctl, runner ? [prnctl, ...args] : args,
    { stdio: ["ignore", "pipe", "ignore"] }).toString();
  const first = listed.split(/\r?\n/).find((l) => l.startsWith("item "));
  assert.deepEqual(first.slice(5).split(" ").map((f) => f.split("=")[0]), fields.map((f) => f.name));
});

test("lists the exchange tables, adds an item, writes them and reads them back", async (t) => {
  if (!has("getExchgTblInfo") || !has("setExchgTblInfo") || !has("getEDS")) return t.skip("exchange tables not built");
  await click("#tbl-read");
  await outcome("#tbl-out");
  // Start from a table of our own so that the test knows what it wrote.
  await page.$eval("#tbl-new-id", (e) => { e.value = "4"; });
  await click("#tbl-add");
  await page.$eval("#item-text", (e) => { e.value = "41;01;4243;02;0001;0002;03;04;0005;01"; });
  await click("#item-add");
  await page.$eval("#item-text", (e) => { e.value = "30;00;31"; });
  await click("#item-add");
  await click("#tbl-write");
  assert.deepEqual(await outcome("#tbl-out"),
    { text: "done: the build step was taken, or the printer took the write or delete (it answered 0x00)", ok: true });
  await page.$eval("#tbl-out", (e) => { e.textContent = ""; });
  await click("#tbl-read");
  assert.equal((await outcome("#tbl-out")).ok, true);
  await page.select("#tbl-select", "4");
  const rows = await page.$$eval("#tbl-items tbody tr", (trs) => trs.length);
  assert.equal(rows, 2);
  const firstKey = await page.$eval("#tbl-items tbody tr input", (e) => e.value);
  assert.equal(firstKey, "30");
  await shot("exchange-tables");
});

test("keys out of order are refused before anything is sent", async (t) => {
  if (!has("setExchgTblInfo")) return t.skip("exchange tables not built");
  await page.$eval("#tbl-items tbody tr input", (e) => { e.value = "99"; e.dispatchEvent(new Event("change")); });
  await click("#tbl-write");
  const r = await outcome("#tbl-out");
  assert.equal(r.ok, false);
  assert.match(r.text, /must come after/);
});

test("firmware: the update shows its progress, or says it is not built", async () => {
  if (!has("updateVersion")) {
    assert.match(await text("#fw-out"), /not available/);
    assert.equal(await page.$eval("#fw-start", (e) => e.disabled), true);
    await shot("firmware");
    return;
  }
  const image = join(work, "fw.mot");
  execFileSync("sh", ["-c", `printf 'S00600004844521B\\nS9030000FC\\n' > ${image}`]);
  const input = await page.$("#fw-file");
  await input.uploadFile(image);
  await click("#fw-start");
  // The wait for the verdict may be over before a frame shows it: either text ends the image's send.
  await page.waitForFunction(() => /verdict|updated|refused|failed/.test(document.getElementById("fw-out").textContent),
    { timeout: 60000 });
  assert.equal(await page.$eval("#fw-bar", (e) => e.value), 1000);
  await shot("firmware");
  // The simulated printer judges the image and shows its verdict; the page says it in words.
  await page.waitForFunction(() => /updated|refused|failed/.test(document.getElementById("fw-out").textContent),
    { timeout: 60000 });
  assert.match(await text("#fw-out"), /^(updated|the printer refused the image)/);
});

// prnsim on a pseudo-terminal has no modem lines to show a verdict on: the update ends without
// one, and the page leaves the wait for it and says so, in the words prnctl uses.
test("firmware: an update that gets no verdict ends on the page as prnctl words it", async (t) => {
  if (!has("updateVersion") || runner) {
    t.skip(runner ? "prnsim runs on this side only" : "no firmware update in this build");
    return;
  }
  const sim = await startPrnsim(join(work, "ttyPRN"), ["--baud", "9600"]);
  t.after(() => stopChild(sim));
  const served = await serve(["--serial", join(work, "ttyPRN")], join(work, "files-serial"));
  t.after(() => stopChild(served.child));
  const other = await browser.newPage();
  t.after(() => other.close());
  other.on("pageerror", (e) => console.error("page error:", e.message));
  await other.goto(served.page);
  await other.waitForSelector("body[data-ready='1']", { timeout: 15000 });
  // Every text the update's output takes, in order.
  await other.evaluate(() => {
    const out = document.getElementById("fw-out");
    window.fwTexts = [];
    new MutationObserver(() => window.fwTexts.push(out.textContent)).observe(out, { childList: true, characterData: true, subtree: true });
  });
  // The bridge was started for the serial port: the page offers it first.
  assert.equal(await other.$eval("#port-type", (e) => e.value), "1");
  await other.click("#connect");
  await other.waitForFunction(() => /^connected/.test(document.getElementById("link").textContent), { timeout: 20000 });

  const image = join(work, "fw-serial.mot");
  execFileSync("sh", ["-c", `printf 'S00600004844521B\\nS9030000FC\\n' > ${image}`]);
  await (await other.$("#fw-file")).uploadFile(image);
  await other.click("#fw-start");
  // 2 s to change the line's rate, then 10 s and up to 5 s of polls for the verdict.
  await other.waitForFunction(() => /verdict:|stopped|failed|updated|refused/.test(document.getElementById("fw-out").textContent),
    { timeout: 60000 });
  await other.screenshot({ path: join(screenshots, "firmware-no-verdict.png"), fullPage: true });
  const out = await other.$eval("#fw-out", (e) => ({ text: e.textContent, ok: e.className === "ok" }));
  assert.deepEqual(out, { text: "no verdict: the printer gave no sign whether it took the image", ok: false });
  const texts = await other.evaluate(() => window.fwTexts);
  assert.ok(texts.some((x) => /waiting for the printer's verdict$/.test(x)), texts.join(" | "));
  assert.equal(await other.$eval("#fw-bar", (e) => e.value), 1000);
  // The update closed the port at its end.
  await other.waitForFunction(() => document.getElementById("link").textContent === "not connected", { timeout: 10000 });
  assert.equal(await other.$eval("#connect-out", (e) => e.textContent), "not connected");
});

test("readable on a narrow window", async () => {
  await page.setViewport({ width: 420, height: 800 });
  const overflow = await page.evaluate(() => document.documentElement.scrollWidth > window.innerWidth + 1);
  assert.equal(overflow, false);
  await shot("narrow");
  await page.setViewport({ width: 1280, height: 800 });
});
