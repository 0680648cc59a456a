// The main view in a real browser against `parvex serve`, on real files:
// the batch through the in-page picker, rename / image / file chains with
// preview, run and undo, recipes, and the entry editor.
//
//   PARVEX_EXE=/path/to/parvex node --test ui_main.test.mjs

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdir, readFile, readdir, stat, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, test } from 'node:test';
import {
  addEntry,
  addFolder,
  byId,
  contentsOf,
  exe,
  field,
  folderWith,
  jpegSize,
  launchBrowser,
  openApp,
  pickerEntry,
  pickerGoTo,
  pickFile,
  pickFolder,
  pickSaveAs,
  pngBytes,
  screenshot,
  sizeText,
  texts,
  trimmed,
  until,
} from './support.mjs';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

// ---- helpers of this file

/** The parameters of each chain row, read back from the compact JSON the row carries. */
async function chainParams(page) {
  const texts = await byId(page, 'chain-params').evaluateAll((all) => all.map((e) => e.dataset.params));
  return texts.map((text) => JSON.parse(text));
}

/** The preview rows as {old, new, conflict, error, marked}. */
function previewRows(page) {
  return byId(page, 'preview-row').evaluateAll((rows) =>
    rows.map((row) => ({
      old: row.querySelector('.old').textContent,
      new: row.querySelector('.new').textContent,
      conflict: row.querySelector('[data-testid=preview-conflict-tag]')?.textContent.trim() ?? null,
      error: row.querySelector('[data-testid=preview-error-tag]')?.textContent.trim() ?? null,
      marked: row.classList.contains('marked'),
    })),
  );
}

const md5 = (text) => createHash('md5').update(text).digest('hex');

/** "撤销" opens the undo dialog on the newest run; its own "撤销" undoes that run. */
async function undoNewest(page) {
  await byId(page, 'undo').click();
  await byId(page, 'undo-step').first().waitFor();
  await byId(page, 'undo-confirm').click();
  await byId(page, 'undo-dialog').waitFor({ state: 'detached' });
}

// ---- rename

test('rename chain: picker folder, conflict and illegal name, then run, undo, undo again', async (t) => {
  const { page, work, nextAlert } = await openApp(t, browser);
  const original = { 'a.txt': 'first', 'b.txt': 'second', 'c.txt': 'third' };
  const dir = await folderWith(work, 'batch-rename', original);

  const batch = await addFolder(page, dir, 3);
  assert.deepEqual([...batch].sort(), Object.keys(original).map((n) => path.join(dir, n)));
  assert.equal(await trimmed(byId(page, 'file-count')), '3 个文件');
  assert.equal(await trimmed(byId(page, 'file-list-count')), '3');
  const names = batch.map((p) => path.basename(p));

  // Files but no chain: nothing to preview or run.
  assert.equal(await byId(page, 'preview').isDisabled(), true);
  assert.equal(await byId(page, 'execute').isDisabled(), true);

  // a and b both become x.txt; c becomes ?.txt.
  await addEntry(page, 'replace', { find: '[ab]', replace: 'x', use_regex: true });
  await addEntry(page, 'replace', { find: 'c', replace: '?' });
  assert.deepEqual(await chainParams(page), [
    { find: '[ab]', replace: 'x', use_regex: true, ignore_case: false },
    { find: 'c', replace: '?', use_regex: false, ignore_case: false },
  ]);

  await byId(page, 'preview').click();
  await byId(page, 'preview-summary').waitFor();
  assert.equal(await trimmed(byId(page, 'preview-items')), '3 项');
  // Both files of the clash are marked, and counted.
  assert.equal(await trimmed(byId(page, 'preview-conflicts')), '2 冲突');
  assert.equal(await trimmed(byId(page, 'preview-errors')), '1 错误');
  assert.deepEqual(
    await previewRows(page),
    names.map((n) => {
      const illegal = n === 'c.txt';
      const conflict = !illegal;
      return {
        old: n,
        new: illegal ? '?.txt' : 'x.txt',
        conflict: conflict ? '冲突' : null,
        error: illegal ? '文件名包含非法字符' : null,
        marked: illegal || conflict,
      };
    }),
  );
  assert.deepEqual(await texts(byId(page, 'preview-error-line')), ['?.txt: 目标名包含非法字符']);
  await screenshot(page, 'main-preview-conflict');

  // The run is refused while the preview shows problems; nothing moves.
  await byId(page, 'execute').click();
  assert.equal(await nextAlert(), '存在冲突或错误，请先在预览中解决');
  assert.deepEqual(await contentsOf(dir), original);

  // Fix: drop the illegal rule, number the names. A rule switched off stays
  // in the chain but takes no part.
  await byId(page, 'chain-row').nth(1).hover();
  await byId(page, 'chain-remove').nth(1).click();
  await addEntry(page, 'number', { prefix: '_' });
  await addEntry(page, 'insert', { text: 'off_' });
  await byId(page, 'chain-enabled').nth(2).uncheck();
  const types = await byId(page, 'chain-row').evaluateAll((all) => all.map((r) => r.dataset.type));
  assert.deepEqual(types, ['replace', 'number', 'insert']);
  assert.equal(await byId(page, 'chain-row').nth(2).evaluate((r) => getComputedStyle(r).opacity), '0.5');
  const renamed = names.map((n, i) => {
    const stem = n.replace(/^[ab]/, 'x').replace('.txt', '');
    return `${stem}_${String(i + 1).padStart(3, '0')}.txt`;
  });
  await byId(page, 'preview').click();
  await page.waitForFunction(
    () =>
      document.querySelector('[data-testid=preview-summary]') &&
      !document.querySelector('[data-testid=preview-conflicts]'),
  );
  assert.equal(await byId(page, 'preview-errors').count(), 0);
  assert.deepEqual(
    await previewRows(page),
    names.map((n, i) => ({ old: n, new: renamed[i], conflict: null, error: null, marked: false })),
  );
  await screenshot(page, 'main-preview');

  await byId(page, 'execute').click();
  assert.equal(await nextAlert(), '执行成功！可点击撤销恢复');
  assert.deepEqual(
    await contentsOf(dir),
    Object.fromEntries(names.map((n, i) => [renamed[i], original[n]])),
  );

  await undoNewest(page);
  assert.equal(await nextAlert(), '撤销成功');
  assert.deepEqual(await contentsOf(dir), original);

  await byId(page, 'undo').click();
  assert.equal(await nextAlert(), '没有可撤销的操作');
});

test('the batch: a folder twice, picked files, remove, clear; messages instead of calls', async (t) => {
  const { page, work, alerts, nextAlert } = await openApp(t, browser);
  const dir = await folderWith(work, 'batch-guard', { 'a.png': 'not really', 'b.png': 'neither' });
  const a = path.join(dir, 'a.png');
  const b = path.join(dir, 'b.png');

  // An image op makes Preview and Run usable while the rename section is shown.
  await byId(page, 'section-image').click();
  await addEntry(page, 'rotate');
  await byId(page, 'section-rename').click();
  await byId(page, 'execute').click();
  assert.equal(await nextAlert(), '请先添加文件');

  // The same folder twice lists its files twice.
  const once = await addFolder(page, dir, 2);
  assert.deepEqual([...once].sort(), [a, b]);
  assert.deepEqual(await addFolder(page, dir, 4), [...once, ...once]);

  // Files picked in the picker come in the folder's order, not the clicks'.
  await byId(page, 'add-files').click();
  await pickerGoTo(page, dir);
  await pickerEntry(page, 'file', 'b.png').click();
  await pickerEntry(page, 'file', 'a.png').click({ modifiers: ['Control'] });
  await byId(page, 'picker-confirm').click();
  await byId(page, 'file-row').nth(5).waitFor();
  const rows = () => byId(page, 'file-row').evaluateAll((all) => all.map((r) => r.title));
  assert.deepEqual(await rows(), [...once, ...once, a, b]);
  assert.equal(await trimmed(byId(page, 'file-count')), '6 个文件');

  await byId(page, 'file-row').first().hover();
  await byId(page, 'file-remove').first().click();
  assert.deepEqual(await rows(), [once[1], ...once, a, b]);

  for (const button of ['preview', 'execute']) {
    await byId(page, button).click();
    assert.equal(await nextAlert(), '请先添加规则');
  }
  await byId(page, 'section-file').click();
  await byId(page, 'execute').click();
  assert.equal(await nextAlert(), '请先添加文件操作');
  assert.equal(alerts.length, 4);

  // "清空" empties the batch.
  await byId(page, 'clear-files').click();
  await byId(page, 'file-list-empty').waitFor();
  assert.equal(await byId(page, 'file-list-empty').textContent(), ' 拖入文件或点击"添加文件" ');
  assert.equal(await byId(page, 'clear-files').isDisabled(), true);
  assert.equal(await byId(page, 'file-count').count(), 0);
});

// ---- image and file chains

test('image chain: resize and convert real PNG files to JPEG', async (t) => {
  const { page, work, nextAlert } = await openApp(t, browser);
  const dir = path.join(work, 'batch-images');
  await mkdir(dir);
  // One source above 1 KB, so that both size units show.
  const sources = { 'wide.png': [40, 30, true], 'tall.png': [10, 20, false] };
  for (const [name, [w, h, noisy]] of Object.entries(sources)) {
    await writeFile(path.join(dir, name), pngBytes(w, h, noisy));
  }
  const batch = await addFolder(page, dir, 2);

  await byId(page, 'section-image').click();
  await addEntry(page, 'resize', { width: 20 });
  await addEntry(page, 'convert');
  assert.deepEqual(await chainParams(page), [
    { width: 20, height: null, keep_aspect: true },
    { format: 'jpeg', quality: 85 },
  ]);

  // The preview writes nothing; it shows the current size and the one the run would write.
  await byId(page, 'preview').click();
  await byId(page, 'image-result-row').nth(1).waitFor();
  const sizes = await byId(page, 'image-result-size').allTextContents();
  const originalSizes = await Promise.all(batch.map(async (p) => (await stat(p)).size));
  sizes.forEach((shown, i) => assert.ok(shown.startsWith(`${sizeText(originalSizes[i])} → `), shown));
  assert.ok(originalSizes.some((n) => n < 1024) && originalSizes.some((n) => n >= 1024), `${originalSizes}`);
  assert.deepEqual((await readdir(dir)).sort(), Object.keys(sources).sort());

  await byId(page, 'execute').click();
  assert.equal(await nextAlert(), '图片处理完成！');
  assert.deepEqual((await readdir(dir)).sort(), ['tall.jpeg', 'tall.png', 'wide.jpeg', 'wide.png']);
  // A width alone never enlarges: the narrow image keeps its size.
  const expected = { wide: { width: 20, height: 15 }, tall: { width: 10, height: 20 } };
  const rows = await byId(page, 'image-result-row').evaluateAll((all) =>
    all.map((r) => [
      r.querySelector('.new').textContent,
      r.querySelector('[data-testid=image-result-size]').textContent,
    ]),
  );
  assert.equal(rows.length, 2);
  for (const [name, shown] of rows) {
    const stem = name.replace('.png', '');
    const source = path.join(dir, name);
    const output = await readFile(path.join(dir, `${stem}.jpeg`));
    assert.deepEqual(jpegSize(output), expected[stem], name);
    assert.equal(shown, `${sizeText((await stat(source)).size)} → ${sizeText(output.length)}`);
  }
  await screenshot(page, 'main-image-results');
});

test('file chain: MD5 checksums, sorting into a destination, undoing the newest run first', async (t) => {
  const { page, work, nextAlert } = await openApp(t, browser);
  const original = { 'notes.txt': 'some notes\n', 'report.pdf': '%PDF-1.4 fake', 'blob.xyz': '' };
  const dir = await folderWith(work, 'batch-files', original);
  const batch = await addFolder(page, dir, 3);
  const destination = path.join(work, 'sorted');

  await byId(page, 'section-file').click();
  await addEntry(page, 'checksum', { algorithm: 'MD5' });
  assert.deepEqual(await chainParams(page), [{ algorithm: 'md5' }]);

  // The file section's preview is a dry run: it names the digest to come.
  await byId(page, 'preview').click();
  await byId(page, 'file-preview-row').nth(2).waitFor();
  assert.deepEqual(await texts(byId(page, 'file-preview-checksum')), batch.map(() => '将计算 MD5'));
  assert.equal(await byId(page, 'file-result-checksum').count(), 0);
  // The page shows the first 24 digits of each digest.
  const shownMd5 = (p) => `${md5(original[path.basename(p)]).slice(0, 24)}...`;

  await addEntry(page, 'classify_move', { destination });
  assert.deepEqual((await chainParams(page))[1], { by: 'type', destination });
  await byId(page, 'execute').click();
  assert.equal(await nextAlert(), '文件操作完成！');

  const category = { 'notes.txt': 'documents', 'report.pdf': 'documents', 'blob.xyz': 'others' };
  const moved = batch.map((p) => path.join(destination, category[path.basename(p)], path.basename(p)));
  // One block of rows per operation, in chain order.
  const rows = await byId(page, 'file-result-row').evaluateAll((all) =>
    all.map((r) => ({
      newPath: r.querySelector('[data-testid=file-result-new-path]')?.textContent.trim() ?? null,
      checksum: r.querySelector('[data-testid=file-result-checksum]')?.textContent.trim() ?? null,
      error: r.querySelector('[data-testid=file-result-error]')?.textContent.trim() ?? null,
    })),
  );
  assert.deepEqual(rows, [
    ...batch.map((p) => ({ newPath: null, checksum: shownMd5(p), error: null })),
    ...moved.map((p) => ({ newPath: p, checksum: null, error: null })),
  ]);
  assert.deepEqual(await readdir(dir), []);
  for (const p of moved) assert.equal(await readFile(p, 'utf8'), original[path.basename(p)]);

  // A second run on another batch; undo takes back the newest run first.
  const later = await folderWith(work, 'batch-later', { 'later.txt': 'later' });
  await byId(page, 'clear-files').click();
  await addFolder(page, later, 1);
  await byId(page, 'execute').click();
  assert.equal(await nextAlert(), '文件操作完成！');
  assert.deepEqual(await readdir(later), []);

  await undoNewest(page);
  assert.equal(await nextAlert(), '撤销成功');
  assert.deepEqual(await contentsOf(later), { 'later.txt': 'later' });
  assert.deepEqual(await readdir(dir), []);

  await undoNewest(page);
  assert.equal(await nextAlert(), '撤销成功');
  assert.deepEqual(await contentsOf(dir), original);

  await byId(page, 'undo').click();
  assert.equal(await nextAlert(), '没有可撤销的操作');
});

// ---- recipes

test('recipes: save, export through the picker, delete, import, load, delete', async (t) => {
  const { page, work, prompts, answers, nextAlert } = await openApp(t, browser);
  const dataDir = path.join(work, 'data');
  const stored = () =>
    JSON.parse(execFileSync(exe, ['--data-dir', dataDir, 'invoke', 'list_recipes'], { encoding: 'utf8' }));

  await addEntry(page, 'insert', { text: 'new_', position: 2 });
  await byId(page, 'chain-enabled').uncheck();
  await addEntry(page, 'ext_case', { mode: '大写' });
  await byId(page, 'section-image').click();
  await addEntry(page, 'rotate', { degrees: 180 });
  await byId(page, 'section-file').click();
  await addEntry(page, 'checksum', { algorithm: 'SHA1' });
  const chains = {
    rules: [
      { type: 'insert', params: { text: 'new_', position: 2 }, enabled: false },
      { type: 'ext_case', params: { mode: 'upper' }, enabled: true },
    ],
    image_ops: [{ type: 'rotate', params: { degrees: 180 } }],
    file_ops: [{ type: 'checksum', params: { algorithm: 'sha1' } }],
  };

  await byId(page, 'recipe-toggle').click();
  assert.equal(await trimmed(byId(page, 'recipe-empty')), '暂无配方');

  // A cancelled prompt saves nothing.
  await byId(page, 'recipe-save').click();
  await until(() => prompts.length === 1, () => 'the name prompt');
  assert.deepEqual(stored(), []);
  answers.push('周末照片');
  await byId(page, 'recipe-save').click();
  assert.equal(await nextAlert(), '配方「周末照片」已保存');
  assert.deepEqual(prompts, ['请输入配方名称：', '请输入配方名称：']);
  await byId(page, 'recipe-row').waitFor();
  assert.equal(await byId(page, 'recipe-row').count(), 1);
  assert.equal(await trimmed(byId(page, 'recipe-name')), '周末照片');
  const [saved] = stored();
  assert.equal(saved.name, '周末照片');
  assert.match(saved.id, /^\d{13}$/);
  assert.match(saved.created_at, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  assert.equal(await trimmed(byId(page, 'recipe-date')), saved.created_at.slice(0, 10));
  assert.deepEqual({ rules: saved.rules, image_ops: saved.image_ops, file_ops: saved.file_ops }, chains);

  const exportDir = await folderWith(work, 'recipe-out', {});
  const file = path.join(exportDir, 'weekend.json');
  await byId(page, 'recipe-export').click();
  assert.equal(await pickSaveAs(page, file), '周末照片.json');
  assert.equal(await nextAlert(), `配方已导出到: ${file}`);
  assert.deepEqual(JSON.parse(await readFile(file, 'utf8')), saved);

  await byId(page, 'recipe-delete').click();
  await byId(page, 'recipe-empty').waitFor();
  assert.deepEqual(stored(), []);

  // Leaving the view drops its chains; the import brings the recipe back.
  await byId(page, 'nav-settings').click();
  await byId(page, 'nav-main').click();
  await byId(page, 'chain-empty').waitFor();
  await byId(page, 'recipe-toggle').click();
  await byId(page, 'recipe-import').click();
  await pickFile(page, file);
  assert.equal(await nextAlert(), '配方「周末照片」已导入');
  await byId(page, 'recipe-row').waitFor();
  assert.deepEqual(stored(), [saved]);

  await byId(page, 'recipe-load').click();
  await byId(page, 'recipe-panel').waitFor({ state: 'detached' });
  assert.deepEqual(await chainParams(page), chains.rules.map((r) => r.params));
  const enabled = await byId(page, 'chain-enabled').evaluateAll((all) => all.map((c) => c.checked));
  assert.deepEqual(enabled, [false, true]);
  const dimmed = await byId(page, 'chain-row').evaluateAll((all) => all.map((r) => r.classList.contains('off')));
  assert.deepEqual(dimmed, [true, false]);
  await byId(page, 'section-image').click();
  assert.deepEqual(await chainParams(page), [{ degrees: 180 }]);
  await byId(page, 'section-file').click();
  assert.deepEqual(await chainParams(page), [{ algorithm: 'sha1' }]);

  await byId(page, 'recipe-toggle').click();
  await byId(page, 'recipe-delete').click();
  await byId(page, 'recipe-empty').waitFor();
  assert.deepEqual(stored(), []);
});

// ---- the entry editor

test('entry editor: labels and bounds, every control kind, choices with null/true/false', async (t) => {
  const { page } = await openApp(t, browser);

  // Labels, placeholders and bounds of the number rule.
  await byId(page, 'add-number').click();
  assert.equal(await trimmed(byId(page, 'editor-title')), '编号');
  const rows = await byId(page, 'editor-row').evaluateAll((all) =>
    all.map((r) => {
      const control = r.querySelector('[data-testid=editor-field]');
      const label = r.querySelector('.label').textContent;
      return [r.dataset.key, label, control.type, control.placeholder, control.min, control.max];
    }),
  );
  assert.deepEqual(rows, [
    ['start', '起始值', 'number', '', '0', ''],
    ['step', '步长', 'number', '', '1', ''],
    ['digits', '位数', 'number', '', '1', '255'],
    ['prefix', '前缀', 'text', '如 photo_', '', ''],
    ['suffix', '后缀', 'text', '如 _backup', '', ''],
    ['per_folder', '', 'checkbox', '', '', ''],
  ]);
  await screenshot(page, 'editor-number');
  await field(page, 'start').fill('7');
  await field(page, 'digits').fill('12');
  await field(page, 'suffix').fill('_v');
  await byId(page, 'editor-done').click();
  await byId(page, 'editor-veil').waitFor({ state: 'detached' });
  assert.deepEqual(await chainParams(page), [{ start: 7, step: 1, digits: 12, prefix: '', suffix: '_v' }]);

  // Table: type, what to do in the editor, the parameters it must leave.
  const cases = [
    ['date', {}, { format: 'YYYYMMDD' }],
    ['date', { format: 'YYYY-MM-DD_HH-mm-ss' }, { format: 'YYYY-MM-DD_HH-mm-ss' }],
    [
      'replace',
      { find: 'IMG', use_regex: true, ignore_case: true },
      { find: 'IMG', replace: '', use_regex: true, ignore_case: true },
    ],
    ['regex', { pattern: '(\\d{4})', capture_group: 2 }, { pattern: '(\\d{4})', capture_group: 2 }],
    ['ext_case', { mode: '首字母大写' }, { mode: 'capitalize' }],
  ];
  for (const [type, values, params] of cases) {
    await addEntry(page, type, values);
    assert.deepEqual((await chainParams(page)).at(-1), params, `${type} ${JSON.stringify(values)}`);
  }

  await byId(page, 'section-image').click();
  const imageCases = [
    ['resize', { width: 800 }, { width: 800, height: null, keep_aspect: true }],
    ['resize', { height: 600, keep_aspect: false }, { width: null, height: 600, keep_aspect: false }],
    [
      'watermark',
      { text: '© KV', font_size: 30, position: '平铺' },
      { text: '© KV', font_size: 30, color: '#FFFFFF80', position: 'tile' },
    ],
    [
      'image_watermark',
      { opacity: 0.3, position: '右下' },
      { image_path: '', position: 'bottom-right', opacity: 0.3 },
    ],
    ['convert', { format: 'BMP', quality: 60 }, { format: 'bmp', quality: 60 }],
    ['strip_exif', {}, {}],
  ];
  for (const [type, values, params] of imageCases) {
    await addEntry(page, type, values);
    assert.deepEqual((await chainParams(page)).at(-1), params, `${type} ${JSON.stringify(values)}`);
  }

  // The attribute choices store the JSON values null, true and false.
  await byId(page, 'section-file').click();
  const when = '2026-12-06 10:00:00';
  await addEntry(page, 'modify_attributes', { modified_date: when, read_only: '设为只读', hidden: '取消隐藏' });
  assert.deepEqual(await chainParams(page), [
    { created_date: null, modified_date: when, read_only: true, hidden: false },
  ]);
  await byId(page, 'chain-label').click();
  assert.deepEqual(
    await field(page, 'read_only').evaluate((s) => [...s.options].map((o) => o.textContent.trim())),
    ['不修改', '设为只读', '取消只读'],
  );
  await field(page, 'read_only').selectOption({ label: '不修改' });
  await field(page, 'hidden').selectOption({ label: '设为隐藏' });
  await byId(page, 'editor-done').click();
  assert.deepEqual(await chainParams(page), [
    { created_date: null, modified_date: when, read_only: null, hidden: true },
  ]);
});

test('entry editor: a click inside keeps it open, the veil closes it, the label reopens it', async (t) => {
  const { page } = await openApp(t, browser);
  await byId(page, 'add-date').click();
  const veil = byId(page, 'editor-veil');
  assert.equal(await field(page, 'format').inputValue(), 'YYYYMMDD');
  await screenshot(page, 'editor-date');

  await byId(page, 'editor-title').click();
  await byId(page, 'editor-body').click();
  assert.equal(await veil.isVisible(), true);

  await veil.click({ position: { x: 10, y: 10 } });
  await veil.waitFor({ state: 'detached' });
  assert.deepEqual(await chainParams(page), [{ format: 'YYYYMMDD' }]);

  await byId(page, 'chain-label').click();
  assert.equal(await trimmed(byId(page, 'editor-title')), '日期');
  await field(page, 'format').selectOption('YYYY-MM-DD');
  await veil.click({ position: { x: 1270, y: 790 } });
  await veil.waitFor({ state: 'detached' });
  assert.deepEqual(await chainParams(page), [{ format: 'YYYY-MM-DD' }]);
});

test('a failed preview says why, in the user\'s words: in the panel as the rules change, in a message on "预览"', async (t) => {
  const { page, work, alerts, nextAlert } = await openApp(t, browser);
  const dir = await folderWith(work, 'batch-number', { 'a.txt': 'x' });
  await addFolder(page, dir, 1);

  // A rule whose field cannot be sent: the panel names the rule and the
  // field, never the program's refusal of its arguments.
  await addEntry(page, 'number', { start: 5 });
  await byId(page, 'preview-summary').waitFor();
  await byId(page, 'chain-label').click();
  await field(page, 'digits').fill('');
  assert.equal(await byId(page, 'editor-done').isDisabled(), true);
  await byId(page, 'editor-close').click();
  assert.deepEqual(await chainParams(page), [{ start: 5, step: 1, digits: 3, prefix: '', suffix: '' }]);

  // A look-behind passes the page's check; the program's engine refuses it
  // on the file's row.
  await addEntry(page, 'regex', { pattern: '(?<=a)x', capture_group: 1 });
  await byId(page, 'preview-summary').waitFor();
  const failed = byId(page, 'preview-failed');
  assert.equal(await failed.count(), 0);
  const rows = await previewRows(page);
  assert.equal(rows.length, 1);
  assert.equal(rows[0].marked, true);
  assert.ok(rows[0].error && !/invalid args/.test(rows[0].error), rows[0].error);
  await byId(page, 'preview').click();
  assert.deepEqual(alerts, []);

  await byId(page, 'chain-label').nth(1).click();
  await field(page, 'pattern').fill('(a)');
  await byId(page, 'editor-done').click();
  await page.waitForFunction(() => {
    const row = document.querySelector('[data-testid=preview-row]');
    return row !== null && !row.classList.contains('marked');
  });
  assert.equal(await failed.count(), 0);
});

// ---- results that follow the chain and the list

/** The names in the file list, top to bottom. */
function listedNames(page) {
  return byId(page, 'file-row').evaluateAll((all) => all.map((r) => r.querySelector('.name').textContent));
}

test('live preview: new names appear and follow each change without a click', async (t) => {
  const { page, work, alerts } = await openApp(t, browser);
  const dir = await folderWith(work, 'batch-live', { 'a.txt': 'a', 'b.txt': 'b' });
  const batch = await addFolder(page, dir, 2);
  const names = batch.map((p) => path.basename(p));
  const newNames = async (count) => {
    await page.waitForFunction((n) => document.querySelectorAll('[data-testid=preview-row]').length === n, count);
    return (await previewRows(page)).map((r) => r.new);
  };

  await addEntry(page, 'insert', { text: 'new_' });
  await byId(page, 'preview-summary').waitFor();
  assert.deepEqual(await newNames(2), names.map((n) => `new_${n}`));

  await byId(page, 'chain-label').click();
  await field(page, 'text').fill('old_');
  await byId(page, 'editor-done').click();
  await page.waitForFunction(() => document.querySelector('[data-testid=preview-row] .new')?.textContent.startsWith('old_'));
  assert.deepEqual(await newNames(2), names.map((n) => `old_${n}`));

  await byId(page, 'file-row').first().hover();
  await byId(page, 'file-remove').first().click();
  assert.deepEqual(await newNames(1), [`old_${names[1]}`]);
  assert.deepEqual(alerts, []);
});

test('a preview that showed a conflict stops blocking the run once the rules change', async (t) => {
  const { page, work, nextAlert } = await openApp(t, browser);
  const dir = await folderWith(work, 'batch-stale', { 'a.txt': 'first', 'b.txt': 'second' });
  const batch = await addFolder(page, dir, 2);

  // a and b both become x.txt.
  await addEntry(page, 'replace', { find: '[ab]', replace: 'x', use_regex: true });
  await byId(page, 'preview-conflicts').waitFor();
  await byId(page, 'execute').click();
  assert.equal(await nextAlert(), '存在冲突或错误，请先在预览中解决');

  // Numbered, the names no longer collide: the old preview must not hold the run back.
  await addEntry(page, 'number', { prefix: '_' });
  await byId(page, 'execute').click();
  assert.equal(await nextAlert(), '执行成功！可点击撤销恢复');
  const expected = Object.fromEntries(
    batch.map((p, i) => [`x_${String(i + 1).padStart(3, '0')}.txt`, path.basename(p) === 'a.txt' ? 'first' : 'second']),
  );
  assert.deepEqual(await contentsOf(dir), expected);
});

test('order: natural names from the folder, sorted by size, numbered as listed', async (t) => {
  const { page, work, nextAlert } = await openApp(t, browser);
  const dir = await folderWith(work, 'batch-order', {
    'IMG_10.txt': 'x'.repeat(30),
    'img_3.txt': 'x'.repeat(10),
    'IMG_2.txt': 'x'.repeat(20),
  });
  await addFolder(page, dir, 3);
  assert.deepEqual(await listedNames(page), ['IMG_2.txt', 'img_3.txt', 'IMG_10.txt']);

  await byId(page, 'file-order').selectOption('size');
  await page.waitForFunction(() => document.querySelector('[data-testid=file-row] .name')?.textContent === 'img_3.txt');
  assert.deepEqual(await listedNames(page), ['img_3.txt', 'IMG_2.txt', 'IMG_10.txt']);

  await addEntry(page, 'number', { prefix: '_' });
  await byId(page, 'preview-summary').waitFor();
  assert.deepEqual(
    (await previewRows(page)).map((r) => [r.old, r.new]),
    [['img_3.txt', 'img_3_001.txt'], ['IMG_2.txt', 'IMG_2_002.txt'], ['IMG_10.txt', 'IMG_10_003.txt']],
  );

  // Largest first: the numbers follow.
  await byId(page, 'file-order-direction').click();
  await page.waitForFunction(() => document.querySelector('[data-testid=preview-row] .new')?.textContent === 'IMG_10_001.txt');
  assert.deepEqual(await listedNames(page), ['IMG_10.txt', 'IMG_2.txt', 'img_3.txt']);
  await byId(page, 'execute').click();
  assert.equal(await nextAlert(), '执行成功！可点击撤销恢复');
  assert.deepEqual(await contentsOf(dir), {
    'IMG_10_001.txt': 'x'.repeat(30),
    'IMG_2_002.txt': 'x'.repeat(20),
    'img_3_003.txt': 'x'.repeat(10),
  });
});

// ---- image rows

/** The image rows as {name, thumb state, thumb source kind, size, dims, error}. */
function imageRows(page) {
  return byId(page, 'image-result-row').evaluateAll((rows) =>
    rows.map((row) => {
      const thumb = row.querySelector('[data-testid=image-thumb]');
      const text = (id) => row.querySelector(`[data-testid=${id}]`)?.textContent.trim() ?? null;
      return {
        name: row.querySelector('.new').textContent,
        thumb: thumb.dataset.state,
        jpeg: row.querySelector('img')?.src.startsWith('data:image/jpeg;base64,') ?? false,
        dims: text('image-result-dims'),
        error: text('image-result-error'),
      };
    }),
  );
}

test('image rows show a thumbnail of the input, and after a run of the output with its pixel size', async (t) => {
  const { page, work, nextAlert } = await openApp(t, browser);
  const dir = path.join(work, 'batch-thumbs');
  await mkdir(dir);
  await writeFile(path.join(dir, 'wide.png'), pngBytes(40, 30));
  await addFolder(page, dir, 1);
  await byId(page, 'section-image').click();
  await addEntry(page, 'rotate');

  await byId(page, 'preview').click();
  await page.locator('[data-testid=image-thumb][data-state=ready]').waitFor();
  // The picture is of the input; the pixel size is the output's, from the dry run.
  assert.deepEqual(await imageRows(page), [
    { name: 'wide.png', thumb: 'ready', jpeg: true, dims: '30 × 40', error: null },
  ]);

  // The run writes a turned picture; the row must not keep the old one.
  await byId(page, 'execute').click();
  assert.equal(await nextAlert(), '图片处理完成！');
  await page.waitForFunction(() => document.querySelector('[data-testid=image-result-dims]')?.textContent === '30 × 40');
  const [row] = await imageRows(page);
  assert.deepEqual(row, { name: 'wide.png', thumb: 'ready', jpeg: true, dims: '30 × 40', error: null });
  await screenshot(page, 'main-image-thumbnails');
});

test('an image run where some files fail says how many, and the failed row stays readable', async (t) => {
  const { page, work, nextAlert } = await openApp(t, browser);
  const dir = path.join(work, 'batch-partial');
  await mkdir(dir);
  await writeFile(path.join(dir, 'good.png'), pngBytes(20, 10));
  await writeFile(path.join(dir, 'broken-with-a-rather-long-file-name.png'), 'this is no image at all');
  await addFolder(page, dir, 2);
  await byId(page, 'section-image').click();
  await addEntry(page, 'rotate');

  await byId(page, 'execute').click();
  assert.equal(await nextAlert(), '图片处理完成，1/2 个文件失败');
  // A file that does not decode has no picture either.
  await page.locator('[data-testid=image-result-row].marked [data-testid=image-thumb][data-state=failed]').waitFor();
  const rows = await imageRows(page);
  const bad = rows.find((r) => r.name.startsWith('broken'));
  assert.ok(bad.error, JSON.stringify(rows));
  assert.equal(bad.thumb, 'failed');

  // The name keeps its room, and the error stays inside the panel with its whole text on hover.
  const geometry = await page.locator('[data-testid=image-result-row].marked').evaluate((row) => {
    const panel = row.closest('[data-testid=preview-panel]').getBoundingClientRect();
    const name = row.querySelector('.new').getBoundingClientRect();
    const error = row.querySelector('[data-testid=image-result-error]');
    const box = error.getBoundingClientRect();
    return { name: name.width, errorRight: box.right, panelRight: panel.right, title: error.title, text: error.textContent.trim() };
  });
  assert.ok(geometry.name > 60, `name ${geometry.name} px wide`);
  assert.ok(geometry.errorRight <= geometry.panelRight, `error ends at ${geometry.errorRight}, panel at ${geometry.panelRight}`);
  assert.equal(geometry.title, geometry.text);
  await screenshot(page, 'main-image-partial-failure');
});

// ---- file chains that cannot run

test('a sort into folders without a full destination is refused before anything moves', async (t) => {
  const { page, work, nextAlert } = await openApp(t, browser);
  const original = { 'a.txt': 'a' };
  const dir = await folderWith(work, 'batch-destination', original);
  const recipeFile = path.join(work, 'no-destination.json');
  const stamp = '2026-12-13T08:00:00.000Z';
  await writeFile(
    recipeFile,
    JSON.stringify({
      id: '1797148800000',
      name: '无目标',
      rules: [],
      image_ops: [],
      file_ops: [{ type: 'classify_move', params: { by: 'type', destination: '' } }],
      created_at: stamp,
      updated_at: stamp,
    }),
  );
  await addFolder(page, dir, 1);
  await byId(page, 'recipe-toggle').click();
  await byId(page, 'recipe-import').click();
  await pickFile(page, recipeFile);
  assert.equal(await nextAlert(), '配方「无目标」已导入');
  await byId(page, 'recipe-load').click();
  await byId(page, 'section-file').click();

  for (const button of ['preview', 'execute']) {
    await byId(page, button).click();
    assert.equal(await nextAlert(), '请为"分类移动"选择目标目录');
  }
  assert.equal(await byId(page, 'file-result-row').count(), 0);
  assert.deepEqual(await contentsOf(dir), original);
});

// ---- a run a killed program left

test('a rename a killed program left is put right at start and told once', async (t) => {
  // What a rename killed in its first phase leaves: a.txt under its
  // temporary name, and the journal in the data folder, its lock not held.
  let dir;
  let journal;
  const { page, alerts, nextAlert } = await openApp(t, browser, {}, {
    beforeStart: async (work) => {
      dir = await folderWith(work, 'batch-killed', { '__parvex_tmp_0_a.txt': 'first' });
      journal = path.join(work, 'data', 'journal');
      await mkdir(journal, { recursive: true });
      const names = ['a.txt', '__parvex_tmp_0_a.txt', 'b.txt'].map((n) => path.join(dir, n));
      await writeFile(path.join(journal, '0001.lock'), '');
      await writeFile(path.join(journal, '0001.json'), JSON.stringify({ operation: 'rename', plan: { files: [names] } }));
    },
  });
  assert.equal(await nextAlert(), '上次中断的重命名已恢复：1 个文件回到了原来的名字。');
  assert.deepEqual(await contentsOf(dir), { 'a.txt': 'first' });
  assert.deepEqual(await readdir(journal), []);

  // A page opened again hears nothing more of it: its first message is the
  // one the undo button gives.
  await page.reload();
  await byId(page, 'main-view').waitFor();
  await byId(page, 'undo').click();
  assert.equal(await nextAlert(), '没有可撤销的操作');
  assert.equal(alerts.length, 2);
});
