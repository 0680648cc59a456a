// Runs that a crash or a kill cut short are put right by the program, at its
// start or before a later run, and told to the user once each. The program
// announces them with "run-recovered" after the call during which they were
// put right; those put right before the page listened, it hands out once
// through the shell.
import { t, type MessageKey } from '../i18n';
import type { RecoveredOperation, RecoveredRun, Shell, Unlisten } from '../shell/types';

const headlines: Record<RecoveredOperation, MessageKey> = {
  rename: 'main.msg.recoveredRename',
  image_process: 'main.msg.recoveredImage',
  file_move: 'main.msg.recoveredFileMove',
  undo: 'main.msg.recoveredUndo',
};

/**
 * The notice for one recovered run: what was done, for an image run what can
 * still be undone, and a line naming what could not be put right.
 */
export function recoveryText(run: RecoveredRun): string {
  // A program newer than the page may name a run the page does not know.
  let key: MessageKey = headlines[run.operation] ?? 'main.msg.recoveredOther';
  if (key === 'main.msg.recoveredImage' && run.recorded > 0) key = 'main.msg.recoveredImageRecorded';
  const lines = [t(key, { files: run.files, recorded: run.recorded, operation: run.operation })];
  if (run.failures.length > 0) {
    const list = run.failures.join(t('main.msg.recoveryFailureSeparator'));
    lines.push(t('main.msg.recoveryFailures', { list }));
  }
  return lines.join('\n');
}

export interface RecoveryWatch {
  /**
   * Asks for the runs put right before the page listened and shows them
   * after those announced so far; from then on each run is shown as it is
   * announced. Call once, when the page's language is known.
   */
  ready(): Promise<void>;
  stop: Unlisten;
}

/**
 * Listens for recovered runs and tells each one in a `message` once the page
 * is ready, in the page's language at that time. The program announces them
 * after any call, so this is set up before the page makes its first one.
 */
export function watchRecoveredRuns(sh: Shell, message: (text: string) => void): RecoveryWatch {
  const show = (run: RecoveredRun) => message(recoveryText(run));
  let waiting: RecoveredRun[] | null = [];
  const stop = sh.listen<RecoveredRun>('run-recovered', (run) => {
    if (waiting) waiting.push(run);
    else show(run);
  });
  return {
    async ready() {
      let earlier: RecoveredRun[] = [];
      try {
        earlier = await sh.recoveryNotices();
      } catch (e) {
        console.error('Reading the recovered runs failed:', e);
      }
      // Those announced were taken before these: the order they happened in.
      const arrived = waiting ?? [];
      waiting = null;
      [...arrived, ...earlier].forEach(show);
    },
    stop,
  };
}
