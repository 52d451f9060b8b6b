// The built pages in headless Chromium with a fake native side.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdir, writeFile } from "node:fs/promises";
import { join } from "node:path";
import { analyseScreenshot, TEST_PAGES, HARNESS, launchBrowser, newPetPage, OUT, startServer } from "./support.mjs";

let server;
let browser;

before(async () => {
  server = await startServer([TEST_PAGES, HARNESS]);
  browser = await launchBrowser();
  await mkdir(join(OUT, "screenshots"), { recursive: true });
});

after(async () => {
  await browser?.close();
  await server?.close();
});

async function openPet(path = "/index.html", options = {}) {
  const page = await newPetPage(browser.context, options);
  if (options.clock) await page.clock.install();
  await page.goto(server.origin + path);
  await page.waitForSelector(".pet-stage img.pet");
  await page.waitForFunction(() => {
    const img = document.querySelector("img.pet");
    return img.complete && img.naturalWidth > 0;
  });
  return page;
}

/** Saves a 280 x 280 screenshot of the pet page and checks that the pet is in it. */
async function petScreenshot(page, name) {
  const png = await page.screenshot({ omitBackground: true });
  await writeFile(join(OUT, "screenshots", name), png);
  const blank = await browser.context.newPage();
  try {
    return await analyseScreenshot(blank, png);
  } finally {
    await blank.close();
  }
}

function assertPetPixels(shot) {
  assert.equal(shot.width, 280);
  assert.equal(shot.height, 280);
  // The pet covers a good part of the square and is more than one flat colour.
  assert.ok(shot.opaque > 280 * 280 * 0.12, `only ${shot.opaque} opaque pixels`);
  assert.ok(shot.colours >= 8, `only ${shot.colours} colours`);
  const { minX, minY, maxX, maxY } = shot.box;
  assert.ok(maxX - minX > 120 && maxY - minY > 100, `pet box ${JSON.stringify(shot.box)}`);
}

describe("pet window page", () => {
  it("draws the cat, whose frame advances every 152 ms", async () => {
    const page = await openPet();
    assert.equal(await page.title(), "Quillet");
    const size = await page.$eval("img.pet", (img) => [img.naturalWidth, img.naturalHeight]);
    assert.deepEqual(size, [542, 474]);
    const steps = await page.evaluate(
      () =>
        new Promise((done) => {
          const img = document.querySelector("img.pet");
          const seen = [];
          new MutationObserver(() => {
            seen.push([performance.now(), img.getAttribute("src")]);
            if (seen.length === 13) done(seen);
          }).observe(img, { attributes: true, attributeFilter: ["src"] });
        }),
    );
    const frames = steps.map(([, src]) => Number(/(\d{3})\.png$/.exec(src)[1]));
    for (let i = 1; i < frames.length; i++) assert.equal(frames[i], (frames[i - 1] + 1) % 25);
    const gaps = steps
      .slice(1)
      .map(([t], i) => t - steps[i][0])
      .sort((a, b) => a - b);
    const median = gaps[Math.floor(gaps.length / 2)];
    assert.ok(Math.abs(median - 152) < 30, `median step ${median} ms`);
    assert.equal(await page.$eval(".pet-stage", (el) => el.hasAttribute("data-pet-renderer")), false);
    assert.deepEqual(await page.evaluate(() => window.__cspViolations), []);
    await page.close();
  });

  it("a 280 x 280 screenshot shows the cat", async () => {
    const page = await openPet();
    assertPetPixels(await petScreenshot(page, "pet-cat.png"));
    await page.close();
  });

  it("the stage class follows an accepted request, with its state animation", async () => {
    const page = await openPet();
    await page.evaluate(() => window.__quilletReceive({ event: "pet-mode", payload: "walk" }));
    await page.waitForSelector(".pet-stage.is-walk");
    assert.equal(await page.$eval("img.pet", (el) => getComputedStyle(el).animationName), "walking-bob");
    await page.evaluate(() => window.__quilletReceive({ event: "pet-mode", payload: "happy" }));
    await page.waitForSelector(".pet-stage.is-happy");
    assert.equal(await page.$eval("img.pet", (el) => getComputedStyle(el).animationName), "pet-happy");
    // The state animation is stepped: paused, its time moved on in steps, not by the browser.
    const steps = await page.evaluate(async () => {
      const animation = document.querySelector("img.pet").getAnimations()[0];
      const seen = [];
      const until = performance.now() + 600;
      while (performance.now() < until) {
        await new Promise((resolve) => requestAnimationFrame(resolve));
        seen.push(animation.currentTime);
      }
      return { playState: animation.playState, frames: seen.length, times: new Set(seen).size };
    });
    assert.equal(steps.playState, "paused");
    assert.ok(steps.times >= 5 && steps.times <= 20, `${steps.times} times in ${steps.frames} frames`);
    await page.evaluate(() => window.__quilletReceive({ event: "pet-mode", payload: "idle" }));
    await page.waitForSelector(".pet-stage.is-idle");
    assert.equal(await page.$eval("img.pet", (el) => getComputedStyle(el).animationName), "none");
    await page.close();
  });

  it("the director's first pick, a minute after mount, sets its state class", async () => {
    const page = await newPetPage(browser.context);
    await page.clock.install();
    // The director arms when the dock query answers; note that moment on the page's clock.
    await page.addInitScript(() => {
      const transport = window.__quilletFakeTransport;
      const call = transport.call;
      transport.call = (cmd, args) => {
        if (cmd === "current_window_dock") window.__dockQueryAt = Date.now();
        return call(cmd, args);
      };
    });
    await page.goto(server.origin + "/index.html");
    await page.waitForSelector(".pet-stage img.pet");
    const calls = await page.evaluate(() => window.__quilletCalls.map((c) => c.cmd));
    assert.deepEqual(calls.slice(0, 3), ["resize_pet_window", "should_quiet_for_fullscreen", "current_window_dock"]);
    // The clock stops so that a slow machine's load time does not count towards the minute. It
    // belongs to the whole browser context, so it flows again afterwards, also on a failure.
    try {
      const { now, armedAt } = await page.evaluate(() => ({ now: Date.now(), armedAt: window.__dockQueryAt }));
      // A little ahead of the page's clock, which keeps flowing until it is paused.
      await page.clock.pauseAt(now + 3000);
      const paused = await page.evaluate(() => Date.now());
      await page.clock.runFor(Math.max(0, armedAt + 59000 - paused));
      assert.equal(await page.$eval(".pet-stage", (el) => el.className), "pet-stage is-idle");
      await page.clock.runFor(1000);
      await page.waitForSelector(".pet-stage.is-curious, .pet-stage.is-rest, .pet-stage.is-roam");
    } finally {
      await page.clock.resume();
    }
    await page.close();
  });

  it("the review panel opens with its label and follows a choice", async () => {
    const page = await openPet("/harness.html", { viewport: { width: 610, height: 370 } });
    await page.evaluate(() => {
      const { state } = window.__harness;
      state.selection.set(
        { ...state.selection.currentPet, name: "团子", petIdentityId: "p1" },
        { animationVersion: "v1", actions: ["idle", "eat"] },
      );
      state.review.openAnimationReview();
    });
    const current = page.locator(".animation-review-panel__current");
    await current.waitFor();
    assert.equal(await current.textContent(), "团子 · 静止");
    assert.equal(await page.locator(".animation-review-panel button.active").textContent(), "静止");
    await page.getByRole("button", { name: "吃饭" }).click();
    await page.waitForSelector(".pet-stage.is-eat");
    assert.equal(await current.textContent(), "团子 · 吃饭");
    await page.screenshot({ path: join(OUT, "screenshots", "review-panel.png") });
    await page.keyboard.press("Escape");
    await page.waitForSelector(".animation-review-panel", { state: "detached" });
    await page.waitForSelector(".pet-stage.is-idle");
    await page.close();
  });

  it("the interaction notice stays centred in the window while the menu widens it", async () => {
    const page = await openPet("/index.html", { viewport: { width: 610, height: 370 } });
    const pet = await page.$eval("img.pet", (img) => {
      const r = img.getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    });
    await page.mouse.dblclick(pet.x, pet.y);
    await page.waitForSelector(".interaction-notice");
    await page.mouse.click(pet.x, pet.y, { button: "right" });
    await page.waitForSelector(".pet-stage.is-context-expanded .context-menu");
    // Past the fade-in, the notice's middle is the window's.
    await page.waitForTimeout(250);
    const middle = await page.$eval(".interaction-notice", (n) => {
      const r = n.getBoundingClientRect();
      return r.left + r.width / 2;
    });
    assert.ok(Math.abs(middle - 305) <= 1, `the notice's middle is at ${middle}`);
    await page.close();
  });

  it("the menu shows the signed-out pet's name whole, inside the window", async () => {
    const page = await openPet("/index.html", { viewport: { width: 610, height: 370 } });
    const pet = await page.$eval("img.pet", (img) => {
      const r = img.getBoundingClientRect();
      return { x: r.right - 10, y: r.bottom - 10 };
    });
    await page.mouse.click(pet.x, pet.y, { button: "right" });
    await page.waitForSelector(".pet-stage.is-context-expanded .context-menu");
    const menu = await page.$eval(".context-menu", (m) => {
      const r = m.getBoundingClientRect();
      return {
        box: [r.left, r.top, r.right, r.bottom],
        cut: [...m.querySelectorAll(".context-menu__item")]
          .filter((item) => item.scrollWidth > item.clientWidth)
          .map((item) => item.textContent),
        entries: [...m.querySelectorAll(".context-menu__item")].map((item) => item.textContent),
      };
    });
    assert.ok(menu.entries.includes("当前宠物：Pombiloo猫"), `entries ${menu.entries}`);
    assert.deepEqual(menu.cut, []);
    const [left, top, right, bottom] = menu.box;
    assert.ok(left >= 6 && top >= 6 && right <= 604 && bottom <= 364, `menu at ${menu.box}`);
    await page.close();
  });

  it("a 280 x 280 screenshot shows the dog, whose frames step every 208 ms", async () => {
    const page = await openPet("/harness.html?species=pombiloo-dog");
    const size = await page.$eval("img.pet", (img) => [img.naturalWidth, img.naturalHeight]);
    assert.deepEqual(size, [280, 245]);
    const src = () => page.$eval("img.pet", (img) => img.getAttribute("src"));
    const first = await src();
    assert.match(first, /pet-frames-dog\/pombiloo-dog\/idle\/key-0[1-8]\.png$/);
    await page.waitForFunction((was) => document.querySelector("img.pet").getAttribute("src") !== was, first);
    assertPetPixels(await petScreenshot(page, "pet-dog.png"));
    await page.close();
  });
});

describe("chat and camera pages", () => {
  it("load their shells without policy violations", async () => {
    for (const [path, title, root] of [
      ["/chat.html", "Quillet · 问问宠物", "#chat-app .chat-window"],
      ["/live.html", "Quillet · 看看宠物", "main.live-shell #status"],
    ]) {
      const page = await newPetPage(browser.context);
      const errors = [];
      page.on("pageerror", (e) => errors.push(String(e)));
      await page.goto(server.origin + path);
      await page.waitForSelector(root);
      assert.equal(await page.title(), title);
      assert.deepEqual(errors, []);
      assert.equal(await page.evaluate(() => typeof window.__quilletReceive), "function");
      await page.close();
    }
  });
});

describe("chat page", () => {
  it("shows the pets and history, streams an answer and stops the next one", async () => {
    const dot =
      "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==";
    const now = Date.now();
    const page = await newPetPage(browser.context, {
      viewport: { width: 430, height: 620 },
      answers: {
        current_desktop_user: { value: { nickname: "小林", avatar: "" } },
        list_pet_conversations: {
          value: [
            { id: "c1", name: "团子", petIdentityId: "p1", avatar: dot },
            { id: "c2", name: "年糕", petIdentityId: "p2", avatar: "" },
          ],
        },
        load_pet_conversation: {
          value: [
            {
              id: "m1",
              role: "user",
              text: "今天乖不乖？",
              createdAt: now - 600000,
              petEventEvidence: null,
              mediaUrl: "",
              mediaType: "",
            },
            {
              id: "m2",
              role: "assistant",
              text: "我一直在睡觉。\n还喝了水。",
              createdAt: now - 590000,
              petEventEvidence: { events: [{ eventId: "e1", videoUrl: "https://media.example/e1.mp4" }] },
              mediaUrl: "",
              mediaType: "",
            },
          ],
        },
        start_pet_ai: { value: null },
        cancel_pet_ai: { value: null },
      },
    });
    const errors = [];
    page.on("pageerror", (e) => errors.push(String(e)));
    await page.goto(server.origin + "/chat.html");
    await page.waitForSelector(".message.is-assistant .event-video-card button");
    assert.deepEqual(await page.$$eval("select option", (o) => o.map((x) => x.textContent)), ["团子", "年糕"]);
    assert.equal(await page.$$eval(".message-time", (t) => t.length), 1);

    const send = async (text) => {
      await page.fill("textarea", text);
      await page.press("textarea", "Enter");
      return page.evaluate(() => window.__quilletCalls.filter((c) => c.cmd === "start_pet_ai").at(-1).args.requestId);
    };
    const deliver = (event, payload) =>
      page.evaluate(([e, p]) => window.__quilletReceive({ event: e, payload: p }), [event, payload]);
    let requestId = await send("晚饭吃了吗？");
    await deliver("ai-chat-delta", { requestId, delta: "吃过了，" });
    await deliver("ai-chat-delta", { requestId, delta: "<b>很香</b>" });
    await deliver("ai-chat-done", { requestId });
    await page.waitForFunction(() => document.querySelector(".composer button[type=submit]"));
    assert.equal(await page.$eval(".message-entry:last-child .message p", (p) => p.textContent), "吃过了，<b>很香</b>");
    await writeFile(join(OUT, "screenshots", "chat.png"), await page.screenshot());

    requestId = await send("再说一遍");
    await page.click("button.cancel");
    await deliver("ai-chat-delta", { requestId, delta: "迟到的" });
    assert.equal(await page.$eval(".message-entry:last-child .message p", (p) => p.textContent), "已取消这次回答。");
    assert.deepEqual(
      await page.evaluate(() => window.__quilletCalls.filter((c) => c.cmd === "cancel_pet_ai").map((c) => c.args)),
      [{ requestId }],
    );
    assert.deepEqual(await page.evaluate(() => window.__cspViolations), []);
    assert.deepEqual(errors, []);
    await page.close();
  });
});
