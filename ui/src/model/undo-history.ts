// The undo dialog: the history as `list_undo` gives it, the record chosen
// (the newest at first) and what undoing it would do, from `undo_details`.
import { reactive } from 'vue';
import { t, type MessageKey } from '../i18n';
import type { Shell } from '../shell/types';
import { errorText } from './format';
import type { UndoDetails, UndoStep, UndoSummary } from './records';

/** How many steps of the chosen record the dialog lists before "and N more". */
export const SHOWN_STEPS = 5;

export interface UndoDialogState {
  open: boolean;
  records: UndoSummary[];
  /** The id of the chosen record. */
  selected: string | null;
  /** What undoing the chosen record would do, once read. */
  details: UndoDetails | null;
  detailsError: string | null;
  /** The undo is in flight. */
  working: boolean;
}

/** Records are listed with their local time. */
export { localDateTime } from './format';

/** Who made the record, in words; empty when the program did not say. */
export function sourceText(record: UndoSummary): string {
  if (record.source === 'page') return t('main.undo.source.page');
  if (record.source === 'apply') return t('main.undo.source.apply');
  if (record.source === 'watcher') return t('main.undo.source.watcher', { folder: record.folder ?? '' });
  return '';
}

const stepKeys: Record<string, MessageKey> = {
  move_back: 'main.undo.step.moveBack',
  remove: 'main.undo.step.remove',
  restore_bytes: 'main.undo.step.restoreBytes',
  restore_attributes: 'main.undo.step.restoreAttributes',
  remove_folder: 'main.undo.step.removeFolder',
};

export function stepText(step: UndoStep): string {
  const key = stepKeys[step.action];
  return key ? t(key, { path: step.path, to: step.to ?? '' }) : `${step.action}: ${step.path}`;
}

/** The steps the dialog lists, and how many more there are. */
export function shownSteps(details: UndoDetails): { steps: UndoStep[]; more: number } {
  const steps = details.steps.slice(0, SHOWN_STEPS);
  return { steps, more: details.steps.length - steps.length + Math.max(0, details.more) };
}

export function createUndoHistory(sh: Shell) {
  const state = reactive<UndoDialogState>({
    open: false,
    records: [],
    selected: null,
    details: null,
    detailsError: null,
    working: false,
  });
  // Only the details of the latest choice land.
  let asked = 0;

  /** Reads the history; opens the dialog on its newest record, or answers false when it is empty. */
  async function open(): Promise<boolean> {
    const records = await sh.invoke('list_undo');
    if (records.length === 0) return false;
    state.records = records;
    state.open = true;
    state.working = false;
    await select(records[0].id);
    return true;
  }

  async function select(id: string): Promise<void> {
    if (state.working) return;
    const ticket = ++asked;
    state.selected = id;
    state.details = null;
    state.detailsError = null;
    try {
      const details = await sh.invoke('undo_details', { id });
      if (ticket === asked) state.details = details;
    } catch (e) {
      if (ticket === asked) state.detailsError = errorText(e);
    }
  }

  function close(): void {
    asked++;
    state.open = false;
    state.records = [];
    state.selected = null;
    state.details = null;
    state.detailsError = null;
    state.working = false;
  }

  return { state, open, select, close };
}

export type UndoHistory = ReturnType<typeof createUndoHistory>;
