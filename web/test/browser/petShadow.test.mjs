// The built-in pet's shadow, rendered once per frame, against the live filter it replaces.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { DIST, launchBrowser, newPetPage, startServer } from "./support.mjs";

const FILTER = "drop-shadow(0 8px 8px rgb(0 0 0 / 16%))";

let server;
let browser;

before(async () => {
  server = await startServer([DIST]);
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
          const nx = x + dx, ny = y + dy;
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
    return { shadow, differing, peak };
  }, urls);
}

/** Screenshots the paused pet with its rendered shadow and then with the filter instead. */
async function bothShadows(page) {
  const frame = await page.$eval("img.pet", (img) => img.getAttribute("src"));
  const rendered = await page.screenshot({ omitBackground: true });
  await page.evaluate((filter) => {
    // The box's filter transition would show a shadow on its way in.
    document.querySelector(".pet-appearance").style.transition = "none";
    document.querySelector(".pet-shadow").style.visibility = "hidden";
    document.querySelector(".pet-appearance").style.filter = filter;
  }, FILTER);
  const filtered = await page.screenshot({ omitBackground: true });
  await page.evaluate(() => (document.querySelector(".pet-appearance").style.filter = "none"));
  const petAlone = await page.screenshot({ omitBackground: true });
  await page.evaluate(() => {
    document.querySelector(".pet-shadow").style.visibility = "";
    document.querySelector(".pet-appearance").style.filter = "none";
  });
  assert.equal(await page.$eval("img.pet", (img) => img.getAttribute("src")), frame, "the frame moved on");
  return { frame, rendered, filtered, petAlone };
}

describe("pet shadow", () => {
  it("looks like the drop-shadow filter at every frame, without the filter", async () => {
    const page = await newPetPage(browser.context);
    await page.clock.install();
    await page.goto(server.origin + "/index.html");
    await page.waitForSelector(".pet-shadow canvas");
    assert.equal(await page.$eval(".pet-appearance", (el) => el.style.filter), "none");
    const blank = await browser.context.newPage();
    try {
      const seen = new Set();
      await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 500);
      for (let step = 0; step < 3; step++) {
        const { frame, rendered, filtered, petAlone } = await bothShadows(page);
        seen.add(frame);
        const { shadow, differing, peak } = await compareShadows(blank, rendered, filtered, petAlone);
        assert.ok(shadow > 2000, `${frame}: the filter's shadow covers only ${shadow} pixels`);
        assert.ok(differing < shadow * 0.01 && peak <= 3, `${frame}: ${differing} of ${shadow} shadow pixels differ, by up to ${peak}`);
        await page.clock.runFor(152 * 3);
      }
      assert.equal(seen.size, 3, `the frames shown: ${[...seen]}`);
    } finally {
      await blank.close();
      await page.close();
    }
  });
});
