import { useRef } from "preact/hooks";
import type { SettingsStore } from "../settings/settingsStore";
import type { PetPanels } from "./petPanels";
import { CloseButton, PanelLayer } from "./PanelLayer";

export interface PetChoice {
  petKey: string;
  name: string;
  animationReady: boolean;
}

export interface SettingsDialogProps {
  panels: PetPanels;
  settings: SettingsStore;
  error: string;
  pets: readonly PetChoice[];
  currentPetKey: string;
  reviewAvailable: boolean;
  onSelectPet: (petKey: string) => void;
  onReview: () => void;
}

type BoolKey = "autostart" | "alwaysOnTop" | "soundEffects" | "typingCare";

const TOGGLES: ReadonlyArray<[BoolKey, string, string]> = [
  ["autostart", "开机自动启动", "登录电脑后自动运行"],
  ["alwaysOnTop", "始终置顶", "保持在其他窗口上方"],
  ["soundEffects", "交互提示音", "摸摸和切换宠物时的轻提示"],
  ["typingCare", "键盘节奏关怀", "持续快速输入时问候，每天最多 3 次；不读取输入内容"],
];

export function SettingsDialog(props: SettingsDialogProps) {
  const { panels, settings, error, pets, currentPetKey } = props;
  const dialog = useRef<HTMLDivElement>(null);
  const record = settings.settings;
  const close = () => panels.closeSettingsDialog();
  const onHeaderDown = (event: PointerEvent) => {
    const el = dialog.current;
    if (!el) return;
    const r = el.getBoundingClientRect();
    panels.dragSettingsDialog(event, r, window.innerWidth, window.innerHeight);
  };

  return (
    <PanelLayer name="settings" onClose={close}>
      <div
        ref={dialog}
        class="settings-dialog dialog"
        role="dialog"
        aria-label="桌宠设置"
        style={{ transform: `translate(${panels.settingsOffsetX}px, ${panels.settingsOffsetY}px)` }}
        onMouseDown={(e) => e.stopPropagation()}
      >
        <CloseButton onClick={close} />
        <header class="settings-dialog__header" onPointerDown={onHeaderDown}>
          <small>修改后立即生效</small>
          <h2>桌宠设置</h2>
        </header>
        <div class="settings-dialog__list">
          {TOGGLES.map(([key, title, hint]) => (
            <label class="settings-row" key={key}>
              <span class="settings-row__text">
                <strong>{title}</strong>
                <small>{hint}</small>
              </span>
              <input
                type="checkbox"
                class="settings-check"
                name={key}
                checked={record[key] === true}
                onChange={(e) => void settings.set(key, e.currentTarget.checked)}
              />
            </label>
          ))}
          <label class="settings-row">
            <span class="settings-row__text">
              <strong>桌宠大小</strong>
            </span>
            <select
              name="petSize"
              value={record.petSize}
              onChange={(e) => void settings.set("petSize", e.currentTarget.value)}
            >
              <option value="small">小</option>
              <option value="standard">标准</option>
              <option value="large">大</option>
            </select>
          </label>
          <div class="settings-dialog__section">桌宠形象</div>
          <label class="settings-row">
            <span class="settings-row__text">
              <strong>选择宠物</strong>
            </span>
            <select name="pet" value={currentPetKey} onChange={(e) => props.onSelectPet(e.currentTarget.value)}>
              {!currentPetKey && <option value="">请选择宠物</option>}
              {pets.map((pet) => (
                <option value={pet.petKey} key={pet.petKey}>
                  {pet.animationReady ? pet.name : `${pet.name}（默认形象）`}
                </option>
              ))}
            </select>
          </label>
          <button type="button" class="settings-review" disabled={!props.reviewAvailable} onClick={props.onReview}>
            验收当前宠物的九个动作
          </button>
        </div>
        {error && <p class="settings-dialog__error">{error}</p>}
        <button type="button" class="settings-reset" onClick={() => void settings.resetSettings()}>
          恢复默认设置
        </button>
      </div>
    </PanelLayer>
  );
}
