import { flushPromises } from '@vue/test-utils';
import { describe, expect, it } from 'vitest';
import { flatten, kinds, newEntry, opChain, ruleChain, type ChainEntry } from '../src/model/chains';
import { naturalCompare, orderFiles, type FileStat, type OrderKey } from '../src/model/file-order';
import { displayName, formatSize } from '../src/model/format';
import { buildRecipe, chainsOf } from '../src/model/recipes';
import { createThumbnails } from '../src/model/thumbnails';
import { fakeShell } from './fake-shell';

describe('chains', () => {
  it('flattens an entry into one object with its type first', () => {
    const entry: ChainEntry = { type: 'number', params: { start: 1, digits: 3 }, enabled: true };
    expect(JSON.stringify(flatten(entry))).toBe('{"type":"number","start":1,"digits":3}');
  });

  it('sends only the rules that are switched on, but every operation', () => {
    const on = { type: 'insert', params: { text: 'a', position: 0 }, enabled: true };
    const off = { type: 'date', params: { format: 'YYYYMMDD' }, enabled: false };
    expect(ruleChain([on, off])).toEqual([{ type: 'insert', text: 'a', position: 0 }]);
    expect(opChain([{ ...off, type: 'rotate', params: { degrees: 90 } }])).toEqual([
      { type: 'rotate', degrees: 90 },
    ]);
  });

  it('gives every new entry its own copy of the defaults', () => {
    const resize = kinds.image.find((k) => k.type === 'resize')!;
    const a = newEntry(resize);
    const b = newEntry(resize);
    a.params.width = 100;
    expect(b.params).toEqual({ width: null, height: null, keep_aspect: true });
    expect(a.enabled).toBe(true);
  });

  it.each([
    ['rename', ['replace', 'insert', 'number', 'date', 'ext_case', 'regex', 'metadata']],
    ['image', ['resize', 'convert', 'compress', 'rotate', 'strip_exif', 'watermark',
      'image_watermark', 'round_corner', 'border', 'crop']],
    ['file', ['classify_move', 'modify_attributes', 'checksum']],
  ] as const)('lists the %s kinds in bar order', (section, types) => {
    expect(kinds[section].map((k) => k.type)).toEqual(types);
  });
});

describe('format', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1048575, '1024.0 KB'],
    [1048576, '1.0 MB'],
    [5 * 1048576 + 104858, '5.1 MB'],
  ])('writes %i bytes as %s', (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });

  it.each([
    ['/home/a/photo.jpg', 'photo.jpg'],
    ['C:\\Users\\a\\b.txt', 'b.txt'],
    ['/home/a/', '/home/a/'],
    ['plain', 'plain'],
  ])('names %s as %s', (path, name) => {
    expect(displayName(path)).toBe(name);
  });
});

describe('recipes', () => {
  const chains = {
    rules: [{ type: 'date', params: { format: 'YYYYMMDD' }, enabled: false }],
    imageOps: [{ type: 'rotate', params: { degrees: 90 }, enabled: true }],
    fileOps: [{ type: 'checksum', params: { algorithm: 'md5' }, enabled: true }],
  };

  it('builds a recipe with the time as id and ISO stamps', () => {
    const r = buildRecipe('周报', chains, new Date(Date.UTC(2026, 11, 13, 8, 30, 0, 5)));
    expect(r.id).toBe('1797150600005');
    expect(r.created_at).toBe('2026-12-13T08:30:00.005Z');
    expect(r.updated_at).toBe(r.created_at);
    expect(r.rules).toEqual([{ type: 'date', params: { format: 'YYYYMMDD' }, enabled: false }]);
    expect(r.image_ops).toEqual([{ type: 'rotate', params: { degrees: 90 } }]);
    expect(r.file_ops).toEqual([{ type: 'checksum', params: { algorithm: 'md5' } }]);
  });

  it('loads rules with their switch (on when absent) and operations switched on', () => {
    const loaded = chainsOf({
      ...buildRecipe('x', chains),
      rules: [{ type: 'insert', params: { text: 'a' } }, { type: 'date', params: {}, enabled: false }],
    });
    expect(loaded.rules.map((r) => r.enabled)).toEqual([true, false]);
    expect(loaded.imageOps[0]).toEqual({ type: 'rotate', params: { degrees: 90 }, enabled: true });
  });
});

describe('file order', () => {
  it.each([
    ['IMG_2', 'img_3', -1],
    ['img_3', 'IMG_10', -1],
    ['IMG_10', 'IMG_2', 1],
    ['a9b', 'a10a', -1],
    ['photo.JPG', 'photo.jpg', -1],
    ['x', 'x', 0],
  ])('puts %s against %s as %i', (a, b, sign) => {
    expect(Math.sign(naturalCompare(a, b))).toBe(sign);
  });

  const f = (path: string) => ({ path, name: path.split('/').pop()! });
  const files = [f('/b/IMG_10.jpg'), f('/a/img_2.jpg'), f('/c/IMG_3.jpg'), f('/d/gone.jpg')];
  const stats = new Map<string, FileStat>([
    ['/b/IMG_10.jpg', { path: '/b/IMG_10.jpg', size: 300, modified: 1000 }],
    ['/a/img_2.jpg', { path: '/a/img_2.jpg', size: 100, modified: 3000 }],
    ['/c/IMG_3.jpg', { path: '/c/IMG_3.jpg', size: 300, modified: 2000 }],
    ['/d/gone.jpg', { path: '/d/gone.jpg', size: null, modified: null }],
  ]);

  it.each<[OrderKey, boolean, string[]]>([
    ['added', false, ['IMG_10.jpg', 'img_2.jpg', 'IMG_3.jpg', 'gone.jpg']],
    ['added', true, ['gone.jpg', 'IMG_3.jpg', 'img_2.jpg', 'IMG_10.jpg']],
    ['name', false, ['gone.jpg', 'img_2.jpg', 'IMG_3.jpg', 'IMG_10.jpg']],
    ['name', true, ['IMG_10.jpg', 'IMG_3.jpg', 'img_2.jpg', 'gone.jpg']],
    // Equal sizes keep the order of adding; an unreadable file goes last either way.
    ['size', false, ['img_2.jpg', 'IMG_10.jpg', 'IMG_3.jpg', 'gone.jpg']],
    ['size', true, ['IMG_10.jpg', 'IMG_3.jpg', 'img_2.jpg', 'gone.jpg']],
    ['modified', false, ['IMG_10.jpg', 'IMG_3.jpg', 'img_2.jpg', 'gone.jpg']],
    ['modified', true, ['img_2.jpg', 'IMG_3.jpg', 'IMG_10.jpg', 'gone.jpg']],
  ])('orders by %s (descending %s)', (key, descending, names) => {
    const ordered = orderFiles(files, { key, descending }, stats);
    expect(ordered.map((x) => x.name)).toEqual(names);
    expect(files[0].name).toBe('IMG_10.jpg');
  });

  it('leaves files whose details are not known yet at the end', () => {
    const ordered = orderFiles(files, { key: 'size', descending: false }, new Map());
    expect(ordered.map((x) => x.name)).toEqual(files.map((x) => x.name));
  });
});

describe('thumbnails', () => {
  /** A shell whose get_thumbnail answers wait until settled by hand, each request on its own. */
  function pending() {
    const asked: { path: string; resolve: (v: unknown) => void; reject: (e: unknown) => void }[] = [];
    const sh = fakeShell({
      get_thumbnail: (args) =>
        new Promise((resolve, reject) => asked.push({ path: args.path, resolve, reject })),
    });
    /** The oldest request for `path` not settled yet. */
    const next = (path: string) => {
      const at = asked.findIndex((a) => a.path === path);
      return asked.splice(at, 1)[0];
    };
    const record = (label: string) => ({ width: 640, height: 480, data_url: `data:image/jpeg;base64,${label}` });
    return { sh, next, record };
  }

  it('asks for at most two at a time, then the row wanted last, and keeps each answer', async () => {
    const { sh, next, record } = pending();
    const thumbs = createThumbnails(sh, { maxSide: 64 });
    for (const p of ['/a', '/b', '/c', '/d', '/e']) thumbs.want(p);
    expect(sh.callsOf('get_thumbnail')).toEqual([
      { path: '/a', max_side: 64 },
      { path: '/b', max_side: 64 },
    ]);
    // A row that left the screen before its turn is not asked for.
    thumbs.release('/e');
    next('/a').resolve(record('/a'));
    await flushPromises();
    expect(thumbs.get('/a')).toEqual({ state: 'ready', ...record('/a') });
    expect(thumbs.get('/b')).toEqual({ state: 'loading' });
    expect(sh.callsOf('get_thumbnail').map((c) => c.path)).toEqual(['/a', '/b', '/d']);
    next('/b').reject('图片错误: 无法解码');
    await flushPromises();
    expect(thumbs.get('/b')).toEqual({ state: 'failed', error: '图片错误: 无法解码' });
    expect(sh.callsOf('get_thumbnail').map((c) => c.path)).toEqual(['/a', '/b', '/d', '/c']);
    // Known pictures are not asked for again.
    thumbs.want('/a');
    thumbs.want('/b');
    expect(sh.callsOf('get_thumbnail')).toHaveLength(4);
  });

  it('asks again for a rewritten file still on screen, and drops the answer that was on its way', async () => {
    const { sh, next, record } = pending();
    const thumbs = createThumbnails(sh);
    thumbs.want('/out.jpg');
    thumbs.forget(['/out.jpg']);
    expect(sh.callsOf('get_thumbnail').map((c) => c.path)).toEqual(['/out.jpg', '/out.jpg']);
    const before = next('/out.jpg');
    const after = next('/out.jpg');
    after.resolve(record('new'));
    await flushPromises();
    before.resolve(record('old'));
    await flushPromises();
    expect(thumbs.get('/out.jpg')).toEqual({ state: 'ready', ...record('new') });
  });

  it('asks again for a shown file once it is rewritten, after its picture had come', async () => {
    const { sh, next, record } = pending();
    const thumbs = createThumbnails(sh);
    thumbs.want('/out.jpg');
    next('/out.jpg').resolve(record('old'));
    await flushPromises();
    thumbs.forget(['/out.jpg']);
    next('/out.jpg').resolve(record('new'));
    await flushPromises();
    expect(thumbs.get('/out.jpg')).toEqual({ state: 'ready', ...record('new') });
  });

  it('forgets a rewritten file no row shows, and asks for it only when one does', async () => {
    const { sh, next, record } = pending();
    const thumbs = createThumbnails(sh);
    thumbs.want('/out.jpg');
    next('/out.jpg').resolve(record('old'));
    await flushPromises();
    thumbs.release('/out.jpg');
    thumbs.forget(['/out.jpg']);
    expect(thumbs.get('/out.jpg')).toBeUndefined();
    expect(sh.callsOf('get_thumbnail')).toHaveLength(1);
    thumbs.want('/out.jpg');
    next('/out.jpg').resolve(record('new'));
    await flushPromises();
    expect(thumbs.get('/out.jpg')).toEqual({ state: 'ready', ...record('new') });
  });

  it('drops the oldest pictures beyond its limit', async () => {
    const sh = fakeShell({ get_thumbnail: (args) => ({ width: 1, height: 1, data_url: String(args.path) }) });
    const thumbs = createThumbnails(sh, { limit: 2, concurrency: 1 });
    for (const p of ['/1', '/2', '/3']) {
      thumbs.want(p);
      await flushPromises();
    }
    expect(['/1', '/2', '/3'].map((p) => thumbs.get(p)?.state)).toEqual([undefined, 'ready', 'ready']);
  });
});
