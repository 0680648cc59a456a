// The chain editor and the in-page picker in a real browser against
// `parvex serve`, on real files: crop fields that really crop, the folder
// picker for a sort's destination, choosing and selecting in the picker,
// readable chain rows and reordering them by mouse and keyboard.
//
//   PARVEX_EXE=/path/to/parvex node --test ui_editor.test.mjs

import assert from 'node:assert/strict';
import { mkdir, readFile, readdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, test } from 'node:test';
import {
  addEntry,
  addFolder,
  byId,
  field,
  folderWith,
  launchBrowser,
  openApp,
  pickerEntry,
  pickerGoTo,
  pickFolder,
  pngBytes,
  screenshot,
  valueBecomes,
} from './support.mjs';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

// ---- helpers of this file

/** The batch's paths in list order. */
const batchPaths = (page) => byId(page, 'file-row').evaluateAll((all) => all.map((r) => r.title));

/** Each chain row as {summary, params}: what it reads and the JSON it keeps. */
function chainRows(page) {
  return byId(page, 'chain-row').evaluateAll((rows) =>
    rows.map((r) => {
      const params = r.querySelector('[data-testid=chain-params]');
      const label = r.querySelector('[data-testid=chain-label]').textContent.trim();
      return {
        summary: `${label} ${params.textContent.trim()}`.trim(),
        params: JSON.parse(params.dataset.params),
        title: params.title,
      };
    }),
  );
}

/** Width and height from a PNG's header. */
function pngSize(bytes) {
  assert.equal(bytes.subarray(1, 4).toString('latin1'), 'PNG', 'a PNG file');
  return { width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20) };
}

/** The names the picker shows as selected. */
const pickerSelection = (page) =>
  page
    .locator('[data-testid=picker-entry][aria-selected=true]')
    .evaluateAll((all) => all.map((e) => e.dataset.name));

/** The new names of the rename preview, in row order. */
const previewedNames = (page) =>
  byId(page, 'preview-row').evaluateAll((rows) => rows.map((r) => r.querySelector('.new').textContent));

// ---- crop

test('crop: its four fields really crop a PNG through "执行"', async (t) => {
  const { page, work, nextAlert } = await openApp(t, browser);
  const dir = path.join(work, 'batch-crop');
  await mkdir(dir);
  const source = path.join(dir, 'photo.png');
  await writeFile(source, pngBytes(40, 30));
  await addFolder(page, dir, 1);

  await byId(page, 'section-image').click();
  await byId(page, 'add-crop').click();
  const labels = await byId(page, 'editor-row').evaluateAll((rows) =>
    rows.map((r) => [r.dataset.key, r.querySelector('label').textContent, r.querySelector('input').min]),
  );
  assert.deepEqual(labels, [
    ['x', 'x', '0'],
    ['y', 'y', '0'],
    ['width', '宽度', '1'],
    ['height', '高度', '1'],
  ]);
  await screenshot(page, 'editor-crop');
  for (const [key, value] of Object.entries({ x: 5, y: 4, width: 20, height: 10 })) {
    await field(page, key).fill(String(value));
  }
  await byId(page, 'editor-done').click();
  assert.deepEqual(await chainRows(page), [
    {
      summary: '裁剪 20 × 10，起点 (5, 4)',
      params: { x: 5, y: 4, width: 20, height: 10 },
      title: '{"x":5,"y":4,"width":20,"height":10}',
    },
  ]);

  await byId(page, 'execute').click();
  assert.equal(await nextAlert(), '图片处理完成！');
  // No format change: the crop is written over the input.
  assert.deepEqual(await readdir(dir), ['photo.png']);
  assert.deepEqual(pngSize(await readFile(source)), { width: 20, height: 10 });
});

// ---- the Number rule's option

test('编号: " 每个文件夹重新编号" restarts the count in each folder; left off, one count runs on', async (t) => {
  const { page, work } = await openApp(t, browser);
  const one = await folderWith(work, 'one', { 'a.txt': 'a', 'b.txt': 'b' });
  const two = await folderWith(work, 'two', { 'c.txt': 'c' });
  await addFolder(page, one, 2);
  await addFolder(page, two, 3);

  /** Previews and waits for the rows to read `expected` ({old: new}). */
  const previewShows = async (expected) => {
    await byId(page, 'preview').click();
    await page.waitForFunction((wanted) => {
      const rows = [...document.querySelectorAll('[data-testid=preview-row]')];
      const shown = Object.fromEntries(
        rows.map((r) => [r.querySelector('.old').textContent, r.querySelector('.new').textContent]),
      );
      return JSON.stringify(shown) === JSON.stringify(wanted);
    }, expected);
  };

  // Absent means off: a new rule does not carry the option at all.
  await addEntry(page, 'number', { prefix: '_' });
  assert.deepEqual((await chainRows(page))[0].params, { start: 1, step: 1, digits: 3, prefix: '_', suffix: '' });
  await previewShows({ 'a.txt': 'a_001.txt', 'b.txt': 'b_002.txt', 'c.txt': 'c_003.txt' });

  await byId(page, 'chain-label').click();
  const box = field(page, 'per_folder');
  assert.equal(await box.isChecked(), false);
  assert.equal(await byId(page, 'editor-row').last().textContent(), ' 每个文件夹重新编号');
  await box.check();
  await byId(page, 'editor-done').click();
  const [row] = await chainRows(page);
  assert.equal(row.summary, '编号 _001, _002, … · 每个文件夹重新编号');
  assert.equal(row.params.per_folder, true);
  await previewShows({ 'a.txt': 'a_001.txt', 'b.txt': 'b_002.txt', 'c.txt': 'c_001.txt' });
});

// ---- the picker

test('picker: a typed folder that does not exist is refused with one wording; a typed one that does is chosen', async (t) => {
  const { page, work } = await openApp(t, browser);
  const real = await folderWith(work, 'typed-real', { 'one.txt': '1', 'two.txt': '2' });
  const missing = path.join(work, 'no-such-folder');

  await byId(page, 'add-folder').click();
  await pickerGoTo(page, work);
  await byId(page, 'picker-path').fill(missing);
  await byId(page, 'picker-choose-folder').click();

  const error = byId(page, 'picker-error');
  await error.waitFor();
  const text = (await error.textContent()).trim();
  assert.ok(text.startsWith(`无法打开文件夹 ${missing}: `), text);
  assert.equal(text.match(/无法打开/g).length, 1, text);
  assert.ok(text.length > `无法打开文件夹 ${missing}: `.length, 'names the reason');
  // The dialog stays with its list cleared and nothing to choose: the
  // folder listed before is not what the path shows. Nothing was added.
  assert.equal(await byId(page, 'picker-dialog').isVisible(), true);
  assert.equal(await pickerEntry(page, 'dir', 'typed-real').count(), 0);
  assert.equal(await byId(page, 'picker-choose-folder').isDisabled(), true);
  assert.equal(await byId(page, 'file-row').count(), 0);
  await screenshot(page, 'picker-missing-folder');

  // A real folder typed but not listed is listed, then chosen.
  await byId(page, 'picker-path').fill(real);
  await byId(page, 'picker-choose-folder').click();
  await byId(page, 'picker').waitFor({ state: 'detached' });
  await byId(page, 'file-row').nth(1).waitFor();
  assert.deepEqual(await batchPaths(page), ['one.txt', 'two.txt'].map((n) => path.join(real, n)));
});

test('picker: a click selects one, Ctrl+click toggles, Shift+click selects a range', async (t) => {
  const { page, work } = await openApp(t, browser);
  const names = ['a.txt', 'b.txt', 'c.txt', 'd.txt', 'e.txt'];
  const dir = await folderWith(work, 'select', Object.fromEntries(names.map((n) => [n, n])));

  await byId(page, 'add-files').click();
  await pickerGoTo(page, dir);
  const entry = (name) => pickerEntry(page, 'file', name);

  await entry('a.txt').click();
  await entry('c.txt').click();
  assert.deepEqual(await pickerSelection(page), ['c.txt']);
  await entry('b.txt').click();
  await entry('d.txt').click({ modifiers: ['Shift'] });
  assert.deepEqual(await pickerSelection(page), ['b.txt', 'c.txt', 'd.txt']);
  await entry('c.txt').click({ modifiers: ['Control'] });
  assert.deepEqual(await pickerSelection(page), ['b.txt', 'd.txt']);
  await entry('e.txt').click({ modifiers: ['Control'] });
  assert.deepEqual(await pickerSelection(page), ['b.txt', 'd.txt', 'e.txt']);
  await screenshot(page, 'picker-selection');

  await byId(page, 'picker-confirm').click();
  await byId(page, 'picker').waitFor({ state: 'detached' });
  await byId(page, 'file-row').nth(2).waitFor();
  assert.deepEqual(await batchPaths(page), ['b.txt', 'd.txt', 'e.txt'].map((n) => path.join(dir, n)));
});

test('picker: a folder of files shows them greyed out when choosing a folder; an empty folder says so', async (t) => {
  const { page, work } = await openApp(t, browser);
  const parent = await folderWith(work, 'greyed', { 'loose.txt': 'x' });
  const filesOnly = await folderWith(parent, 'files-only', { 'p.txt': 'p', 'q.txt': 'q' });
  await folderWith(parent, 'empty', {});

  await byId(page, 'add-folder').click();
  await pickerGoTo(page, filesOnly);
  const rows = await byId(page, 'picker-entry').evaluateAll((all) =>
    all.map((e) => [e.dataset.name, e.getAttribute('aria-disabled'), Number(getComputedStyle(e).opacity) < 1]),
  );
  assert.deepEqual(rows, [
    ['p.txt', 'true', true],
    ['q.txt', 'true', true],
  ]);
  assert.equal(await byId(page, 'picker-empty').count(), 0);
  // A click on a greyed file (forced: it is marked disabled) selects nothing.
  await pickerEntry(page, 'file', 'p.txt').click({ force: true });
  await pickerEntry(page, 'file', 'q.txt').dblclick({ force: true });
  assert.deepEqual(await pickerSelection(page), []);
  assert.equal(await byId(page, 'picker-dialog').isVisible(), true);
  await screenshot(page, 'picker-greyed-files');

  await byId(page, 'picker-up').click();
  await pickerEntry(page, 'dir', 'empty').dblclick();
  await byId(page, 'picker-empty').waitFor();
  assert.equal((await byId(page, 'picker-empty').textContent()).trim(), '没有可选的项目');

  await byId(page, 'picker-up').click();
  await pickerEntry(page, 'dir', 'files-only').dblclick();
  await pickerEntry(page, 'file', 'q.txt').waitFor();
  await byId(page, 'picker-choose-folder').click();
  await byId(page, 'file-row').nth(1).waitFor();
  assert.deepEqual(await batchPaths(page), ['p.txt', 'q.txt'].map((n) => path.join(filesOnly, n)));
});

// ---- the sort's destination

test('分类移动: the destination is chosen in the folder picker, and the run moves the files there', async (t) => {
  const { page, work, nextAlert } = await openApp(t, browser);
  const original = { 'notes.txt': 'notes', 'blob.xyz': 'blob' };
  const dir = await folderWith(work, 'batch-sort', original);
  const destination = await folderWith(work, 'sorted', {});
  await addFolder(page, dir, 2);

  await byId(page, 'section-file').click();
  await byId(page, 'add-classify_move').click();
  const problem = byId(page, 'editor-problem');
  assert.equal((await problem.textContent()).trim(), '请为"分类移动"选择目标目录');
  await field(page, 'destination').fill('sorted');
  assert.equal((await problem.textContent()).trim(), '"分类移动"的目标目录必须是完整路径（如 D:\\归档）');
  await screenshot(page, 'editor-destination-relative');

  await byId(page, 'editor-browse').click();
  await pickFolder(page, destination);
  await valueBecomes(field(page, 'destination'), destination);
  await problem.waitFor({ state: 'detached' });
  await byId(page, 'editor-done').click();
  assert.deepEqual((await chainRows(page))[0], {
    summary: `分类移动 按类型 → ${destination}`,
    params: { by: 'type', destination },
    title: JSON.stringify({ by: 'type', destination }),
  });

  await byId(page, 'execute').click();
  assert.equal(await nextAlert(), '文件操作完成！');
  assert.deepEqual(await readdir(dir), []);
  assert.equal(await readFile(path.join(destination, 'documents', 'notes.txt'), 'utf8'), 'notes');
  assert.equal(await readFile(path.join(destination, 'others', 'blob.xyz'), 'utf8'), 'blob');
});

// ---- chain rows

test('chain rows: readable summaries, tabs as tabs, reordering by drag and by keyboard changes the names', async (t) => {
  const { page, work, nextAlert } = await openApp(t, browser);
  const dir = await folderWith(work, 'batch-order', { 'a.txt': 'content' });
  await addFolder(page, dir, 1);

  // a → b, then b → c: the order decides whether a.txt ends as c.txt or b.txt.
  await addEntry(page, 'replace', { find: 'a', replace: 'b' });
  await addEntry(page, 'replace', { find: 'b', replace: 'c' });
  const summaries = async () => (await chainRows(page)).map((r) => r.summary);
  assert.deepEqual(await summaries(), ['替换 "a" → "b"', '替换 "b" → "c"']);
  const preview = async (expected) => {
    await byId(page, 'preview').click();
    await page.waitForFunction(
      (name) => document.querySelector('[data-testid=preview-row] .new')?.textContent === name,
      expected,
    );
    assert.deepEqual(await previewedNames(page), [expected]);
  };
  await preview('c.txt');

  // Drag the second row above the first; the marker shows where it lands.
  const rows = byId(page, 'chain-row');
  const first = await rows.nth(0).boundingBox();
  await rows.nth(1).hover();
  await page.mouse.down();
  await page.mouse.move(first.x + 40, first.y + first.height / 2, { steps: 4 });
  await page.mouse.move(first.x + 40, first.y + 4, { steps: 4 });
  await page.waitForFunction(() => document.querySelector('[data-testid=chain-row]')?.dataset.drop === 'before');
  await screenshot(page, 'chain-drag-marker');
  await page.mouse.up();
  await page.waitForFunction(() => !document.querySelector('[data-testid=chain-row][data-drop]'));
  assert.deepEqual(await summaries(), ['替换 "b" → "c"', '替换 "a" → "b"']);
  await preview('b.txt');

  // Playwright's own drag: back below.
  await rows.nth(0).dragTo(rows.nth(1), { targetPosition: { x: 40, y: first.height - 4 } });
  assert.deepEqual(await summaries(), ['替换 "a" → "b"', '替换 "b" → "c"']);
  await preview('c.txt');

  // The keyboard: Alt+↓ on the focused first row, and the focus goes with it.
  await rows.nth(0).focus();
  await page.keyboard.press('Alt+ArrowDown');
  assert.deepEqual(await summaries(), ['替换 "b" → "c"', '替换 "a" → "b"']);
  assert.equal(await rows.nth(1).evaluate((r) => r === document.activeElement), true);
  await screenshot(page, 'chain-keyboard-move');
  await preview('b.txt');

  // What the core runs follows the list.
  await byId(page, 'execute').click();
  assert.equal(await nextAlert(), '执行成功！可点击撤销恢复');
  assert.deepEqual(await readdir(dir), ['b.txt']);

  // Tabs are tabs; the shown one is selected.
  const tab = (name) => page.getByRole('tab', { name });
  assert.equal(await page.getByRole('tablist').count(), 1);
  assert.equal(await tab('重命名规则').getAttribute('aria-selected'), 'true');
  await tab('图片处理').click();
  assert.equal(await tab('图片处理').getAttribute('aria-selected'), 'true');
  assert.equal(await tab('重命名规则').getAttribute('aria-selected'), 'false');
  await addEntry(page, 'resize', { width: 1920 });
  await byId(page, 'section-file').click();
  await addEntry(page, 'checksum');
  assert.deepEqual(await summaries(), ['校验和 SHA-256']);
  await tab('图片处理').click();
  assert.deepEqual(await chainRows(page), [
    {
      summary: '改尺寸 1920 × 自动',
      params: { width: 1920, height: null, keep_aspect: true },
      title: '{"width":1920,"height":null,"keep_aspect":true}',
    },
  ]);
});

test('section tabs stay on one line in a chain panel 300 px wide, in Chinese and in English', async (t) => {
  const { page } = await openApp(t, browser);
  /** Each tab's label, the lines it takes and whether it ends inside the panel, at `width`. */
  const tabsAt = async (width) => {
    await byId(page, 'chain-panel').evaluate((panel, w) => {
      panel.style.flex = 'none';
      panel.style.width = `${w}px`;
    }, width);
    const panelRight = await byId(page, 'chain-panel').evaluate((p) => p.getBoundingClientRect().right);
    // The lines a label takes: the distinct tops of its text's boxes.
    return page.getByRole('tab').evaluateAll(
      (all, right) =>
        all.map((tab) => {
          const node = [...tab.childNodes].find((n) => n.nodeType === Node.TEXT_NODE && n.data.trim());
          const start = node.data.search(/\S/);
          const range = document.createRange();
          range.setStart(node, start);
          range.setEnd(node, start + node.data.trim().length);
          const tops = [...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top));
          return { text: tab.textContent.trim(), lines: new Set(tops).size, inside: tab.getBoundingClientRect().right <= right };
        }),
      panelRight,
    );
  };
  const oneLineInside = (labels) => labels.map((text) => ({ text, lines: 1, inside: true }));

  const zh = ['重命名规则', '图片处理', '文件操作'];
  assert.deepEqual(await tabsAt(300), oneLineInside(zh));
  await screenshot(page, 'chain-tabs-300-zh');
  // Squeezed below what the layout allows, a label still never breaks.
  assert.deepEqual((await tabsAt(120)).map((tab) => [tab.text, tab.lines]), zh.map((text) => [text, 1]));

  await byId(page, 'nav-settings').click();
  await byId(page, 'settings-language').selectOption({ label: 'English' });
  await byId(page, 'settings-save').click();
  // Leaving before the save is done would be leaving unsaved edits, which asks.
  await page.waitForFunction(() => document.documentElement.lang === 'en');
  await byId(page, 'nav-main').click();
  await byId(page, 'main-view').waitFor();
  assert.deepEqual(await tabsAt(300), oneLineInside(['Rename', 'Images', 'File actions']));
  await screenshot(page, 'chain-tabs-300-en');
});
