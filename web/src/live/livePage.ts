// The camera window's page: the camera buttons, the muted live stream, the snapshot fallback
// refreshed every 1200 ms and the camera list re-read every 15000 ms. Plain script over the
// static markup of live.html, whose camera buttons follow the page's camera list (a Store);
// its only link to the native side is the command call.
//
// The window is hidden most of the time. While its page is hidden it does no work: no list, no
// poll, no snapshot and no stream. Each time it is shown it starts afresh, as at its load.
import { invoke, type LiveCamera } from "../framework/commands";
import { errorText } from "../framework/core";
import { Store } from "../store";

export const SNAPSHOT_REFRESH_MS = 1200;
export const CAMERA_POLL_MS = 15000;
const LOGIN_RETRY_MS = 1200;
const SIGN_IN_FIRST = "请先扫码登录";
const NO_CAMERAS = ["暂无摄像头", "还没有接入摄像头", "请先在 Quillet App 中添加摄像头"] as const;

interface Elements {
  cameras: HTMLElement;
  player: HTMLVideoElement;
  snapshot: HTMLImageElement;
  empty: HTMLElement;
  title: HTMLElement;
  detail: HTMLElement;
  retry: HTMLButtonElement | null;
  refresh: HTMLButtonElement | null;
  status: HTMLElement | null;
}

/** The cameras listed and the one chosen; the buttons are drawn again after each change. */
class LiveCameraList extends Store {
  cameras: LiveCamera[] = [];
  selectedCameraId = "";

  setCameras(cameras: LiveCamera[]): void {
    this.update("cameras", cameras);
  }

  select(cameraId: string): void {
    this.update("selectedCameraId", cameraId);
  }
}

// Page state.
let list = new LiveCameraList();
let selectionGeneration = 0;
let snapshotTimer: ReturnType<typeof setInterval> | undefined;
let pollTimer: ReturnType<typeof setInterval> | undefined;
let loginRetryUsed = false;
let loginRetryTimer: ReturnType<typeof setTimeout> | undefined;
// Raised each time the page is hidden or shown: an answer from before is dropped.
let activity = 0;
let el: Elements;
let doc: Document;

function setStatus(text: string): void {
  if (el.status) el.status.textContent = text;
}

function stopSnapshotRefresh(): void {
  if (snapshotTimer !== undefined) clearInterval(snapshotTimer);
  snapshotTimer = undefined;
}

// Pauses the video and drops its stream.
function dropStream(): void {
  el.player.pause();
  el.player.removeAttribute("src");
  el.player.load();
}

function showLivePanel(title: string, detail = "", offerRetry = true): void {
  stopSnapshotRefresh();
  dropStream();
  el.player.hidden = true;
  el.snapshot.hidden = true;
  el.empty.hidden = false;
  el.title.textContent = title;
  el.detail.textContent = detail;
  if (el.retry) el.retry.hidden = !offerRetry;
}

function cameraButton(camera: LiveCamera): HTMLButtonElement {
  const button = document.createElement("button");
  button.type = "button";
  button.className = camera.cameraId === list.selectedCameraId ? "active" : "";
  const dot = document.createElement("i");
  dot.className = camera.online ? "online" : "";
  const name = document.createElement("span");
  name.textContent = camera.cameraName;
  const state = document.createElement("small");
  state.textContent = camera.online ? "在线" : "离线";
  button.append(dot, name, state);
  button.addEventListener("click", () => void selectLiveCamera(camera.cameraId));
  return button;
}

function renderLiveCameraList(): void {
  el.cameras.replaceChildren(...list.cameras.map(cameraButton));
}

export function chooseCamera(cameras: LiveCamera[], selected: string): LiveCamera | undefined {
  return cameras.find((c) => c.cameraId === selected) ?? cameras.find((c) => c.online) ?? cameras[0];
}

export function snapshotAddress(snapshotUrl: string, now: number): string {
  return `${snapshotUrl}${snapshotUrl.includes("?") ? "&" : "?"}t=${now}`;
}

function showLiveSnapshot(camera: LiveCamera): void {
  stopSnapshotRefresh();
  // A hidden video that still plays would only cost; its address stays set.
  el.player.pause();
  el.player.hidden = true;
  el.empty.hidden = true;
  el.snapshot.hidden = false;
  const refresh = () => {
    el.snapshot.src = snapshotAddress(camera.snapshotUrl, Date.now());
  };
  refresh();
  snapshotTimer = setInterval(refresh, SNAPSHOT_REFRESH_MS);
  setStatus(`${camera.cameraName} · 实时画面`);
}

function showNoCameras(): void {
  setStatus(NO_CAMERAS[0]);
  showLivePanel(NO_CAMERAS[1], NO_CAMERAS[2]);
}

async function selectLiveCamera(cameraId: string): Promise<void> {
  stopSnapshotRefresh();
  const generation = ++selectionGeneration;
  list.select(cameraId);
  const camera = list.cameras.find((c) => c.cameraId === cameraId);
  if (!camera || !camera.online) {
    setStatus("摄像头离线");
    showLivePanel("摄像头当前离线", "请检查设备网络或推流状态");
    return;
  }
  setStatus(`正在连接 ${camera.cameraName}`);
  showLivePanel("正在连接实时画面…", "", false);
  try {
    const playback = await invoke("get_live_camera_playback", { cameraId });
    if (generation !== selectionGeneration) return;
    el.snapshot.src = playback.snapshotUrl;
    el.player.src = playback.hlsUrl;
    el.player.muted = true;
    el.player.hidden = false;
    el.empty.hidden = true;
    await el.player.play();
    if (generation === selectionGeneration) setStatus(`${camera.cameraName} · 实时画面`);
  } catch {
    if (generation === selectionGeneration) showLiveSnapshot(camera);
  }
}

async function loadLiveCameras(): Promise<void> {
  const run = activity;
  setStatus("正在刷新");
  showLivePanel("正在读取摄像头…", "", false);
  try {
    const cameras = await invoke("list_live_cameras");
    if (run !== activity) return;
    list.setCameras(cameras);
  } catch (error) {
    if (run !== activity) return;
    const text = errorText(error);
    list.setCameras([]);
    setStatus("服务不可用");
    showLivePanel("无法获取摄像头", text);
    if (!loginRetryUsed && text.includes(SIGN_IN_FIRST)) {
      loginRetryUsed = true;
      loginRetryTimer = setTimeout(() => {
        loginRetryTimer = undefined;
        void loadLiveCameras();
      }, LOGIN_RETRY_MS);
    }
    return;
  }
  if (list.cameras.length === 0) {
    showNoCameras();
    return;
  }
  const chosen = chooseCamera(list.cameras, list.selectedCameraId);
  if (chosen) await selectLiveCamera(chosen.cameraId);
}

async function pollLiveCameras(): Promise<void> {
  const run = activity;
  try {
    const cameras = await invoke("list_live_cameras");
    if (run !== activity) return;
    list.setCameras(cameras);
  } catch (error) {
    if (run !== activity) return;
    setStatus("登录已失效");
    showLivePanel("请重新扫码登录", errorText(error), false);
    return;
  }
  if (list.cameras.length === 0) {
    list.select("");
    showNoCameras();
    return;
  }
  // While a stream or a snapshot is shown, only the list changes.
  if (list.selectedCameraId && el.empty.hidden) return;
  const chosen = chooseCamera(list.cameras, list.selectedCameraId);
  if (chosen) await selectLiveCamera(chosen.cameraId);
}

function onStreamError(): void {
  // An address the page removed is no stream of a camera.
  if (!el.player.hasAttribute("src")) return;
  const camera = list.cameras.find((c) => c.cameraId === list.selectedCameraId);
  if (camera) showLiveSnapshot(camera);
}

// Stops every timer and the stream; answers still on their way are dropped.
function pauseLivePage(): void {
  activity++;
  selectionGeneration++;
  if (pollTimer !== undefined) clearInterval(pollTimer);
  pollTimer = undefined;
  if (loginRetryTimer !== undefined) clearTimeout(loginRetryTimer);
  loginRetryTimer = undefined;
  stopSnapshotRefresh();
  dropStream();
}

// The page's start: the first listing and the 15000 ms poll.
function runLivePage(): void {
  activity++;
  list.setCameras([]);
  pollTimer = setInterval(() => void pollLiveCameras(), CAMERA_POLL_MS);
  void loadLiveCameras();
}

function onVisibilityChange(): void {
  const hidden = doc.visibilityState === "hidden";
  const running = pollTimer !== undefined;
  if (hidden && running) {
    pauseLivePage();
    setStatus("准备中");
    showLivePanel("正在读取摄像头…", "", false);
  } else if (!hidden && !running) {
    runLivePage();
  }
}

function stopLivePage(): void {
  doc.removeEventListener("visibilitychange", onVisibilityChange);
  pauseLivePage();
}

function findElements(doc: Document): Elements | null {
  const cameras = doc.getElementById("cameras");
  const player = doc.getElementById("player");
  const snapshot = doc.getElementById("snapshot");
  const empty = doc.getElementById("empty");
  if (!cameras || !(player instanceof HTMLVideoElement)) return null;
  if (!(snapshot instanceof HTMLImageElement) || !empty) return null;
  return {
    cameras,
    player,
    snapshot,
    empty,
    title: empty.querySelector("strong") ?? empty.appendChild(doc.createElement("strong")),
    detail: empty.querySelector("span") ?? empty.appendChild(doc.createElement("span")),
    retry: doc.getElementById("retry") as HTMLButtonElement | null,
    refresh: doc.getElementById("refresh") as HTMLButtonElement | null,
    status: doc.getElementById("status"),
  };
}

function showBootFallback(doc: Document): never {
  const main = doc.createElement("main");
  main.className = "boot-fallback";
  const title = doc.createElement("strong");
  title.textContent = "页面加载异常";
  const detail = doc.createElement("span");
  detail.textContent = "看看宠物窗口缺少必要节点，请重新安装桌宠。";
  main.append(title, detail);
  doc.body.replaceChildren(main);
  throw new Error("live window markup is incomplete");
}

/** Starts the page over the markup of doc; answers the function that stops it. */
export function startLivePage(page: Document = document): () => void {
  const found = findElements(page);
  if (!found) showBootFallback(page);
  doc = page;
  el = found;
  list = new LiveCameraList();
  list.subscribe(renderLiveCameraList);
  selectionGeneration = 0;
  snapshotTimer = undefined;
  pollTimer = undefined;
  loginRetryTimer = undefined;
  loginRetryUsed = false;
  el.player.addEventListener("error", onStreamError);
  el.refresh?.addEventListener("click", () => void loadLiveCameras());
  el.retry?.addEventListener("click", () => {
    if (list.selectedCameraId) void selectLiveCamera(list.selectedCameraId);
    else void loadLiveCameras();
  });
  doc.addEventListener("visibilitychange", onVisibilityChange);
  if (doc.visibilityState !== "hidden") runLivePage();
  return stopLivePage;
}
