// prnctrl.js: the printer control for a page, through the local bridge of `prnctl serve`.
//
//   import { PrnCtrl } from "/prnctrl.js";
//   const p = await PrnCtrl.open();          // the bridge that served this page
//   if (await p.Connect(1)) console.log(await p.getEDS(44, 2));
//   await p.set("Timeout", 3000);  const t = await p.get("Timeout");
//   p.on("updateState", (e) => bar.value = e.value);
//
// Every member of the control is a method of the object (property reads and writes go through
// get and set). A call that the bridge refuses throws a BridgeError with the bridge's reason.
// Export, Import and GetDownLoadFile use the browser's own file handling: a download, and a file
// input (call them from a click handler, as browsers ask).

export class BridgeError extends Error {
  constructor(message, status) {
    super(message);
    this.name = "BridgeError";
    this.status = status;
  }
}

async function request(url, options) {
  const response = await fetch(url, options);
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

export class PrnCtrl {
  // Reads the member table of the bridge at base ("" for the page's own origin).
  static async open(base = "") {
    const table = await request(`${base}/api/members`);
    return new PrnCtrl(base, table.members);
  }

  constructor(base, members) {
    this.base = base;
    this.members = members;
    this.lastStatus = "S_OK";
    this.exportName = "settings.cfg";
    this.events = null;
    for (const m of members) {
      if (m.kind !== "method" || m.name in this) continue;
      this[m.name] = (...args) => this.call(m.name, ...args);
    }
  }

  // A method call: its result (null for no string or no result). lastStatus keeps the status.
  async call(member, ...args) {
    const answer = await request(`${this.base}/api/call`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ member, args }),
    });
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
    });
    this.lastStatus = answer.status;
  }

  // Events: "connection" {isConnected}, "updateState" {value}, "log" {text}, "lost" {count}.
  on(type, callback) {
    if (!this.events) this.events = new EventSource(`${this.base}/api/events`);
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
    });
    return stored.name;
  }

  // Uploads an image (a File) and starts updateVersion on it: the member's result.
  async updateFirmware(file) {
    const answer = await request(`${this.base}/api/firmware?name=${encodeURIComponent(file.name)}`, {
      method: "POST",
      headers: { "Content-Type": "application/octet-stream" },
      body: file,
    });
    this.lastStatus = answer.status;
    return answer.result;
  }

  // A file of the files folder (the log, say) as a Blob.
  async readFile(name) {
    const response = await fetch(`${this.base}/api/files?name=${encodeURIComponent(name)}`);
    if (!response.ok) throw new BridgeError(`no file ${name}`, response.status);
    return response.blob();
  }
}
