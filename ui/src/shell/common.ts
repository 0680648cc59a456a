// The operations both shells answer the same way through the bridge.
import type { Bridge, DownloadEvent, RecoveredRun, Shell, UpdateOffer } from './types';

export type CommonShell = Omit<Shell, 'open' | 'save' | 'openUrl' | 'onFileDrop' | 'onDragHover'>;

export function commonShell(bridge: Bridge): CommonShell {
  const invoke = <T>(command: string, args: Record<string, unknown> = {}) =>
    bridge.invoke(command, args) as Promise<T>;
  return {
    mode: bridge.mode,
    invoke,
    listen: <T>(event: string, callback: (payload: T) => void) =>
      bridge.listen(event, callback as (payload: unknown) => void),
    readText: (path) => invoke<string>('shell:read_text', { path }),
    writeText: async (path, contents) => {
      await invoke('shell:write_text', { path, contents });
    },
    version: () => invoke<string>('shell:version'),
    checkUpdate: () => invoke<UpdateOffer | null>('shell:check_update'),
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
    recoveryNotices: () => invoke<RecoveredRun[]>('shell:recovery_notices'),
  };
}
