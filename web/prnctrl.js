// prnctrl.js: the printer control for a page, through the local bridge of `prnctl serve`.
//
//   import { PrnCtrl } from "/prnctrl.js";
//   const p = await PrnCtrl.open();          // the bridge that served this page (its cookie)
//   const q = await PrnCtrl.open("http://127.0.0.1:8411", { key });  // from another origin
//   if (await p.Connect(1)) console.log(await p.getEDS(44, 2));
//   await p.set("Timeout", 3000);  const t = await p.get("Timeout");
//   p.on("updateState", (e) => bar.value = e.value);
//
// Every member of the control is a method of the object (property reads and writes go through
// get and set). A call that the bridge refuses throws a BridgeError with the bridge's reason.
// Export, Import and GetDownLoadFile use the browser's own file handling: a download, and a file
// input (call them from a click handler, as browsers ask).
//
// The bridge asks every request for its key: the bridge's own page has it in a cookie (traded
// from the address prnctl serve prints); a page of another origin gets it from its user
// (prnctl serve --show-key) and passes it to open, which sends it in the Authorization header.

export class BridgeError extends Error {
  constructor(message, status) {
    super(message);
    this.name = "BridgeError";
    this.status = status;
  }
}

function withKey(options, key) {
  if (!key) return options;
  return { ...options, headers: { ...(options && options.headers), Authorization: `Bearer ${key}` } };
}

async function request(url, options, key) {
  const response = await fetch(url, withKey(options, key));
  const type = response.headers.get("Content-Type") || "";
  const body = type.startsWith("application/json") ? await response.json() : await response.text();
  if (!response.ok) {
    throw new BridgeError((body && body.error) || `the bridge answered ${response.status}`, response.status);
  }
  return body;
}

function pickFile(accept) {
  return new Promise((resolve) => {
    const input = document.createElement("input");
    input.type = "file";
    input.accept = accept;
    input.style.display = "none";
    let settled = false;
    const done = (file) => {
      if (settled) return;
      settled = true;
      input.remove();
      resolve(file);
    };
    input.addEventListener("change", () => done(input.files && input.files[0] ? input.files[0] : null));
    input.addEventListener("cancel", () => done(null));
    document.body.appendChild(input);
    input.click();
  });
}

// The settings file's content: UTF-16 little-endian without a byte-order mark.
function utf16le(text) {
  const bytes = new Uint8Array(text.length * 2);
  for (let i = 0; i < text.length; ++i) {
    const unit = text.charCodeAt(i);
    bytes[2 * i] = unit & 0xff;
    bytes[2 * i + 1] = unit >> 8;
  }
  return bytes;
}

function fromUtf16le(buffer) {
  const bytes = new Uint8Array(buffer);
  let text = "";
  for (let i = 0; i + 1 < bytes.length; i += 2) text += String.fromCharCode(bytes[i] | (bytes[i + 1] << 8));
  return text;
}

// Server-sent events read with fetch, which can send the key in a header (EventSource cannot).
// Listened to like an EventSource; it reconnects after a lost connection, not after a refusal.
class KeyedEvents {
  constructor(url, key) {
    this.listeners = new Map();
    this.abort = new AbortController();
    this.run(url, key);
  }

  addEventListener(type, callback) {
    if (!this.listeners.has(type)) this.listeners.set(type, []);
    this.listeners.get(type).push(callback);
  }

  close() {
    this.abort.abort();
  }

  async run(url, key) {
    while (!this.abort.signal.aborted) {
      try {
        const response = await fetch(url, withKey({ signal: this.abort.signal }, key));
        if (!response.ok) return;
        const reader = response.body.pipeThrough(new TextDecoderStream()).getReader();
        let buffer = "";
        for (;;) {
          const { value, done } = await reader.read();
          if (done) break;
          buffer += value;
          let end;
          while ((end = buffer.indexOf("\n\n")) >= 0) {
            this.dispatch(buffer.slice(0, end));
            buffer = buffer.slice(end + 2);
          }
        }
      } catch (e) {
        if (this.abort.signal.aborted) return;
      }
      await new Promise((resolve) => setTimeout(resolve, 2000));
    }
  }

  dispatch(block) {
    let type = "message";
    let data = "";
    for (const line of block.split("\n")) {
      if (line.startsWith("event: ")) type = line.slice(7);
      else if (line.startsWith("data: ")) data += line.slice(6);
    }
    for (const callback of this.listeners.get(type) || []) callback({ type, data });
  }
}

export class PrnCtrl {
  // Reads the member table of the bridge at base ("" for the page's own origin); options.key is
  // the bridge's key for a page that has no cookie of the bridge.
  static async open(base = "", options = {}) {
    const table = await request(`${base}/api/members`, {}, options.key);
    return new PrnCtrl(base, table.members, options.key);
  }

  constructor(base, members, key = null) {
    this.base = base;
    this.key = key;
    this.members = members;
    this.lastStatus = "S_OK";
    this.exportName = "settings.cfg";
    this.events = null;
    for (const m of members) {
      if (m.kind !== "method" || m.name in this) continue;
      this[m.name] = (...args) => this.call(m.name, ...args);
    }
  }

  // What a result of a member means, in the member table's words: the code {first, last, name,
  // outcome ("success", "failure" or null), meaning} that holds value, or null. For a property,
  // its read.
  resultCode(member, value) {
    const row = this.members.find((m) => m.name === member && m.kind !== "put");
    return row?.resultCodes?.find((c) => value >= c.first && value <= c.last) ?? null;
  }

  // The codes of a member's parameter (of a property, its write), in the table's order.
  paramCodes(member, param) {
    const rows = this.members.filter((m) => m.name === member);
    const row = rows.find((m) => m.kind !== "get") ?? rows[0];
    return row?.params.find((q) => q.name === param)?.codes ?? [];
  }

  // The value of a named code of the member table ("kTablesWrite"); undefined for none.
  constant(name) {
    for (const m of this.members) {
      const codes = [...(m.resultCodes ?? []), ...m.params.flatMap((q) => q.codes ?? [])];
      const code = codes.find((c) => c.name === name);
      if (code) return code.first;
    }
    return undefined;
  }

  // What the bridge tells beside the member table: {portType: Connect's port type of the
  // printer prnctl serve was started for, or null; commandRows: [{number, effect ("reads",
  // "tests" or "changes"), does, firstByte}]; itemFields: [{name, hint, minBytes, maxBytes,
  // maxValue}], the exchange-table item's fields in item-text order}.
  async bridgeInfo() {
    return request(`${this.base}/api/bridge`, {}, this.key);
  }

  // A method call: its result (null for no string or no result). lastStatus keeps the status.
  async call(member, ...args) {
    const answer = await request(`${this.base}/api/call`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ member, args }),
    }, this.key);
    this.lastStatus = answer.status;
    return answer.result;
  }

  async get(property) {
    return this.call(property);
  }

  async set(property, value) {
    const answer = await request(`${this.base}/api/call`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ member: property, set: value }),
    }, this.key);
    this.lastStatus = answer.status;
  }

  // Events: "connection" {isConnected}, "updateState" {value, phase, ending, sentBytes,
  // imageSize, restarted, text}, "log" {text}, "transcript" {text: whole lines of the log as
  // prnctl log prints them}, "lost" {count}.
  on(type, callback) {
    if (!this.events) {
      const url = `${this.base}/api/events`;
      this.events = this.key ? new KeyedEvents(url, this.key) : new EventSource(url);
    }
    this.events.addEventListener(type, (e) => callback(JSON.parse(e.data)));
  }

  close() {
    if (this.events) this.events.close();
    this.events = null;
  }

  // Saves the first datLng characters of edsDat as a settings file (a download): 2 when saved,
  // 0 when the arguments are not usable.
  async Export(edsDat, datLng) {
    if (typeof edsDat !== "string" || !Number.isInteger(datLng) || datLng < 0 || datLng > edsDat.length) {
      return 0;
    }
    const blob = new Blob([utf16le(edsDat.slice(0, datLng))], { type: "application/octet-stream" });
    const link = document.createElement("a");
    link.href = URL.createObjectURL(blob);
    link.download = this.exportName;
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 10000);
    return 2;
  }

  // The text of a settings file the user picks; null when none was picked.
  async Import() {
    const file = await pickFile(".cfg");
    if (!file) return null;
    return fromUtf16le(await file.arrayBuffer());
  }

  // A firmware image the user picks, uploaded into the bridge's files folder: its name there
  // (for updateVersion and FileSize), or null when none was picked.
  async GetDownLoadFile() {
    const file = await pickFile(".mot");
    if (!file) return null;
    const stored = await request(`${this.base}/api/files?name=${encodeURIComponent(file.name)}`, {
      method: "POST",
      headers: { "Content-Type": "application/octet-stream" },
      body: file,
    }, this.key);
    return stored.name;
  }

  // Uploads an image (a File) and starts updateVersion on it: the member's result.
  async updateFirmware(file) {
    const answer = await request(`${this.base}/api/firmware?name=${encodeURIComponent(file.name)}`, {
      method: "POST",
      headers: { "Content-Type": "application/octet-stream" },
      body: file,
    }, this.key);
    this.lastStatus = answer.status;
    return answer.result;
  }

  // A file of the files folder (the log, say) as a Blob.
  async readFile(name) {
    const response = await fetch(`${this.base}/api/files?name=${encodeURIComponent(name)}`, withKey({}, this.key));
    if (!response.ok) throw new BridgeError(`no file ${name}`, response.status);
    return response.blob();
  }
}
