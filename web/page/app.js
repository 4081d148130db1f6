// The printer configuration page: every job of the control, through the bridge that served it.
import { PrnCtrl } from "/prnctrl.js";

const $ = (id) => document.getElementById(id);

// The key is traded for the page's cookie (HttpOnly, so no script reads it back).
async function tradeKey(key) {
  const r = await fetch("/api/session", { method: "POST", headers: { Authorization: `Bearer ${key}` } });
  if (r.ok) return "";
  const body = await r.json().catch(() => ({}));
  return body.error || `the bridge answered ${r.status}`;
}

// The address prnctl serve printed carries the key: the page trades it and drops it from the
// address and the history. Without it (a bare address, or a key that is wrong) the page asks for
// the key, and opens once the bridge takes it.
const given = new URLSearchParams(location.search).get("key");
if (given) {
  await tradeKey(given);
  history.replaceState(null, "", location.pathname + location.hash);
}
async function openBridge() {
  for (;;) {
    try {
      return await PrnCtrl.open();
    } catch (e) {
      if (e.status !== 401) {
        document.body.textContent = `${e.message}`;
        throw e;
      }
      await askForKey(e.message);
    }
  }
}
function askForKey(reason) {
  $("key").hidden = false;
  document.querySelector("main").hidden = true;
  document.querySelector("nav").hidden = true;
  show($("key-out"), reason, false);
  $("key-text").focus();
  return new Promise((resolve) => {
    $("key-form").onsubmit = async (event) => {
      event.preventDefault();
      const key = $("key-text").value.trim();
      if (!key) return show($("key-out"), "paste the key first", false);
      const problem = await tradeKey(key);
      if (problem) return show($("key-out"), problem, false);
      $("key").hidden = true;
      document.querySelector("main").hidden = false;
      document.querySelector("nav").hidden = false;
      resolve();
    };
  });
}
const p = await openBridge();
const has = (name) => p.members.some((m) => m.name === name);
// What the bridge tells beside the member table: its printer's port type, the command rows and
// the exchange-table item's fields.
const bridge = await p.bridgeInfo();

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
// The transport the bridge was started for (prnctl --serial PATH serve) comes first.
if (bridge.portType !== null && portTypes.some((c) => c.first === bridge.portType && c.name !== null)) {
  $("port-type").value = String(bridge.portType);
}

// The link, one state for every section: the header and the Connection section say the same.
// Connect's answer names the transport; a "connection" event that arrives after that answer
// says only that the link is up, and keeps it.
let linkText = "";
function showLink(connected, text) {
  if (!connected) linkText = "";
  else if (text) linkText = text;
  const words = connected ? linkText || "connected" : "not connected";
  $("link").textContent = words;
  $("link").className = connected ? "on" : "";
  $("connect-out").textContent = words;
  $("connect-out").className = connected ? "ok" : "";
}

// Asks before something that changes the printer is sent: what it does, and the detail (the
// changed bytes). True once the person chose Send.
function confirmSend(text, detail = "") {
  const dialog = $("confirm");
  $("confirm-text").textContent = text;
  $("confirm-detail").textContent = detail;
  $("confirm-detail").hidden = detail === "";
  return new Promise((resolve) => {
    dialog.addEventListener("close", () => resolve(dialog.returnValue === "send"), { once: true });
    dialog.returnValue = "";
    dialog.showModal();
  });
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
  // A failed Connect leaves the link down: its reason stays in the section.
  return [ok ? $("link").textContent : text, ok];
});
$("connect-form").addEventListener("submit", (e) => e.preventDefault());

wire("disconnect", "connect-out", async () => {
  await p.Disconnect();
  await p.Connect(noTransport);  // a port type that names no transport closes the port
  showLink(false);
  return ["not connected", true];
});

// ---- settings block
// The block as the printer last gave it (or as it took it), and the grid of its bytes, which a
// person edits; a write sends the grid's bytes after a confirmation that lists those changed.
let edsRead = null;  // bytes, or null before a read
const hex2 = (b) => b.toString(16).padStart(2, "0").toUpperCase();
const decimalBytes = (text) => (text.match(/.../g) || []).map(Number);
const decimalText = (bytes) => bytes.map((b) => String(b).padStart(3, "0")).join("");

function gridCells() {
  return [...$("eds-grid").querySelectorAll("input")];
}

// The grid's bytes; throws, naming the first cell that is no byte.
function gridBytes() {
  return gridCells().map((cell, at) => {
    if (!/^[0-9A-Fa-f]{1,2}$/.test(cell.value.trim())) {
      throw new Error(`byte 0x${at.toString(16).padStart(4, "0")} must be one or two hex digits; nothing was sent`);
    }
    return parseInt(cell.value.trim(), 16);
  });
}

// Marks the bytes that differ from the block read and says how many.
function markChanges() {
  let changed = 0;
  gridCells().forEach((cell, at) => {
    const good = /^[0-9A-Fa-f]{1,2}$/.test(cell.value.trim());
    const differs = good && edsRead !== null && parseInt(cell.value.trim(), 16) !== edsRead[at];
    cell.classList.toggle("bad", !good);
    cell.classList.toggle("changed", differs);
    if (differs) changed++;
  });
  $("eds-changes").textContent = edsRead === null ? "" : changed === 0 ? "no byte changed" :
    `${changed} ${changed === 1 ? "byte" : "bytes"} changed, not written yet`;
}

function showGrid(bytes) {
  const grid = $("eds-grid");
  grid.replaceChildren();
  for (let at = 0; at < bytes.length; at += 16) {
    const line = document.createElement("div");
    const label = document.createElement("span");
    label.textContent = at.toString(16).padStart(4, "0");
    line.appendChild(label);
    bytes.slice(at, at + 16).forEach((b, k) => {
      const cell = document.createElement("input");
      cell.value = hex2(b);
      cell.maxLength = 2;
      cell.spellcheck = false;
      cell.dataset.at = String(at + k);
      cell.setAttribute("aria-label", `byte 0x${(at + k).toString(16).padStart(4, "0")}`);
      cell.addEventListener("input", () => {
        markChanges();
        try {
          $("eds-text").value = decimalText(gridBytes());
        } catch {
          // A cell being typed into is no byte yet; the text follows once it is.
        }
      });
      line.appendChild(cell);
    });
    grid.appendChild(line);
  }
  markChanges();
}

wire("eds-read", "eds-read-out", async () => {
  const cmd = readNumber("eds-cmd", 0, 52, "the command number");
  const decimal = await p.getEDS(cmd, p.constant("kEdsFormDecimal"));
  if (decimal === null) {
    edsRead = null;
    showGrid([]);
    return ["no answer: the printer did not send the block", false];
  }
  // The six-digit count in front is not part of the text setEDS takes.
  const text = decimal.slice(6);
  edsRead = decimalBytes(text);
  showGrid(edsRead);
  $("eds-text").value = text;
  return [`read ${edsRead.length} bytes`, true];
});

function edsText() {
  const text = $("eds-text").value.replace(/\s+/g, "");
  if (!/^(\d{3})*$/.test(text) || text.length === 0) throw new Error("the decimal text must be three digits per byte");
  if (decimalBytes(text).some((b) => b > 255)) throw new Error("each three digits of the decimal text must be a byte, 000 to 255");
  return text;
}
$("eds-text").addEventListener("change", () => {
  try {
    showGrid(decimalBytes(edsText()));
  } catch (error) {
    show($("eds-write-out"), error.message, false);
  }
});

wire("eds-save", "eds-file-out", async () => {
  const text = edsText();
  const r = await p.Export(text, text.length);
  return r === 2 ? [`saved as ${p.exportName} (see the browser's downloads)`, true] : ["not saved", false];
});
wire("eds-load", "eds-file-out", async () => {
  const text = await p.Import();
  if (text === null) return ["no file chosen", false];
  $("eds-text").value = text;
  showGrid(decimalBytes(text));
  return [`loaded ${text.length} characters; not written yet`, true];
});
wire("eds-write", "eds-write-out", async () => {
  const bytes = gridCells().length > 0 ? gridBytes() : decimalBytes(edsText());
  if (bytes.length === 0) return ["no block to write: read the block or load a file first; nothing was sent", false];
  let detail;
  let question;
  if (edsRead !== null && edsRead.length === bytes.length) {
    const changes = bytes.flatMap((b, at) => (b === edsRead[at] ? [] :
      [`0x${at.toString(16).padStart(4, "0")}: ${hex2(edsRead[at])} -> ${hex2(b)}`]));
    if (changes.length === 0) return ["no byte changed since the block was read; nothing was sent", false];
    question = `Write the settings block (${bytes.length} bytes) with ${changes.length} changed ${changes.length === 1 ? "byte" : "bytes"}?`;
    detail = changes.join("\n");
  } else {
    question = `Write this settings block of ${bytes.length} bytes? There is no block read from the printer to compare it with.`;
    detail = "";
  }
  if (!(await confirmSend(question, detail))) return ["not written: cancelled; nothing was sent", false];
  const text = decimalText(bytes);
  const [words, ok] = told("setEDS", await p.setEDS(text, text.length));
  if (ok) {
    edsRead = bytes;
    markChanges();
  }
  return [words, ok];
});
wire("eds-reset", "eds-reset-out", async () => told("resetEDS", await p.resetEDS(Number($("eds-reset-idx").value))));
needs(["getEDS", "setEDS", "resetEDS", "Export", "Import"], ["eds-read", "eds-write", "eds-reset"], "eds-read-out");

// ---- device tests
// The command table's rows as the bridge classes them: one that changes the printer is sent
// only after a confirmation that says what it does.
const rowOf = (n) => bridge.commandRows.find((r) => r.number === n);
function showTestRow() {
  const row = rowOf(Number($("test-num").value));
  $("test-row").textContent = row ? `command ${row.number} (${row.effect === "changes" ? "changes the printer" :
    row.effect === "reads" ? "a read" : "a test"}): ${row.does}` : "the test number is 0 to 52";
}
$("test-num").addEventListener("input", showTestRow);
showTestRow();

// A test's result as what it is: the printer's verdict, or no verdict when the byte that came
// is the first byte of the command's echo.
function testVerdict(member, row, r) {
  if (member !== "devTestEx4" && r === row.firstByte && r > 1) {
    const reads = row.effect === "reads" ?
      `, as it does for a command that answers with data (read it under Settings block with command number ${row.number})` : "";
    return [`no verdict: the printer echoed the command (its first byte 0x${hex2(r)})${reads}`, false];
  }
  return told(member, r);
}

wire("test-run", "test-out", async () => {
  const n = readNumber("test-num", 0, 52, "the test number");
  const row = rowOf(n);
  const params = $("test-params").value.trim();
  if (!isHex(params)) throw new Error("the parameters must be hex digits, two per byte");
  if (row.effect === "changes" &&
      !(await confirmSend(`Command ${n} changes the printer: it ${row.does}. Send it?`))) {
    return [`not sent: command ${n} changes the printer and was not confirmed`, false];
  }
  if (params === "" && !$("test-wide").checked) return testVerdict("devTest", row, await p.devTest(n));
  if ($("test-wide").checked) return testVerdict("devTestEx4", row, await p.devTestEx4(n, params));
  return testVerdict("devTestEx", row, await p.devTestEx(n, params));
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
// The item's fields as the bridge names them (prnctl tables takes the same names), with what
// each holds.
let tables = [];
const fields = bridge.itemFields;
const keyAt = fields.findIndex((f) => f.name === "key");
const valueAt = fields.findIndex((f) => f.name === "value");
const fieldWidths = fields.map((f) => (f.minBytes === f.maxBytes ? f.maxBytes : 0));  // 0: any length

{
  const head = [["#", "the item's place in the table"]];
  fields.forEach((f, i) => {
    head.push([i === keyAt || i === valueAt ? `${f.name} (hex)` : f.name, f.hint]);
    if (i === keyAt || i === valueAt) head.push([`${f.name} (text)`, `the ${f.name}'s bytes as characters`]);
  });
  head.push(["", "actions"]);
  $("tbl-head").replaceChildren(...head.map(([label, hint]) => {
    const th = document.createElement("th");
    th.scope = "col";
    if (label) {
      th.textContent = label;
      th.title = hint;
    } else {
      th.innerHTML = '<span class="sr">Actions</span>';
    }
    return th;
  }));
  $("tbl-fields").replaceChildren(...fields.flatMap((f) => {
    const dt = document.createElement("dt");
    dt.textContent = f.name;
    const dd = document.createElement("dd");
    dd.textContent = f.hint;
    return [dt, dd];
  }));
  $("item-text").placeholder = fields.map((f) => (f.name === "key" ? "41" : f.name === "value" ? "42" :
    "00".repeat(Math.max(f.minBytes, 1)))).join(";");
}

// An item text as its fields: a fixed-width field left empty is zero; one given short stays as
// given, for itemProblem to refuse (the control would fill it with zero bytes after it, "12" as
// 1200, which no one means).
function splitItem(text) {
  const parts = text.split(";");
  while (parts.length < fields.length) parts.push("");
  return parts.slice(0, fields.length).map((f, i) => (fieldWidths[i] && f === "" ? "00".repeat(fieldWidths[i]) : f).toUpperCase());
}

// Why the fields make no item, in the words prnctl uses; "" when they do.
function itemProblem(values) {
  if (values[keyAt] === "") return "the item has no key";
  for (const [i, f] of fields.entries()) {
    const v = values[i];
    if (!isHex(v)) return `${f.name}=${v}: expected hex digits, two per byte`;
    const bytes = v.length / 2;
    if (bytes < f.minBytes || bytes > f.maxBytes) {
      return f.minBytes === f.maxBytes ? `${f.name}=${v}: expected ${2 * f.minBytes} hex digits` :
        `${f.name}=${v}: expected ${f.minBytes} to ${f.maxBytes} bytes`;
    }
    if (f.maxValue !== null && parseInt(v, 16) > f.maxValue) return `${f.name}=${v} is above ${hex2(f.maxValue)}`;
  }
  return "";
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
  table.items.forEach((values, index) => {
    const row = body.insertRow();
    row.insertCell().textContent = String(index);
    const cells = [];
    fields.forEach((f, i) => {
      cells.push(i);
      if (i === keyAt || i === valueAt) cells.push(-1 - i);
    });
    for (const c of cells) {
      const cell = row.insertCell();
      if (c < 0) {
        cell.textContent = printable(values[-1 - c]);
        continue;
      }
      const input = document.createElement("input");
      input.value = values[c];
      input.title = fields[c].hint;
      input.setAttribute("aria-label", `item ${index} ${fields[c].name}`);
      input.addEventListener("change", () => {
        values[c] = input.value.trim().toUpperCase();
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

// Why the tables cannot be written, or "": an image without tables, a bad item or keys out of
// order are refused before anything is sent.
function checkTables() {
  if (tables.length === 0) {
    return "no tables to write: add a table first (to delete the printer's tables, use Delete all tables)";
  }
  for (const t of tables) {
    if (!isHex(t.data)) return `table ${t.id}: the table data must be hex digits, two per byte`;
    for (const [i, values] of t.items.entries()) {
      const problem = itemProblem(values);
      if (problem) return `table ${t.id}, item ${i}: ${problem}`;
      if (i > 0 && compareKeys(t.items[i - 1][keyAt], values[keyAt]) >= 0) {
        return `table ${t.id}: the key of item ${i} (${values[keyAt]}) must come after the key of item ${i - 1} (${t.items[i - 1][keyAt]})`;
      }
    }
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
  if (!Number.isInteger(id) || id < 1 || id > 4) return show($("tbl-out"), "the emulation type is 1 to 4; no table was added", false);
  if (tables.some((t) => t.id === id)) return show($("tbl-out"), `there is a table ${id} already; no table was added`, false);
  tables.push({ id, data: "", items: [] });
  renderTables();
  $("tbl-select").value = String(id);
  renderTables();
  show($("tbl-out"), `table ${id} added; not written yet`, true);
});
$("item-add").addEventListener("click", () => {
  const t = currentTable();
  if (!t) {
    return show($("tbl-out"), "no table to add the item to: add a table or read the printer's tables first; no item was added", false);
  }
  const values = splitItem($("item-text").value.trim());
  const problem = itemProblem(values);
  if (problem) return show($("tbl-out"), `${problem}; no item was added`, false);
  t.items.push(values);
  t.items.sort((a, b) => compareKeys(a[keyAt], b[keyAt]));
  renderTables();
  show($("tbl-out"), `item added to table ${t.id}; not written yet`, true);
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
    for (const [i, values] of t.items.entries()) {
      await step(`item ${i} of table ${t.id}`, t.id, k("kTablesAddItem"), values.join(";"));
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
// The log as prnctl log prints it: the bridge's transcript of each record and transfer.
const logLines = [];
p.on("transcript", (e) => {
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
