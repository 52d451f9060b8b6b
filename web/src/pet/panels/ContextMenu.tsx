import { useLayoutEffect, useRef } from "preact/hooks";
import type { PetPanels } from "./petPanels";

export interface ContextMenuProps {
  panels: PetPanels;
  petName: string;
  signedIn: boolean;
  onAskPet: () => void;
  onPetPicker: () => void;
  onQrLogin: () => void;
}

export function ContextMenu({ panels, petName, signedIn, onAskPet, onPetPicker, onQrLogin }: ContextMenuProps) {
  const menu = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const el = menu.current;
    if (el) panels.clampContextMenu(el.offsetWidth, el.offsetHeight);
  }, [panels.menuX, panels.menuY]);

  const item = (label: string, action: () => void, extra = "") => (
    <button type="button" class={`context-menu__item ${extra}`.trim()} onClick={action}>
      {label}
    </button>
  );
  return (
    <div
      ref={menu}
      class="context-menu"
      role="menu"
      style={{ left: `${panels.menuX}px`, top: `${panels.menuY}px` }}
      onPointerDown={(e) => e.stopPropagation()}
    >
      {item("问问宠物", onAskPet)}
      {item(`当前宠物：${petName || "未选择"}`, onPetPicker)}
      {!signedIn && <div class="context-menu__separator" />}
      {!signedIn && item("扫码登录", onQrLogin)}
      <div class="context-menu__separator" />
      {item("设置", () => panels.openSettingsDialog())}
      {item("关于 Quillet", () => void panels.openAboutDialog())}
      {item("移到右下角", () => void panels.runDesktopAction("reset_position"))}
      {item("退出", () => void panels.runDesktopAction("quit"), "is-danger")}
    </div>
  );
}
