// Photos in a real browser against `parvex serve`: JPEGs whose date taken
// is written by exiftool are renamed by the Date rule's "拍摄日期"; a photo
// without one is named by its modified date and its row says so, in both
// languages; the same photos are sorted into year/month folders by the
// date taken; a conversion to WebP says it keeps the metadata, and does.
// Screenshots of the previews go to the artefacts.
//
//   PARVEX_EXE=/path/to/parvex node --test ui_photos.test.mjs
//
// The photos are made here with Debian's ImageMagick (a PNG turned JPEG) and
// exiftool (libimage-exiftool-perl), both installed by scripts/setup.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdir, readdir, rename, utimes, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, test } from 'node:test';
import {
  addEntry,
  addFolder,
  byId,
  field,
  launchBrowser,
  openApp,
  pngBytes,
  screenshot,
  texts,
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

// ---- the photos

// ImageMagick by its full path: a `convert` earlier on PATH may be another program.
const CONVERT = '/usr/bin/convert';

/**
 * Writes a small JPEG `name` into `dir`. With `taken` ("YYYY:MM:DD HH:MM:SS")
 * it carries that EXIF DateTimeOriginal; without, it carries no metadata at
 * all. Its modified time is set to `modified` (a local Date) either way.
 */
async function photo(dir, name, { taken, modified }) {
  const file = path.join(dir, name);
  const png = `${file}.png`;
  await writeFile(png, pngBytes(24, 16));
  execFileSync(CONVERT, [png, '-quality', '90', file]);
  execFileSync('rm', [png]);
  const tags = taken ? [`-DateTimeOriginal=${taken}`, '-Make=Parvex Test', '-Model=E2E One'] : ['-all='];
  execFileSync('exiftool', ['-q', '-overwrite_original', ...tags, file]);
  await utimes(file, modified, modified);
  return file;
}

const two = (n) => String(n).padStart(2, '0');

/** A local time as the Date rule's "YYYY-MM-DD_HH-mm-ss" writes it. */
const stamp = (d) =>
  `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}_${two(d.getHours())}-${two(d.getMinutes())}-${two(d.getSeconds())}`;

// The modified time of the photo without a date taken, in the machine's
// zone: the program shows file dates as the file manager does.
const MODIFIED = new Date(2023, 6, 4, 12, 34, 56);
// The photo with a date taken was copied much later; its own file date must not count.
const COPIED = new Date(2026, 0, 2, 8, 0, 0);

async function twoPhotos(work) {
  const dir = path.join(work, 'photos');
  execFileSync('mkdir', ['-p', dir]);
  await photo(dir, 'IMG_0001.jpg', { taken: '2024:03:01 09:15:30', modified: COPIED });
  await photo(dir, 'scan.jpg', { modified: MODIFIED });
  return dir;
}

/** The rename preview's rows as {old, new, notes, marked}. */
function previewRows(page) {
  return byId(page, 'preview-row').evaluateAll((rows) =>
    rows.map((row) => ({
      old: row.querySelector('.old').textContent,
      new: row.querySelector('.new').textContent,
      notes: [...row.querySelectorAll('[data-testid=note-tag]')].map((n) => [n.dataset.note, n.title]),
      marked: row.classList.contains('marked'),
    })),
  );
}


test('the Date rule by date taken: previewed with the fallback marked, run, and seen again in English', async (t) => {
  const { page, work, nextAlert } = await openApp(t, browser);
  const dir = await twoPhotos(work);
  await addFolder(page, dir, 2);

  await addEntry(page, 'date', { format: 'YYYY-MM-DD_HH-mm-ss', source: '拍摄日期' });
  const wanted = ['2024-03-01_09-15-30.jpg', `${stamp(MODIFIED)}.jpg`];
  await newNamesBecome(page, wanted);
  assert.deepEqual(await previewRows(page), [
    { old: 'IMG_0001.jpg', new: wanted[0], notes: [], marked: false },
    { old: 'scan.jpg', new: wanted[1], notes: [['no_date_taken', '无拍摄日期，已用修改日期']], marked: false },
  ]);
  assert.deepEqual(await texts(byId(page, 'note-tag')), ['ⓘ无拍摄日期，已用修改日期']);
  assert.equal((await texts(byId(page, 'preview-counts')))[0], '2 个将改名，0 个不变，0 个错误');
  await screenshot(page, 'photos-date-taken-zh');

  // The note is no error: the run renames both files.
  await byId(page, 'execute').click();
  assert.equal(await nextAlert(), '执行成功！可点击撤销恢复');
  assert.deepEqual((await readdir(dir)).sort(), [...wanted].sort());

  // In English, on the renamed files: the names stay, the mark reads in English.
  await useLanguage(page, 'en');
  await addFolder(page, dir, 2);
  await addEntry(page, 'date', { format: 'YYYY-MM-DD_HH-mm-ss', source: 'Date taken' });
  // The folder lists its files by name: the scan's earlier date comes first now.
  const renamed = [...wanted].sort();
  await newNamesBecome(page, renamed);
  const notes = Object.fromEntries((await previewRows(page)).map((r) => [r.new, r.notes]));
  assert.deepEqual(notes, {
    [wanted[0]]: [],
    [wanted[1]]: [['no_date_taken', 'No date taken; date modified used']],
  });
  assert.equal((await texts(byId(page, 'preview-counts')))[0], '0 to rename, 2 unchanged, 0 errors');
  await screenshot(page, 'photos-date-taken-en');
});

test('the editor offers the date sources and the metadata rule, and a new Date rule keeps the current time', async (t) => {
  const { page } = await openApp(t, browser);
  await byId(page, 'add-date').click();
  const sources = await field(page, 'source').evaluate((s) => [...s.options].map((o) => [o.value, o.textContent.trim()]));
  assert.deepEqual(sources, [['now', '当前时间'], ['taken', '拍摄日期'], ['modified', '修改日期'], ['created', '创建日期']]);
  assert.equal(await field(page, 'source').inputValue(), 'now');
  await byId(page, 'editor-done').click();
  // Left at the current time, the rule is stored as rules were before: no source.
  assert.deepEqual(JSON.parse(await byId(page, 'chain-params').first().getAttribute('data-params')), { format: 'YYYYMMDD' });

  assert.equal((await texts(byId(page, 'add-metadata')))[0], '+ 元数据');
  await byId(page, 'add-metadata').click();
  await field(page, 'position').fill('-1');
  assert.equal((await texts(byId(page, 'editor-problem')))[0], '不能小于 0');
  assert.equal(await byId(page, 'editor-done').isDisabled(), true);
  await field(page, 'position').fill('0');
  await field(page, 'field').selectOption({ label: '相机型号' });
  await screenshot(page, 'photos-metadata-editor-zh');
  await byId(page, 'editor-done').click();
  await byId(page, 'editor-veil').waitFor({ state: 'detached' });
});

test('sorting into year/month folders by the date taken, the photo without one by its modified date', async (t) => {
  const { page, work, nextAlert } = await openApp(t, browser);
  const dir = await twoPhotos(work);
  const destination = path.join(work, 'sorted');
  await addFolder(page, dir, 2);
  await byId(page, 'section-file').click();
  await byId(page, 'add-classify_move').click();
  await field(page, 'by').selectOption({ label: '按拍摄日期' });
  await page.locator('[data-testid=editor-preset]', { hasText: '[year]/[month]' }).first().click();
  assert.equal(await field(page, 'format').inputValue(), '[year]/[month]');
  await field(page, 'destination').fill(destination);
  await byId(page, 'editor-done').click();
  await byId(page, 'editor-veil').waitFor({ state: 'detached' });

  const month = (d) => path.join(destination, String(d.getFullYear()), two(d.getMonth() + 1));
  await byId(page, 'preview').click();
  await byId(page, 'file-preview-row').nth(1).waitFor();
  const rows = await byId(page, 'file-preview-row').evaluateAll((all) =>
    all.map((r) => ({
      target: r.querySelector('[data-testid=file-preview-target]')?.title ?? null,
      notes: [...r.querySelectorAll('[data-testid=note-tag]')].map((n) => n.dataset.note),
    })),
  );
  assert.deepEqual(rows, [
    { target: path.join(destination, '2024', '03', 'IMG_0001.jpg'), notes: [] },
    { target: path.join(month(MODIFIED), 'scan.jpg'), notes: ['no_date_taken'] },
  ]);
  await screenshot(page, 'photos-sort-by-taken-zh');

  await byId(page, 'execute').click();
  assert.equal(await nextAlert(), '文件操作完成！');
  assert.deepEqual(await readdir(path.join(destination, '2024', '03')), ['IMG_0001.jpg']);
  assert.deepEqual(await readdir(month(MODIFIED)), ['scan.jpg']);
});

/** What exiftool reads of `file`: the tags asked for, by name. */
function exifOf(file, ...tags) {
  const [record] = JSON.parse(execFileSync('exiftool', ['-json', ...tags.map((tag) => `-${tag}`), file], { encoding: 'utf8' }));
  return Object.fromEntries(tags.map((tag) => [tag, record[tag] ?? null]));
}

/** The image rows as [name, metadata status, format or error]. */
function imageRows(page) {
  return byId(page, 'image-result-row').evaluateAll((rows) =>
    rows.map((r) => [
      r.querySelector('.new').textContent,
      r.querySelector('[data-testid=image-result-metadata]')?.textContent ?? null,
      r.querySelector('[data-testid=image-result-format]')?.textContent ??
        r.querySelector('[data-testid=image-result-error]')?.title ??
        null,
    ]),
  );
}

test('WebP outputs: the preview says what becomes of the metadata, and the run keeps the date taken', async (t) => {
  const { page, work, nextAlert } = await openApp(t, browser);
  const dir = await twoPhotos(work);
  await addFolder(page, dir, 2);
  await byId(page, 'section-image').click();
  await addEntry(page, 'convert', { format: 'WebP' });

  await byId(page, 'preview').click();
  await byId(page, 'image-result-row').nth(1).waitFor();
  assert.deepEqual(await imageRows(page), [
    ['IMG_0001.jpg', '保留元数据', 'WEBP'],
    ['scan.jpg', '无元数据', 'WEBP'],
  ]);
  await screenshot(page, 'photos-webp-metadata-zh');

  // With StripExif the same photo's metadata goes.
  await addEntry(page, 'strip_exif');
  await byId(page, 'preview').click();
  await page.waitForFunction(
    () => document.querySelector('[data-testid=image-result-metadata]')?.textContent === '已移除元数据',
  );
  await byId(page, 'chain-remove').nth(1).click({ force: true });

  await byId(page, 'execute').click();
  assert.equal(await nextAlert(), '图片处理完成！');
  assert.deepEqual((await readdir(dir)).sort(), ['IMG_0001.jpg', 'IMG_0001.webp', 'scan.jpg', 'scan.webp']);
  assert.deepEqual(exifOf(path.join(dir, 'IMG_0001.webp'), 'DateTimeOriginal', 'Model'), {
    DateTimeOriginal: '2024:03:01 09:15:30',
    Model: 'E2E One',
  });
  assert.deepEqual(await imageRows(page), [
    ['IMG_0001.jpg', '保留元数据', 'WEBP'],
    ['scan.jpg', '无元数据', 'WEBP'],
  ]);

  // The WebP outputs read back, in English: the metadata they kept is kept again in a PNG.
  const webp = path.join(work, 'webp');
  await mkdir(webp);
  for (const name of ['IMG_0001.webp', 'scan.webp']) await rename(path.join(dir, name), path.join(webp, name));
  await useLanguage(page, 'en');
  await addFolder(page, webp, 2);
  await byId(page, 'section-image').click();
  await addEntry(page, 'convert', { format: 'PNG' });
  await byId(page, 'preview').click();
  await byId(page, 'image-result-row').nth(1).waitFor();
  assert.deepEqual(await imageRows(page), [
    ['IMG_0001.webp', 'metadata kept', 'PNG'],
    ['scan.webp', 'no metadata', 'PNG'],
  ]);
  await addEntry(page, 'strip_exif');
  await byId(page, 'preview').click();
  await page.waitForFunction(
    () => document.querySelector('[data-testid=image-result-metadata]')?.textContent === 'metadata removed',
  );
  await screenshot(page, 'photos-webp-metadata-en');
});
