// A page of another site in Chromium against the local media server: what the page can read of
// a frame (fetch, fetch without CORS, a canvas over the image), whether its <video> plays and
// seeks, and what a name rebound to the loopback address gets. Prints one JSON object.
//
// Usage: node media_server_page.mjs <server origin> <frame path> <video path> <seek seconds>
import { createServer } from "node:http";
// The page tests' launcher: Debian's Chromium with a home of its own, removed at close.
import { launchBrowser } from "../../web/test/browser/support.mjs";

const [server, framePath, videoPath, seekText] = process.argv.slice(2);
const seek = Number(seekText);
const port = new URL(server).port;
// The other site: a page on another loopback port (a site on the network would be kept from
// loopback addresses by the browser's own rule for private networks, which would hide what the
// server allows). The rebinding name resolves to the loopback address.
const site = await new Promise((resolve) => {
  const other = createServer((_, response) => {
    response.writeHead(200, { "content-type": "text/html" });
    response.end("<!doctype html><title>other site</title>");
  });
  other.listen(0, "127.0.0.1", () => {
    other.unref();
    resolve(`http://localhost:${other.address().port}`);
  });
});
const rebound = `http://rebound.test:${port}`;

const browser = await launchBrowser({
  args: [
    "--autoplay-policy=no-user-gesture-required",
    "--host-resolver-rules=MAP rebound.test 127.0.0.1",
  ],
});
const result = {};
try {
  const page = await browser.context.newPage();
  const media = [];
  page.on("response", (response) => {
    if (response.url().startsWith(server)) {
      const range = response.request().headers().range ?? null;
      media.push({ url: response.url(), status: response.status(), range });
    }
  });
  await page.goto(`${site}/page.html`);
  Object.assign(
    result,
    await page.evaluate(
      async ({ server, framePath, videoPath, seek }) => {
        const out = {};
        const frame = server + framePath;
        try {
          const answer = await fetch(frame);
          out.fetch = `read ${(await answer.arrayBuffer()).byteLength} bytes`;
        } catch (error) {
          out.fetch = `refused: ${error.name}`;
        }
        try {
          const opaque = await fetch(frame, { mode: "no-cors" });
          out.opaque = `${opaque.type}, ${(await opaque.arrayBuffer()).byteLength} bytes`;
        } catch (error) {
          out.opaque = `refused: ${error.name}`;
        }

        const image = new Image();
        image.src = frame;
        await image.decode();
        out.image = { width: image.naturalWidth, height: image.naturalHeight };
        const canvas = document.createElement("canvas");
        canvas.width = image.naturalWidth;
        canvas.height = image.naturalHeight;
        const context = canvas.getContext("2d");
        context.drawImage(image, 0, 0);
        try {
          context.getImageData(0, 0, 1, 1);
          out.pixels = "read";
        } catch (error) {
          out.pixels = `refused: ${error.name}`;
        }

        const video = document.createElement("video");
        video.muted = true;
        document.body.append(video);
        const next = (name) =>
          new Promise((resolve, reject) => {
            const timer = setTimeout(() => reject(new Error(`no ${name} event`)), 15000);
            video.addEventListener(name, () => (clearTimeout(timer), resolve()), { once: true });
            const failed = () => reject(new Error(`video error ${video.error?.code}`));
            video.addEventListener("error", failed, { once: true });
          });
        try {
          const loaded = next("loadedmetadata");
          video.src = server + videoPath;
          await loaded;
          out.duration = video.duration;
          const seeked = next("seeked");
          video.currentTime = seek;
          await seeked;
          out.seekedTo = video.currentTime;
          if (video.readyState < 2) await next("loadeddata");
          out.readyState = video.readyState;
          await video.play();
          await new Promise((resolve) => setTimeout(resolve, 300));
          out.playedTo = video.currentTime;
        } catch (error) {
          out.video = String(error);
        }
        return out;
      },
      { server, framePath, videoPath, seek },
    ),
  );
  result.videoRequests = media.filter((m) => m.url.endsWith(videoPath));

  // An empty 4xx answer to a navigation shows the browser's error page: its status is taken
  // from the answer as it arrives.
  const rebinding = await browser.context.newPage();
  rebinding.on("response", (response) => {
    if (response.url() === rebound + framePath) result.rebound = response.status();
  });
  await rebinding.goto(rebound + framePath).catch(() => null);
} catch (error) {
  result.error = String(error);
} finally {
  await browser.close();
}
console.log(JSON.stringify(result));
