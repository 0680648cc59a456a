// The main view's keys. Only keys the browser leaves to the page are taken
// (no F5, Ctrl+R, Ctrl+W, Ctrl+L…), so browser mode keeps all of its own;
// Ctrl+Z is left to a text box being typed in, which has its own undo.

export type PageKey = 'remove-file' | 'undo' | 'run';

/** Whether the key goes to a box the user types in. */
function typing(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target.isContentEditable) return true;
  if (target instanceof HTMLTextAreaElement || target instanceof HTMLSelectElement) return true;
  return target instanceof HTMLInputElement && !['checkbox', 'radio', 'button', 'range', 'color'].includes(target.type);
}

/**
 * What a key pressed in the main view asks for, if anything: Delete on a
 * file row removes that file, Ctrl+Z (⌘Z on macOS) opens undo, Ctrl+Enter
 * (⌘Enter) runs. A key is not taken while a dialog is open (`blocked`).
 */
export function pageKeyOf(event: KeyboardEvent, blocked: boolean): PageKey | null {
  if (blocked || event.defaultPrevented || event.isComposing || event.altKey) return null;
  const command = /Mac|iPhone|iPad/.test(navigator.platform) ? event.metaKey : event.ctrlKey;
  const plain = !event.ctrlKey && !event.metaKey && !event.shiftKey;
  if (event.key === 'Delete' && plain && fileRowOf(event.target) !== null) return 'remove-file';
  if (command && !event.shiftKey && event.key.toLowerCase() === 'z' && !typing(event.target)) return 'undo';
  if (command && !event.shiftKey && event.key === 'Enter') return 'run';
  return null;
}

/** The file row holding the focus, if any. */
export function fileRowOf(target: EventTarget | null): HTMLElement | null {
  return target instanceof Element ? target.closest<HTMLElement>('[data-testid="file-row"]') : null;
}

/**
 * The place in `files` of the file a row shows (rows carry their path as
 * their title); -1 when it is not in the batch.
 */
export function fileIndexOf(row: HTMLElement, files: readonly { path: string }[]): number {
  return files.findIndex((f) => f.path === row.title);
}
