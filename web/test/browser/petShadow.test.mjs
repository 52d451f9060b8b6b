// The pet's shadow: drawn in the built-in frames, and rendered once per custom frame to look as
// the live filter it replaces.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import { join } from "node:path";
import { analyseScreenshot, HARNESS, launchBrowser, newPetPage, OUT, startServer, TEST_PAGES } from "./support.mjs";

const FILTER = "drop-shadow(0 8px 8px rgb(0 0 0 / 16%))";

let server;
let browser;

before(async () => {
  server = await startServer([TEST_PAGES, HARNESS]);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

/**
 * Pixels around the pet (where the pet alone is transparent) in which two PNG screenshots differ
 * by more than 2 levels, and the largest difference there.
 */
async function compareShadows(page, a, b, petAlone) {
  const urls = [a, b, petAlone].map((png) => "data:image/png;base64," + png.toString("base64"));
  return page.evaluate(async (sources) => {
    const pixels = await Promise.all(
      sources.map(async (src) => {
        const image = new Image();
        image.src = src;
        await image.decode();
        const canvas = document.createElement("canvas");
        canvas.width = image.naturalWidth;
        canvas.height = image.naturalHeight;
        const ctx = canvas.getContext("2d");
        ctx.drawImage(image, 0, 0);
        return ctx.getImageData(0, 0, canvas.width, canvas.height);
      }),
    );
    const { width, height } = pixels[0];
    const [one, other, pet] = pixels.map((p) => p.data);
    // The pet's own edge pixels are rasterised a little differently under a filter: only pixels
    // 2 px or more away from the pet count.
    const nearPet = (x, y) => {
      for (let dy = -2; dy <= 2; dy++)
        for (let dx = -2; dx <= 2; dx++) {
          const nx = x + dx,
            ny = y + dy;
          if (nx >= 0 && ny >= 0 && nx < width && ny < height && pet[(ny * width + nx) * 4 + 3] !== 0) return true;
        }
      return false;
    };
    let shadow = 0;
    let differing = 0;
    let peak = 0;
    for (let i = 0; i < one.length; i += 4) {
      if (nearPet((i / 4) % width, Math.floor(i / 4 / width))) continue;
      if (other[i + 3] > 0) shadow++;
      let most = 0;
      for (let c = 0; c < 4; c++) most = Math.max(most, Math.abs(one[i + c] - other[i + c]));
      if (most > 2) differing++;
      peak = Math.max(peak, most);
    }
    // Over the whole picture, the pet included: pixels that differ by more than 8 levels.
    let changed = 0;
    let petPixels = 0;
    for (let i = 0; i < one.length; i += 4) {
      if (pet[i + 3] > 0) petPixels++;
      let most = 0;
      for (let c = 0; c < 4; c++) most = Math.max(most, Math.abs(one[i + c] - other[i + c]));
      if (most > 8) changed++;
    }
    return { shadow, differing, peak, changed, petPixels };
  }, urls);
}

describe("pet shadow", () => {
  it("the built-in pet is one picture, its shadow drawn in the frame, with no filter", async () => {
    const page = await newPetPage(browser.context);
    await page.goto(server.origin + "/index.html");
    await page.waitForFunction(() => document.querySelector("img.pet")?.complete);
    const box = await page.$eval(".pet-appearance", (el) => ({
      filter: getComputedStyle(el).filter,
      children: [...el.children].map((child) => child.tagName.toLowerCase()),
    }));
    assert.deepEqual(box, { filter: "none", children: ["img"] });
    const blank = await browser.context.newPage();
    try {
      const { shadow } = await analyseScreenshot(blank, await page.screenshot({ omitBackground: true }));
      assert.ok(shadow > 2000, `the pet casts a shadow over only ${shadow} pixels`);
    } finally {
      await blank.close();
      await page.close();
    }
  });
});

/**
 * Shows a custom animation of one picture (a sitting figure placed off centre in a wider
 * transparent picture, so the player moves it sideways and enlarges it) on the harness page.
 */
async function showCustomPet(page) {
  await page.evaluate(async () => {
    const source = document.createElement("canvas");
    source.width = 200;
    source.height = 180;
    const figure = source.getContext("2d");
    figure.fillStyle = "#f2b27a";
    figure.strokeStyle = "#5a3a2c";
    figure.lineWidth = 3;
    for (const [x, y, rx, ry] of [
      [76, 128, 50, 40],
      [76, 78, 38, 32],
      [112, 150, 24, 12],
    ]) {
      figure.beginPath();
      figure.ellipse(x, y, rx, ry, 0, 0, 2 * Math.PI);
      figure.fill();
      figure.stroke();
    }
    const address = source.toDataURL("image/png");
    window.__quilletFakeAnswers.load_custom_pet_animation_frames = { value: [address, address, address] };
    const { state } = window.__harness;
    state.selection.set({ ...state.selection.currentPet, name: "团子", petIdentityId: "p1" }, null);
    state.setActiveCustomAnimation({
      petIdentityId: "p1",
      version: "v1",
      jobId: "",
      actions: {},
      frameActions: { idle: "app://localhost/c/idle#frames=3&fps=24" },
    });
  });
  await page.waitForFunction(() => {
    const canvas = document.querySelector(".pet-stage[data-pet-renderer='rife-frames'] canvas.pet");
    return (
      canvas && canvas.width === 344 && getComputedStyle(document.querySelector(".pet-appearance")).filter === "none"
    );
  });
}

/**
 * Draws the custom frame as the canvas drew it under the live filter: contained in a 280 x 280
 * canvas over the pet's box, moved by its centring offset, the box's filter casting the shadow.
 */
async function drawUnderFilter(page, filter) {
  await page.evaluate(async (filter) => {
    const frame = new Image();
    frame.src = window.__quilletFakeAnswers.load_custom_pet_animation_frames.value[0];
    await frame.decode();
    const offset = window.__harness.frameCentreOffset("idle", frame);
    const canvas = document.createElement("canvas");
    canvas.className = "pet reference-pet";
    canvas.width = 280;
    canvas.height = 280;
    const scale = Math.min(280 / frame.naturalWidth, 280 / frame.naturalHeight);
    const width = frame.naturalWidth * scale;
    const height = frame.naturalHeight * scale;
    canvas.getContext("2d").drawImage(frame, (280 - width) / 2 + offset * scale, (280 - height) / 2, width, height);
    const box = document.querySelector(".pet-appearance");
    document.querySelector("canvas.pet:not(.reference-pet)").style.visibility = "hidden";
    box.append(canvas);
    box.style.transition = "none";
    box.style.filter = filter;
  }, filter);
}

describe("custom pet shadow", () => {
  it("its frames carry the shadow the filter cast, in the same place, without the filter", async () => {
    const page = await newPetPage(browser.context);
    await page.goto(server.origin + "/harness.html");
    await page.waitForSelector("img.pet");
    await showCustomPet(page);
    const rendered = await page.screenshot({ omitBackground: true });
    await mkdir(join(OUT, "screenshots"), { recursive: true });
    await page.screenshot({ path: join(OUT, "screenshots", "pet-custom.png"), omitBackground: true });
    await drawUnderFilter(page, FILTER);
    const filtered = await page.screenshot({ omitBackground: true });
    await page.evaluate(() => (document.querySelector(".pet-appearance").style.filter = "none"));
    const petAlone = await page.screenshot({ omitBackground: true });
    const blank = await browser.context.newPage();
    try {
      const { shadow, differing, peak, changed, petPixels } = await compareShadows(blank, rendered, filtered, petAlone);
      assert.ok(shadow > 2000, `the filter's shadow covers only ${shadow} pixels`);
      // The live filter's own blur varies by a level or two between renderings on a loaded
      // machine (seen up to 4 on a few pixels); a missing or misplaced shadow differs by ~40.
      assert.ok(
        differing < shadow * 0.01 && peak <= 6,
        `${differing} of ${shadow} shadow pixels differ, by up to ${peak}`,
      );
      // The pet itself is where it was, as large: only its edge pixels may differ a little.
      assert.ok(petPixels > 8000 && changed < petPixels * 0.02, `${changed} of ${petPixels} pet pixels differ`);
    } finally {
      await blank.close();
      await page.close();
    }
  });
});
