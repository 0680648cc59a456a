import { enableAutoUnmount, flushPromises, mount, type VueWrapper } from '@vue/test-utils';
import { afterEach, describe, expect, it } from 'vitest';
import FilePicker from '../src/components/FilePicker.vue';
import { useShell } from '../src/shell';
import { pickerRequest, type DirListing } from '../src/shell/browser';
import type { OpenOptions, SaveOptions } from '../src/shell/types';
import { fakeShell } from './fake-shell';

// A small disk as the program lists it: folders by path, "/" after a name marks a folder.
const disk: Record<string, string[]> = {
  '/home/u': ['相册/', 'notes.txt', 'b.PNG', 'a.jpg', 'recipe.json', '.hidden'],
  '/home/u/相册': ['2026/', 'c.png'],
  '/home/u/相册/2026': [],
  'C:\\Users\\u': ['doc.json'],
};

function listing(path: string): DirListing {
  const names = disk[path];
  if (!names) throw `找不到路径: ${path}`;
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

enableAutoUnmount(afterEach);

afterEach(() => {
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

  it.each([
    ['every file without filters', {}, ['相册', '.hidden', 'a.jpg', 'b.PNG', 'notes.txt', 'recipe.json']],
    ['the filtered extensions, in any case', { filters: [{ name: '图片', extensions: ['png', 'jpg'] }] },
      ['相册', 'a.jpg', 'b.PNG']],
    ['every file with a "*" filter', { filters: [{ name: 'JSON', extensions: ['json'] }, { name: '*', extensions: ['*'] }] },
      ['相册', '.hidden', 'a.jpg', 'b.PNG', 'notes.txt', 'recipe.json']],
    ['folders only when choosing a folder', { directory: true }, ['相册']],
  ] as [string, OpenOptions, string[]][])('lists folders first, then %s', async (_, options, expected) => {
    const { w, sh } = await openPicker('open', options);
    expect(sh.callsOf('shell:list_dir')).toEqual([{}]);
    expect(names(w)).toEqual(expected);
  });

  it('picks several files in folder order', async () => {
    const { w, finished } = await openPicker('open', { multiple: true });
    expect(button(w, 'picker-confirm').attributes('disabled')).toBeDefined();
    for (const name of ['notes.txt', 'a.jpg', 'b.PNG', 'b.PNG']) await act(w, name);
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
    expect(names(w)).toEqual(['2026']);
    await act(w, '2026', 'keydown.enter');
    expect(w.find('[data-testid="picker-empty"]').exists()).toBe(true);
    expect((button(w, 'picker-path').element as HTMLInputElement).value).toBe('/home/u/相册/2026');
    await act(w, 'picker-up');
    await act(w, 'picker-choose-folder');
    expect(finished).toEqual([['/home/u/相册']]);
  });

  it('goes to a typed path and shows a folder that cannot be listed without losing the current one', async () => {
    const { w } = await openPicker('open', {});
    await button(w, 'picker-path').setValue('/nowhere');
    await act(w, 'picker-path', 'keydown.enter');
    expect(button(w, 'picker-error').text()).toBe('无法打开此文件夹: 找不到路径: /nowhere');
    expect(names(w)).toContain('notes.txt');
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
    expect(names(w)).toEqual(['2026']);

    await act(w, 'picker-cancel');
    pickerRequest.value = request('open');
    await w.vm.$nextTick();
    expect(box().value).toBe('');
    await flushPromises();
    expect(box().value).toBe('/home/u');
  });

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
