// Checks the page makes before it sends a chain, so that a mistake is named
// where it was made instead of surfacing as a core error later.
import type { MessageKey } from '../i18n';
import type { ChainEntry } from './chains';

/**
 * Whether `path` is absolute on the user's system: a Unix root ("/…"), a
 * Windows drive root ("C:\…" or "C:/…") or a UNC share ("\\server\…").
 * "C:foo" and "\foo" are relative to something the user cannot see.
 */
export function isAbsolutePath(path: string): boolean {
  return path.startsWith('/') || /^[A-Za-z]:[\\/]/.test(path) || /^[\\/]{2}[^\\/]/.test(path);
}

/**
 * The message key of what is wrong with a "classify_move" entry's
 * destination, or null when it is usable (and for every other kind).
 */
export function destinationProblem(entry: ChainEntry): MessageKey | null {
  if (entry.type !== 'classify_move') return null;
  const destination = entry.params.destination;
  if (typeof destination !== 'string' || destination.trim() === '') return 'editor.destination.required';
  if (!isAbsolutePath(destination)) return 'editor.destination.relative';
  return null;
}

/** The first problem of a file-operation chain, as a message key. */
export function fileChainProblem(ops: ChainEntry[]): MessageKey | null {
  for (const op of ops) {
    const problem = destinationProblem(op);
    if (problem) return problem;
  }
  return null;
}
