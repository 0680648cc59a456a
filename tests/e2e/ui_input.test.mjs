// What a user types, presses and drops, met where it happens: a wrong value
// is named beside its field and never reaches the program as an argument
// error, Esc leaves the chain as it was, the image fields reach the run, a
// recipe name in use is asked about, a browser-mode drop is refused with a
// pointer to "添加文件", and the picker refuses a folder that is not there.
//
//   PARVEX_EXE=/path/to/parvex node --test ui_input.test.mjs

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { writeFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, test } from 'node:test';
import {
  addEntry,
  addFolder,
  byId,
  exe,
  field,
  folderWith,
  launchBrowser,
  openApp,
  pngBytes,
  screenshot,
  trimmed,
  until,
  useLanguage,
} from './support.mjs';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});


/** Whether the page shows the program's raw argument error anywhere, dialogs included. */
const rawErrorShown = (page) => page.evaluate(() => document.body.innerText.includes('invalid args'));

test('a start value of −5 is named beside its field in either language, and "完成" waits', async (t) => {
  const { page, work, alerts } = await openApp(t, browser);
  const dir = await folderWith(work, 'batch', { 'a.txt': 'x' });
  await addFolder(page, dir, 1);

  for (const [language, message] of [
    ['zh-CN', '不能小于 0'],
    ['en', 'Must be at least 0'],
  ]) {
    if (language === 'en') await useLanguage(page, 'en');
    await byId(page, 'add-number').click();
    await field(page, 'start').fill('-5');
    const problem = page.locator('[data-testid=editor-problem][data-key=start]');
    assert.equal(await trimmed(problem), message);
    assert.equal(await field(page, 'start').getAttribute('aria-invalid'), 'true');
    assert.equal(await byId(page, 'editor-done').isDisabled(), true);
    await screenshot(page, `input-editor-error-${language}`);
    await field(page, 'start').press('Enter');
    assert.equal(await byId(page, 'editor-veil').isVisible(), true);
    await page.keyboard.press('Escape');
    await byId(page, 'editor-veil').waitFor({ state: 'detached' });
  }
  // Nothing wrong reached the chain, so the program never had to refuse it.
  await byId(page, 'chain-empty').waitFor();
  assert.equal(await rawErrorShown(page), false);
  assert.deepEqual(alerts.filter((a) => a.includes('invalid args')), []);
});

test('a digit count of 100000000000 keeps the rule list on screen', async (t) => {
  const { page } = await openApp(t, browser);
  await addEntry(page, 'insert', { text: 'x_' });
  await byId(page, 'add-number').click();
  await field(page, 'digits').fill('100000000000');
  assert.equal(await trimmed(page.locator('[data-testid=editor-problem][data-key=digits]')), '不能大于 255');
  // Behind the editor the list still holds both rows.
  assert.equal(await byId(page, 'chain-row').count(), 2);
  assert.equal(await byId(page, 'panel-failed').count(), 0);
  await byId(page, 'editor-close').click();
  await byId(page, 'editor-veil').waitFor({ state: 'detached' });
  assert.equal(await byId(page, 'chain-row').count(), 1);
  assert.equal(await trimmed(byId(page, 'chain-label')), '插入');
});

test('Esc on a new entry adds nothing; on an old one it drops the edits', async (t) => {
  const { page } = await openApp(t, browser);
  await byId(page, 'add-insert').click();
  await field(page, 'text').fill('never');
  await page.keyboard.press('Escape');
  await byId(page, 'editor-veil').waitFor({ state: 'detached' });
  await byId(page, 'chain-empty').waitFor();

  await addEntry(page, 'insert', { text: 'kept' });
  await byId(page, 'chain-label').click();
  await field(page, 'text').fill('dropped');
  await page.keyboard.press('Escape');
  await byId(page, 'editor-veil').waitFor({ state: 'detached' });
  const params = await byId(page, 'chain-params').evaluateAll((all) => all.map((e) => JSON.parse(e.dataset.params)));
  assert.deepEqual(params, [{ text: 'kept', position: 0 }]);

  // Enter saves.
  await byId(page, 'chain-label').click();
  await field(page, 'text').fill('entered');
  await field(page, 'text').press('Enter');
  await byId(page, 'editor-veil').waitFor({ state: 'detached' });
  assert.match(await byId(page, 'chain-params').getAttribute('data-params'), /"text":"entered"/);
});

test('the round-corner radius and the border width and colour reach the run', async (t) => {
  const { page, work, nextAlert } = await openApp(t, browser);
  const dir = await folderWith(work, 'pictures', {});
  await writeFile(path.join(dir, 'photo.png'), pngBytes(40, 30));
  await addFolder(page, dir, 1);
  const sent = [];
  page.on('request', (request) => {
    if (request.url().endsWith('/api/invoke')) sent.push(request.postDataJSON());
  });

  await byId(page, 'section-image').click();
  await addEntry(page, 'round_corner', { radius: 6 });
  await addEntry(page, 'border', { width: 3, color: '#FF000080' });
  await byId(page, 'execute').click();
  assert.equal(await nextAlert(), '图片处理完成！');
  const run = sent.find((body) => JSON.stringify(body).includes('execute_image_ops'));
  assert.ok(run, `no run among ${JSON.stringify(sent)}`);
  assert.match(JSON.stringify(run), /\{"type":"round_corner","radius":6\},\{"type":"border","width":3,"color":"#FF000080"\}/);
});

test('saving a recipe twice under one name asks, and leaves one recipe', async (t) => {
  const { page, work, answers, confirms, questions, nextAlert } = await openApp(t, browser);
  const stored = () =>
    JSON.parse(
      execFileSync(exe, ['--data-dir', path.join(work, 'data'), 'invoke', 'list_recipes'], { encoding: 'utf8' }),
    );
  await addEntry(page, 'date');
  await byId(page, 'recipe-toggle').click();
  answers.push('周末');
  await byId(page, 'recipe-save').click();
  assert.equal(await nextAlert(), '配方「周末」已保存');
  const [first] = stored();

  // A no keeps it as it was.
  answers.push('周末');
  await byId(page, 'recipe-save').click();
  await until(() => questions.length === 1, () => 'the replace question');
  assert.equal(questions[0], '已有名为「周末」的配方。要替换它吗？');
  assert.deepEqual(stored(), [first]);

  // A yes replaces it in its place.
  answers.push('周末');
  confirms.push(true);
  await byId(page, 'recipe-save').click();
  assert.equal(await nextAlert(), '配方「周末」已保存');
  const now = stored();
  assert.equal(now.length, 1);
  assert.equal(now[0].id, first.id);
  assert.equal(await byId(page, 'recipe-row').count(), 1);
});

test('a file dropped in browser mode is refused with a pointer to "添加文件"', async (t) => {
  const { page, nextAlert } = await openApp(t, browser);
  const drop = (testid) =>
    page.evaluate((id) => {
      const data = new DataTransfer();
      data.items.add(new File(['x'], 'a.txt', { type: 'text/plain' }));
      const target = document.querySelector(`[data-testid="${id}"]`);
      for (const type of ['dragenter', 'dragover', 'drop']) {
        target.dispatchEvent(new DragEvent(type, { dataTransfer: data, bubbles: true, cancelable: true }));
      }
    }, testid);
  const message = '浏览器模式下不能使用拖入的文件（浏览器不提供文件的位置）。请点击"添加文件"选择文件。';
  await drop('file-list');
  assert.equal(await nextAlert(), message);
  await drop('chain-panel');
  assert.equal(await nextAlert(), message);
  assert.equal(await byId(page, 'file-row').count(), 0);
  await byId(page, 'file-list-empty').waitFor();
});

test('the picker given a folder that is not there empties its list and cannot choose it', async (t) => {
  const { page, work } = await openApp(t, browser);
  await byId(page, 'add-folder').click();
  await byId(page, 'picker-dialog').waitFor();
  await page.locator('[data-testid=picker-entry]').first().waitFor();
  const choose = byId(page, 'picker-choose-folder');
  assert.equal(await choose.isDisabled(), false);
  await byId(page, 'picker-path').fill(path.join(work, 'not-there'));
  await byId(page, 'picker-path').press('Enter');
  await byId(page, 'picker-error').waitFor();
  assert.equal(await page.locator('[data-testid=picker-entry]').count(), 0);
  assert.equal(await choose.isDisabled(), true);
  await byId(page, 'picker-path').fill(work);
  assert.equal(await choose.isDisabled(), false);
  await byId(page, 'picker-cancel').click();
  await byId(page, 'picker').waitFor({ state: 'detached' });
});
