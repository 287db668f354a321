'use strict';
// The page that odpack web writes, played in the system's Chromium (headless, driven through its
// DevTools protocol by puppeteer-core, which never downloads a browser): its frames against
// odpack render, a page in its hold against odpack render-page, a resize, the sound after a
// click, the speed, and no console error or network request in any of them. Also odpack web's
// answer to bad input.
//
//   node GreetingPageTest.js CASE [ARGS]
//
// CASE: frames | page WxH[@RATIO] | resize | audio | speed | bad-input. Exit 0 when it holds, 1
// when it does not, 77 when it cannot run here (no Chromium, no puppeteer-core, no emscripten, or
// an odpack without its web command), with the reason on standard output.
//
// Environment: ODPACK (odpack to test), ONDARIS_DEMO_BIN (the demo saver), ONDARIS_CHROMIUM (the
// browser; default chromium on the PATH), ONDARIS_EMSCRIPTEN=0 when the build found no
// emscripten, ONDARIS_WEB_SCREENSHOT (where the page case at 1280x720 keeps its picture),
// ONDARIS_WEB_MEASURE_SECONDS (the speed case's measured stretch, default 10), ONDARIS_WEB_KEEP=1
// (keeps the case's folder, with the page, the references and what was seen, and names it).

const fs = require('fs');
const os = require('os');
const path = require('path');
const zlib = require('zlib');
const { spawnSync } = require('child_process');

const Skipped = 77;
const Seed = 7;

class ESkip extends Error {}
class EFailure extends Error {}

function check(condition, message) {
  if (!condition) throw new EFailure(message);
}

function log(text) {
  process.stdout.write(text + '\n');
}

// --- programs and files -------------------------------------------------------------------

const odpack = process.env.ODPACK || 'odpack';
const demo = process.env.ONDARIS_DEMO_BIN;

function run(argv, options = {}) {
  const r = spawnSync(argv[0], argv.slice(1), { encoding: 'utf8', timeout: 120000, ...options });
  if (r.error) throw new EFailure(`${argv[0]} did not run: ${r.error.message}`);
  return { code: r.status, out: r.stdout, err: r.stderr };
}

function runOdpack(args) {
  const r = run([odpack, ...args]);
  check(r.code === 0, `odpack ${args.join(' ')} failed (${r.code}): ${r.err}`);
  return r;
}

function scratchFolder() {
  return fs.mkdtempSync(path.join(os.tmpdir(), 'ondaris-web-'));
}

// What the page needs to run here; throws ESkip naming what is missing.
function requireWebTools() {
  if (process.env.ONDARIS_EMSCRIPTEN === '0')
    throw new ESkip('emscripten is missing, so odpack web has no engine to embed ' +
                    '(scripts/setup-deps installs it)');
  const help = run([odpack, 'web', '--help']);
  if (help.code === 2) throw new ESkip('this odpack has no web command');
  check(help.code === 0, `odpack web --help failed (${help.code}): ${help.err}`);
}

function chromiumPath() {
  const own = process.env.ONDARIS_CHROMIUM;
  const candidates = own ? [own]
                         : (process.env.PATH || '').split(':').filter(Boolean)
                               .map((dir) => path.join(dir, 'chromium'));
  for (const file of candidates) {
    try {
      fs.accessSync(file, fs.constants.X_OK);
      return file;
    } catch {
      // the next one
    }
  }
  // A browser named and not there is a mistake to tell; none installed, a machine to skip.
  if (own) throw new EFailure(`ONDARIS_CHROMIUM names ${own}, which is not a program`);
  throw new ESkip('chromium is not installed (scripts/setup-deps installs it)');
}

// The demo's greeting page, written by odpack web into folder, checked as its line tells it.
function makeGreeting(folder) {
  const file = path.join(folder, 'greeting.html');
  const r = runOdpack(['web', demo, '-o', file, '--seed', String(Seed)]);
  const line = r.out.trimEnd();
  const size = '[0-9.]+ (?:bytes|KB|MB)';
  const told = new RegExp(`^wrote ${file.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')} \\(${size}: ` +
                          `engine ${size}, scene ${size}, pages ${size}, tune ${size}\\)$`);
  check(told.test(line) && !line.includes('\n'), `odpack web said: ${JSON.stringify(r.out)}`);
  const bytes = fs.statSync(file).size;
  // odpack's way of telling a size.
  const sizeText = (n) => n < 1024 ? `${n} bytes`
      : n < 1024 * 1024 ? `${Math.floor((n + 512) / 1024)} KB` : `${(n / 1048576).toFixed(1)} MB`;
  check(line.includes(`(${sizeText(bytes)}: `), `the page is ${sizeText(bytes)}; odpack said ${line}`);
  check(bytes <= 2 * 1024 * 1024, `the demo's page is ${bytes} bytes, over 2 MB`);
  log(line);
  return file;
}

// The saver's project and greetings files, as odpack unpack and its rebuild script give them.
function saverParts(folder) {
  const dir = path.join(folder, 'parts');
  runOdpack(['unpack', demo, '-d', dir]);
  const r = run(['/bin/sh', path.join(dir, 'rebuild.sh')], {
    env: { ...process.env, ODPACK: path.resolve(odpack) },
  });
  check(r.code === 0, `rebuild.sh failed: ${r.err}`);
  return { project: path.join(dir, 'project.odp'), greetings: path.join(dir, 'greetings.odg') };
}

// --- pictures ------------------------------------------------------------------------------

// A PNG of 8 bits a sample, not interlaced (what Chromium's screenshots and odpack write), as
// { width, height, rgb } with three bytes a pixel. Node's own zlib inflates it.
function decodePng(bytes) {
  check(bytes.readUInt32BE(0) === 0x89504e47, 'not a PNG');
  let at = 8, width = 0, height = 0, type = 0, palette = null;
  const data = [];
  while (at < bytes.length) {
    const length = bytes.readUInt32BE(at);
    const kind = bytes.toString('latin1', at + 4, at + 8);
    const body = bytes.subarray(at + 8, at + 8 + length);
    if (kind === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      type = body[9];
      check(body[8] === 8 && body[12] === 0, 'a PNG of another depth or interlaced');
    } else if (kind === 'PLTE') {
      palette = body;
    } else if (kind === 'IDAT') {
      data.push(body);
    }
    at += 12 + length;
  }
  const channels = { 0: 1, 2: 3, 3: 1, 4: 2, 6: 4 }[type];
  check(channels, `a PNG of colour type ${type}`);
  const raw = zlib.inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const rows = Buffer.alloc(stride * height);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const out = rows.subarray(y * stride, (y + 1) * stride);
    const up = y > 0 ? rows.subarray((y - 1) * stride, y * stride) : Buffer.alloc(stride);
    for (let i = 0; i < stride; ++i) {
      const a = i >= channels ? out[i - channels] : 0, b = up[i],
            c = i >= channels ? up[i - channels] : 0;
      let p = line[i];
      if (filter === 1) p += a;
      else if (filter === 2) p += b;
      else if (filter === 3) p += (a + b) >> 1;
      else if (filter === 4) {
        const e = a + b - c, pa = Math.abs(e - a), pb = Math.abs(e - b), pc = Math.abs(e - c);
        p += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      out[i] = p & 0xff;
    }
  }
  const rgb = Buffer.alloc(width * height * 3);
  for (let i = 0; i < width * height; ++i) {
    if (type === 3) {
      palette.copy(rgb, i * 3, rows[i] * 3, rows[i] * 3 + 3);
    } else if (channels <= 2) {
      rgb.fill(rows[i * channels], i * 3, i * 3 + 3);
    } else {
      rows.copy(rgb, i * 3, i * channels, i * channels + 3);
    }
  }
  return { width, height, rgb };
}

// Peak signal-to-noise ratio of b against a over the box (all of a when none), in dB (Infinity
// when equal), and how many pixels differ.
function compare(a, b, box = { x: 0, y: 0, width: a.width, height: a.height }) {
  check(a.width === b.width && a.height === b.height,
        `a picture of ${b.width}x${b.height} against one of ${a.width}x${a.height}`);
  let squares = 0, differing = 0;
  for (let y = box.y; y < box.y + box.height; ++y) {
    for (let x = box.x; x < box.x + box.width; ++x) {
      const i = (y * a.width + x) * 3;
      let pixel = 0;
      for (let c = 0; c < 3; ++c) {
        const d = a.rgb[i + c] - b.rgb[i + c];
        pixel += d * d;
      }
      squares += pixel;
      if (pixel) ++differing;
    }
  }
  const samples = box.width * box.height * 3;
  const psnr = squares === 0 ? Infinity : 10 * Math.log10((255 * 255 * samples) / squares);
  return { psnr, differing };
}

function decibels(psnr) {
  return psnr === Infinity ? 'identical' : `${psnr.toFixed(1)} dB`;
}

function renderFrame(folder, project, width, height, step) {
  const file = path.join(folder, `frame-${width}x${height}-${step}.png`);
  if (!fs.existsSync(file))
    runOdpack(['render', project, '--fit', `${width}x${height}`, '--seed', String(Seed),
               '--frames', String(step), '-q', '-o', file]);
  return decodePng(fs.readFileSync(file));
}

// --- the browser ---------------------------------------------------------------------------

async function launchBrowser(folder) {
  const executablePath = chromiumPath();
  let puppeteer;
  try {
    puppeteer = require('puppeteer-core');
  } catch {
    throw new ESkip('puppeteer-core is not installed (the build installs it from ' +
                    'tests/e2e/web/package-lock.json with npm ci)');
  }
  const profile = path.join(folder, 'profile');
  fs.mkdirSync(profile);
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
                '--disable-background-networking', '--disable-component-update', '--disable-sync',
                `--user-data-dir=${profile}`, '--remote-debugging-pipe'];
  // Chromium's sandbox will not start as root; users are not root, and keep it.
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  args.push('about:blank');
  return puppeteer.launch({ executablePath, ignoreDefaultArgs: true, args, pipe: true,
                            timeout: 60000, protocolTimeout: 180000 });
}

// Polls f (which may be async) until it gives a true value, for up to seconds.
async function waitFor(f, seconds, what) {
  const end = Date.now() + seconds * 1000;
  for (;;) {
    const value = await f();
    if (value) return value;
    if (Date.now() > end) throw new EFailure(`waited ${seconds} s for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// Opens the greeting in a page of the viewport's size, watching it: every console error, page
// error and request other than the page's own file and data:/blob: is a fault, told at the end
// (Watch.problems). Resolves once window.ondaris.ready has.
async function openGreeting(browser, file, viewport, beforeLoad) {
  const page = await browser.newPage();
  const problems = [];
  const url = 'file://' + file;
  page.on('console', (m) => {
    if (m.type() === 'error') problems.push(`console error: ${m.text()}`);
  });
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  await page.setRequestInterception(true);
  page.on('request', (r) => {
    const u = r.url();
    if (u.startsWith('data:') || u.startsWith('blob:') || (u === url && r.isNavigationRequest())) {
      r.continue();
    } else {
      problems.push(`request: ${u.slice(0, 120)}`);
      r.abort();
    }
  });
  await page.setViewport(viewport);
  if (beforeLoad) await beforeLoad(page);
  await page.goto(url, { waitUntil: 'load', timeout: 60000 });
  await waitFor(() => page.evaluate(() => typeof window.ondaris === 'object'), 30,
                'window.ondaris');
  await page.evaluate(() => window.ondaris.ready);
  return { page, problems };
}

function checkQuiet(watch) {
  check(watch.problems.length === 0, `the page was not quiet:\n  ${watch.problems.join('\n  ')}`);
}

const stats = (page) => page.evaluate(() => window.ondaris.stats());

// The canvas's size, its backing store and the window's.
const canvasFit = (page) => page.evaluate(() => {
  const c = document.getElementById('ondaris-screen');
  if (!c) return null;
  const r = c.getBoundingClientRect();
  return { width: c.width, height: c.height, left: r.left, top: r.top, cssWidth: r.width,
           cssHeight: r.height, windowWidth: innerWidth, windowHeight: innerHeight,
           ratio: devicePixelRatio };
});

// What the window shows, in device pixels.
async function screenPixels(page) {
  const { w, h } = await page.evaluate(() => ({ w: innerWidth, h: innerHeight }));
  const png = await page.screenshot({ type: 'png', clip: { x: 0, y: 0, width: w, height: h } });
  return { png: Buffer.from(png), picture: decodePng(Buffer.from(png)) };
}

// The canvas covers the window with a backing store of its CSS size times the pixel ratio.
async function expectFitted(page, width, height, ratio) {
  const want = { w: Math.round(width * ratio), h: Math.round(height * ratio) };
  const fit = await waitFor(async () => {
    const f = await canvasFit(page);
    const s = await stats(page);
    return f && f.width === want.w && f.height === want.h && s.width === want.w &&
        s.height === want.h && f.left === 0 && f.top === 0 && f.cssWidth === width &&
        f.cssHeight === height && f;
  }, 10, `a canvas of ${want.w}x${want.h} covering a window of ${width}x${height} at ${ratio}`);
  return fit;
}

// showStep(step) against odpack render of the same size and seed: identical, or 45 dB.
async function expectStep(page, folder, project, step) {
  await page.evaluate((n) => window.ondaris.showStep(n), step);
  const s = await stats(page);
  check(s.seed === Seed, `stats().seed is ${s.seed}, the file's is ${Seed}`);
  const shot = await screenPixels(page);
  const shown = shot.picture;
  fs.writeFileSync(path.join(folder, `seen-${s.width}x${s.height}-${step}.png`), shot.png);
  const reference = renderFrame(folder, project, s.width, s.height, step);
  const r = compare(reference, shown);
  log(`step ${step} at ${s.width}x${s.height}: ${decibels(r.psnr)}` +
      (r.differing ? ` (${r.differing} pixels differ)` : ''));
  check(r.psnr >= 45, `step ${step} at ${s.width}x${s.height} is ${decibels(r.psnr)} from ` +
        'odpack render, under 45 dB');
  return r;
}

// --- the cases -----------------------------------------------------------------------------

// Frames at steps, at a desk's size and a phone's, against odpack render; steps before the
// first page comes (at 5 s), where the saver's frame is all there is to see.
async function framesCase(folder, browser) {
  const file = makeGreeting(folder);
  const { project, greetings } = saverParts(folder);
  const pageCount = +/^pages: (\d+)$/m.exec(runOdpack(['info', '--greetings', greetings]).out)[1];
  const title = /^title: (.*)$/m.exec(runOdpack(['info', '--project', project]).out)[1];
  const sizes = [
    { width: 1280, height: 720, deviceScaleFactor: 1, steps: [1, 90, 290] },
    { width: 390, height: 844, deviceScaleFactor: 3, steps: [240] },
  ];
  for (const size of sizes) {
    const watch = await openGreeting(browser, file, size);
    await expectFitted(watch.page, size.width, size.height, size.deviceScaleFactor);
    const told = await stats(watch.page);
    check(told.pageCount === pageCount, `stats().pageCount is ${told.pageCount}, not ${pageCount}`);
    const shownTitle = await watch.page.title();
    check(shownTitle.includes(title), `the document's title is "${shownTitle}", not the saver's`);
    for (const step of size.steps) await expectStep(watch.page, folder, project, step);
    checkQuiet(watch);
    await watch.page.close();
  }
}

// The first page in its hold (from 8 s to 16 s: the script holds 5 s, fades in for 3), paused
// there, against the saver's frame of that step with odpack render-page's page over it.
async function pageCase(folder, browser, size) {
  const m = /^(\d+)x(\d+)(?:@(\d+))?$/.exec(size || '');
  check(m, `page WxH[@RATIO], not ${size}`);
  const viewport = { width: +m[1], height: +m[2], deviceScaleFactor: m[3] ? +m[3] : 1 };
  const file = makeGreeting(folder);
  const { project, greetings } = saverParts(folder);
  const watch = await openGreeting(browser, file, viewport);
  const { page } = watch;
  await expectFitted(page, viewport.width, viewport.height, viewport.deviceScaleFactor);
  // Paused by the page itself once at step 600 (10 s), whatever the protocol's delays.
  await page.evaluate(() => new Promise((resolve) => {
    const look = () => {
      if (window.ondaris.stats().step < 600) return setTimeout(look, 15);
      window.ondaris.pause();
      resolve();
    };
    look();
  }));
  // Paused: the step stands still, and the frame of it is on the canvas after two more frames.
  let step = -1;
  await waitFor(async () => {
    const now = (await stats(page)).step;
    const still = now === step;
    step = now;
    return still;
  }, 10, 'the step to stand still after pause()');
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  step = (await stats(page)).step;
  check(step < 960, `paused at step ${step}, past the first page's hold`);
  const shot = await screenPixels(page);
  fs.writeFileSync(path.join(folder, 'seen-page.png'), shot.png);
  checkQuiet(watch);

  const { width, height } = shot.picture;
  const pageFile = path.join(folder, 'page.png');
  runOdpack(['render-page', greetings, '--page', '1', '--size', `${width}x${height}`, '--key',
             '-o', pageFile]);
  const layer = decodePng(fs.readFileSync(pageFile));
  // The box of the page's ink and shadow.
  let left = width, top = height, right = -1, bottom = -1;
  for (let y = 0; y < height; ++y)
    for (let x = 0; x < width; ++x) {
      const i = (y * width + x) * 3;
      if (layer.rgb[i] === 0xff && layer.rgb[i + 1] === 0 && layer.rgb[i + 2] === 0xff) continue;
      left = Math.min(left, x), right = Math.max(right, x);
      top = Math.min(top, y), bottom = Math.max(bottom, y);
    }
  check(right >= 0, 'render-page drew nothing of page 1');
  const box = { x: left, y: top, width: right - left + 1, height: bottom - top + 1 };
  // The step shown is the one stats() tells, or one beside it where the two were read apart.
  let best = null;
  for (const k of [step, step - 1, step + 1]) {
    const frame = renderFrame(folder, project, width, height, k);
    const reference = { width, height, rgb: Buffer.from(frame.rgb) };
    for (let i = 0; i < width * height * 3; i += 3)
      if (!(layer.rgb[i] === 0xff && layer.rgb[i + 1] === 0 && layer.rgb[i + 2] === 0xff))
        layer.rgb.copy(reference.rgb, i, i, i + 3);
    const onPage = compare(reference, shot.picture, box);
    const whole = compare(reference, shot.picture);
    const without = compare(frame, shot.picture, box); // the frame with no page on it
    if (!best || onPage.psnr > best.onPage.psnr) best = { k, onPage, whole, without };
  }
  log(`page 1 at ${width}x${height}, step ${best.k}: ${decibels(best.onPage.psnr)} over the ` +
      `page's ${box.width}x${box.height} box, ${decibels(best.whole.psnr)} over the frame ` +
      `(the frame without the page: ${decibels(best.without.psnr)} over the box)`);
  check(best.onPage.psnr >= 35, `page 1 at ${width}x${height} is ${decibels(best.onPage.psnr)} ` +
        'from odpack render-page over its box, under 35 dB');
  const screenshot = process.env.ONDARIS_WEB_SCREENSHOT;
  if (screenshot && width === 1280 && height === 720) fs.writeFileSync(screenshot, shot.png);
}

// A resize refits: the canvas and stats() follow the window and its pixel ratio, and the scene
// is fitted to the new size.
async function resizeCase(folder, browser) {
  const file = makeGreeting(folder);
  const { project } = saverParts(folder);
  const watch = await openGreeting(browser, file, { width: 800, height: 600 });
  const { page } = watch;
  await expectFitted(page, 800, 600, 1);
  for (const viewport of [{ width: 1024, height: 768, deviceScaleFactor: 1 },
                          { width: 390, height: 844, deviceScaleFactor: 3 },
                          { width: 844, height: 390, deviceScaleFactor: 3 }]) { // turned
    await page.evaluate(() => window.ondaris.resume());
    const before = (await stats(page)).frames;
    const started = Date.now();
    await page.setViewport(viewport);
    await expectFitted(page, viewport.width, viewport.height, viewport.deviceScaleFactor);
    const after = (await stats(page)).frames;
    log(`refitted to ${viewport.width}x${viewport.height} at ${viewport.deviceScaleFactor} in ` +
        `${Date.now() - started} ms, seen within ${after - before} frames`);
    await expectStep(page, folder, project, 90);
  }
  checkQuiet(watch);
}

// The tune: silent until the first click, tap or key, then playing, its length the tune's,
// read by ffprobe from the page's own bytes as AAC in MP4.
async function audioCase(folder, browser) {
  const file = makeGreeting(folder);
  const starts = [
    { how: 'a click', viewport: { width: 800, height: 600 },
      give: (page) => page.mouse.click(400, 300) },
    { how: 'a tap', viewport: { width: 390, height: 844, deviceScaleFactor: 3, isMobile: true,
                                hasTouch: true },
      give: (page) => page.touchscreen.tap(195, 422) },
    { how: 'a key', viewport: { width: 800, height: 600 },
      give: (page) => page.keyboard.press('Space') },
  ];
  for (const start of starts) {
    const watch = await openGreeting(browser, file, start.viewport);
    const { page } = watch;
    const state = () => page.evaluate(() => {
      const a = document.getElementById('ondaris-tune');
      return a && { src: (a.currentSrc || a.src).slice(0, 5), paused: a.paused,
                    time: a.currentTime, duration: a.duration, error: a.error && a.error.code };
    });
    const before = await state();
    check(before, 'no <audio id="ondaris-tune"> on the page');
    check(before.src === 'data:' || before.src === 'blob:',
          `the tune's source is ${before.src}...`);
    check(before.paused, `the tune plays before ${start.how}`);
    await start.give(page);
    const playing = await waitFor(async () => {
      const s = await state();
      check(s.error === null, `the tune's element failed with error ${s.error}`);
      return !s.paused && s.time > 0.2 && Number.isFinite(s.duration) && s;
    }, 30, `the tune to play after ${start.how}`);
    const later = await waitFor(async () => {
      const s = await state();
      return s.time > playing.time + 0.3 && s;
    }, 30, "the tune's time to advance");
    const { tuneSeconds } = await stats(page);
    log(`after ${start.how} the tune plays: ${later.duration.toFixed(3)} s long (stats: ` +
        `${tuneSeconds} s), at ${later.time.toFixed(2)} s`);
    check(Math.abs(later.duration - tuneSeconds) <= 0.1,
          `the element's duration ${later.duration} s is not the tune's ${tuneSeconds} s`);
    if (start === starts[0]) await probeTune(folder, page, tuneSeconds);
    checkQuiet(watch);
    await page.close();
  }
}

// The bytes the tune's element plays, as ffprobe reads them.
async function probeTune(folder, page, tuneSeconds) {
  const base64 = await page.evaluate(async () => {
    const a = document.getElementById('ondaris-tune');
    const bytes = new Uint8Array(await (await fetch(a.currentSrc || a.src)).arrayBuffer());
    let text = '';
    for (let i = 0; i < bytes.length; i += 32768)
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 32768));
    return btoa(text);
  });
  const m4a = path.join(folder, 'tune.m4a');
  fs.writeFileSync(m4a, Buffer.from(base64, 'base64'));
  const probe = run(['ffprobe', '-v', 'error', '-show_entries',
                     'stream=codec_name,profile:format=duration,format_name', '-of',
                     'default=noprint_wrappers=1', m4a]);
  check(probe.code === 0, `ffprobe failed: ${probe.err}`);
  const entries = Object.fromEntries(probe.out.trim().split('\n').map((l) => l.split('=')));
  log(`the tune's bytes: ${fs.statSync(m4a).size} bytes, ${probe.out.trim().replace(/\n/g, ' ')}`);
  check(entries.codec_name === 'aac' && entries.profile === 'LC', `the tune is ${probe.out}`);
  check(entries.format_name.includes('mp4'), `the tune's container is ${entries.format_name}`);
  check(Math.abs(+entries.duration - tuneSeconds) <= 0.1,
        `ffprobe reads ${entries.duration} s, stats() says ${tuneSeconds} s`);
}

// The first frame and the frame rate at 1920x1080, with tolerances that hold on a loaded
// machine (the figures themselves are printed); the steps follow the clock whatever the rate.
async function speedCase(folder, browser) {
  const file = makeGreeting(folder);
  const seconds = +(process.env.ONDARIS_WEB_MEASURE_SECONDS || 10);
  // When the page's ready promise resolves, from the start of the navigation.
  const watchReady = (page) => page.evaluateOnNewDocument(() => {
    let value;
    Object.defineProperty(window, 'ondaris', {
      configurable: true,
      get: () => value,
      set: (v) => {
        value = v;
        Promise.resolve(v && v.ready).then(() => { window.odFirstFrameAt = performance.now(); });
      },
    });
  });
  const watch = await openGreeting(browser, file, { width: 1920, height: 1080 }, watchReady);
  const { page } = watch;
  const timing = await page.evaluate(() => ({
    first: window.odFirstFrameAt,
    load: performance.getEntriesByType('navigation')[0].loadEventStart,
  }));
  let bound = '';
  if (typeof timing.first !== 'number') {
    // window.ondaris was not set by an assignment: when ready is seen resolved, at the latest.
    timing.first = await page.evaluate(() => window.ondaris.ready.then(() => performance.now()));
    bound = 'at most ';
  }
  log(`first frame ${bound}${timing.first.toFixed(0)} ms after the navigation began (its load ` +
      `event at ${timing.load.toFixed(0)} ms)`);
  check(timing.first <= 5000,
        `the first frame came ${timing.first.toFixed(0)} ms after the navigation began`);
  await new Promise((resolve) => setTimeout(resolve, 2000)); // past the start
  const sample = () => page.evaluate(() => ({ at: performance.now(), ...window.ondaris.stats() }));
  const a = await sample();
  await new Promise((resolve) => setTimeout(resolve, seconds * 1000));
  const b = await sample();
  const elapsed = (b.at - a.at) / 1000;
  const rate = (b.frames - a.frames) / elapsed;
  const steps = (b.step - a.step) / elapsed;
  // The whole seconds after the first two (the start) and before the current one.
  const whole = b.framesPerSecond.slice(2, -1);
  log(`${rate.toFixed(1)} frames/s over ${elapsed.toFixed(1)} s at 1920x1080, ` +
      `${steps.toFixed(1)} steps/s; whole seconds from 2 s on: ${whole.length ? Math.min(...whole) : '-'}` +
      ` to ${whole.length ? Math.max(...whole) : '-'} frames (${whole.join(' ')})`);
  check(Math.abs(steps - 60) <= 2, `${steps.toFixed(1)} steps a second, not 60`);
  check(b.frames - a.frames <= b.step - a.step + 1,
        `${b.frames - a.frames} frames for ${b.step - a.step} steps: more than one a step`);
  check(rate >= 30, `${rate.toFixed(1)} frames a second, under 30`);
  checkQuiet(watch);
}

// Bad input: one line naming the file and the reason, exit 1, nothing written.
function badInputCase(folder) {
  const notes = path.join(folder, 'notes.txt');
  fs.writeFileSync(notes, 'a greeting, but in words\n');
  const cut = path.join(folder, 'cut-saver');
  const whole = fs.readFileSync(demo);
  fs.writeFileSync(cut, whole.subarray(0, whole.length - 1000), { mode: 0o755 });
  const missing = path.join(folder, 'missing');
  const { project, greetings } = saverParts(folder);
  const out = path.join(folder, 'out');
  fs.mkdirSync(out);
  // The arguments, and the file the line names.
  const cases = [
    [[missing], missing],
    [[notes], notes],
    [[cut], cut],
    [['--project', notes, '--greetings', greetings], notes],
    [['--project', project, '--greetings', notes], notes],
    [['--project', project, '--greetings', greetings, '--tune', missing], missing],
    [['--project', project, '--greetings', greetings, '--tune', notes], notes],
  ];
  for (const [args, named] of cases) {
    const r = run([odpack, 'web', ...args, '-o', path.join(out, 'greeting.html')]);
    const lines = r.err.split('\n').filter(Boolean);
    const what = args.map((a) => path.basename(a)).join(' ');
    log(`${what}: ${r.err.trim()}`);
    check(r.code === 1, `odpack web ${what} exited ${r.code}`);
    check(lines.length === 1 && lines[0].includes(named),
          `odpack web ${what} said ${JSON.stringify(r.err)}, not one line naming ${named}`);
    check(r.out === '', `odpack web ${what} printed ${JSON.stringify(r.out)}`);
    const left = fs.readdirSync(out);
    check(left.length === 0, `odpack web ${what} left ${left.join(', ')}`);
  }
  // The output is never an input: the saver asked to be overwritten stays as it was.
  const saver = path.join(out, 'saver');
  fs.copyFileSync(demo, saver);
  const r = run([odpack, 'web', saver, '-o', saver]);
  log(`saver -o saver: ${r.err.trim()}`);
  check(r.code === 1 && r.err.trim().split('\n').length === 1 && r.err.includes(saver),
        `odpack web saver -o saver exited ${r.code} saying ${JSON.stringify(r.err)}`);
  check(fs.readFileSync(saver).equals(whole), 'odpack web wrote over its input');
  check(fs.readdirSync(out).length === 1, `odpack web left ${fs.readdirSync(out).join(', ')}`);
}

const cases = {
  frames: framesCase,
  page: pageCase,
  resize: resizeCase,
  audio: audioCase,
  speed: speedCase,
};

async function main() {
  const [name, arg] = process.argv.slice(2);
  if (!cases[name] && name !== 'bad-input') throw new EFailure(`no case ${name}`);
  check(demo && fs.existsSync(demo), `ONDARIS_DEMO_BIN names no saver: ${demo}`);
  requireWebTools();
  const folder = scratchFolder();
  try {
    if (name === 'bad-input') return badInputCase(folder);
    const browser = await launchBrowser(folder);
    try {
      await cases[name](folder, browser, arg);
    } finally {
      await browser.close();
    }
  } finally {
    if (process.env.ONDARIS_WEB_KEEP === '1') log(`kept ${folder}`);
    else fs.rmSync(folder, { recursive: true, force: true });
  }
}

main().then(
  () => process.exit(0),
  (e) => {
    if (e instanceof ESkip) {
      log(`skipped: ${e.message}`);
      process.exit(Skipped);
    }
    log(e instanceof EFailure ? `FAILED: ${e.message}` : `FAILED: ${e.stack}`);
    process.exit(1);
  });
