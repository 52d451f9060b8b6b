// The headless browser of the page tests writes nothing into the home or the temporary folder
// it is started from: what it and its libraries write at start, while playing sound and at
// close stays in a folder of its own, which goes with it.
import { after, before, it } from "node:test";
import assert from "node:assert/strict";
import { mkdtemp, readdir, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchBrowser } from "./support.mjs";

const VARIABLES = ["HOME", "TMPDIR", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"];
const saved = Object.fromEntries(VARIABLES.map((name) => [name, process.env[name]]));
let home;
let tmp;

before(async () => {
  home = await mkdtemp(join(tmpdir(), "quillet-home-"));
  tmp = await mkdtemp(join(tmpdir(), "quillet-tmp-"));
  for (const name of VARIABLES) delete process.env[name];
  process.env.HOME = home;
  process.env.TMPDIR = tmp;
});

after(async () => {
  for (const [name, value] of Object.entries(saved)) {
    if (value === undefined) delete process.env[name];
    else process.env[name] = value;
  }
  await rm(home, { recursive: true, force: true });
  await rm(tmp, { recursive: true, force: true });
});

it("leaves the home and the temporary folder it was started from as they were", async () => {
  const browser = await launchBrowser();
  try {
    const page = await browser.context.newPage();
    await page.goto("about:blank");
    // Sound output reaches for the sound server, which keeps a cookie and a runtime folder.
    await page.evaluate(async () => {
      const audio = new AudioContext();
      const tone = audio.createOscillator();
      tone.connect(audio.destination);
      tone.start();
      await audio.resume();
      await new Promise((done) => setTimeout(done, 300));
      await audio.close();
    });
  } finally {
    await browser.close();
  }
  assert.deepEqual(await readdir(home, { recursive: true }), []);
  assert.deepEqual(await readdir(tmp, { recursive: true }), []);
});
