// The desktop window: native dialogs and drops with real paths.
import { commonShell } from './common';
import type { Bridge, Shell } from './types';

export function desktopShell(bridge: Bridge): Shell {
  const common = commonShell(bridge);
  return {
    ...common,
    async open(options) {
      const answer = await common.invoke('shell:open_dialog', {
        title: options.title ?? '',
        multiple: options.multiple ?? false,
        directory: options.directory ?? false,
        filters: options.filters ?? [],
      });
      if (answer === null) return null;
      return Array.isArray(answer) ? answer : [answer];
    },
    save: (options) =>
      common.invoke('shell:save_dialog', {
        title: options.title ?? '',
        default_name: options.defaultName ?? '',
        filters: options.filters ?? [],
      }),
    openUrl: async (url) => {
      await common.invoke('shell:open_url', { url });
    },
    onFileDrop: (callback) =>
      bridge.listen('drag-drop', (p) => callback((p as { paths: string[] }).paths)),
    onDragHover(callback) {
      const stopEnter = bridge.listen('drag-enter', () => callback(true));
      const stopLeave = bridge.listen('drag-leave', () => callback(false));
      const stopDrop = bridge.listen('drag-drop', () => callback(false));
      return () => {
        stopEnter();
        stopLeave();
        stopDrop();
      };
    },
  };
}
