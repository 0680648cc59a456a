import { afterEach, describe, expect, it, vi } from 'vitest';
import { locale, setLocale } from '../src/i18n';
import { localTime } from '../src/model/format';
import type { ListedWatcher, WatcherActivity, WatcherRecord } from '../src/model/records';
import {
  ACTIVITY_REFRESH_MS,
  COPIED_MS,
  FILE_PROCESSED_EVENT,
  SAVED_NOTE_MS,
  createSettingsView,
  watcherRecord,
  type SettingsDialogs,
} from '../src/model/settings-view';
import type { CommandName } from '../src/shell/commands';
import type { Shell } from '../src/shell/types';
import { answer, eventHub, fail, fakeShell, type Handlers } from './fake-shell';
import { config, program } from './settings-program';

// Timers only: promises stay real.
const fakeTimers = () => vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });

afterEach(() => {
  vi.unstubAllEnvs();
  vi.useRealTimers();
  vi.restoreAllMocks();
  setLocale('zh-CN');
  document.documentElement.dataset.theme = 'dark';
});

/** A settings view over a fake program, fake dialogs and a fake clipboard. */
async function setup(
  handlers: Handlers = program(),
  over: Partial<Shell> = {},
  copies: boolean[] = [],
) {
  const sh = fakeShell(handlers, { version: async () => '1.1.0', ...over });
  const messages: string[] = [];
  const dialogs: SettingsDialogs = { message: (text) => void messages.push(text) };
  const copied: string[] = [];
  const copy = async (text: string) => {
    copied.push(text);
    return copies.shift() ?? true;
  };
  const view = createSettingsView(sh, dialogs, copy);
  await view.init();
  return { sh, view, state: view.state, messages, copied };
}

describe('settings model: opening', () => {
  it('reads mode, settings, recipes and watchers, picks the first recipe and starts on the general tab', async () => {
    const running: ListedWatcher[] = [{ id: 'w7', directory: '/in', recipe_name: '', active: true }];
    const { sh, state } = await setup(program({ list_watchers: answer(running) }));
    expect(sh.calls.map((c) => c.command)).toEqual([
      'is_portable_mode',
      'get_config',
      'list_recipes',
      'list_watchers',
    ]);
    expect(state).toMatchObject({
      tab: 'general',
      version: '1.1.0',
      portable: false,
      config: config(),
      watcherDir: '',
      watcherRecipe: '周报',
      watcherKeep: false,
      watchers: [{ id: 'w7', directory: '/in', recipe_name: '', active: true, keep: false, handled: 0, recent: [] }],
      savedNote: '',
      copied: false,
    });
    expect(state.recipes.map((r) => r.name)).toEqual(['周报', '照片']);
  });

  it('with no recipes picks "no recipe"', async () => {
    const { state } = await setup(program({ list_recipes: answer([]) }));
    expect(state.watcherRecipe).toBe('');
  });

  it.each([
    ['the version', program(), { version: () => Promise.reject('no version') }, { version: '', portable: false }],
    ['the mode', program({ is_portable_mode: fail('x') }), {}, { version: '1.1.0', portable: false }],
  ])('shrugs off a failure to read %s', async (_, handlers, over, expected) => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { state, messages } = await setup(handlers, over);
    expect(state).toMatchObject(expected);
    expect(state.config).toEqual(config());
    expect(error).not.toHaveBeenCalled();
    expect(messages).toEqual([]);
  });

  it('writes a later failure to the console only, and keeps what it got', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { sh, state, messages } = await setup(program({ list_recipes: fail('读取失败') }));
    expect(error).toHaveBeenCalledWith('Settings init failed:', '读取失败');
    expect(sh.callsOf('list_watchers')).toEqual([]);
    expect(state.config).toEqual(config());
    expect(state.recipes).toEqual([]);
    expect(messages).toEqual([]);
  });
});

describe('settings model: general', () => {
  it.each<[boolean, CommandName]>([
    [true, 'enable_autostart'],
    [false, 'disable_autostart'],
  ])('auto start switched to %s is registered with %s when saved, like every setting', async (on, command) => {
    const handlers = program({ get_config: answer({ ...config(), general: { ...config().general, auto_start: !on } }) });
    const { sh, view, state } = await setup(handlers);
    view.setAutoStart(on);
    expect(state.config!.general.auto_start).toBe(on);
    expect(sh.callsOf(command)).toHaveLength(0);
    expect(sh.callsOf('save_config')).toHaveLength(0);
    await view.save();
    expect(sh.callsOf('save_config')[0].config.general.auto_start).toBe(on);
    expect(sh.callsOf(command)).toHaveLength(1);
    // Saved again unchanged, it is not registered again.
    await view.save();
    expect(sh.callsOf(command)).toHaveLength(1);
  });

  it('keeps the setting saved when the registration fails, and says nothing', async () => {
    const { view, state, messages } = await setup(program({ enable_autostart: fail('reg failed') }));
    view.setAutoStart(true);
    await view.save();
    expect(state.config!.general.auto_start).toBe(true);
    expect(messages).toEqual([]);
  });

  it('asks before unsaved edits are left behind, and lets a saved or untouched view go', async () => {
    const asked: string[] = [];
    const answers = [false, true];
    const sh = fakeShell(program());
    const view = createSettingsView(
      sh,
      { message: () => {}, confirm: (q) => (asked.push(q), answers.shift()!) },
      async () => true,
    );
    await view.init();
    expect(await view.mayLeave()).toBe(true);
    view.setTheme(view.state.config!.general.theme === 'dark' ? 'light' : 'dark');
    expect(await view.mayLeave()).toBe(false);
    expect(await view.mayLeave()).toBe(true);
    expect(asked).toEqual([
      '设置有未保存的修改。离开将放弃这些修改，要离开吗？',
      '设置有未保存的修改。离开将放弃这些修改，要离开吗？',
    ]);
    await view.save();
    expect(await view.mayLeave()).toBe(true);
    expect(asked).toHaveLength(2);
    view.dispose();
  });

  it('takes a typed or pasted watch folder, without its outer spaces', async () => {
    const { sh, view } = await setup(program({ start_watcher: answer(null) }));
    view.setWatcherDir('  /srv/incoming ');
    await view.startWatcher();
    expect(sh.callsOf('start_watcher')[0]).toMatchObject({ directory: '/srv/incoming' });
  });

  it('saves the whole edited record, applies theme and language, and notes it for 1500 ms', async () => {
    fakeTimers();
    const { sh, view, state } = await setup();
    view.setTheme('light');
    view.setLanguage('en');
    expect(document.documentElement.dataset.theme).toBe('dark');
    expect(locale.value).toBe('zh-CN');

    await view.save();
    expect(sh.callsOf('save_config')).toEqual([
      { config: { general: { theme: 'light', language: 'en', auto_start: false }, scheduler: { enabled: false } } },
    ]);
    expect(document.documentElement.dataset.theme).toBe('light');
    expect(locale.value).toBe('en');
    expect(state.savedNote).toBe('Settings saved');
    await vi.advanceTimersByTimeAsync(SAVED_NOTE_MS - 1);
    expect(state.savedNote).toBe('Settings saved');
    await vi.advanceTimersByTimeAsync(1);
    expect(state.savedNote).toBe('');
  });

  it('shows a failed save in the message box and applies nothing', async () => {
    const { view, state, messages } = await setup(program({ save_config: fail('磁盘已满') }));
    view.setTheme('light');
    await view.save();
    expect(messages).toEqual(['保存失败: 磁盘已满']);
    expect(document.documentElement.dataset.theme).toBe('dark');
    expect(state.savedNote).toBe('');
  });

  it('does nothing without a settings record', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const { sh, view, state } = await setup(program({ get_config: fail('gone') }));
    view.setTheme('light');
    view.setLanguage('en');
    await view.setAutoStart(true);
    await view.save();
    expect(state.config).toBeNull();
    expect(sh.calls.map((c) => c.command)).toEqual(['is_portable_mode', 'get_config']);
  });
});

describe('settings model: scheduler', () => {
  it('asks for a folder first, then starts, lists and stops a watcher', async () => {
    const opened: unknown[] = [];
    const { sh, view, state, messages } = await setup(program(), {
      open: async (o) => {
        opened.push(o);
        return ['/home/u/收件'];
      },
    });
    await view.startWatcher();
    expect(messages).toEqual(['请先选择监控目录']);
    expect(sh.callsOf('start_watcher')).toEqual([]);

    await view.chooseWatcherDir();
    expect(opened).toEqual([{ directory: true, multiple: false }]);
    expect(state.watcherDir).toBe('/home/u/收件');
    view.setWatcherRecipe('照片');
    await view.startWatcher();
    expect(sh.callsOf('start_watcher')).toEqual([{ directory: '/home/u/收件', recipeName: '照片', keep: false }]);
    expect(state.watchers).toEqual([
      { id: 'w1', directory: '/home/u/收件', recipe_name: '照片', active: true, keep: false, handled: 0, recent: [] },
    ]);

    await view.stopWatcher('w1');
    expect(sh.callsOf('stop_watcher')).toEqual([{ id: 'w1' }]);
    expect(state.watchers).toEqual([]);
    expect(messages).toEqual(['请先选择监控目录']);
  });

  it.each([
    ['cancelled', null],
    ['left empty', []],
  ])('keeps the folder when the dialog is %s', async (_, second) => {
    const answers: (string[] | null)[] = [['/a'], second];
    const { view, state } = await setup(program(), { open: async () => answers.shift() ?? null });
    await view.chooseWatcherDir();
    await view.chooseWatcherDir();
    expect(state.watcherDir).toBe('/a');
  });

  it.each([
    [true, true],
    [false, false],
  ])('sends "keep" %s when "restore at start" is %s, and lists the watcher so', async (keep) => {
    const { sh, view, state } = await setup(program(), { open: async () => ['/in'] });
    await view.chooseWatcherDir();
    view.setWatcherKeep(!keep);
    view.setWatcherKeep(keep);
    await view.startWatcher();
    expect(sh.callsOf('start_watcher')).toEqual([{ directory: '/in', recipeName: '周报', keep }]);
    expect(state.watchers.map((w) => w.keep)).toEqual([keep]);
  });

  it('shows a start naming a recipe the program no longer has as a failed start', async () => {
    const { sh, view, state, messages } = await setup(program(), { open: async () => ['/in'] });
    await view.chooseWatcherDir();
    view.setWatcherRecipe('旧配方');
    await view.startWatcher();
    expect(sh.callsOf('start_watcher')).toHaveLength(1);
    expect(messages).toEqual(['启动失败: 配方不存在: 旧配方']);
    expect(state.watchers).toEqual([]);
  });

  it.each([
    ['start', { start_watcher: fail('目录不存在') }, '启动失败: 目录不存在'],
    ['stop', { stop_watcher: fail('未找到监控') }, '停止失败: 未找到监控'],
    ['reload after a start', { list_watchers: fail('列表失败') }, '启动失败: 列表失败'],
  ])('shows a failed %s in the message box and keeps the list', async (what, over, message) => {
    const running: ListedWatcher[] = [{ id: 'w9', directory: '/x', recipe_name: '', active: true }];
    const handlers = program({ list_watchers: answer(running) });
    const { view, state, messages } = await setup(handlers, { open: async () => ['/x'] });
    Object.assign(handlers, over);
    await view.chooseWatcherDir();
    await (what === 'stop' ? view.stopWatcher('w9') : view.startWatcher());
    expect(messages).toEqual([message]);
    expect(state.watchers).toEqual([{ ...running[0], keep: false, handled: 0, recent: [] }]);
  });
});

const done = (name: string, time: string): WatcherActivity => ({
  path: `/in/${name}`,
  final_path: `/out/${name}`,
  error: null,
  time,
});

describe('settings model: watcher records', () => {
  const base = { id: 'w1', directory: '/in', recipe_name: '照片', active: true };
  const recent = [done('a.jpg', '2026-12-14 08:00:01'), { ...done('b.jpg', '2026-12-14 08:00:00'), error: '磁盘已满' }];

  it.each([
    ['a program before file handling', base, { keep: false, handled: 0, recent: [] }],
    ['a kept watcher with activity', { ...base, keep: true, handled: 7, recent }, { keep: true, handled: 7, recent }],
    ['members of the wrong kind', { ...base, keep: 'yes', handled: '7', recent: null }, { keep: false, handled: 0, recent: [] }],
  ])('reads %s', (_, listed, filled) => {
    expect(watcherRecord(listed as ListedWatcher)).toEqual({ ...base, ...filled });
  });

  it.each([
    ['UTC', '2026-12-14 23:59:58', '12-14 23:59:58'],
    ['Asia/Shanghai', '2026-12-14 23:59:58', '12-15 07:59:58'],
    ['America/New_York', '2026-01-01 03:04:05', '12-31 22:04:05'],
    ['Asia/Shanghai', 'gestern', 'gestern'],
    ['Asia/Shanghai', '2026-12-14T08:00:00Z', '2026-12-14T08:00:00Z'],
  ])('shows a handling time in local time (%s): %s -> %s', (zone, utc, shown) => {
    vi.stubEnv('TZ', zone);
    expect(localTime(utc)).toBe(shown);
  });
});

describe('settings model: following what watchers handle', () => {
  /** A program whose watcher list the test replaces, and a shell whose events the test sends. */
  async function following() {
    const hub = eventHub();
    let listed: ListedWatcher[] = [{ id: 'w1', directory: '/in', recipe_name: '', active: true, keep: true, handled: 0, recent: [] }];
    const handlers = program({ list_watchers: () => structuredClone(listed) });
    const ctx = await setup(handlers, { listen: hub.listen });
    const handle = (n: number) => {
      listed = [{ ...listed[0], handled: n, recent: [done(`f${n}.jpg`, '2026-12-14 08:00:00'), ...listed[0].recent!] }];
    };
    const listings = () => ctx.sh.callsOf('list_watchers').length;
    const processed = (n: number) =>
      hub.emit(FILE_PROCESSED_EVENT, {
        directory: '/in',
        error: null,
        path: `/in/f${n}.jpg`,
        recipe: '',
        results: { file_ops: [], final_path: `/in/f${n}.jpg`, image: null, renamed_to: null },
      });
    return { ...ctx, hub, handle, listings, processed };
  }

  it('listens only while the watcher tab is shown, and reads the list again on showing it', async () => {
    const { view, hub, listings } = await following();
    expect(hub.count(FILE_PROCESSED_EVENT)).toBe(0);
    view.showTab('scheduler');
    expect(hub.count(FILE_PROCESSED_EVENT)).toBe(1);
    await vi.waitFor(() => expect(listings()).toBe(2));
    view.showTab('scheduler');
    expect(hub.count(FILE_PROCESSED_EVENT)).toBe(1);
    view.showTab('about');
    expect(hub.count(FILE_PROCESSED_EVENT)).toBe(0);
    view.showTab('scheduler');
    expect(hub.count(FILE_PROCESSED_EVENT)).toBe(1);
    view.dispose();
    expect(hub.count(FILE_PROCESSED_EVENT)).toBe(0);
  });

  it('reads the list once for a burst of files, 500 ms after the first, and again for later ones', async () => {
    fakeTimers();
    const { view, state, listings, handle, processed } = await following();
    view.showTab('scheduler');
    await vi.advanceTimersByTimeAsync(0);
    const before = listings();

    for (const n of [1, 2, 3]) {
      handle(n);
      processed(n);
      await vi.advanceTimersByTimeAsync(100);
    }
    await vi.advanceTimersByTimeAsync(ACTIVITY_REFRESH_MS - 301);
    expect(listings()).toBe(before);
    await vi.advanceTimersByTimeAsync(1);
    expect(listings()).toBe(before + 1);
    expect(state.watchers[0].handled).toBe(3);
    expect(state.watchers[0].recent.map((r) => r.final_path)).toEqual(['/out/f3.jpg', '/out/f2.jpg', '/out/f1.jpg']);

    handle(4);
    processed(4);
    await vi.advanceTimersByTimeAsync(ACTIVITY_REFRESH_MS);
    expect(listings()).toBe(before + 2);
    expect(state.watchers[0].handled).toBe(4);
  });

  it.each([
    ['another tab is shown', (v: ReturnType<typeof createSettingsView>) => v.showTab('general')],
    ['the view is left', (v: ReturnType<typeof createSettingsView>) => v.dispose()],
  ])('drops a pending read when %s', async (_, leave) => {
    fakeTimers();
    const { view, hub, listings, processed } = await following();
    view.showTab('scheduler');
    await vi.advanceTimersByTimeAsync(0);
    const before = listings();
    processed(1);
    leave(view);
    processed(2);
    await vi.advanceTimersByTimeAsync(ACTIVITY_REFRESH_MS * 2);
    expect(listings()).toBe(before);
    expect(hub.count(FILE_PROCESSED_EVENT)).toBe(0);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('writes a failed read to the console only and keeps the list shown', async () => {
    fakeTimers();
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { sh, view, state, messages, processed } = await following();
    view.showTab('scheduler');
    await vi.advanceTimersByTimeAsync(0);
    const shown = JSON.parse(JSON.stringify(state.watchers));
    sh.handlers.list_watchers = fail('列表失败');
    processed(1);
    await vi.advanceTimersByTimeAsync(ACTIVITY_REFRESH_MS);
    expect(error).toHaveBeenCalledWith('Reading the watchers failed:', '列表失败');
    expect(messages).toEqual([]);
    expect(state.watchers).toEqual(shown);
  });

  it('shows the latest listing when an earlier answer arrives after it', async () => {
    const answers: ((list: ListedWatcher[]) => void)[] = [];
    const handlers = program({
      list_watchers: () => new Promise<ListedWatcher[]>((resolve) => answers.push(resolve)),
    });
    const sh = fakeShell(handlers, { version: async () => '1.1.0', open: async () => ['/in'] });
    const view = createSettingsView(sh, { message: () => {} }, async () => true);
    const opened = view.init();
    await vi.waitFor(() => expect(answers).toHaveLength(1));
    answers[0]([]);
    await opened;

    view.showTab('scheduler');
    await vi.waitFor(() => expect(answers).toHaveLength(2));
    await view.chooseWatcherDir();
    const started = view.startWatcher();
    await vi.waitFor(() => expect(answers).toHaveLength(3));
    const fresh: WatcherRecord = { id: 'w1', directory: '/in', recipe_name: '周报', active: true, keep: false, handled: 0, recent: [] };
    answers[2]([fresh]);
    await started;
    answers[1]([]);
    await new Promise((r) => setTimeout(r, 0));
    expect(view.state.watchers).toEqual([fresh]);
  });
});

describe('settings model: about', () => {
  it('in portable mode takes no update step', async () => {
    const checks = vi.fn(async () => null);
    const { view, state } = await setup(program({ is_portable_mode: answer(true) }), { checkUpdate: checks });
    expect(state.portable).toBe(true);
    await view.flow.check();
    expect(checks).not.toHaveBeenCalled();
    expect(view.flow.status.state).toBe('idle');
  });

  it('checks through the shell when installed', async () => {
    const { view } = await setup(program(), { checkUpdate: async () => null });
    await view.flow.check();
    expect(view.flow.status.state).toBe('up-to-date');
    view.dispose();
  });

  it('opens a page in the system browser and stays silent when that fails', async () => {
    const urls: string[] = [];
    const { view, messages } = await setup(program(), {
      openUrl: async (u) => {
        urls.push(u);
        if (u.endsWith('/bad')) throw new Error('no browser');
      },
    });
    view.openUrl('https://a.example/ok');
    view.openUrl('https://a.example/bad');
    await vi.waitFor(() => expect(urls).toHaveLength(2));
    expect(urls).toEqual(['https://a.example/ok', 'https://a.example/bad']);
    expect(messages).toEqual([]);
  });

  it('says "copied" for 1600 ms after a copy, and nothing after a failed one', async () => {
    fakeTimers();
    const { view, state, copied, messages } = await setup(program(), {}, [true, false]);
    await view.copyText('me@example.test');
    expect(copied).toEqual(['me@example.test']);
    expect(state.copied).toBe(true);
    await vi.advanceTimersByTimeAsync(COPIED_MS - 1);
    expect(state.copied).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(state.copied).toBe(false);

    await view.copyText('me@example.test');
    expect(state.copied).toBe(false);
    expect(messages).toEqual([]);
  });
});

describe('settings model: tabs and leaving', () => {
  it('drops the passing notes when another tab is shown, and keeps them on the same one', async () => {
    fakeTimers();
    const { view, state } = await setup();
    await view.save();
    await view.copyText('x');
    view.showTab('general');
    expect(state).toMatchObject({ tab: 'general', savedNote: '设置已保存', copied: true });
    view.showTab('scheduler');
    expect(state).toMatchObject({ tab: 'scheduler', savedNote: '', copied: false });
  });

  it('keeps the watcher form across tabs', async () => {
    const { view, state } = await setup(program(), { open: async () => ['/w'] });
    view.showTab('scheduler');
    await view.chooseWatcherDir();
    view.setWatcherRecipe('照片');
    view.showTab('about');
    view.showTab('scheduler');
    expect(state).toMatchObject({ watcherDir: '/w', watcherRecipe: '照片' });
  });

  it('clears its pending timers when left', async () => {
    fakeTimers();
    const { view, state } = await setup();
    await view.save();
    await view.copyText('x');
    view.dispose();
    expect(vi.getTimerCount()).toBe(0);
    expect(state).toMatchObject({ savedNote: '', copied: false });
  });
});
