import { describe, expect, it } from 'vitest';
import { browserShell, listDir, pickerRequest } from '../src/shell/browser';
import { desktopShell } from '../src/shell/desktop';
import type { Bridge } from '../src/shell/types';

/** A bridge that answers every command with `reply` and records what was sent. */
function recordingBridge(mode: Bridge['mode'], reply: (command: string) => unknown = () => null) {
  const sent: { command: string; args: unknown }[] = [];
  const bridge: Bridge = {
    mode,
    invoke: async (command, args) => {
      sent.push({ command, args });
      return reply(command);
    },
    listen: () => () => {},
  };
  return { bridge, sent };
}

describe('the shells over the bridge', () => {
  it('send a command that takes no arguments with an empty object, and pass a refusal on', async () => {
    const { bridge, sent } = recordingBridge('desktop', (command) => {
      if (command === 'shell:install_update') throw '没有下载好的更新';
      return '1.2.3';
    });
    const sh = desktopShell(bridge);
    expect(await sh.version()).toBe('1.2.3');
    expect(sent).toEqual([{ command: 'shell:version', args: {} }]);
    await expect(sh.installUpdate()).rejects.toBe('没有下载好的更新');
  });

  it.each<[string, unknown, string[] | null]>([
    ['one path', '/d/a.txt', ['/d/a.txt']],
    ['several paths', ['/d/a.txt', '/d/b.txt'], ['/d/a.txt', '/d/b.txt']],
    ['a cancelled dialog', null, null],
  ])('desktop: the open dialog answering %s gives a list of paths or null', async (_, reply, paths) => {
    const { bridge, sent } = recordingBridge('desktop', () => reply);
    expect(await desktopShell(bridge).open({ multiple: true })).toEqual(paths);
    expect(sent).toEqual([
      { command: 'shell:open_dialog', args: { title: '', multiple: true, directory: false, filters: [] } },
    ]);
  });

  it('desktop: the save dialog is sent the name to offer', async () => {
    const { bridge, sent } = recordingBridge('desktop', () => '/d/周报.json');
    const filters = [{ name: 'JSON', extensions: ['json'] }];
    expect(await desktopShell(bridge).save({ defaultName: '周报.json', filters })).toBe('/d/周报.json');
    expect(sent).toEqual([{ command: 'shell:save_dialog', args: { title: '', default_name: '周报.json', filters } }]);
  });

  it.each<[string, string[] | null, string | null, { command: string; args: unknown }[]]>([
    ['a path picked', ['/d/周报.json'], '/d/周报.json', [{ command: 'shell:picked', args: { paths: ['/d/周报.json'] } }]],
    ['the picker cancelled', null, null, []],
  ])('browser: with %s, the program is told the path before it is read or written', async (_, picked, path, sent) => {
    const { bridge, sent: got } = recordingBridge('browser');
    const saving = browserShell(bridge).save({ defaultName: '周报.json' });
    expect(pickerRequest.value?.kind).toBe('save');
    pickerRequest.value!.finish(picked);
    expect(await saving).toBe(path);
    expect(pickerRequest.value).toBeNull();
    expect(got).toEqual(sent);
  });

  it('browser: the picker lists the home folder when given no path', async () => {
    const { bridge, sent } = recordingBridge('browser', () => ({ path: '/home/u', parent: null, entries: [] }));
    const sh = browserShell(bridge);
    await listDir(sh);
    await listDir(sh, '/d');
    expect(sent).toEqual([
      { command: 'shell:list_dir', args: {} },
      { command: 'shell:list_dir', args: { path: '/d' } },
    ]);
  });
});
