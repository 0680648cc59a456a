import { enableAutoUnmount, flushPromises, mount, type VueWrapper } from '@vue/test-utils';
import { afterEach, describe, expect, it, vi } from 'vitest';
import FilePicker from '../src/components/FilePicker.vue';
import { imageFilters } from '../src/model/images';
import { useShell } from '../src/shell';
import { pickerRequest, type DirListing } from '../src/shell/browser';
import type { OpenOptions, SaveOptions } from '../src/shell/types';
import { fakeShell } from './fake-shell';

// A small disk as the program lists it: folders by path, "/" after a name marks a folder.
const disk: Record<string, string[]> = {
  '/home/u': ['相册/', 'notes.txt', 'b.PNG', 'a.jpg', 'recipe.json', '.hidden'],
  '/home/u/相册': ['2026/', 'c.png'],
  '/home/u/相册/2026': [],
  '/home/u/docs': ['b.txt', 'a.txt'],
  'C:\\Users\\u': ['doc.json'],
  '/home/u/camera': ['IMG_1.HEIC', 'DSC_2.NEF', 'c.webp', 'd.avif', 'e.cr3', 'f.dng', 'clip.MP4', 'notes.txt', 'g.heic.txt'],
};

/** The program's listing of `given`, or its refusal (which names the folder). */
function listing(given: string): DirListing {
  const path = given.length > 1 ? given.replace(/[\\/]+$/, '') : given;
  const names = disk[path];
  if (!names) throw `无法打开文件夹 ${given}: 没有那个文件或目录`;
  const sep = path.includes('\\') ? '\\' : '/';
  const cut = path.lastIndexOf(sep);
  return {
    path,
    parent: path === '/home/u' || cut <= 0 ? null : path.slice(0, cut),
    entries: names.map((n) => {
      const name = n.replace(/\/$/, '');
      return { name, path: path + sep + name, is_dir: n.endsWith('/') };
    }),
  };
}

async function openPicker(kind: 'open' | 'save', options: OpenOptions & SaveOptions, home = '/home/u') {
  const sh = fakeShell({
    'shell:list_dir': (a) => listing(typeof a.path === 'string' ? a.path : home),
  });
  useShell(sh);
  const finished: (string[] | null)[] = [];
  const w = mount(FilePicker, { attachTo: document.body });
  pickerRequest.value = {
    kind,
    options,
    finish(paths) {
      finished.push(paths);
      pickerRequest.value = null;
    },
  };
  await flushPromises();
  return { w, sh, finished };
}

const names = (w: VueWrapper) =>
  w.findAll('[data-testid="picker-entry"]').map((e) => e.attributes('data-name'));
const row = (w: VueWrapper, name: string) => w.find(`[data-testid="picker-entry"][data-name="${name}"]`);
const button = (w: VueWrapper, id: string) => w.find(`[data-testid="${id}"]`);

async function act(w: VueWrapper, target: string, event = 'click') {
  await (target.startsWith('picker-') ? button(w, target) : row(w, target)).trigger(event);
  await flushPromises();
}

type Keys = { ctrlKey?: boolean; metaKey?: boolean; shiftKey?: boolean };

async function clickWith(w: VueWrapper, name: string, keys: Keys, event = 'click') {
  await row(w, name).trigger(event, keys);
  await flushPromises();
}

const chosen = (w: VueWrapper) =>
  w.findAll('[data-testid="picker-entry"][aria-selected="true"]').map((e) => e.attributes('data-name'));

enableAutoUnmount(afterEach);

afterEach(() => {
  vi.restoreAllMocks();
  pickerRequest.value = null;
  useShell(null);
  document.body.innerHTML = '';
});

describe('file picker', () => {
  it('shows nothing until a request comes', () => {
    useShell(fakeShell());
    const w = mount(FilePicker);
    expect(w.find('[data-testid="picker"]').exists()).toBe(false);
  });

  it('shows the photos of every format the program reads through the image filter, and nothing else', async () => {
    const { w } = await openPicker('open', { filters: imageFilters }, '/home/u/camera');
    expect(names(w)).toEqual(['c.webp', 'd.avif', 'DSC_2.NEF', 'e.cr3', 'f.dng', 'IMG_1.HEIC']);
  });

  it.each([
    ['every file without filters', {}, ['相册', '.hidden', 'a.jpg', 'b.PNG', 'notes.txt', 'recipe.json']],
    ['the filtered extensions, in any case', { filters: [{ name: '图片', extensions: ['png', 'jpg'] }] },
      ['相册', 'a.jpg', 'b.PNG']],
    ['every file with a "*" filter', { filters: [{ name: 'JSON', extensions: ['json'] }, { name: '*', extensions: ['*'] }] },
      ['相册', '.hidden', 'a.jpg', 'b.PNG', 'notes.txt', 'recipe.json']],
    ['every file, greyed out, when choosing a folder', { directory: true },
      ['相册', '.hidden', 'a.jpg', 'b.PNG', 'notes.txt', 'recipe.json']],
  ] as [string, OpenOptions, string[]][])('lists folders first, then %s', async (_, options, expected) => {
    const { w, sh } = await openPicker('open', options);
    expect(sh.callsOf('shell:list_dir')).toEqual([{}]);
    expect(names(w)).toEqual(expected);
    const greyed = w.findAll('[data-testid="picker-entry"][aria-disabled="true"]').map((e) => e.attributes('data-name'));
    expect(greyed).toEqual(options.directory ? expected.slice(1) : []);
  });

  it('picks several files in folder order', async () => {
    const { w, finished } = await openPicker('open', { multiple: true });
    expect(button(w, 'picker-confirm').attributes('disabled')).toBeDefined();
    await act(w, 'notes.txt');
    for (const name of ['a.jpg', 'b.PNG', 'b.PNG']) await clickWith(w, name, { ctrlKey: true });
    expect(row(w, 'a.jpg').attributes('aria-selected')).toBe('true');
    expect(row(w, 'b.PNG').attributes('aria-selected')).toBe('false');
    await act(w, 'picker-confirm');
    expect(finished).toEqual([['/home/u/a.jpg', '/home/u/notes.txt']]);
  });

  it('keeps one file in single mode, and a double click picks it at once', async () => {
    const { w, finished } = await openPicker('open', {});
    await act(w, 'a.jpg');
    await act(w, 'notes.txt');
    expect(w.findAll('[aria-selected="true"]').map((e) => e.attributes('data-name'))).toEqual(['notes.txt']);
    await act(w, 'b.PNG', 'dblclick');
    expect(finished).toEqual([['/home/u/b.PNG']]);
  });

  it('walks into folders and back up, and chooses the current folder', async () => {
    const { w, sh, finished } = await openPicker('open', { directory: true });
    expect(button(w, 'picker-up').attributes('disabled')).toBeDefined();
    await act(w, '相册');
    expect(sh.callsOf('shell:list_dir')).toHaveLength(1);
    await act(w, '相册', 'dblclick');
    expect(names(w)).toEqual(['2026', 'c.png']);
    await act(w, '2026', 'keydown.enter');
    expect(w.find('[data-testid="picker-empty"]').exists()).toBe(true);
    expect((button(w, 'picker-path').element as HTMLInputElement).value).toBe('/home/u/相册/2026');
    await act(w, 'picker-up');
    await act(w, 'picker-choose-folder');
    expect(finished).toEqual([['/home/u/相册']]);
  });

  it('goes to a typed path, and for a folder that cannot be listed shows why and an empty list', async () => {
    const { w } = await openPicker('open', {});
    await button(w, 'picker-path').setValue('/nowhere');
    await act(w, 'picker-path', 'keydown.enter');
    // The program's refusal names the folder already: it is shown as it stands.
    expect(button(w, 'picker-error').text()).toBe('无法打开文件夹 /nowhere: 没有那个文件或目录');
    // The folder listed before is not the one the box names: nothing of it stays to be picked.
    expect(names(w)).toEqual([]);
    await button(w, 'picker-path').setValue('/home/u/相册');
    await act(w, 'picker-go');
    expect(names(w)).toEqual(['2026', 'c.png']);
    expect(w.find('[data-testid="picker-error"]').exists()).toBe(false);
  });

  it('keeps a path typed while the first listing is on its way, and opens again with an empty path', async () => {
    let release = () => {};
    const slow = new Promise<void>((resolve) => (release = resolve));
    const sh = fakeShell({
      'shell:list_dir': async (a) => {
        if (typeof a.path !== 'string') await slow;
        return listing(typeof a.path === 'string' ? a.path : '/home/u');
      },
    });
    useShell(sh);
    const w = mount(FilePicker, { attachTo: document.body });
    const request = (kind: 'open') => ({
      kind,
      options: { directory: true },
      finish() {
        pickerRequest.value = null;
      },
    });
    pickerRequest.value = request('open');
    await flushPromises();
    const box = () => button(w, 'picker-path').element as HTMLInputElement;
    expect(box().value).toBe('');

    await button(w, 'picker-path').setValue('/home/u/相册');
    release();
    await flushPromises();
    expect(box().value).toBe('/home/u/相册');
    await act(w, 'picker-path', 'keydown.enter');
    expect(names(w)).toEqual(['2026', 'c.png']);

    await act(w, 'picker-cancel');
    pickerRequest.value = request('open');
    await w.vm.$nextTick();
    expect(box().value).toBe('');
    await flushPromises();
    expect(box().value).toBe('/home/u');
  });

});

describe('selecting with the mouse and the keyboard', () => {
  // The home folder's files in list order: .hidden, a.jpg, b.PNG, notes.txt, recipe.json.
  const ctrl = { ctrlKey: true };
  const shift = { shiftKey: true };
  const meta = { metaKey: true };
  it.each([
    ['a plain click selects only that file', [['a.jpg', {}], ['notes.txt', {}]], ['notes.txt']],
    ['Ctrl+click adds and removes one file',
      [['a.jpg', {}], ['notes.txt', ctrl], ['b.PNG', ctrl], ['a.jpg', ctrl]], ['b.PNG', 'notes.txt']],
    ['Shift+click selects the range from the last click', [['a.jpg', {}], ['notes.txt', shift]],
      ['a.jpg', 'b.PNG', 'notes.txt']],
    ['a range can run upwards', [['recipe.json', {}], ['b.PNG', shift]], ['b.PNG', 'notes.txt', 'recipe.json']],
    ['a second Shift+click keeps the first end and replaces the range',
      [['b.PNG', {}], ['recipe.json', shift], ['a.jpg', shift]], ['a.jpg', 'b.PNG']],
    ['Ctrl+Shift+click adds the range to what is selected',
      [['.hidden', {}], ['recipe.json', ctrl], ['notes.txt', { ...ctrl, ...shift }]],
      ['.hidden', 'notes.txt', 'recipe.json']],
    ['Shift+click with nothing clicked before selects that file', [['b.PNG', shift]], ['b.PNG']],
    ['a plain click after a range starts afresh', [['a.jpg', {}], ['recipe.json', shift], ['b.PNG', {}]], ['b.PNG']],
    ['Shift+Space extends by keyboard', [['a.jpg', {}], ['b.PNG', { ...shift, key: 'space' }]], ['a.jpg', 'b.PNG']],
  ] as [string, [string, Keys & { key?: string }][], string[]][])('%s', async (_, clicks, expected) => {
    const { w, finished } = await openPicker('open', { multiple: true });
    for (const [name, { key, ...keys }] of clicks) {
      await clickWith(w, name, keys, key ? `keydown.${key}` : 'click');
    }
    expect(chosen(w)).toEqual(expected);
    await act(w, 'picker-confirm');
    expect(finished).toEqual([expected.map((n) => `/home/u/${n}`)]);
  });

  it('keeps one file in single mode whatever keys are held', async () => {
    const { w } = await openPicker('open', {});
    await act(w, 'a.jpg');
    await clickWith(w, 'notes.txt', ctrl);
    expect(chosen(w)).toEqual(['notes.txt']);
    await clickWith(w, 'b.PNG', shift);
    expect(chosen(w)).toEqual(['b.PNG']);
  });

  it('toggles with ⌘ on macOS, where Ctrl+click is a plain click', async () => {
    vi.spyOn(navigator, 'platform', 'get').mockReturnValue('MacIntel');
    const { w } = await openPicker('open', { multiple: true });
    await act(w, 'a.jpg');
    await clickWith(w, 'notes.txt', meta);
    expect(chosen(w)).toEqual(['a.jpg', 'notes.txt']);
    await clickWith(w, 'b.PNG', ctrl);
    expect(chosen(w)).toEqual(['b.PNG']);
  });

  it('never selects a folder, and a range skips folders', async () => {
    const { w } = await openPicker('open', { multiple: true });
    await act(w, '相册');
    expect(chosen(w)).toEqual([]);
    await act(w, 'a.jpg');
    await clickWith(w, '相册', shift);
    expect(chosen(w)).toEqual(['a.jpg']);
  });
});

describe('choosing a folder', () => {
  it('chooses the folder listed when the path box shows it, without listing again', async () => {
    const { w, sh, finished } = await openPicker('open', { directory: true });
    await act(w, 'picker-choose-folder');
    expect(finished).toEqual([['/home/u']]);
    expect(sh.callsOf('shell:list_dir')).toEqual([{}]);
  });

  it.each([
    ['a folder', '/home/u/docs', '/home/u/docs'],
    ['with a trailing slash, named as the program names it', '/home/u/相册/', '/home/u/相册'],
  ])('lists a typed path (%s) first and chooses the folder it lists', async (_, typed, answer) => {
    const { w, sh, finished } = await openPicker('open', { directory: true });
    await button(w, 'picker-path').setValue(typed);
    await act(w, 'picker-choose-folder');
    expect(sh.callsOf('shell:list_dir')).toEqual([{}, { path: typed }]);
    expect(finished).toEqual([[answer]]);
  });

  it('refuses a typed folder that does not exist, says why once, and stays open', async () => {
    const { w, sh, finished } = await openPicker('open', { directory: true });
    await button(w, 'picker-path').setValue('/home/u/nowhere');
    await act(w, 'picker-path', 'keydown.enter');
    const error = '无法打开文件夹 /home/u/nowhere: 没有那个文件或目录';
    expect(button(w, 'picker-error').text()).toBe(error);

    // The list is emptied and the folder cannot be chosen until another is typed.
    expect(names(w)).toEqual([]);
    expect((button(w, 'picker-choose-folder').element as HTMLButtonElement).disabled).toBe(true);
    await act(w, 'picker-choose-folder');
    expect(finished).toEqual([]);
    expect(w.find('[data-testid="picker-dialog"]').exists()).toBe(true);
    expect(button(w, 'picker-error').text()).toBe(error);
    expect(sh.callsOf('shell:list_dir')).toHaveLength(2);

    await button(w, 'picker-path').setValue('/home/u/docs');
    await act(w, 'picker-choose-folder');
    expect(finished).toEqual([['/home/u/docs']]);
  });

  it('does not choose once cancelled while the typed folder was being listed', async () => {
    let release = () => {};
    const slow = new Promise<void>((resolve) => (release = resolve));
    const { w, sh, finished } = await openPicker('open', { directory: true });
    sh.handlers['shell:list_dir'] = async (a) => {
      await slow;
      return listing(String(a.path));
    };
    await button(w, 'picker-path').setValue('/home/u/docs');
    await button(w, 'picker-choose-folder').trigger('click');
    await act(w, 'picker-cancel');
    release();
    await flushPromises();
    expect(finished).toEqual([null]);
  });

  it('shows a folder\'s files greyed out, not choosable, and keeps the empty hint for an empty folder', async () => {
    const { w, finished } = await openPicker('open', { directory: true });
    await button(w, 'picker-path').setValue('/home/u/docs');
    await act(w, 'picker-go');
    expect(names(w)).toEqual(['a.txt', 'b.txt']);
    expect(w.find('[data-testid="picker-empty"]').exists()).toBe(false);
    expect(row(w, 'a.txt').attributes('aria-disabled')).toBe('true');
    expect(row(w, 'a.txt').classes()).toContain('greyed');
    await act(w, 'a.txt');
    await act(w, 'b.txt', 'dblclick');
    await act(w, 'b.txt', 'keydown.enter');
    expect(chosen(w)).toEqual([]);
    expect(finished).toEqual([]);

    await button(w, 'picker-path').setValue('/home/u/相册/2026');
    await act(w, 'picker-go');
    expect(names(w)).toEqual([]);
    expect(button(w, 'picker-empty').text()).toBe('没有可选的项目');
    await act(w, 'picker-choose-folder');
    expect(finished).toEqual([['/home/u/相册/2026']]);
  });
});

describe('saving and cancelling', () => {
  it.each([
    ['a slash path', '/home/u', '导出.json', '/home/u/导出.json'],
    ['a backslash path', 'C:\\Users\\u', 'r.json', 'C:\\Users\\u\\r.json'],
  ])('saves under %s with the prefilled name', async (_, home, name, path) => {
    const { w, finished } = await openPicker('save', { defaultName: name }, home);
    expect((button(w, 'picker-file-name').element as HTMLInputElement).value).toBe(name);
    await act(w, 'picker-confirm');
    expect(finished).toEqual([[path]]);
  });

  it('takes a clicked file name in save mode and refuses an empty name', async () => {
    const { w, finished } = await openPicker('save', { defaultName: '' });
    expect(button(w, 'picker-confirm').attributes('disabled')).toBeDefined();
    await act(w, 'recipe.json');
    expect((button(w, 'picker-file-name').element as HTMLInputElement).value).toBe('recipe.json');
    await act(w, 'picker-confirm');
    expect(finished).toEqual([['/home/u/recipe.json']]);
  });

  it.each([
    ['"取消"', 'picker-cancel', 'click'],
    ['Escape', 'picker-dialog', 'keydown.esc'],
  ])('%s answers null', async (_, target, event) => {
    const { w, finished } = await openPicker('open', { multiple: true });
    await act(w, 'a.jpg');
    await act(w, target, event);
    expect(finished).toEqual([null]);
    expect(w.find('[data-testid="picker"]').exists()).toBe(false);
  });
});
