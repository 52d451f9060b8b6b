import { useEffect, useMemo, useRef } from "preact/hooks";
import { PetPageRoot } from "./petPageRoot";
import { useStores } from "../useStores";
import { chooseRenderer, PET_LABEL, rendererMarker, announceImageMode } from "./render/renderer";
import { ReviewPanel } from "./render/ReviewPanel";
import type { PngFramePlayer } from "./frames/pngFramePlayer";
import { LoginDialog } from "./account/LoginDialog";
import { PetPicker } from "./pets/PetPicker";
import { frameCanvasStyle } from "./render/shadowedFrames";
import { animationsIn, stepStateAnimations } from "./render/animationStepper";
import { ContextMenu } from "./panels/ContextMenu";
import { SettingsDialog } from "./panels/SettingsDialog";
import { AboutDialog } from "./panels/AboutDialog";
import { Notices } from "./notices/Notices";
import "./panels/panels.css";

function PetImage({ player }: { player: PngFramePlayer }) {
  useStores(player);
  return <img class="pet" src={player.currentFrame} alt={PET_LABEL} draggable={false} />;
}

export interface AppProps {
  /** The page's composition root; made by the component when not given. */
  state?: PetPageRoot;
}

export function App({ state }: AppProps) {
  const model = useMemo(() => state ?? new PetPageRoot(), []);
  const { behavior, appearance, customFrames, review, selection, panels, settings, notices, petPanels, pointer } =
    model;
  useStores(
    behavior,
    appearance,
    customFrames,
    review,
    selection,
    panels,
    settings,
    notices,
    petPanels,
    pointer,
    model.user,
  );

  useEffect(() => {
    void model.mount();
    return () => model.unmount();
  }, [model]);

  const renderer = chooseRenderer(customFrames);
  useEffect(() => {
    if (renderer === "image") announceImageMode();
  }, [renderer]);

  const display = behavior.displayState;
  const size = appearance.petVisualSize;
  // The pet's shadow is in its pictures: the built-in frames carry it, and the custom frames are
  // rendered with it before they are shown, so the box needs no live filter.
  const ratio = window.devicePixelRatio || 1;
  useEffect(() => customFrames.setLayout({ side: size, ratio }), [customFrames, size, ratio]);
  // The stage class's animations are stepped at a low rate once the browser has started them.
  const stage = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!stage.current || renderer !== "image") return;
    return stepStateAnimations(animationsIn(stage.current));
  }, [display, renderer]);
  const expanded = model.windowExpanded;
  const stageClass = [
    "pet-stage",
    `is-${display}`,
    model.anyPanelOpen ? "is-panel-expanded" : "",
    petPanels.contextMenuOpen ? "is-context-expanded" : "",
    notices.noticeOnScreen && !expanded ? "is-notice-expanded" : "",
    pointer.isDragging ? "is-dragging" : "",
  ]
    .filter(Boolean)
    .join(" ");
  const appearanceClass = [
    "pet-appearance",
    `is-${appearance.species}`,
    `tail-${appearance.appearance.tail}`,
    `dock-${behavior.dockEdge}`,
    `patrol-${pointer.facing}`,
  ].join(" ");

  return (
    <div
      ref={stage}
      class={stageClass}
      data-pet-renderer={rendererMarker(renderer)}
      style={{ "--pet-visual-size": `${size}px` }}
      onPointerDown={(e) => model.drag.onPetPointerDown(e)}
      onMouseMove={(e) =>
        pointer.onPetMouseMove(e.clientX, e.clientY, window.innerWidth, window.innerHeight, behavior.currentBehavior)
      }
      onMouseLeave={() => pointer.onPetMouseLeave()}
      onDblClick={(e) => model.petting.onPetDoubleClick(e.target)}
      onContextMenu={(e) => {
        e.preventDefault();
        void petPanels.openContextMenu(e.clientX, e.clientY);
      }}
    >
      <div class="pet-motion" style={pointer.lookStyle}>
        <div
          class={appearanceClass}
          style={{
            width: `${size}px`,
            height: `${size}px`,
            transform: `scale(${appearance.scaleX}, ${appearance.scaleY})`,
          }}
        >
          {renderer === "canvas" ? (
            <canvas
              class="pet"
              style={frameCanvasStyle({ side: size, ratio })}
              aria-label={PET_LABEL}
              ref={(canvas) => customFrames.attachCanvas(canvas)}
            />
          ) : (
            <PetImage player={model.framePlayer} />
          )}
        </div>
      </div>
      <Notices notices={notices} onClick={() => notices.onNoticeClick(() => model.pets.askPet())} />
      {petPanels.contextMenuOpen && (
        <ContextMenu
          panels={petPanels}
          petName={selection.currentPet.name}
          signedIn={model.user.signedIn}
          onAskPet={() => model.pets.askPet()}
          onPetPicker={() => model.pets.openPetPicker()}
          onQrLogin={() => void model.session.openQrLogin()}
        />
      )}
      {panels.settingsOpen && (
        <SettingsDialog
          panels={petPanels}
          settings={settings}
          error={panels.settingsError}
          pets={model.petChoices}
          currentPetKey={model.currentPetKey}
          reviewAvailable={selection.activeCustomAnimation !== null}
          onSelectPet={(key) => model.selectPetByKey(key)}
          onReview={() => review.openAnimationReview()}
        />
      )}
      {panels.aboutOpen && <AboutDialog panels={petPanels} userAgent={model.userAgent} />}
      {review.shown && (
        <ReviewPanel
          petName={selection.currentPet.name}
          label={review.label}
          onPick={(behaviorName, label) => review.pickReviewAction(behaviorName, label)}
          onClose={() => review.closeAnimationReview()}
        />
      )}
      <LoginDialog session={model.session} />
      <PetPicker list={model.pets} selection={selection} progress={model.animationProgress} />
    </div>
  );
}
