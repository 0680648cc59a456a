// The About page's update flow: check, download with progress, install and
// restart. A plain state machine over the shell's updater, so that it can be
// driven by tests with a fake shell and fake timers.
import { reactive } from 'vue';
import type { DownloadEvent, Shell, UpdateOffer } from '../shell/types';
import { errorText } from './format';

export type UpdateState =
  | 'idle'
  | 'checking'
  | 'up-to-date'
  | 'available'
  | 'downloading'
  | 'installing'
  | 'error';

export interface UpdateStatus {
  state: UpdateState;
  newVersion: string;
  progress: number;
  error: string;
}

export type Updater = Pick<Shell, 'checkUpdate' | 'downloadUpdate' | 'installUpdate' | 'relaunch'>;

/** How long "up to date" stays on screen before the check button returns. */
export const UP_TO_DATE_MS = 4000;
/** The pause between the finished download and the install. */
export const INSTALL_PAUSE_MS = 1500;

export interface UpdateFlow {
  readonly status: UpdateStatus;
  /** "检查更新" and "重试". */
  check(): Promise<void>;
  /** "下载并安装". */
  install(): Promise<void>;
  /** Drops the pending return to idle (the view is left). */
  dispose(): void;
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** Turns the download events into a percentage; null while the total is unknown. */
export function progressTracker(): (event: DownloadEvent) => number | null {
  let total = 0;
  let received = 0;
  return (event) => {
    if (event.event === 'Started') {
      if (event.content_length) total = event.content_length;
      return null;
    }
    if (event.event !== 'Progress') return null;
    received += event.chunk_length;
    if (total <= 0) return null;
    return Math.min(100, Math.round((received / total) * 100));
  };
}

export function createUpdateFlow(updater: Updater, isPortable: () => boolean): UpdateFlow {
  const status = reactive<UpdateStatus>({ state: 'idle', newVersion: '', progress: 0, error: '' });
  let offer: UpdateOffer | null = null;
  let backToIdle: ReturnType<typeof setTimeout> | undefined;
  const busy = () => ['checking', 'downloading', 'installing'].includes(status.state);

  const fail = (e: unknown) => {
    status.state = 'error';
    status.error = errorText(e);
  };

  async function check() {
    if (busy() || isPortable()) return;
    status.state = 'checking';
    status.error = '';
    try {
      offer = await updater.checkUpdate();
      if (offer) {
        status.newVersion = offer.version;
        status.state = 'available';
        return;
      }
      status.state = 'up-to-date';
      clearTimeout(backToIdle);
      backToIdle = setTimeout(() => {
        if (status.state === 'up-to-date') status.state = 'idle';
      }, UP_TO_DATE_MS);
    } catch (e) {
      fail(e);
    }
  }

  async function install() {
    if (!offer || status.state === 'downloading' || status.state === 'installing') return;
    if (isPortable()) return;
    status.state = 'downloading';
    status.progress = 0;
    status.error = '';
    const track = progressTracker();
    try {
      await updater.downloadUpdate((event) => {
        const percent = track(event);
        if (percent !== null) status.progress = percent;
      });
      status.progress = 100;
      status.state = 'installing';
      await sleep(INSTALL_PAUSE_MS);
      await updater.installUpdate();
      await updater.relaunch();
    } catch (e) {
      fail(e);
    }
  }

  return {
    status,
    check,
    install,
    dispose: () => clearTimeout(backToIdle),
  };
}
