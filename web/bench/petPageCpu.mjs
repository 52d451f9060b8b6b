// CPU cost of the pet window page idling (frame player and state animations running), visible
// and hidden, in headless Chromium. Prints figures; asserts nothing.
import { readdirSync, readFileSync } from "node:fs";
import { DIST, launchBrowser, newPetPage, startServer } from "../test/browser/support.mjs";

const SECONDS = Number(process.env.QUILLET_BENCH_SECONDS ?? 30);
const TICKS = 100; // USER_HZ on Linux

function processTable() {
  const table = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      const cmdline = readFileSync(`/proc/${entry}/cmdline`, "utf8");
      table.push({
        pid: Number(entry),
        ppid: Number(fields[1]),
        cpu: Number(fields[11]) + Number(fields[12]),
        cmdline,
      });
    } catch {
      // The process ended meanwhile.
    }
  }
  return table;
}

/** CPU ticks of the browser started with `profile` and all its descendants. */
function treeTicks(profile) {
  const table = processTable();
  const roots = table.filter((p) => p.cmdline.includes(`--user-data-dir=${profile}`) && !p.cmdline.includes("--type="));
  const members = new Set(roots.map((p) => p.pid));
  let grew = true;
  while (grew) {
    grew = false;
    for (const p of table) {
      if (!members.has(p.pid) && members.has(p.ppid)) {
        members.add(p.pid);
        grew = true;
      }
    }
  }
  return table.filter((p) => members.has(p.pid)).reduce((sum, p) => sum + p.cpu, 0);
}

async function mainThreadSeconds(cdp) {
  const { metrics } = await cdp.send("Performance.getMetrics");
  return metrics.find((m) => m.name === "TaskDuration")?.value ?? 0;
}

async function measure(label, cdp, profile, page) {
  const ticks0 = treeTicks(profile);
  const task0 = await mainThreadSeconds(cdp);
  const steps0 = await page.evaluate(() => window.__steps);
  await new Promise((done) => setTimeout(done, SECONDS * 1000));
  const ticks = treeTicks(profile) - ticks0;
  const task = (await mainThreadSeconds(cdp)) - task0;
  const steps = (await page.evaluate(() => window.__steps)) - steps0;
  const cpuMs = (ticks * 1000) / TICKS;
  console.log(
    `${label}:\n  all browser processes ${cpuMs.toFixed(0)} ms CPU ` +
      `(${((cpuMs / (SECONDS * 1000)) * 100).toFixed(2)} % of a core); ` +
      `page main thread ${(task * 1000).toFixed(0)} ms; frame steps ${steps}`,
  );
}

const server = await startServer([DIST]);
const browser = await launchBrowser();
try {
  const page = await newPetPage(browser.context);
  await page.goto(server.origin + "/index.html");
  await page.waitForSelector("img.pet");
  await page.evaluate(() => {
    window.__steps = 0;
    new MutationObserver(() => window.__steps++).observe(document.querySelector("img.pet"), {
      attributes: true,
      attributeFilter: ["src"],
    });
  });
  const cdp = await browser.context.newCDPSession(page);
  await cdp.send("Performance.enable");
  const settle = () => new Promise((done) => setTimeout(done, 2000));
  const petMode = (mode) => page.evaluate((m) => window.__quilletReceive({ event: "pet-mode", payload: m }), mode);

  console.log(`pet page idling ${SECONDS} s in headless Chromium (software rendering)`);
  await settle();
  await measure("visible, idle state (frame player only)", cdp, browser.profile, page);
  await petMode("walk");
  await settle();
  await measure("visible, walk state (frame player + walking-bob)", cdp, browser.profile, page);

  // Headless Chromium never hides a target, so hiding is emulated: the page is told it is
  // hidden, as the webview does when the pet window is hidden, and its running CSS animations
  // are paused, as an engine does for a hidden page.
  await page.evaluate(() => {
    Object.defineProperty(document, "visibilityState", { configurable: true, get: () => "hidden" });
    Object.defineProperty(document, "hidden", { configurable: true, get: () => true });
    document.dispatchEvent(new Event("visibilitychange"));
    for (const animation of document.getAnimations()) animation.pause();
  });
  await settle();
  await measure("hidden, walk state (emulated hiding)", cdp, browser.profile, page);
} finally {
  await browser.close();
  await server.close();
}
