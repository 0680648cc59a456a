import { enableAutoUnmount, flushPromises, mount } from '@vue/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CONTACT_ADDRESS, PRODUCT_URL, SUPPORT_URL } from '../src/components/settings/links';
import { dialogs } from '../src/dialogs';
import { locale, setLocale } from '../src/i18n';
import { common } from '../src/i18n/messages/common';
import { editor } from '../src/i18n/messages/editor';
import { main } from '../src/i18n/messages/main';
import { settings } from '../src/i18n/messages/settings';
import type { ListedWatcher, WatcherActivity } from '../src/model/records';
import { FILE_PROCESSED_EVENT } from '../src/model/settings-view';
import {
  createUpdateFlow,
  progressTracker,
  type Updater,
} from '../src/model/update-flow';
import { useShell } from '../src/shell';
import type { CommandName } from '../src/shell/commands';
import type { DownloadEvent, Shell, UpdateOffer } from '../src/shell/types';
import SettingsView from '../src/views/SettingsView.vue';
import { answer, eventHub, fail, fakeShell, type Handlers } from './fake-shell';
import { config, program } from './settings-program';

const OFFER: UpdateOffer = { version: '2.0.0', current_version: '1.1.0', notes: '' };

// Timers only: promises and the test utilities' own scheduling stay real.
const fakeTimers = () => vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });

enableAutoUnmount(afterEach);

afterEach(() => {
  vi.unstubAllEnvs();
  vi.useRealTimers();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  useShell(null);
  setLocale('zh-CN');
  document.documentElement.dataset.theme = 'dark';
  document.body.innerHTML = '';
});

/** An updater whose steps are recorded in `log` and which fails where told. */
function updater(over: Partial<Updater> = {}) {
  const log: string[] = [];
  const u: Updater = {
    checkUpdate: async () => {
      log.push('check');
      return OFFER;
    },
    downloadUpdate: async (onEvent) => {
      log.push('download');
      onEvent({ event: 'Started', content_length: 100 });
      onEvent({ event: 'Progress', chunk_length: 100 });
      onEvent({ event: 'Finished' });
    },
    installUpdate: async () => {
      log.push('install');
    },
    relaunch: async () => {
      log.push('relaunch');
    },
    ...over,
  };
  return { u, log };
}

describe('update flow', () => {
  beforeEach(fakeTimers);

  it('offers a found update with its version', async () => {
    const { u } = updater();
    const flow = createUpdateFlow(u, () => false);
    await flow.check();
    expect(flow.status).toMatchObject({ state: 'available', newVersion: '2.0.0', error: '' });
  });

  it('shows up-to-date for four seconds, then the check button again', async () => {
    const { u } = updater({ checkUpdate: async () => null });
    const flow = createUpdateFlow(u, () => false);
    await flow.check();
    expect(flow.status.state).toBe('up-to-date');
    await vi.advanceTimersByTimeAsync(3999);
    expect(flow.status.state).toBe('up-to-date');
    await vi.advanceTimersByTimeAsync(1);
    expect(flow.status.state).toBe('idle');
  });

  it('does not fall back to idle when the state moved on meanwhile', async () => {
    const answers: (UpdateOffer | null)[] = [null, OFFER];
    const { u } = updater({ checkUpdate: async () => answers.shift() ?? null });
    const flow = createUpdateFlow(u, () => false);
    await flow.check();
    await vi.advanceTimersByTimeAsync(2000);
    await flow.check();
    await vi.advanceTimersByTimeAsync(5000);
    expect(flow.status.state).toBe('available');
  });

  it.each([
    ['a text', 'network down', 'network down'],
    ['an Error', new Error('bad signature'), 'bad signature'],
    ['an empty text', '', ''],
  ])('turns a check failing with %s into the error state', async (_, thrown, text) => {
    const { u } = updater({ checkUpdate: () => Promise.reject(thrown) });
    const flow = createUpdateFlow(u, () => false);
    await flow.check();
    expect(flow.status).toMatchObject({ state: 'error', error: text });
  });

  it('clears the last error when a retry starts', async () => {
    let release!: (v: UpdateOffer | null) => void;
    const answers = [
      () => Promise.reject('timeout'),
      () => new Promise<UpdateOffer | null>((r) => (release = r)),
    ];
    const { u } = updater({ checkUpdate: () => answers.shift()!() });
    const flow = createUpdateFlow(u, () => false);
    await flow.check();
    const retry = flow.check();
    expect(flow.status).toMatchObject({ state: 'checking', error: '' });
    release(OFFER);
    await retry;
    expect(flow.status.state).toBe('available');
  });

  it('ignores a check while one runs, and any step in portable mode', async () => {
    let release!: (v: UpdateOffer | null) => void;
    const { u, log } = updater({
      checkUpdate: () => {
        log.push('check');
        return new Promise((r) => (release = r));
      },
    });
    const flow = createUpdateFlow(u, () => false);
    const first = flow.check();
    await flow.check();
    expect(log).toEqual(['check']);
    release(null);
    await first;

    const portable = updater();
    const held = createUpdateFlow(portable.u, () => true);
    await held.check();
    await held.install();
    expect(portable.log).toEqual([]);
    expect(held.status.state).toBe('idle');
  });

  it('downloads, pauses 1500 ms on installing, then installs and restarts', async () => {
    const { u, log } = updater();
    const flow = createUpdateFlow(u, () => false);
    await flow.check();
    const done = flow.install();
    await vi.advanceTimersByTimeAsync(0);
    expect(flow.status).toMatchObject({ state: 'installing', progress: 100 });
    await vi.advanceTimersByTimeAsync(1499);
    expect(log).toEqual(['check', 'download']);
    await vi.advanceTimersByTimeAsync(1);
    await done;
    expect(log).toEqual(['check', 'download', 'install', 'relaunch']);
  });

  it('does nothing without an offer, and ignores a second press while downloading', async () => {
    let finish!: () => void;
    const { u, log } = updater({
      downloadUpdate: () => {
        log.push('download');
        return new Promise((r) => (finish = r));
      },
    });
    const flow = createUpdateFlow(u, () => false);
    await flow.install();
    expect(log).toEqual([]);
    await flow.check();
    const first = flow.install();
    await flow.install();
    expect(log).toEqual(['check', 'download']);
    expect(flow.status.state).toBe('downloading');
    finish();
    await vi.advanceTimersByTimeAsync(1500);
    await first;
  });

  it.each([
    ['download', { downloadUpdate: () => Promise.reject('disk full') }, 'disk full'],
    ['install', { installUpdate: () => Promise.reject(new Error('denied')) }, 'denied'],
  ] as const)('a failed %s ends in the error state', async (_, over, text) => {
    const { u } = updater(over);
    const flow = createUpdateFlow(u, () => false);
    await flow.check();
    const done = flow.install();
    await vi.advanceTimersByTimeAsync(1500);
    await done;
    expect(flow.status).toMatchObject({ state: 'error', error: text });
  });

  it.each([
    ['a known total', [{ event: 'Started', content_length: 1000 }, ...[250, 333, 300, 200].map(chunk)], [25, 58, 88, 100]],
    ['chunks past the total', [{ event: 'Started', content_length: 10 }, chunk(6), chunk(6)], [60, 100]],
    ['an unknown total', [{ event: 'Started', content_length: null }, chunk(500), chunk(500)], [null, null]],
    ['rounding halves up', [{ event: 'Started', content_length: 200 }, chunk(1), chunk(2)], [1, 2]],
  ] as [string, DownloadEvent[], (number | null)[]][])('reports progress for %s', (_, events, expected) => {
    const track = progressTracker();
    const seen = events.map(track).filter((_, i) => events[i].event === 'Progress');
    expect(seen).toEqual(expected);
  });

  it('starts the download at 0 % and shows each chunk on the status', async () => {
    const seen: number[] = [];
    const flow = createUpdateFlow(
      updater({
        downloadUpdate: async (onEvent) => {
          seen.push(flow.status.progress);
          onEvent({ event: 'Started', content_length: 400 });
          for (const n of [100, 100, 200]) {
            onEvent(chunk(n));
            seen.push(flow.status.progress);
          }
        },
      }).u,
      () => false,
    );
    await flow.check();
    flow.status.progress = 42;
    const done = flow.install();
    await vi.advanceTimersByTimeAsync(1500);
    await done;
    expect(seen).toEqual([0, 25, 50, 100]);
  });
});

function chunk(n: number): DownloadEvent {
  return { event: 'Progress', chunk_length: n };
}

// ---- the view, against a fake program

async function showSettings(handlers: Handlers = program(), over: Partial<Shell> = {}) {
  const sh = fakeShell(handlers, { version: async () => '1.1.0', ...over });
  useShell(sh);
  const messages: string[] = [];
  vi.spyOn(dialogs, 'message').mockImplementation((text) => void messages.push(text));
  const w = mount(SettingsView, { attachTo: document.body });
  await flushPromises();
  const tab = async (name: string) => {
    await w.find(`[data-testid="settings-tab-${name}"]`).trigger('click');
  };
  const click = async (id: string) => {
    await w.find(`[data-testid="${id}"]`).trigger('click');
    await flushPromises();
  };
  const text = (id: string) => w.find(`[data-testid="${id}"]`).text();
  return { w, sh, messages, tab, click, text };
}

describe('settings view: opening', () => {
  it('asks for version, mode, settings, recipes and watchers, and opens on the general tab', async () => {
    const { w, sh } = await showSettings();
    expect(sh.calls.map((c) => c.command)).toEqual([
      'is_portable_mode',
      'get_config',
      'list_recipes',
      'list_watchers',
    ]);
    expect(w.find('h2').text()).toBe('设置');
    expect(w.findAll('[role="tab"]').map((b) => b.text())).toEqual(['通用', '定时批处理', '关于']);
    expect(w.find('[data-testid="settings-tab-general"]').classes()).toContain('active');
    expect((w.find('[data-testid="settings-theme"]').element as HTMLSelectElement).value).toBe('dark');
  });

  it('writes a failure after the first two checks to the console only, and keeps what it got', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { w, tab, text, messages } = await showSettings(
      program({ list_recipes: fail('读取失败') }),
      { version: () => Promise.reject('no version') },
    );
    expect(error).toHaveBeenCalledWith('Settings init failed:', '读取失败');
    expect(messages).toEqual([]);
    expect(w.find('[data-testid="settings-general"]').exists()).toBe(true);
    await tab('about');
    expect(text('about-version')).toBe('版本 v');
  });
});

describe('settings view: general tab', () => {
  it.each<[boolean, CommandName]>([
    [true, 'enable_autostart'],
    [false, 'disable_autostart'],
  ])('auto start switched to %s calls %s only when saved', async (on, command) => {
    const handlers = program({ get_config: answer({ ...config(), general: { ...config().general, auto_start: !on } }) });
    const { w, sh } = await showSettings(handlers);
    await w.find('[data-testid="settings-auto-start"]').setValue(on);
    await flushPromises();
    expect(sh.callsOf(command)).toHaveLength(0);
    expect(w.find('[data-testid="settings-apply-rule"]').text()).toBe('主题、语言和开机自启都在点击"保存设置"后生效');
    await w.find('[data-testid="settings-save"]').trigger('click');
    await flushPromises();
    expect(sh.callsOf('save_config')[0].config.general.auto_start).toBe(on);
    expect(sh.callsOf(command)).toHaveLength(1);
  });

  it('keeps a failed registration from the user', async () => {
    const { w, messages } = await showSettings(program({ enable_autostart: fail('reg failed') }));
    await w.find('[data-testid="settings-auto-start"]').setValue(true);
    await w.find('[data-testid="settings-save"]').trigger('click');
    await flushPromises();
    expect(messages).toEqual([]);
    expect((w.find('[data-testid="settings-auto-start"]').element as HTMLInputElement).checked).toBe(true);
  });

  it('saves the whole edited record, applies theme and language, and notes it for 1500 ms', async () => {
    fakeTimers();
    const { w, sh, text } = await showSettings();
    await w.find('[data-testid="settings-theme"]').setValue('light');
    await w.find('[data-testid="settings-language"]').setValue('en');
    expect(document.documentElement.dataset.theme).toBe('dark');
    expect(locale.value).toBe('zh-CN');

    await w.find('[data-testid="settings-save"]').trigger('click');
    await flushPromises();
    expect(sh.callsOf('save_config')).toEqual([
      { config: { general: { theme: 'light', language: 'en', auto_start: false }, scheduler: { enabled: false } } },
    ]);
    expect(document.documentElement.dataset.theme).toBe('light');
    expect(locale.value).toBe('en');
    expect(text('settings-saved')).toBe('Settings saved');
    await vi.advanceTimersByTimeAsync(1499);
    expect(w.find('[data-testid="settings-saved"]').exists()).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(w.find('[data-testid="settings-saved"]').exists()).toBe(false);
  });

  it('shows a failed save in the message box and applies nothing', async () => {
    const { w, messages } = await showSettings(program({ save_config: fail('磁盘已满') }));
    await w.find('[data-testid="settings-theme"]').setValue('light');
    await w.find('[data-testid="settings-save"]').trigger('click');
    await flushPromises();
    expect(messages).toEqual(['保存失败: 磁盘已满']);
    expect(document.documentElement.dataset.theme).toBe('dark');
    expect(w.find('[data-testid="settings-saved"]').exists()).toBe(false);
  });
});

describe('settings view: scheduler tab', () => {
  it('asks for a folder first, then starts, lists and stops a watcher', async () => {
    const opened: unknown[] = [];
    const { w, sh, messages, tab, click } = await showSettings(program(), {
      open: async (o) => {
        opened.push(o);
        return ['/home/u/收件'];
      },
    });
    await tab('scheduler');
    expect((w.find('[data-testid="settings-watch-recipe"]').element as HTMLSelectElement).value).toBe('周报');
    expect(w.find('[data-testid="settings-watchers"]').exists()).toBe(false);

    await click('settings-watch-start');
    expect(messages).toEqual(['请先选择监控目录']);
    expect(sh.callsOf('start_watcher')).toEqual([]);

    await click('settings-watch-choose');
    expect(opened).toEqual([{ directory: true, multiple: false }]);
    expect((w.find('[data-testid="settings-watch-dir"]').element as HTMLInputElement).value).toBe('/home/u/收件');
    await w.find('[data-testid="settings-watch-recipe"]').setValue('照片');
    await click('settings-watch-start');
    expect(sh.callsOf('start_watcher')).toEqual([{ directory: '/home/u/收件', recipeName: '照片', keep: false }]);
    const rows = w.findAll('[data-testid="settings-watcher"]');
    expect(rows.map((r) => r.find('[data-testid="settings-watcher-dir"]').text())).toEqual(['/home/u/收件']);
    expect(rows[0].find('[data-testid="settings-watcher-recipe"]').text()).toBe('照片');

    await click('settings-watcher-stop');
    expect(sh.callsOf('stop_watcher')).toEqual([{ id: 'w1' }]);
    expect(w.find('[data-testid="settings-watchers"]').exists()).toBe(false);
  });

  it('with no recipes starts on "不应用配方" and sends an empty recipe name', async () => {
    const { w, sh, tab, click } = await showSettings(program({ list_recipes: answer([]) }), {
      open: async () => ['/data/in'],
    });
    await tab('scheduler');
    const select = w.find('[data-testid="settings-watch-recipe"]').element as HTMLSelectElement;
    expect(select.options[select.selectedIndex].text).toBe('不应用配方');
    await click('settings-watch-choose');
    await click('settings-watch-start');
    expect(sh.callsOf('start_watcher')).toEqual([{ directory: '/data/in', recipeName: '', keep: false }]);
    expect(w.find('[data-testid="settings-watcher-recipe"]').exists()).toBe(false);
  });

  it('keeps the folder when the dialog is cancelled', async () => {
    const answers: (string[] | null)[] = [['/a'], null];
    const { w, tab, click } = await showSettings(program(), { open: async () => answers.shift() ?? null });
    await tab('scheduler');
    await click('settings-watch-choose');
    await click('settings-watch-choose');
    expect((w.find('[data-testid="settings-watch-dir"]').element as HTMLInputElement).value).toBe('/a');
  });

  it.each([
    ['start', 'settings-watch-start', { start_watcher: fail('目录不存在') }, '启动失败: 目录不存在'],
    ['start with a recipe since deleted', 'settings-watch-start', { start_watcher: fail('配方不存在: 周报') }, '启动失败: 配方不存在: 周报'],
    ['stop', 'settings-watcher-stop', { stop_watcher: fail('未找到监控') }, '停止失败: 未找到监控'],
  ])('shows a failed %s in the message box', async (_, button, over, message) => {
    const running: ListedWatcher[] = [{ id: 'w9', directory: '/x', recipe_name: '', active: true }];
    const { messages, tab, click } = await showSettings(
      program({ list_watchers: answer(running), ...over }),
      { open: async () => ['/x'] },
    );
    await tab('scheduler');
    await click('settings-watch-choose');
    await click(button);
    expect(messages).toEqual([message]);
  });
});

const handledFile = (final_path: string, time: string, error: string | null = null): WatcherActivity => ({
  path: `/in/${final_path.split(/[\\/]/).pop()}`,
  final_path,
  error,
  time,
});

describe('settings view: what watchers do', () => {
  it.each([true, false])('"启动时恢复" %s sends "keep" so and marks the started watcher so', async (keep) => {
    const { w, sh, tab, click } = await showSettings(program(), { open: async () => ['/in'] });
    await tab('scheduler');
    const box = w.find('[data-testid="settings-watch-keep"]');
    expect(box.element.parentElement!.textContent!.trim()).toBe('启动时恢复');
    expect((box.element as HTMLInputElement).checked).toBe(false);
    await click('settings-watch-choose');
    await box.setValue(!keep);
    await box.setValue(keep);
    await click('settings-watch-start');
    expect(sh.callsOf('start_watcher')).toEqual([{ directory: '/in', recipeName: '周报', keep }]);
    expect(w.find('[data-testid="settings-watcher-kept"]').exists()).toBe(keep);
    expect(w.find('[data-testid="settings-watcher-handled"]').text()).toBe('已处理 0 个文件');
  });

  // An older program lists only the first four members; a newer one what each watcher handled.
  const listed: ListedWatcher[] = [
    { id: 'old', directory: '/old', recipe_name: '', active: true },
    {
      id: 'kept',
      directory: '/in',
      recipe_name: '照片',
      active: true,
      keep: true,
      handled: 21,
      recent: [
        handledFile('/out/2026/a-1.jpg', '2026-12-14 08:00:01'),
        handledFile('C:\\in\\照片\\b.png', '2026-12-13 23:30:00', '磁盘已满'),
      ],
    },
    {
      id: 'one',
      directory: '/one',
      recipe_name: '',
      active: true,
      keep: false,
      handled: 1,
      recent: [
        handledFile('/one/c.txt', '2026-12-14 08:00:02'),
        { ...handledFile('', '2026-12-14 08:00:03', '被占用'), path: '/one/d.txt' },
      ],
    },
  ];

  it.each([
    ['zh-CN', ['已处理 0 个文件', '已处理 21 个文件', '已处理 1 个文件'], '启动时恢复', '完成', '启动时恢复'],
    ['en', ['0 files handled', '21 files handled', '1 file handled'], 'Restored at start', 'Done', 'Restore at start'],
  ])('shows counts, the kept mark and the latest files in %s', async (language, counts, kept, done, keepLabel) => {
    vi.stubEnv('TZ', 'Asia/Shanghai');
    setLocale(language);
    const { w, tab } = await showSettings(program({ list_watchers: answer(listed) }));
    await tab('scheduler');
    await flushPromises();
    const box = w.find('[data-testid="settings-watch-keep"]').element;
    expect(box.parentElement!.textContent!.trim()).toBe(keepLabel);

    const rows = w.findAll('[data-testid="settings-watcher"]');
    expect(rows.map((r) => r.attributes('data-id'))).toEqual(['old', 'kept', 'one']);
    expect(rows.map((r) => r.find('[data-testid="settings-watcher-handled"]').text())).toEqual(counts);
    expect(rows.map((r) => r.find('[data-testid="settings-watcher-kept"]').exists())).toEqual([false, true, false]);
    expect(rows[1].find('[data-testid="settings-watcher-kept"]').text()).toBe(kept);
    expect(rows[0].find('[data-testid="settings-watcher-activity"]').exists()).toBe(false);

    const activity = rows[1].findAll('[data-testid="settings-activity"]').map((a) => ({
      name: a.find('[data-testid="settings-activity-name"]').text(),
      full: a.find('[data-testid="settings-activity-name"]').attributes('title'),
      status: a.find('[data-testid="settings-activity-status"]').text(),
      failed: a.classes().includes('failed'),
      time: a.find('[data-testid="settings-activity-time"]').text(),
    }));
    expect(activity).toEqual([
      { name: 'a-1.jpg', full: '/out/2026/a-1.jpg', status: done, failed: false, time: '12-14 16:00:01' },
      { name: 'b.png', full: 'C:\\in\\照片\\b.png', status: '磁盘已满', failed: true, time: '12-14 07:30:00' },
    ]);
    // A file that failed before it got a final path is named by its own.
    expect(rows[2].findAll('[data-testid="settings-activity-name"]').map((a) => a.text())).toEqual(['c.txt', 'd.txt']);
  });

  it('reads the list again shortly after a watcher handled a file, while the tab is shown', async () => {
    fakeTimers();
    const hub = eventHub();
    let now: ListedWatcher[] = [{ ...listed[1], recent: [], handled: 0 }];
    const { w, tab } = await showSettings(program({ list_watchers: () => structuredClone(now) }), {
      listen: hub.listen,
    });
    expect(hub.count(FILE_PROCESSED_EVENT)).toBe(0);
    await tab('scheduler');
    await flushPromises();
    expect(hub.count(FILE_PROCESSED_EVENT)).toBe(1);
    expect(w.find('[data-testid="settings-watcher-activity"]').exists()).toBe(false);

    now = [{ ...now[0], handled: 1, recent: [handledFile('/in/new.jpg', '2026-12-14 08:00:00')] }];
    hub.emit(FILE_PROCESSED_EVENT, {
      directory: '/in',
      error: null,
      path: '/in/new.jpg',
      recipe: '照片',
      results: { file_ops: [], final_path: '/in/new.jpg', image: null, renamed_to: null },
    });
    await vi.advanceTimersByTimeAsync(500);
    await flushPromises();
    expect(w.find('[data-testid="settings-watcher-handled"]').text()).toBe('已处理 1 个文件');
    expect(w.findAll('[data-testid="settings-activity-name"]').map((a) => a.text())).toEqual(['new.jpg']);

    await tab('general');
    expect(hub.count(FILE_PROCESSED_EVENT)).toBe(0);
    await tab('scheduler');
    expect(hub.count(FILE_PROCESSED_EVENT)).toBe(1);
    w.unmount();
    expect(hub.count(FILE_PROCESSED_EVENT)).toBe(0);
  });
});

describe('settings view: about tab', () => {
  it('in portable mode shows the note and no update button', async () => {
    const checks = vi.fn(async () => null);
    const { w, tab, text } = await showSettings(program({ is_portable_mode: answer(true) }), {
      checkUpdate: checks,
    });
    await tab('about');
    expect(text('about-portable')).toBe('绿色版不提供在线升级，下载新版本覆盖即可');
    expect(w.find('[data-testid="about-check"]').exists()).toBe(false);
    expect(w.find('[data-testid="about-update"] button').exists()).toBe(false);
    expect(checks).not.toHaveBeenCalled();
  });

  it('shows the program, then "已是最新版本" and the check button again after four seconds', async () => {
    fakeTimers();
    const { w, tab, click, text } = await showSettings(program(), { checkUpdate: async () => null });
    await tab('about');
    expect(w.find('h1').text()).toBe('帕维克 Parvex');
    expect(w.text()).toContain('批量重命名 · 批量图片处理 · 批量文件操作');
    expect(text('about-version')).toBe('版本 v1.1.0');
    await click('about-check');
    expect(text('about-status')).toBe('已是最新版本 v1.1.0');
    await vi.advanceTimersByTimeAsync(4000);
    expect(text('about-check')).toBe('检查更新');
  });

  it('walks an update from the offer through the progress to installing', async () => {
    fakeTimers();
    let step!: (e: DownloadEvent) => void;
    let finish!: () => void;
    const { w, tab, click, text } = await showSettings(program(), {
      checkUpdate: async () => OFFER,
      downloadUpdate: (onEvent) => {
        step = onEvent;
        return new Promise((r) => (finish = r));
      },
      installUpdate: () => new Promise(() => {}),
    });
    await tab('about');
    await click('about-check');
    expect(text('about-status')).toBe('发现新版本 v2.0.0');
    expect(text('about-download')).toBe('下载并安装');
    await click('about-download');
    step({ event: 'Started', content_length: 2000 });
    step(chunk(500));
    await flushPromises();
    expect(text('about-status')).toBe('正在下载 25%');
    expect((w.find('[data-testid="about-progress"] .fill').element as HTMLElement).style.width).toBe('25%');
    finish();
    await flushPromises();
    expect(text('about-status')).toBe('正在安装，程序即将重启…');
  });

  it.each([
    ['with its text', 'timeout', '检查失败：timeout'],
    ['without text', '', '检查失败'],
  ])('shows a failed check %s and offers "重试"', async (_, thrown, shown) => {
    const answers = [() => Promise.reject(thrown), () => Promise.resolve(null)];
    const { tab, click, text } = await showSettings(program(), { checkUpdate: () => answers.shift()!() });
    await tab('about');
    await click('about-check');
    expect(text('about-status')).toBe(shown);
    expect(text('about-retry')).toBe('重试');
    await click('about-retry');
    expect(text('about-status')).toBe('已是最新版本 v1.1.0');
  });

  it.each([
    ['about-product', PRODUCT_URL],
    ['about-support', SUPPORT_URL],
  ])('%s opens its page in the system browser', async (id, url) => {
    const urls: string[] = [];
    const { tab, click } = await showSettings(program(), { openUrl: async (u) => void urls.push(u) });
    await tab('about');
    await click(id);
    expect(urls).toEqual([url]);
  });

  it('links the third-party notices, a file served beside the page, opened in a new window', async () => {
    const { w, tab } = await showSettings();
    await tab('about');
    const link = w.get('[data-testid="about-notices"]');
    expect(link.element.tagName).toBe('A');
    expect(link.attributes()).toMatchObject({ href: 'third-party-notices.txt', target: '_blank' });
    expect(link.attributes('rel')).toContain('noopener');
    expect(link.text()).toContain('第三方软件声明');
    setLocale('en');
    await flushPromises();
    expect(link.text()).toContain('Third-party notices');
  });

  it('copies the address through the clipboard in a secure context, reading "已复制" for 1600 ms', async () => {
    fakeTimers();
    const writeText = vi.fn(async () => {});
    vi.stubGlobal('isSecureContext', true);
    vi.stubGlobal('navigator', { ...navigator, clipboard: { writeText } });
    const { tab, click, text } = await showSettings();
    await tab('about');
    expect(text('about-address')).toBe(CONTACT_ADDRESS);
    await click('about-copy');
    expect(writeText).toHaveBeenCalledWith(CONTACT_ADDRESS);
    expect(text('about-copy')).toBe('已复制');
    await vi.advanceTimersByTimeAsync(1599);
    expect(text('about-copy')).toBe('已复制');
    await vi.advanceTimersByTimeAsync(1);
    expect(text('about-copy')).toBe('复制');
  });

  it('copies through a hidden text area outside a secure context, and stays silent when that fails', async () => {
    const copied: string[] = [];
    const execCommand = vi.fn((command: string) => {
      copied.push(`${command}:${document.querySelector('textarea')?.value ?? ''}`);
      return true;
    });
    vi.stubGlobal('isSecureContext', false);
    Object.defineProperty(document, 'execCommand', { value: execCommand, configurable: true });
    try {
      const { tab, click, text, messages } = await showSettings();
      await tab('about');
      await click('about-copy');
      expect(copied).toEqual([`copy:${CONTACT_ADDRESS}`]);
      expect(document.querySelector('textarea')).toBeNull();
      expect(text('about-copy')).toBe('已复制');

      execCommand.mockImplementation(() => {
        throw new Error('not allowed');
      });
      const again = await showSettings();
      await again.tab('about');
      await again.click('about-copy');
      expect(again.text('about-copy')).toBe('复制');
      expect(document.querySelector('textarea')).toBeNull();
      expect([...messages, ...again.messages]).toEqual([]);
    } finally {
      delete (document as { execCommand?: unknown }).execCommand;
    }
  });
});

describe('texts of the editor, settings and picker', () => {
  it.each([
    ['editor', editor],
    ['settings', settings],
  ])('the %s table has an English text for every Chinese one, and no key of another area', (_, own) => {
    expect(Object.keys(own.en).sort()).toEqual(Object.keys(own.zh).sort());
    for (const text of Object.values(own.en)) expect(text.trim()).not.toBe('');
    const others = [common, main, editor, settings].filter((m) => m !== own);
    for (const key of Object.keys(own.zh)) {
      for (const other of others) expect(other.zh, key).not.toHaveProperty([key]);
    }
  });
});
