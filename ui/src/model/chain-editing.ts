// The entries of the three chains as the user adds, removes and opens them.
import { newEntry, type ChainEntry, type Kind, type Section } from './chains';
import type { MainState } from './main-state';

function chainKey(section: Section): 'rules' | 'imageOps' | 'fileOps' {
  return section === 'rename' ? 'rules' : section === 'image' ? 'imageOps' : 'fileOps';
}

export function createChainEditing(state: MainState) {
  /** Appends a new entry of `kind` to the shown section and opens the editor on it. */
  function addEntry(kind: Kind, section: Section = state.section): void {
    const chain = state[chainKey(section)];
    chain.push(newEntry(kind));
    edit(chain[chain.length - 1]);
  }

  /** Takes entry `index` out of its chain; the editor open on it closes. */
  function removeEntry(section: Section, index: number): void {
    const chain = state[chainKey(section)];
    if (state.editing === chain[index]) state.editing = null;
    chain.splice(index, 1);
  }

  /** Opens the editor on `entry`, afresh; null closes it. */
  function edit(entry: ChainEntry | null): void {
    state.editing = entry;
    if (entry) state.editorOpenings += 1;
  }

  return { addEntry, removeEntry, edit };
}
