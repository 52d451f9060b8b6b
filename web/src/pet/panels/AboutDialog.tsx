import type { PetPanels } from "./petPanels";
import { lastCheckText, platformName, updateStageText } from "./aboutInfo";
import { CloseButton, PanelLayer } from "./PanelLayer";

export function AboutDialog({ panels, userAgent }: { panels: PetPanels; userAgent: string }) {
  const close = () => panels.closeAboutDialog();
  const update = panels.aboutUpdate;
  const checked = lastCheckText(update.at);
  return (
    <PanelLayer name="about" onClose={close}>
      <div class="about-dialog dialog" role="dialog" aria-label="关于 Quillet" onMouseDown={(e) => e.stopPropagation()}>
        <CloseButton onClick={close} />
        <div class="about-dialog__logo">Q</div>
        <h2>Quillet</h2>
        <p class="about-dialog__tagline">让熟悉的陪伴，一直留在身边</p>
        <dl class="about-dialog__details">
          <div>
            <dt>当前版本</dt>
            <dd>v{panels.aboutVersion || "—"}</dd>
          </div>
          <div>
            <dt>更新状态</dt>
            <dd>{updateStageText(update.stage, update.version)}</dd>
          </div>
          <div>
            <dt>运行平台</dt>
            <dd>{platformName(userAgent)}</dd>
          </div>
        </dl>
        {checked && <p class="about-dialog__checked">{checked}</p>}
        <p class="about-dialog__description">
          Quillet桌面宠物会同步你的宠物形象与陪伴记录，并在不打扰你的时候安静待在桌面。
        </p>
        <p class="about-dialog__footer">© Quillet · 陪伴在你的桌面</p>
      </div>
    </PanelLayer>
  );
}
