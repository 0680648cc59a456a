// The main view tells the truth about the disk, in a real browser against
// `parvex serve`: the file operations' Preview changes nothing, the file list
// follows every run and undo, the undo dialog shows what an undo will do,
// the image preview reports what the run will meet, and the rename preview
// reads whole at the desktop window's size. Screenshots of the dialogs and
// previews in both languages go to the artefacts.
//
//   PARVEX_EXE=/path/to/parvex node --test ui_truth.test.mjs

import assert from 'node:assert/strict';
import { mkdir, readFile, readdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, test } from 'node:test';
import {
  addEntry,
  addFolder,
  byId,
  contentsOf,
  folderWith,
  launchBrowser,
  openApp,
  pngBytes,
  screenshot,
  texts,
  trimmed,
  useLanguage,
  newNamesBecome,
} from './support.mjs';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

// ---- helpers of this file

/** The file list's rows as their full paths, top to bottom. */
function listedPaths(page) {
  return byId(page, 'file-row').evaluateAll((all) => all.map((r) => r.title));
}

/** Waits until the file list holds exactly `wanted` (full paths, in order). */
async function listBecomes(page, wanted) {
  await page
    .waitForFunction(
      (want) => JSON.stringify([...document.querySelectorAll('[data-testid=file-row]')].map((r) => r.title)) === want,
      JSON.stringify(wanted),
    )
    .catch(() => {});
  assert.deepEqual(await listedPaths(page), wanted);
}

/** The rename preview's rows as {old, new, fate, conflict, error, marked}. */
function previewRows(page) {
  return byId(page, 'preview-row').evaluateAll((rows) =>
    rows.map((row) => ({
      old: row.querySelector('.old').textContent,
      new: row.querySelector('.new').textContent,
      fate: row.dataset.fate,
      conflict: Boolean(row.querySelector('[data-testid=preview-conflict-tag]')),
      error: row.querySelector('[data-testid=preview-error-tag]')?.textContent.trim() ?? null,
      marked: row.classList.contains('marked'),
    })),
  );
}



/** A time shown as "YYYY-MM-DD HH:MM:SS" in Asia/Shanghai (where the test pages run), in ms since 1970. */
function fromShanghai(shown) {
  assert.match(shown, /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/);
  return Date.parse(`${shown.replace(' ', 'T')}+08:00`);
}

const shanghai = { timezoneId: 'Asia/Shanghai' };

// ---- file operations

test('file operations: Preview moves nothing and shows where each file would go; Run moves them and the list follows', async (t) => {
  const { page, work, nextAlert } = await openApp(t, browser, shanghai);
  const original = { 'notes.txt': 'notes', 'report.pdf': '%PDF fake', 'blob.xyz': 'blob' };
  const dir = await folderWith(work, 'batch-ops', original);
  const destination = path.join(work, 'sorted');
  // A file already sorted under the same name: the preview must name the free one.
  await folderWith(destination, 'documents', { 'notes.txt': 'older notes' });
  const batch = await addFolder(page, dir, 3);

  await byId(page, 'section-file').click();
  await addEntry(page, 'checksum');
  await addEntry(page, 'classify_move', { destination });
  await byId(page, 'preview').click();
  await byId(page, 'file-preview-row').nth(5).waitFor();

  // Nothing moved, nothing was recorded.
  assert.deepEqual(await contentsOf(dir), original);
  assert.deepEqual(await readdir(destination), ['documents']);
  assert.equal(await trimmed(byId(page, 'file-preview-note')), '预览：尚未执行任何操作');
  const category = { 'notes.txt': 'documents', 'report.pdf': 'documents', 'blob.xyz': 'others' };
  const target = (p) => {
    const name = path.basename(p);
    return path.join(destination, category[name], name === 'notes.txt' ? 'notes (1).txt' : name);
  };
  assert.deepEqual(await texts(byId(page, 'file-preview-target')), batch.map((p) => `→ ${target(p)}`));
  assert.deepEqual(await texts(byId(page, 'file-preview-checksum')), batch.map(() => '将计算 SHA256'));
  await screenshot(page, 'truth-file-preview-zh');
  await byId(page, 'undo').click();
  assert.equal(await nextAlert(), '没有可撤销的操作');

  await byId(page, 'execute').click();
  assert.equal(await nextAlert(), '文件操作完成！');
  for (const p of batch) assert.equal(await readFile(target(p), 'utf8'), original[path.basename(p)]);
  assert.deepEqual(await readdir(dir), []);
  // The list holds the files where they now are, and the dry run is gone.
  await listBecomes(page, batch.map(target));
  assert.equal(await byId(page, 'file-preview-row').count(), 0);
  assert.equal(await byId(page, 'file-result-row').count(), 6);

  // Undo through the dialog brings them back, and the list with them.
  await byId(page, 'undo').click();
  await byId(page, 'undo-step').first().waitFor();
  assert.deepEqual(await texts(byId(page, 'undo-record-source')), ['本页面']);
  await byId(page, 'undo-confirm').click();
  assert.equal(await nextAlert(), '撤销成功');
  assert.deepEqual(await contentsOf(dir), original);
  await listBecomes(page, batch);
});

// ---- rename

test('after a rename the list shows the new names, the live preview shows no errors, and the undo dialog takes it back', async (t) => {
  const { page, work, nextAlert, alerts } = await openApp(t, browser, shanghai);
  const original = { 'a.txt': 'first', 'b.txt': 'second' };
  const dir = await folderWith(work, 'batch-rename', original);
  const batch = await addFolder(page, dir, 2);
  const names = batch.map((p) => path.basename(p));

  await addEntry(page, 'insert', { text: 'new_' });
  await newNamesBecome(page, names.map((n) => `new_${n}`));
  assert.equal(await trimmed(byId(page, 'preview-counts')), '2 个将改名，0 个不变，0 个错误');

  const started = Math.floor(Date.now() / 1000) * 1000;
  await byId(page, 'execute').click();
  assert.equal(await nextAlert(), '执行成功！可点击撤销恢复');
  const ended = Date.now();
  const renamed = batch.map((p) => path.join(dir, `new_${path.basename(p)}`));
  await listBecomes(page, renamed);
  // The preview is made anew from the new names: no stale "target exists" on any row.
  await newNamesBecome(page, names.map((n) => `new_new_${n}`));
  const rows = await previewRows(page);
  assert.deepEqual(rows.map((r) => [r.error, r.marked]), names.map(() => [null, false]));
  assert.equal(await trimmed(byId(page, 'preview-counts')), '2 个将改名，0 个不变，0 个错误');

  // The dialog lists the run: its time in local time, its file count, this page as its source.
  await byId(page, 'undo').click();
  await byId(page, 'undo-dialog').waitFor();
  await byId(page, 'undo-step').first().waitFor();
  assert.equal(await byId(page, 'undo-record').count(), 1);
  assert.equal(await byId(page, 'undo-record').getAttribute('aria-selected'), 'true');
  assert.notEqual(await trimmed(byId(page, 'undo-record-description')), '');
  // Shown in the page's local time: in UTC it would be eight hours off.
  const at = fromShanghai(await trimmed(byId(page, 'undo-record-time')));
  assert.ok(at >= started && at <= ended, `run at ${new Date(at).toISOString()}, between ${new Date(started).toISOString()} and ${new Date(ended).toISOString()}`);
  assert.equal(await trimmed(byId(page, 'undo-record-count')), '2 个文件');
  assert.equal(await trimmed(byId(page, 'undo-record-source')), '本页面');
  assert.deepEqual(
    (await texts(byId(page, 'undo-step'))).sort(),
    batch.map((p) => `移回 ${path.join(dir, `new_${path.basename(p)}`)} → ${p}`).sort(),
  );
  await screenshot(page, 'truth-undo-dialog-zh');

  // Cancel leaves everything as it is.
  await byId(page, 'undo-cancel').click();
  await byId(page, 'undo-dialog').waitFor({ state: 'detached' });
  assert.deepEqual(Object.keys(await contentsOf(dir)).sort(), ['new_a.txt', 'new_b.txt']);

  await byId(page, 'undo').click();
  await byId(page, 'undo-step').first().waitFor();
  await byId(page, 'undo-confirm').click();
  assert.equal(await nextAlert(), '撤销成功');
  assert.deepEqual(await contentsOf(dir), original);
  await listBecomes(page, batch);
  await newNamesBecome(page, names.map((n) => `new_${n}`));
  assert.deepEqual((await previewRows(page)).map((r) => r.error), names.map(() => null));

  await byId(page, 'undo').click();
  assert.equal(await nextAlert(), '没有可撤销的操作');
  assert.equal(await byId(page, 'undo-dialog').count(), 0);
  assert.equal(alerts.length, 3);
  assert.equal(await byId(page, 'undo-record').count(), 0);
});

test('an undo that cannot put every file back says how many and why, and the list keeps the file that stayed', async (t) => {
  const { page, work, nextAlert } = await openApp(t, browser, shanghai);
  const dir = await folderWith(work, 'batch-blocked', { 'a.txt': 'first', 'b.txt': 'second' });
  const batch = await addFolder(page, dir, 2);
  await addEntry(page, 'insert', { text: 'x_' });
  await newNamesBecome(page, batch.map((p) => `x_${path.basename(p)}`));
  await byId(page, 'execute').click();
  assert.equal(await nextAlert(), '执行成功！可点击撤销恢复');
  const [a, b] = [path.join(dir, 'a.txt'), path.join(dir, 'b.txt')];
  // Someone puts a new a.txt in the way: x_a.txt cannot go back.
  await writeFile(a, 'in the way');

  await byId(page, 'undo').click();
  await byId(page, 'undo-step').first().waitFor();
  await byId(page, 'undo-confirm').click();
  const said = await nextAlert();
  assert.match(said, /^撤销失败: 1 个文件未能恢复: .*a\.txt \(.+\)$/);
  assert.deepEqual(await contentsOf(dir), { 'a.txt': 'in the way', 'b.txt': 'second', 'x_a.txt': 'first' });
  const where = { [a]: path.join(dir, 'x_a.txt'), [b]: b };
  await listBecomes(page, batch.map((p) => where[p]));
});

// ---- image preview

test('the image preview reports the output and the error the run will meet, and a run where all fail says so', async (t) => {
  const { page, work, nextAlert } = await openApp(t, browser);
  const dir = path.join(work, 'batch-crop');
  await mkdir(dir);
  await writeFile(path.join(dir, 'small.png'), pngBytes(20, 10));
  await addFolder(page, dir, 1);
  await byId(page, 'section-image').click();

  // A crop inside the picture, to JPEG: the preview names the output, its format and size.
  await addEntry(page, 'crop', { x: 2, y: 1, width: 12, height: 6 });
  await addEntry(page, 'convert');
  await byId(page, 'preview').click();
  await byId(page, 'image-result-output').waitFor();
  assert.equal(await trimmed(byId(page, 'image-result-output')), '→ small.jpeg');
  assert.equal(await trimmed(byId(page, 'image-result-format')), 'JPEG');
  assert.equal(await trimmed(byId(page, 'image-result-dims')), '12 × 6');
  assert.deepEqual(await readdir(dir), ['small.png']);

  // A crop outside the picture: the preview says the run would fail.
  await byId(page, 'chain-label').first().click();
  await page.locator('[data-testid=editor-field][data-key="x"]').fill('50');
  await byId(page, 'editor-done').click();
  await byId(page, 'preview').click();
  const error = byId(page, 'image-result-error');
  await error.waitFor();
  assert.match(await trimmed(error), /^图片处理错误: /);
  assert.equal(await byId(page, 'image-result-output').count(), 0);
  assert.deepEqual(await readdir(dir), ['small.png']);

  await byId(page, 'execute').click();
  assert.equal(await nextAlert(), '图片处理失败：全部 1 个文件失败');
  assert.deepEqual(await readdir(dir), ['small.png']);
});

// ---- the rename preview at the desktop window's size

test('at 1100 × 720 the rename preview shows a 40-character name whole, unchanged rows as unchanged, every clash marked; the panels resize', async (t) => {
  const { page, work } = await openApp(t, browser, { viewport: { width: 1100, height: 720 } });
  const long = 'holiday-at-the-lake-summer-2026-0001.txt';
  assert.equal(long.length, 40);
  const dir = await folderWith(work, 'batch-wide', {
    'holiday-at-the-lake-summer-2026-1.txt': 'x',
    'keep.md': 'k',
    'a1.log': 'a',
    'a2.log': 'b',
  });
  await addFolder(page, dir, 4);
  // The long name gains its zeros; the logs both become a.log; keep.md stays.
  await addEntry(page, 'replace', { find: 'summer-2026-1', replace: 'summer-2026-0001' });
  await addEntry(page, 'replace', { find: 'a\\d', replace: 'a', use_regex: true });
  // The preview of both rules: the long name has its zeros, both logs clash.
  await page.waitForFunction(
    (name) =>
      [...document.querySelectorAll('[data-testid=preview-row] .new')].some((e) => e.textContent === name) &&
      document.querySelectorAll('[data-testid=preview-row].marked').length === 2,
    long,
  );

  const rows = await previewRows(page);
  const byOld = Object.fromEntries(rows.map((r) => [r.old, r]));
  assert.equal(byOld['holiday-at-the-lake-summer-2026-1.txt'].new, long);
  assert.equal(byOld['holiday-at-the-lake-summer-2026-1.txt'].fate, 'rename');
  assert.deepEqual([byOld['keep.md'].fate, byOld['keep.md'].marked], ['same', false]);
  for (const log of ['a1.log', 'a2.log']) assert.deepEqual([byOld[log].conflict, byOld[log].marked], [true, true], log);
  assert.equal(await trimmed(byId(page, 'preview-counts')), '1 个将改名，1 个不变，2 个错误');
  const keep = page.locator('[data-testid=preview-row][data-fate=same]');
  assert.equal(await trimmed(keep.getByTestId('preview-same-tag')), '不变');
  assert.equal(await keep.locator('.old').evaluate((e) => getComputedStyle(e).textDecorationLine), 'none');
  // The changed part of the long name is marked.
  assert.equal(await trimmed(page.locator('[data-testid=preview-row][data-fate=rename] [data-testid=preview-changed]')), '000');

  const fits = () =>
    page.locator('[data-testid=preview-row][data-fate=rename] .new').evaluate((e) => ({
      text: e.textContent,
      scroll: e.scrollWidth,
      client: e.clientWidth,
    }));
  const shown = await fits();
  assert.equal(shown.text, long);
  assert.ok(shown.scroll <= shown.client, `the new name is cut: ${shown.scroll} > ${shown.client}`);
  await screenshot(page, 'truth-rename-preview-zh');

  // Dragging the splitter before the preview widens it, and the width is kept over a reload.
  const width = () => byId(page, 'preview-panel').evaluate((e) => Math.round(e.getBoundingClientRect().width));
  const before = await width();
  const drag = async (dx) => {
    const handle = await byId(page, 'splitter-preview').boundingBox();
    const x = handle.x + handle.width / 2;
    const y = handle.y + handle.height / 2;
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x + dx, y, { steps: 5 });
    await page.mouse.up();
  };
  await drag(300);
  const narrow = await width();
  assert.equal(narrow, 240, `preview ${narrow} px after dragging it narrow (from ${before})`);
  await drag(-400);
  const wide = await width();
  assert.ok(wide > before, `preview ${wide} px, was ${before}`);
  const chain = await page.locator('.chain-panel').evaluate((e) => e.getBoundingClientRect().width);
  assert.ok(chain >= 259.5, `the chain panel keeps its minimum: ${chain}`);
  await page.reload();
  await byId(page, 'main-view').waitFor();
  assert.equal(await width(), wide);
});

// ---- both languages

for (const [language, suffix] of [
  ['zh-CN', 'zh'],
  ['en', 'en'],
]) {
  test(`screenshots in ${language}: rename preview, file operations preview, undo dialog`, async (t) => {
    const { page, work, nextAlert } = await openApp(t, browser, { viewport: { width: 1100, height: 720 }, ...shanghai });
    await useLanguage(page, language);
    const dir = await folderWith(work, 'batch-look', {
      'IMG_0001.jpg': '1',
      'IMG_0002.jpg': '2',
      'notes-from-the-long-meeting-on-monday.txt': 'n',
    });
    const batch = await addFolder(page, dir, 3);
    await addEntry(page, 'replace', { find: 'IMG_', replace: 'holiday_' });
    await byId(page, 'preview-counts').waitFor();
    assert.equal(
      await trimmed(byId(page, 'preview-counts')),
      language === 'en' ? '2 to rename, 1 unchanged, 0 errors' : '2 个将改名，1 个不变，0 个错误',
    );
    await screenshot(page, `truth-lang-rename-preview-${suffix}`);

    await byId(page, 'section-file').click();
    await addEntry(page, 'classify_move', { destination: path.join(work, 'sorted') });
    await addEntry(page, 'modify_attributes', { modified_date: '2026-12-06 10:00:00' });
    await byId(page, 'preview').click();
    await byId(page, 'file-preview-row').nth(5).waitFor();
    assert.equal(
      await trimmed(byId(page, 'file-preview-note')),
      language === 'en' ? 'Preview: nothing has been done yet' : '预览：尚未执行任何操作',
    );
    await screenshot(page, `truth-lang-file-preview-${suffix}`);

    await byId(page, 'section-rename').click();
    await byId(page, 'execute').click();
    await nextAlert();
    await listBecomes(page, batch.map((p) => path.join(dir, path.basename(p).replace('IMG_', 'holiday_'))));
    await byId(page, 'undo').click();
    await byId(page, 'undo-step').first().waitFor();
    assert.equal(await trimmed(byId(page, 'undo-record-source')), language === 'en' ? 'This page' : '本页面');
    assert.equal(await trimmed(byId(page, 'undo-confirm')), language === 'en' ? 'Undo' : '撤销');
    await screenshot(page, `truth-lang-undo-dialog-${suffix}`);
    await byId(page, 'undo-cancel').click();
    await byId(page, 'undo-dialog').waitFor({ state: 'detached' });
  });
}
