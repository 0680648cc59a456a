// Browser mode: a browser cannot hand a page real paths, so files and
// folders are picked in the page's own picker, which browses the disk
// through "shell:list_dir". What the user picks there may then be read or
// written as text, as after a native dialog.
import { shallowRef } from 'vue';
import { commonShell } from './common';
import type { Bridge, OpenOptions, SaveOptions, Shell } from './types';

export interface PickerRequest {
  kind: 'open' | 'save';
  options: OpenOptions & SaveOptions;
  finish(paths: string[] | null): void;
}

/** The picker the page shows now, if any (rendered by FilePicker.vue). */
export const pickerRequest = shallowRef<PickerRequest | null>(null);

function ask(kind: 'open' | 'save', options: OpenOptions & SaveOptions): Promise<string[] | null> {
  return new Promise((resolve) => {
    pickerRequest.value = {
      kind,
      options,
      finish(paths) {
        pickerRequest.value = null;
        resolve(paths && paths.length > 0 ? paths : null);
      },
    };
  });
}

export function browserShell(bridge: Bridge): Shell {
  const common = commonShell(bridge);
  const picked = async (paths: string[] | null) => {
    if (paths) await common.invoke('shell:picked', { paths });
    return paths;
  };
  return {
    ...common,
    open: async (options) => picked(await ask('open', options)),
    save: async (options) => {
      const paths = await picked(await ask('save', options));
      return paths ? paths[0] : null;
    },
    openUrl: async (url) => {
      window.open(url, '_blank', 'noopener,noreferrer');
    },
    onFileDrop: () => () => {},
    onDragHover: () => () => {},
  };
}

export interface DirEntry {
  name: string;
  path: string;
  is_dir: boolean;
}

export interface DirListing {
  path: string;
  parent: string | null;
  entries: DirEntry[];
}

/** One folder's entries for the picker; no path lists the home folder. */
export function listDir(shell: Shell, path?: string): Promise<DirListing> {
  return shell.invoke('shell:list_dir', path ? { path } : {});
}
