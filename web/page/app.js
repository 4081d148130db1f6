// The printer configuration page: every job of the control, through the bridge that served it.
import { PrnCtrl } from "/prnctrl.js";

const $ = (id) => document.getElementById(id);

// The address prnctl serve printed carries the key: the page trades it for its cookie
// (HttpOnly, so no script reads it back) and drops it from the address and the history.
const given = new URLSearchParams(location.search).get("key");
if (given) {
  await fetch("/api/session", { method: "POST", headers: { Authorization: `Bearer ${given}` } });
  history.replaceState(null, "", location.pathname + location.hash);
}
let p;
try {
  p = await PrnCtrl.open();
} catch (e) {
  document.body.textContent = `${e.message}`;
  throw e;
}
const has = (name) => p.members.some((m) => m.name === name);

function show(out, text, ok) {
  out.textContent = text;
  out.className = ok ? "ok" : "fail";
}

// A button whose action says its outcome in words next to it; nothing fails silently.
function wire(buttonId, outId, action) {
  const button = $(buttonId);
  button.addEventListener("click", async (event) => {
    event.preventDefault();
    button.disabled = true;
    show($(outId), "working...", true);
    try {
      const [text, ok] = await action();
      show($(outId), text, ok);
    } catch (error) {
      show($(outId), error.message, false);
    } finally {
      button.disabled = false;
    }
  });
}

// Controls whose members this build of the control lacks are shown, disabled, with the reason.
function needs(members, ids, outId) {
  const missing = members.filter((m) => !has(m));
  if (missing.length === 0) return;
  for (const id of ids) $(id).disabled = true;
  show($(outId), `not available: this build of the control has no ${missing.join(", ")}`, false);
}

// A member's result in the member table's words, as [text, ok]: what its code means, with the
// value itself where the code stands for a range of them (the printer's own reply byte), and ok
// unless the code tells of a failure.
function told(member, r) {
  const code = p.resultCode(member, r);
  if (!code) return [`${member} gave ${r}`, false];
  if (code.first === code.last) return [code.meaning, code.outcome !== "failure"];
  const u8 = p.members.find((m) => m.name === member).result === "u8";
  const value = u8 ? `0x${r.toString(16).padStart(2, "0").toUpperCase()}` : String(r);
  return [`${code.meaning}: ${value}`, code.outcome !== "failure"];
}

const isHex = (text) => /^([0-9A-Fa-f]{2})*$/.test(text);
const hexBytes = (hex) => (hex.match(/../g) || []).map((h) => parseInt(h, 16));
const printable = (hex) =>
  hexBytes(hex).map((b) => (b >= 0x20 && b < 0x7f ? String.fromCharCode(b) : "\u00b7")).join("");

// ---- connection
// Connect's port types, as the member table names them: those of a transport in the list, the
// first of the others closes the port.
const portTypes = p.paramCodes("Connect", "portType");
$("port-type").replaceChildren(...portTypes.filter((c) => c.name !== null).map((c) =>
  new Option(c.meaning[0].toUpperCase() + c.meaning.slice(1), String(c.first))));
const noTransport = portTypes.find((c) => c.name === null)?.first ?? 7;

// The link as Connect's answer told it: a "connection" event that arrives after that answer
// says only that the link is up, and keeps it.
let linkText = "";
function showLink(connected, text) {
  if (!connected) linkText = "";
  else if (text) linkText = text;
  $("link").textContent = connected ? linkText || "connected" : "not connected";
  $("link").className = connected ? "on" : "";
}

async function loadSettings() {
  $("timeout").value = await p.get("Timeout");
  $("port-index").value = await p.get("LPTPortIdx");
  $("baud").value = String(await p.get("baud"));
  $("io-mode").value = String(await p.get("ioMode"));
  $("vid").value = (await p.get("VID")).toString(16).padStart(4, "0");
  $("pid").value = (await p.get("PID")).toString(16).padStart(4, "0");
  showLink((await p.get("isConnected")) === 1);
}

function readNumber(id, low, high, what) {
  const value = Number($(id).value);
  if (!Number.isInteger(value) || value < low || value > high) throw new Error(`${what} must be a whole number ${low} to ${high}`);
  return value;
}

function readHex16(id, what) {
  const text = $(id).value.trim();
  if (!/^[0-9A-Fa-f]{1,4}$/.test(text)) throw new Error(`${what} must be one to four hex digits`);
  return parseInt(text, 16);
}

wire("connect", "connect-out", async () => {
  const type = Number($("port-type").value);
  const index = readNumber("port-index", 0, 255, "the port index");
  const timeout = readNumber("timeout", 0, 4294967295, "the timeout");
  const vid = readHex16("vid", "the VID");
  const pid = readHex16("pid", "the PID");
  await p.set("LPTPortIdx", index);
  await p.set("baud", Number($("baud").value));
  await p.set("Timeout", timeout);
  await p.set("ioMode", Number($("io-mode").value));
  // A new USB identifier ends the connection: write only what changed.
  if ((await p.get("VID")) !== vid) await p.set("VID", vid);
  if ((await p.get("PID")) !== pid) await p.set("PID", pid);
  const [text, ok] = told("Connect", await p.Connect(type));
  showLink(ok, text);
  return [text, ok];
});
$("connect-form").addEventListener("submit", (e) => e.preventDefault());

wire("disconnect", "connect-out", async () => {
  await p.Disconnect();
  await p.Connect(noTransport);  // a port type that names no transport closes the port
  showLink(false);
  return ["disconnected", true];
});

// ---- settings block
function hexDump(bytes) {
  const lines = [];
  for (let at = 0; at < bytes.length; at += 16) {
    const row = bytes.slice(at, at + 16);
    lines.push(at.toString(16).padStart(4, "0") + "  " + row.map((b) => b.toString(16).padStart(2, "0").toUpperCase()).join(" "));
  }
  return lines.join("\n");
}

wire("eds-read", "eds-read-out", async () => {
  const cmd = readNumber("eds-cmd", 0, 52, "the command number");
  const decimal = await p.getEDS(cmd, p.constant("kEdsFormDecimal"));
  if (decimal === null) {
    $("eds-hex").textContent = "";
    return ["no answer: the printer did not send the block", false];
  }
  // The six-digit count in front is not part of the text setEDS takes.
  const text = decimal.slice(6);
  const bytes = (text.match(/.../g) || []).map(Number);
  $("eds-hex").textContent = hexDump(bytes);
  $("eds-text").value = text;
  return [`read ${bytes.length} bytes`, true];
});

function edsText() {
  const text = $("eds-text").value.replace(/\s+/g, "");
  if (!/^(\d{3})*$/.test(text) || text.length === 0) throw new Error("the decimal text must be three digits per byte");
  return text;
}

wire("eds-save", "eds-write-out", async () => {
  const text = edsText();
  const r = await p.Export(text, text.length);
  return r === 2 ? [`saved as ${p.exportName} (see the browser's downloads)`, true] : ["not saved", false];
});
wire("eds-load", "eds-write-out", async () => {
  const text = await p.Import();
  if (text === null) return ["no file chosen", false];
  $("eds-text").value = text;
  const bytes = (text.match(/.../g) || []).map(Number);
  $("eds-hex").textContent = hexDump(bytes);
  return [`loaded ${text.length} characters; not written yet`, true];
});
wire("eds-write", "eds-write-out", async () => {
  const text = edsText();
  return told("setEDS", await p.setEDS(text, text.length));
});
wire("eds-reset", "eds-reset-out", async () => told("resetEDS", await p.resetEDS(Number($("eds-reset-idx").value))));
needs(["getEDS", "setEDS", "resetEDS", "Export", "Import"], ["eds-read", "eds-write", "eds-reset"], "eds-read-out");

// ---- device tests
wire("test-run", "test-out", async () => {
  const n = readNumber("test-num", 0, 52, "the test number");
  const params = $("test-params").value.trim();
  if (!isHex(params)) throw new Error("the parameters must be hex digits, two per byte");
  if (params === "" && !$("test-wide").checked) return told("devTest", await p.devTest(n));
  if ($("test-wide").checked) return told("devTestEx4", await p.devTestEx4(n, params));
  return told("devTestEx", await p.devTestEx(n, params));
});
wire("val-set", "val-out", async () => {
  const cmd = readNumber("val-cmd", 0, 52, "the command number");
  const data = $("val-data").value.trim();
  if (!isHex(data) || data === "") throw new Error("the value must be hex digits, two per byte");
  return told("setDevVal", await p.setDevVal(cmd, data));
});
wire("dot-set", "dot-out", async () => told("dotSet", await p.dotSet($("dot-text").value.trim())));
wire("dot-test", "dot-out", async () => told("dotTest", await p.dotTest($("dot-text").value.trim())));
needs(["devTest", "devTestEx", "devTestEx4"], ["test-run"], "test-out");
needs(["setDevVal"], ["val-set"], "val-out");
needs(["dotSet", "dotTest"], ["dot-set", "dot-test"], "dot-out");

// ---- exchange tables: the tables as the page holds them until written
let tables = [];
const fieldWidths = [0, 1, 0, 1, 2, 2, 1, 1, 2, 1];  // bytes; 0: key and value, any length

function splitItem(text) {
  const fields = text.split(";");
  while (fields.length < 10) fields.push("");
  return fields.slice(0, 10).map((f, i) => (fieldWidths[i] ? f.padStart(fieldWidths[i] * 2, "0") : f).toUpperCase());
}

function currentTable() {
  return tables.find((t) => String(t.id) === $("tbl-select").value);
}

function renderTables() {
  const select = $("tbl-select");
  const keep = select.value;
  select.replaceChildren(...tables.map((t) => new Option(`table ${t.id} (${t.items.length} items)`, String(t.id))));
  if (tables.some((t) => String(t.id) === keep)) select.value = keep;
  const table = currentTable();
  $("tbl-data").value = table ? table.data : "";
  const body = $("tbl-items").tBodies[0];
  body.replaceChildren();
  if (!table) return;
  table.items.forEach((fields, index) => {
    const row = body.insertRow();
    row.insertCell().textContent = String(index);
    const cells = [0, "k", 1, 2, "v", 3, 4, 5, 6, 7, 8, 9];
    for (const c of cells) {
      const cell = row.insertCell();
      if (c === "k" || c === "v") {
        cell.textContent = printable(fields[c === "k" ? 0 : 2]);
        continue;
      }
      const input = document.createElement("input");
      input.value = fields[c];
      input.setAttribute("aria-label", `item ${index} field ${c + 1}`);
      input.addEventListener("change", () => {
        fields[c] = input.value.trim().toUpperCase();
        renderTables();
      });
      cell.appendChild(input);
    }
    const remove = document.createElement("button");
    remove.type = "button";
    remove.textContent = "Remove";
    remove.setAttribute("aria-label", `remove item ${index}`);
    remove.addEventListener("click", () => {
      table.items.splice(index, 1);
      renderTables();
    });
    row.insertCell().appendChild(remove);
  });
}

// Keys must rise strictly: byte by byte, a key before any longer key it begins.
function compareKeys(a, b) {
  const x = hexBytes(a), y = hexBytes(b);
  for (let i = 0; i < Math.min(x.length, y.length); ++i) if (x[i] !== y[i]) return x[i] - y[i];
  return x.length - y.length;
}

function checkTables() {
  for (const t of tables) {
    for (const [i, fields] of t.items.entries()) {
      if (!isHex(fields[0]) || fields[0] === "") return `table ${t.id}, item ${i}: the key must be hex digits, two per byte`;
      if (fields.some((f) => !isHex(f))) return `table ${t.id}, item ${i}: every field must be hex digits, two per byte`;
      if (i > 0 && compareKeys(t.items[i - 1][0], fields[0]) >= 0) {
        return `table ${t.id}: the key of item ${i} (${fields[0]}) must come after the key of item ${i - 1} (${t.items[i - 1][0]})`;
      }
    }
    if (!isHex(t.data)) return `table ${t.id}: the table data must be hex digits, two per byte`;
  }
  return "";
}

wire("tbl-read", "tbl-out", async () => {
  const list = await p.getEDS(44, p.constant("kEdsFormHex"));
  if (list === null) {
    tables = [];
    renderTables();
    return ["the printer has no exchange tables, or did not answer", false];
  }
  const parts = list.split(";");
  tables = [];
  for (let i = 0; i + 1 < parts.length; i += 2) {
    const id = parseInt(parts[i], 16);
    const count = parseInt(parts[i + 1], 16);
    const data = (await p.getExchgTblInfo(id, p.constant("kTablesData"))) ?? "";
    const items = [];
    for (let k = 0; k < count; ++k) {
      const text = await p.getExchgTblInfo(id, k);
      if (text !== null) items.push(splitItem(text));
    }
    tables.push({ id, data, items });
  }
  renderTables();
  return [`read ${tables.length} tables`, true];
});

$("tbl-select").addEventListener("change", renderTables);
$("tbl-data").addEventListener("change", () => {
  const t = currentTable();
  if (t) t.data = $("tbl-data").value.trim().toUpperCase();
});
$("tbl-add").addEventListener("click", () => {
  const id = Number($("tbl-new-id").value);
  if (!Number.isInteger(id) || id < 1 || id > 4) return show($("tbl-out"), "the emulation type is 1 to 4", false);
  if (tables.some((t) => t.id === id)) return show($("tbl-out"), `there is a table ${id} already`, false);
  tables.push({ id, data: "", items: [] });
  renderTables();
  $("tbl-select").value = String(id);
  renderTables();
  show($("tbl-out"), `table ${id} added; not written yet`, true);
});
$("item-add").addEventListener("click", () => {
  const t = currentTable();
  if (!t) return show($("tbl-out"), "add or read a table first", false);
  const fields = splitItem($("item-text").value.trim());
  t.items.push(fields);
  t.items.sort((a, b) => compareKeys(a[0], b[0]));
  renderTables();
  show($("tbl-out"), "item added; not written yet", true);
});

wire("tbl-write", "tbl-out", async () => {
  const problem = checkTables();
  if (problem) return [problem + "; nothing was sent", false];
  const k = (name) => p.constant(name);
  const step = async (what, ...args) => {
    if ((await p.setExchgTblInfo(...args)) !== k("kTablesDone")) throw new Error(`${what} was refused; nothing was sent`);
  };
  await step("beginning a new image", k("kTablesBegin"), 0, "");
  for (const t of tables) {
    await step(`adding table ${t.id}`, t.id, k("kTablesAddTable"), "");
    await step(`the data of table ${t.id}`, t.id, k("kTablesSetData"), t.data);
    for (const [i, fields] of t.items.entries()) {
      await step(`item ${i} of table ${t.id}`, t.id, k("kTablesAddItem"), fields.join(";"));
    }
  }
  return told("setExchgTblInfo", await p.setExchgTblInfo(k("kTablesWrite"), 0, ""));
});
wire("tbl-delete", "tbl-out", async () => told("setExchgTblInfo", await p.setExchgTblInfo(p.constant("kTablesDelete"), 0, "")));
needs(["getEDS", "getExchgTblInfo", "setExchgTblInfo"], ["tbl-read", "tbl-write", "tbl-delete"], "tbl-out");

// ---- firmware
// The bridge tells each step of the update in words: the phase while it runs, then how it ended
// (accepted, refused, no verdict, failed, stopped), as prnctl says it.
let updating = false;  // an update runs, and its ending is still to be shown
let updateShown = 0;  // how many of the update's steps the page has shown
function showUpdate(e) {
  const out = $("fw-out");
  if (e.value >= 0) $("fw-bar").value = e.value;
  if (e.phase === "idle") return;
  if (e.phase === "ended") {
    // Already shown, or the ending of an update from before this page was opened.
    if (!updating) return;
    updating = false;
    updateShown++;
    show(out, e.text, e.ending === "accepted");
    return;
  }
  updating = true;
  updateShown++;
  show(out, e.phase === "sending" ? `${(e.value / 10).toFixed(1)} % sent` : e.text, true);
}
p.on("updateState", showUpdate);
window.addEventListener("beforeunload", (event) => {
  if (!updating) return;
  event.preventDefault();
  event.returnValue = "";
});
wire("fw-start", "fw-out", async () => {
  const file = $("fw-file").files[0];
  if (!file) return ["choose a .mot image first", false];
  updating = true;
  const shown = updateShown;
  const r = await p.updateFirmware(file);
  if (r !== p.constant("kUpdateStarted")) {
    updating = false;
    return typeof r === "number" ? told("updateVersion", r) : ["the update did not start", false];
  }
  // What the update's events told before this answer came stays: its phase, or its ending.
  if (updateShown !== shown) return [$("fw-out").textContent, $("fw-out").className === "ok"];
  return ["started: do not close this page or switch the printer off", true];
});
needs(["updateVersion", "updateState"], ["fw-start", "fw-file"], "fw-out");

// ---- log
const logLines = [];
p.on("log", (e) => {
  logLines.push(e.text);
  if (logLines.length > 2000) logLines.splice(0, logLines.length - 2000);
  const view = $("log-view");
  view.textContent = logLines.join("");
  view.scrollTop = view.scrollHeight;
});
p.on("connection", (e) => showLink(e.isConnected === 1));
wire("log-open", "log-out", async () => {
  await p.openLogFile($("log-name").value.trim());
  return ["log open: new records show below", true];
});
wire("log-save", "log-out", async () => {
  await p.saveLogFile();
  const blob = await p.readFile($("log-name").value.trim());
  const link = document.createElement("a");
  link.href = URL.createObjectURL(blob);
  link.download = $("log-name").value.trim().split("/").pop();
  document.body.appendChild(link);
  link.click();
  link.remove();
  return ["saved (see the browser's downloads)", true];
});
wire("log-close", "log-out", async () => {
  await p.closeLogfile();
  return ["log closed", true];
});

// The resets by their index, and each button's member in the member table's words.
$("eds-reset-idx").replaceChildren(...p.paramCodes("resetEDS", "cmdIdx")
  .filter((c) => c.first === c.last && c.first >= 0)
  .map((c) => new Option(`${c.first}: ${c.meaning}`, String(c.first))));
const buttons = {
  connect: "Connect", disconnect: "Disconnect", "eds-read": "getEDS", "eds-write": "setEDS",
  "eds-reset": "resetEDS", "test-run": "devTest", "val-set": "setDevVal", "dot-set": "dotSet",
  "dot-test": "dotTest", "tbl-read": "getExchgTblInfo", "tbl-write": "setExchgTblInfo",
  "tbl-delete": "setExchgTblInfo", "fw-start": "updateVersion", "log-open": "openLogFile",
  "log-save": "saveLogFile", "log-close": "closeLogfile",
};
for (const [id, member] of Object.entries(buttons)) {
  const row = p.members.find((m) => m.name === member);
  if (row && $(id)) $(id).title = `${member}: ${row.does}`;
}

await loadSettings();
document.body.dataset.ready = "1";
