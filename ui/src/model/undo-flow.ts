// "撤销": the history dialog, the undo of the record chosen there, and the
// batch following its files back.
import { afterUndo, undoPaths } from './follow-run';
import { errorText } from './format';
import type { UndoDetails } from './records';
import type { ChainRunParts } from './run-progress';
import type { UndoHistory } from './undo-history';

export interface UndoFlowParts extends Omit<ChainRunParts, 'runner'> {
  history: UndoHistory;
}

export function createUndoFlow({ sh, state, say, batch, history, diskChanged }: UndoFlowParts) {
  /** "撤销": the history in the undo dialog, or a message when it is empty. */
  async function undo(): Promise<void> {
    try {
      if (!(await history.open())) say('main.msg.nothingToUndo');
    } catch (e) {
      say('main.msg.undoFailed', { e: errorText(e) });
    }
  }

  /** The record's steps; null when they cannot be read. */
  async function detailsOf(id: string): Promise<UndoDetails | null> {
    const shown = history.state.details;
    if (shown?.id === id) return shown;
    try {
      return await sh.invoke('undo_details', { id });
    } catch (e) {
      console.error('Reading the undo record failed:', e);
      return null;
    }
  }

  /** Undoes record `id`: null when every file came back, else why not. */
  async function undoRecord(id: string): Promise<string | null> {
    try {
      // An answer other than null (from an older program) tells what failed.
      const answer: unknown = await sh.invoke('undo_operation', { id });
      if (answer == null) return null;
      return typeof answer === 'string' ? answer : JSON.stringify(answer);
    } catch (e) {
      return errorText(e);
    }
  }

  /**
   * Undoes the record chosen in the dialog. Its steps are read before the
   * undo (the record is gone after it, done or not) so that the batch can
   * follow each file back. Only a null answer means every file came back.
   */
  async function confirmUndo(): Promise<void> {
    const h = history.state;
    const id = h.selected;
    if (id === null || h.working) return;
    h.working = true;
    const details = await detailsOf(id);
    const failure = await undoRecord(id);
    history.close();
    diskChanged();
    if (details) await followUndo(details, failure !== null);
    if (failure === null) say('main.msg.undoDone');
    else say('main.msg.undoFailed', { e: failure });
  }

  /** Whether each path is there now; answers undefined for all when that cannot be read. */
  async function existence(paths: string[]): Promise<(path: string) => boolean | undefined> {
    try {
      const stats = await sh.invoke('stat_files', { paths });
      const found = new Map(stats.map((s) => [s.path, s.size !== null]));
      return (path) => found.get(path);
    } catch (e) {
      console.error('Reading file details failed:', e);
      return () => undefined;
    }
  }

  /**
   * Moves the batch's files back as the undo did. After an undo that failed
   * in part only the steps the disk shows done are followed. A record lists
   * at most 500 steps; files beyond them keep their place in the batch.
   */
  async function followUndo(details: UndoDetails, partial: boolean): Promise<void> {
    const sent = state.files;
    const exists = partial ? await existence([...new Set(undoPaths(details))]) : undefined;
    batch.relocate(sent, afterUndo(sent, details, exists), undoPaths(details));
  }

  return { undo, confirmUndo };
}
