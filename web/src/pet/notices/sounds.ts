// The pet window's short sound clips, one preloaded audio element each. Media elements do not
// load from the program's own scheme, so each clip is fetched and played from a blob address.

export const SOUND_CLIPS = {
  confirm: "./audio/confirm.ogg",
  open: "./audio/open.ogg",
  close: "./audio/close.ogg",
  tap: "./audio/tap.ogg",
  event: "./audio/event.ogg",
} as const;

export type SoundName = keyof typeof SOUND_CLIPS;

export const DEFAULT_VOLUME = 0.25;

export interface SoundBoardOptions {
  /** The "soundEffects" setting. */
  enabled: () => boolean;
  /** Makes the element for a clip's file (tests give fakes). */
  createClip?: (file: string) => HTMLAudioElement;
}

function loadClip(file: string): HTMLAudioElement {
  const audio = new Audio();
  audio.preload = "auto";
  fetch(file)
    .then((response) => (response.ok ? response.blob() : Promise.reject(response.status)))
    .then((blob) => {
      audio.src = URL.createObjectURL(blob);
      audio.load();
    })
    .catch(() => {
      // A clip that cannot load stays silent.
    });
  return audio;
}

export class SoundBoard {
  private readonly clips = new Map<string, HTMLAudioElement>();

  constructor(private readonly options: SoundBoardOptions) {
    const create = options.createClip ?? loadClip;
    for (const [name, file] of Object.entries(SOUND_CLIPS)) this.clips.set(name, create(file));
  }

  /** Restarts the clip at the volume; silent while sound effects are off or for a wrong name. */
  playSound(name: string, volume = DEFAULT_VOLUME): void {
    if (!this.options.enabled()) return;
    const clip = this.clips.get(name);
    if (!clip) return;
    clip.pause();
    clip.currentTime = 0;
    clip.volume = volume;
    try {
      clip.play()?.catch(() => {});
    } catch {
      // A refused start is ignored.
    }
  }

  /** Stops every clip (sound effects switched off). */
  stopAll(): void {
    for (const clip of this.clips.values()) {
      clip.pause();
      clip.currentTime = 0;
    }
  }
}
