// Runs and previews in flight: the buttons held meanwhile, the progress
// events shown, and what is said when one ends.
import type { MessageKey } from '../i18n';
import type { Unlisten } from '../shell/types';
import type { Batch } from './batch';
import { errorText } from './format';
import type { MainParts } from './main-state';
import type { Progress } from './records';

/** The events a long run sends after each file. */
export type ProgressEvent = 'image-progress' | 'file-progress';

/** How many results of a run failed, and of how many. */
export function failures(results: { error: string | null }[]): { failed: number; total: number } {
  return { failed: results.filter((r) => r.error).length, total: results.length };
}

/** What the run of one chain works with. */
export interface ChainRunParts extends MainParts {
  runner: Runner;
  batch: Batch;
  /** Called once a run has changed the disk. */
  diskChanged(): void;
}

export function createRunner({ sh, state, say }: MainParts) {
  /** Runs `work` with busy set and the progress events of `progressEvent` shown. */
  async function tracked(
    progressEvent: ProgressEvent | null,
    work: () => Promise<void>,
    kind: 'run' | 'preview' = 'run',
  ): Promise<void> {
    state.busy = true;
    state.previewing = kind === 'preview';
    state.progress = null;
    const stop: Unlisten | null = progressEvent
      ? sh.listen<Progress>(progressEvent, (p) => {
          state.progress = p;
        })
      : null;
    try {
      await work();
    } finally {
      stop?.();
      state.progress = null;
      state.previewing = false;
      state.busy = false;
    }
  }

  /** Runs `work` with busy set and the run's progress events shown; a failure is said. */
  async function run(progressEvent: ProgressEvent | null, work: () => Promise<void>): Promise<void> {
    try {
      await tracked(progressEvent, work);
    } catch (e) {
      say('main.msg.executeFailed', { e: errorText(e) });
    }
  }

  /** Runs the preview `work`; a failure is said. */
  async function preview(work: () => Promise<void>): Promise<void> {
    try {
      await work();
    } catch (e) {
      console.error('Preview failed:', e);
      say('main.msg.previewFailed', { e: errorText(e) });
    }
  }

  /** The completion message of a run: the plain one, how many failed, or that all did. */
  function sayDone(results: { error: string | null }[], done: MessageKey, partial: MessageKey, all: MessageKey): void {
    const { failed, total } = failures(results);
    if (failed === 0) say(done);
    else if (failed === total) say(all, { n: total });
    else say(partial, { failed, total });
  }

  return { tracked, run, preview, sayDone };
}

export type Runner = ReturnType<typeof createRunner>;
