// The operations both shells answer the same way through the bridge.
import type { ArgsParam, CommandName, ResultOf } from './commands';
import type { Bridge, DownloadEvent, Shell } from './types';

export type CommonShell = Omit<Shell, 'open' | 'save' | 'openUrl' | 'onFileDrop' | 'onDragHover'>;

export function commonShell(bridge: Bridge): CommonShell {
  // The one place where an answer off the wire takes the type the command table gives it.
  const invoke = <K extends CommandName>(command: K, ...[args]: ArgsParam<K>) =>
    bridge.invoke(command, args ?? {}) as Promise<ResultOf<K>>;
  return {
    mode: bridge.mode,
    invoke,
    listen: <T>(event: string, callback: (payload: T) => void) =>
      bridge.listen(event, callback as (payload: unknown) => void),
    readText: (path) => invoke('shell:read_text', { path }),
    writeText: async (path, contents) => {
      await invoke('shell:write_text', { path, contents });
    },
    version: () => invoke('shell:version'),
    checkUpdate: () => invoke('shell:check_update'),
    downloadUpdate: async (onEvent) => {
      const stop = bridge.listen('update-progress', (p) => onEvent(p as DownloadEvent));
      try {
        await invoke('shell:download_update');
      } finally {
        stop();
      }
    },
    installUpdate: async () => {
      await invoke('shell:install_update');
    },
    relaunch: async () => {
      await invoke('shell:relaunch');
    },
    recoveryNotices: () => invoke('shell:recovery_notices'),
  };
}
