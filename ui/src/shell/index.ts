// The page's shell: chosen once, from what the window put on window.parvex.
import { browserShell } from './browser';
import { desktopShell } from './desktop';
import type { Shell } from './types';

export type { Shell } from './types';

let current: Shell | null = null;

export function shell(): Shell {
  if (current) return current;
  const bridge = window.parvex;
  if (!bridge) throw new Error('window.parvex is missing: open the page from Parvex');
  current = bridge.mode === 'desktop' ? desktopShell(bridge) : browserShell(bridge);
  return current;
}

/** For tests: use this shell instead. */
export function useShell(replacement: Shell | null): void {
  current = replacement;
}
