// The rename chain: its preview, which follows every change while the view
// is shown, and its run.
import { markRaw, watch } from 'vue';
import { ruleChain } from './chains';
import { afterRename } from './follow-run';
import { errorText } from './format';
import { fileRefs } from './batch';
import type { ChainRunParts } from './run-progress';
import { chainProblemText, explainArgumentError } from './validation';

/** How long the rename preview waits after the last change before it refreshes itself. */
export const LIVE_PREVIEW_DELAY_MS = 300;

export function createRenameRun({ sh, state, say, runner, batch, diskChanged }: ChainRunParts) {
  // Every request for a preview takes the next number; an answer lands only
  // if no request or change came after it, so a slow old answer never
  // overwrites a newer one.
  let latest = 0;
  let live = false;
  let liveTimer: ReturnType<typeof setTimeout> | undefined;

  const renameArgs = () => ({ files: fileRefs(state.files), rules: ruleChain(state.rules) });

  function stopLive(): void {
    clearTimeout(liveTimer);
    liveTimer = undefined;
  }

  /** While the view is shown, the preview refreshes shortly after a change. */
  function scheduleLive(): void {
    stopLive();
    if (!live || state.files.length === 0 || !state.rules.some((r) => r.enabled)) return;
    liveTimer = setTimeout(() => {
      liveTimer = undefined;
      void preview('live');
    }, LIVE_PREVIEW_DELAY_MS);
  }

  /** Whether the preview follows changes by itself (while the view is shown). */
  function setLive(on: boolean): void {
    live = on;
    if (!on) stopLive();
  }

  /** The files or the rules changed: the preview shown no longer holds. */
  function invalidate(): void {
    latest += 1;
    state.previewData = null;
    state.previewError = null;
    scheduleLive();
  }

  // A preview that no longer matches its rules must not stay on screen, nor
  // block a run; this runs as the change is made.
  watch(() => state.rules, invalidate, { deep: true, flush: 'sync' });

  /**
   * Asks for the rename preview. A failure is shown in the panel; when the
   * user pressed "预览" it is also said in a message.
   */
  async function preview(asked: 'button' | 'live'): Promise<void> {
    stopLive();
    const ticket = ++latest;
    // A rule with a wrong field is not sent: the panel names the rule and
    // the field, as the editor does, instead of the program's refusal.
    const problem = chainProblemText(state.rules);
    if (problem) {
      state.previewData = null;
      state.previewError = problem;
      if (asked === 'button') say('main.msg.previewFailed', { e: problem });
      return;
    }
    try {
      const answer = await sh.invoke('preview_rename', renameArgs());
      if (ticket !== latest) return;
      state.previewData = markRaw(answer);
      state.previewError = null;
    } catch (e) {
      if (ticket !== latest) return;
      console.error('Preview failed:', e);
      const why = explainArgumentError(errorText(e), state.rules) ?? errorText(e);
      state.previewError = why;
      if (asked === 'button') say('main.msg.previewFailed', { e: why });
    }
  }

  function previewHasProblems(): boolean {
    const p = state.previewData;
    return p !== null && (p.conflicts > 0 || p.errors.length > 0);
  }

  /** Renames the batch; a preview that shows clashes or errors holds it back. */
  async function execute(): Promise<void> {
    if (state.rules.length === 0) return say('main.msg.noRules');
    if (previewHasProblems()) return say('main.msg.unresolved');
    return runner.run(null, async () => {
      const sent = state.files;
      const moves = await sh.invoke('execute_rename', renameArgs());
      diskChanged();
      batch.relocate(sent, afterRename(sent, moves));
      say('main.msg.renameDone');
    });
  }

  /** "预览" on the rename section. */
  async function previewNow(): Promise<void> {
    if (state.rules.length === 0) return say('main.msg.noRules');
    return preview('button');
  }

  return { preview: previewNow, execute, invalidate, setLive };
}

export type RenameRun = ReturnType<typeof createRenameRun>;
