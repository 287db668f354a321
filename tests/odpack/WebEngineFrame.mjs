// Runs the WebAssembly engine of a page that odpack web wrote, outside a browser, on the scene
// as the saver decodes it, and writes the frame of a step as a binary PPM.
// usage: node WebEngineFrame.mjs PAGE.html SCENE.ppm WxH STEP OUT.ppm
import { readFileSync, writeFileSync } from "node:fs";

const [page, scenePpm, size, stepText, out] = process.argv.slice(2);
const html = readFileSync(page, "utf8");
const json = html.match(/<script id="ondaris-data" type="application\/json">([^<]*)<\/script>/);
if (!json) throw new Error(page + " holds no player's data");
const data = JSON.parse(json[1]);
const bytes = (base64) => new Uint8Array(Buffer.from(base64, "base64"));

// P6, one space or line end between the fields, maxval 255.
function readPpm(file) {
  const b = readFileSync(file);
  const fields = [];
  let at = 0;
  while (fields.length < 4) {
    while (b[at] === 0x20 || b[at] === 0x0a) ++at;
    let end = at;
    while (b[end] !== 0x20 && b[end] !== 0x0a) ++end;
    fields.push(b.subarray(at, end).toString());
    at = end + 1;
  }
  if (fields[0] !== "P6" || fields[3] !== "255") throw new Error(file + " is no P6 PPM");
  return { width: +fields[1], height: +fields[2], rgb: b.subarray(at) };
}

let memory = null;
const imports = {
  env: { emscripten_notify_memory_growth: () => {} },
  wasi_snapshot_preview1: {
    clock_time_get: (id, precision, at) => {
      new DataView(memory.buffer).setBigUint64(at, BigInt(Date.now()) * 1000000n, true);
      return 0;
    },
    proc_exit: (code) => { throw new Error("the engine stopped (" + code + ")"); },
    environ_sizes_get: (count, sizeAt) => {
      new DataView(memory.buffer).setUint32(count, 0, true);
      new DataView(memory.buffer).setUint32(sizeAt, 0, true);
      return 0;
    },
    environ_get: () => 0,
  },
};
const { instance } = await WebAssembly.instantiate(bytes(data.engine), imports);
const e = instance.exports;
memory = e.memory;
e._initialize();
const copyIn = (b) => {
  const at = e.od_alloc(b.length);
  new Uint8Array(memory.buffer, at, b.length).set(b);
  return at;
};
const check = (ok) => {
  if (ok) return;
  const text = new Uint8Array(memory.buffer, e.od_error());
  throw new Error(Buffer.from(text.subarray(0, text.indexOf(0))).toString());
};

const scene = readPpm(scenePpm);
const rgba = new Uint8Array(scene.width * scene.height * 4);
for (let i = 0, j = 0; i < scene.rgb.length; i += 3, j += 4) {
  rgba[j] = scene.rgb[i];
  rgba[j + 1] = scene.rgb[i + 1];
  rgba[j + 2] = scene.rgb[i + 2];
  rgba[j + 3] = 255;
}
const mask = bytes(data.mask);
check(e.od_load(copyIn(rgba), scene.width, scene.height, copyIn(mask), mask.length / 4,
  copyIn(bytes(data.records)), data.speed));
const [w, h] = size.split("x").map(Number);
check(e.od_fit(w, h, data.seed >>> 0));
check(e.od_frames(Number(stepText)));
const at = e.od_pixels();
if (!at) throw new Error("the engine has no frame");
const frame = new Uint8Array(memory.buffer, at, w * h * 4);
const rgb = Buffer.alloc(w * h * 3);
for (let i = 0, j = 0; j < rgb.length; i += 4, j += 3) {
  rgb[j] = frame[i];
  rgb[j + 1] = frame[i + 1];
  rgb[j + 2] = frame[i + 2];
}
writeFileSync(out, Buffer.concat([Buffer.from(`P6\n${w} ${h}\n255\n`), rgb]));
