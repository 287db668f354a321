// The player of a greeting in the browser: the saver's engine compiled to WebAssembly draws
// the water, rain and snow at 60 steps a second into the canvas, fitted to the window; the
// pages, drawn by odpack at a few sizes, fade over it on their timeline; the tune plays from
// the first click, tap or key. Everything comes from this page's own bytes.
"use strict";
(() => {
  const StepsPerSecond = 60;
  // At most so many steps are made up in one frame; a longer gap (a hidden tab, a slow
  // machine) is let go rather than caught up.
  const MostCatchUp = 4;
  // The canvas's pixels are the window's CSS pixels times devicePixelRatio, up to this many:
  // one core draws 2560 x 1440 (3.7 million pixels) within a step's time, a phone's 1170 x
  // 2532 among them; a larger screen gets a smaller ratio.
  const MostPixels = 2560 * 1440;
  const CreditSeconds = 6;

  const data = JSON.parse(document.getElementById("ondaris-data").textContent);
  const canvas = document.getElementById("ondaris-screen");
  const context = canvas.getContext("2d", { alpha: false });
  context.imageSmoothingQuality = "high"; // a page drawn for a larger screen keeps its strokes

  function bytesOf(base64) {
    const text = atob(base64);
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; ++i) bytes[i] = text.charCodeAt(i);
    return bytes;
  }

  // The engine's few imports: the clock (its random numbers' time of day, unused with the
  // file's seed), and the rest of what its C library asks for, which it never needs here.
  let memory = null;
  const imports = {
    env: { emscripten_notify_memory_growth: () => {} },
    wasi_snapshot_preview1: {
      clock_time_get: (id, precision, out) => {
        const ns = BigInt(Math.round((id === 0 ? Date.now() : performance.now()) * 1e6));
        new DataView(memory.buffer).setBigUint64(out, ns, true);
        return 0;
      },
      proc_exit: (code) => { throw new Error("the engine stopped (" + code + ")"); },
      environ_sizes_get: (count, size) => {
        const view = new DataView(memory.buffer);
        view.setUint32(count, 0, true);
        view.setUint32(size, 0, true);
        return 0;
      },
      environ_get: () => 0,
    },
  };

  let engine = null;
  function engineError() {
    const at = engine.od_error();
    const bytes = new Uint8Array(memory.buffer, at);
    let end = 0;
    while (bytes[end] !== 0) ++end;
    return new TextDecoder().decode(bytes.subarray(0, end));
  }
  function check(ok) {
    if (!ok) throw new Error(engineError());
  }
  function copyIn(bytes) {
    const at = engine.od_alloc(bytes.length);
    new Uint8Array(memory.buffer, at, bytes.length).set(bytes);
    return at;
  }

  // A picture of the page's own bytes as RGBA, decoded without colour management so that its
  // pixels stay those odpack wrote.
  async function decodePicture(base64, type) {
    const blob = new Blob([bytesOf(base64)], { type });
    const bitmap = await createImageBitmap(blob, {
      colorSpaceConversion: "none", premultiplyAlpha: "none" });
    const scratch = document.createElement("canvas");
    scratch.width = bitmap.width;
    scratch.height = bitmap.height;
    const c = scratch.getContext("2d", { willReadFrequently: true });
    c.drawImage(bitmap, 0, 0);
    bitmap.close();
    return { canvas: scratch, context: c, width: scratch.width, height: scratch.height };
  }

  // FNV-1a of the red, green and blue bytes, as odpack takes it of the saver's decoded scene.
  function pixelCheck(rgba) {
    let h = 0x811c9dc5;
    for (let i = 0; i < rgba.length; i += 4)
      for (let k = 0; k < 3; ++k) h = Math.imul(h ^ rgba[i + k], 0x01000193) >>> 0;
    return h;
  }
  let sceneExact = false;

  async function loadScene() {
    const { instance } = await WebAssembly.instantiate(bytesOf(data.engine), imports);
    engine = instance.exports;
    memory = engine.memory;
    engine._initialize();
    const scene = await decodePicture(data.scene, "image/jpeg");
    const pixels = scene.context.getImageData(0, 0, scene.width, scene.height).data;
    // A browser whose JPEG decoder differs from the saver's plays a scene a shade apart.
    sceneExact = scene.width === data.sceneWidth && scene.height === data.sceneHeight &&
      pixelCheck(pixels) === data.sceneCheck;
    const mask = bytesOf(data.mask), records = bytesOf(data.records);
    const pixelsAt = copyIn(pixels), maskAt = copyIn(mask), recordsAt = copyIn(records);
    const ok = engine.od_load(pixelsAt, scene.width, scene.height, maskAt, mask.length / 4,
      recordsAt, data.speed);
    engine.od_free(pixelsAt);
    engine.od_free(maskAt);
    engine.od_free(recordsAt);
    check(ok);
    const seconds = new Int32Array(data.pages.map((p) => p.seconds));
    const secondsAt = copyIn(new Uint8Array(seconds.buffer));
    check(engine.od_pages(secondsAt, seconds.length, data.loop ? 1 : 0, data.pulse ? 1 : 0));
    engine.od_free(secondsAt);
  }

  // The pages: each drawn at a few sizes, its key colour clear; the picture of the size
  // nearest the canvas's shape, then its height, decoded when first asked for.
  const pagePictures = new Map(); // "page/index" -> a Promise of the picture's canvas
  const pageCanvases = new Map(); // the same once decoded
  function pictureKey(page, width, height) {
    const sizes = data.pages[page - 1].pictures;
    const shape = (w, h) => Math.abs(Math.log((w / h) / (width / height)));
    let best = 0;
    for (let i = 1; i < sizes.length; ++i) {
      const a = sizes[i], b = sizes[best];
      const byShape = shape(a.width, a.height) - shape(b.width, b.height);
      if (byShape < -0.05 ||
          (Math.abs(byShape) <= 0.05 && Math.abs(a.height - height) < Math.abs(b.height - height)))
        best = i;
    }
    return [page + "/" + best, sizes[best]];
  }
  function loadPicture(page, width, height) {
    const [key, size] = pictureKey(page, width, height);
    if (!pagePictures.has(key)) {
      const decoding = decodePicture(size.png, "image/png").then((picture) => {
        pageCanvases.set(key, picture.canvas);
        return picture.canvas;
      });
      decoding.catch(reportError); // said once; the page is not shown
      pagePictures.set(key, decoding);
    }
    return pagePictures.get(key);
  }
  // The picture when decoded, else null (its decoding started).
  function pictureFor(page, width, height) {
    const [key] = pictureKey(page, width, height);
    const canvas = pageCanvases.get(key);
    if (canvas) return canvas;
    if (!pagePictures.has(key)) loadPicture(page, width, height);
    return null;
  }

  // The state of the run.
  let width = 0, height = 0;
  let refit = true; // the canvas is fitted at the first frame, then whenever its size changes
  let step = 0;            // the steps made since the start
  let clockStart = 0;      // performance.now() of step 0 on the running clock
  let paused = false;
  let frames = 0;          // frames put on the canvas
  const framesPerSecond = [];
  let startTime = 0;
  let page = 0, level = 0;
  let image = null;
  let drawn = false; // the canvas shows the latest step (a fit clears it)

  function reportError(e) {
    console.error("ondaris:", e && e.message ? e.message : e);
  }

  function canvasSize() {
    const ratio = window.devicePixelRatio || 1;
    const cssWidth = canvas.clientWidth || window.innerWidth;
    const cssHeight = canvas.clientHeight || window.innerHeight;
    let w = Math.max(1, Math.round(cssWidth * ratio)), h = Math.max(1, Math.round(cssHeight * ratio));
    if (w * h > MostPixels) {
      const scale = Math.sqrt(MostPixels / (w * h));
      w = Math.max(1, Math.floor(w * scale));
      h = Math.max(1, Math.floor(h * scale));
    }
    return [w, h];
  }

  // Fits the scene to the canvas's size, the water and weather started from the file's seed.
  function fit(w, h) {
    check(engine.od_fit(w, h, data.seed >>> 0));
    width = w;
    height = h;
    canvas.width = w;
    canvas.height = h;
    context.imageSmoothingQuality = "high"; // a canvas's size resets its context
    image = new ImageData(w, h);
    drawn = false;
  }

  function drawFrame(withPage) {
    const at = engine.od_pixels();
    if (!at) throw new Error(engineError() || "the engine has no frame");
    image.data.set(new Uint8Array(memory.buffer, at, width * height * 4));
    context.putImageData(image, 0, 0);
    if (withPage && page > 0 && level > 0) {
      const picture = pictureFor(page, width, height);
      if (picture) {
        // Scaled with the canvas's height, as the text of a page is, and centred.
        const w = picture.width * height / picture.height;
        context.globalAlpha = level / 100;
        context.drawImage(picture, (width - w) / 2, 0, w, height);
        context.globalAlpha = 1;
      }
    }
    ++frames;
    drawn = true;
    const second = Math.floor((performance.now() - startTime) / 1000);
    while (framesPerSecond.length <= second) framesPerSecond.push(0);
    ++framesPerSecond[second];
  }

  // The page timeline's clock: the milliseconds of the steps, as a recorded run counts them.
  const stepMs = (n) => Math.floor(n * 1000 / StepsPerSecond) >>> 0;
  function stepPages() {
    page = engine.od_pages_step(stepMs(step));
    level = engine.od_pages_level();
  }

  let readyResolve;
  const ready = new Promise((resolve) => { readyResolve = resolve; });

  function tick(now) {
    requestAnimationFrame(tick);
    if (!engine || paused) return;
    try {
      const [w, h] = canvasSize();
      if (refit || w !== width || h !== height) {
        refit = false;
        fit(w, h);
      }
      let due = Math.floor((now - clockStart) * StepsPerSecond / 1000) - step;
      if (due <= 0 && drawn) return; // this step's frame is on the canvas already
      if (due > MostCatchUp) {
        // Let the gap go: the clock goes on from here.
        clockStart += (due - 1) * 1000 / StepsPerSecond;
        due = 1;
      }
      for (let i = 0; i < due; ++i) {
        ++step;
        check(engine.od_frames(1));
        stepPages();
      }
      drawFrame(true);
      if (frames === 1) readyResolve();
    } catch (e) {
      paused = true;
      reportError(e);
    }
  }

  // The first click, tap or key starts the tune (once it is there) and asks for full screen.
  const audio = document.createElement("audio");
  let tuneUrl = null, soundAsked = false;
  function startSound(event) {
    if (event.type === "keydown" && event.key === "Escape") return; // that leaves full screen
    window.removeEventListener("pointerdown", startSound);
    window.removeEventListener("keydown", startSound);
    soundAsked = true;
    const root = document.documentElement;
    const full = root.requestFullscreen || root.webkitRequestFullscreen;
    if (full && !(document.fullscreenElement || document.webkitFullscreenElement)) {
      const asked = full.call(root);
      if (asked && asked.catch) asked.catch(() => {}); // a refusal leaves the window as it is
    }
    if (tuneUrl) audio.play().catch(reportError);
  }
  window.addEventListener("pointerdown", startSound);
  window.addEventListener("keydown", startSound);

  function hideCaption() {
    const caption = document.getElementById("ondaris-credit");
    if (caption) caption.classList.add("gone");
  }

  async function start() {
    document.title = data.title;
    const caption = document.getElementById("ondaris-credit");
    caption.textContent = data.credit;
    if (!data.credit) caption.remove(); else setTimeout(hideCaption, CreditSeconds * 1000);
    await loadScene();
    // Fitted before the clock starts, so that its first second is one of frames.
    fit(...canvasSize());
    refit = false;
    startTime = clockStart = performance.now();
    engine.od_pages_start(0);
    requestAnimationFrame(tick);
    await ready;
    if (data.tune) {
      audio.id = "ondaris-tune";
      audio.loop = true;
      audio.preload = "auto";
      tuneUrl = URL.createObjectURL(new Blob([bytesOf(data.tune)], { type: "audio/mp4" }));
      audio.src = tuneUrl;
      document.body.appendChild(audio);
      if (soundAsked) audio.play().catch(reportError);
    }
  }

  // The hook of the tests: see odpack(1).
  window.ondaris = {
    ready,
    // A paused page shows the canvas alone: the credit goes at once.
    pause() {
      paused = true;
      document.body.classList.add("still");
      hideCaption();
    },
    resume() {
      if (!paused) return;
      paused = false;
      document.body.classList.remove("still");
      clockStart = performance.now() - step * 1000 / StepsPerSecond;
    },
    // The frame of step n alone, as odpack render --fit WxH --seed S --frames n writes it
    // for the canvas's size; with { pages: true } the page the timeline shows at that step
    // over it.
    async showStep(n, options) {
      await ready;
      window.ondaris.pause();
      n = Math.max(0, Math.floor(n));
      const [w, h] = canvasSize();
      fit(w, h);
      check(engine.od_frames(n));
      step = n;
      engine.od_pages_start(0);
      page = 0;
      level = 0;
      for (let s = 1; s <= n; ++s) {
        page = engine.od_pages_step(stepMs(s));
        level = engine.od_pages_level();
      }
      const withPage = !!(options && options.pages);
      if (withPage && page > 0) await loadPicture(page, width, height);
      drawFrame(withPage);
      await new Promise((resolve) => requestAnimationFrame(() => resolve()));
    },
    stats() {
      return {
        width, height, step, frames,
        framesPerSecond: framesPerSecond.slice(0, Math.floor((performance.now() - startTime) / 1000)),
        seed: data.seed >>> 0,
        sceneExact,
        pageCount: data.pages.length,
        tuneSeconds: data.tune ? (Number.isFinite(audio.duration) ? audio.duration : data.tuneSeconds) : 0,
      };
    },
  };

  start().catch(reportError);
})();
