// The settings view in a real browser against `parvex serve`: its three
// tabs, language and theme taking effect at once and after a reload, a
// folder watcher started through the in-page picker and stopped, and the
// About page.
//
//   PARVEX_EXE=/path/to/parvex node --test ui_settings.test.mjs

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { access, mkdir, readFile, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, test } from 'node:test';
import {
  exe,
  launchBrowser,
  openApp,
  pickFolder,
  screenshot,
  startServe,
  stopServe,
  valueBecomes,
} from './support.mjs';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

const byId = (page, id) => page.getByTestId(id);

async function trimmed(locator) {
  return (await locator.textContent()).trim();
}

/** The stored settings, read by a separate run of the program on the same data folder. */
function storedConfig(work) {
  const args = ['--data-dir', path.join(work, 'data'), 'invoke', 'get_config'];
  return JSON.parse(execFileSync(exe, args, { encoding: 'utf8' }));
}

/** A palette variable as <html> computes it, and as the colour it resolves to. */
function paletteColor(page, variable) {
  return page.evaluate((name) => {
    const probe = document.createElement('div');
    probe.style.color = `var(${name})`;
    document.body.append(probe);
    const rgb = getComputedStyle(probe).color;
    probe.remove();
    return { value: getComputedStyle(document.documentElement).getPropertyValue(name).trim(), rgb };
  }, variable);
}

/** Relative luminance (0 dark … 1 light) of a palette variable. */
async function luminance(page, variable) {
  const { rgb } = await paletteColor(page, variable);
  const lin = (c) => ((c /= 255) <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
  const [r, g, b] = rgb.match(/\d+(\.\d+)?/g).map(Number);
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}

async function openSettings(page) {
  await byId(page, 'nav-settings').click();
  await byId(page, 'settings-view').waitFor();
}

test('the three tabs, each with its own content', async (t) => {
  const { page } = await openApp(t, browser);
  await openSettings(page);
  assert.equal(await trimmed(page.locator('[data-testid=settings-view] h2')), '设置');
  const tabs = [
    ['general', '通用', 'settings-general'],
    ['scheduler', '定时批处理', 'settings-scheduler'],
    ['about', '关于', 'settings-about'],
  ];
  for (const [name, label, content] of tabs) {
    const tab = byId(page, `settings-tab-${name}`);
    assert.equal(await trimmed(tab), label);
    await tab.click();
    await byId(page, content).waitFor();
    assert.equal(await tab.getAttribute('aria-selected'), 'true');
    for (const [other, , otherContent] of tabs) {
      if (other === name) continue;
      assert.equal(await byId(page, otherContent).count(), 0, `${otherContent} shown on ${name}`);
    }
    await screenshot(page, `settings-${name}`);
  }
});

test('saving English and the light theme changes the page at once and for the next visit', async (t) => {
  const { page, work } = await openApp(t, browser);
  await openSettings(page);
  await byId(page, 'settings-general').waitFor();
  const dark = await paletteColor(page, '--bg-primary');
  assert.ok((await luminance(page, '--bg-primary')) < 0.1, 'starts dark');

  // An edit that is not saved changes nothing.
  await byId(page, 'settings-language').selectOption({ label: 'English' });
  assert.equal(await trimmed(byId(page, 'nav-settings')), '⚙️设置');
  assert.equal(storedConfig(work).general.language, 'zh-CN');

  await byId(page, 'settings-save').click();
  assert.equal(await trimmed(byId(page, 'settings-saved')), 'Settings saved');
  assert.equal(await trimmed(byId(page, 'settings-tab-scheduler')), 'Folder watching');
  assert.equal(await trimmed(byId(page, 'nav-main')), '📁Main');
  assert.equal(storedConfig(work).general.language, 'en');
  // The note goes away after a moment.
  await byId(page, 'settings-saved').waitFor({ state: 'detached', timeout: 5000 });

  await byId(page, 'settings-theme').selectOption('light');
  await byId(page, 'settings-save').click();
  await byId(page, 'settings-saved').waitFor();
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'light');
  const light = await paletteColor(page, '--bg-primary');
  assert.notEqual(light.value, dark.value);
  assert.ok((await luminance(page, '--bg-primary')) > 0.8, 'light background');
  assert.ok((await luminance(page, '--text-primary')) < 0.1, 'dark text');
  // The page itself is painted with it.
  assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), light.rgb);
  const stored = storedConfig(work).general;
  assert.deepEqual([stored.language, stored.theme], ['en', 'light']);
  await screenshot(page, 'settings-light-english');

  // A new visit starts with the stored language and theme.
  await page.reload();
  await byId(page, 'main-view').waitFor();
  assert.equal(await trimmed(byId(page, 'add-folder')), 'Add folder');
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'light');
  await screenshot(page, 'main-light-english');
});

test('a watcher on a folder chosen through the picker: listed, survives a new file, stopped', async (t) => {
  const { page, work, nextAlert } = await openApp(t, browser);
  const watched = path.join(work, 'watch-in');
  await mkdir(watched);
  await openSettings(page);
  await byId(page, 'settings-tab-scheduler').click();

  // No recipes yet: the choice starts at "不应用配方" (the empty name).
  const recipe = byId(page, 'settings-watch-recipe');
  assert.equal(await recipe.inputValue(), '');
  assert.equal(await trimmed(recipe.locator('option:checked')), '不应用配方');
  const dirBox = byId(page, 'settings-watch-dir');
  assert.equal(await dirBox.getAttribute('placeholder'), '选择要监控的目录...');
  assert.equal(await byId(page, 'settings-watchers').count(), 0);

  await byId(page, 'settings-watch-start').click();
  assert.equal(await nextAlert(), '请先选择监控目录');

  await byId(page, 'settings-watch-choose').click();
  await pickFolder(page, watched);
  await valueBecomes(dirBox, watched);
  await byId(page, 'settings-watch-start').click();
  const row = byId(page, 'settings-watcher');
  await row.waitFor();
  assert.equal(await row.count(), 1);
  assert.equal(await trimmed(byId(page, 'settings-watcher-dir')), watched);
  assert.equal(await byId(page, 'settings-watcher-recipe').count(), 0);
  assert.match(await row.getAttribute('data-id'), /^[0-9a-f-]{36}$/);
  await screenshot(page, 'settings-watcher');

  // A file arriving in the folder must not upset the program or the page.
  // The page listens from its start (for runs the program put right), so
  // the event stream is open already: its first call waited for it.
  await page.evaluate(() => {
    window.createdEvents = [];
    window.parvex.listen('scheduler-file-created', (payload) => window.createdEvents.push(payload));
  });
  await writeFile(path.join(watched, 'new.txt'), 'hello');
  await page.waitForFunction(() => window.createdEvents.length > 0);
  assert.deepEqual(await page.evaluate(() => window.createdEvents), [
    { directory: watched, path: path.join(watched, 'new.txt'), recipe: '' },
  ]);
  const listed = await page.evaluate(() => window.parvex.invoke('list_watchers', {}));
  assert.equal(listed.length, 1);

  await byId(page, 'settings-watcher-stop').click();
  await byId(page, 'settings-watchers').waitFor({ state: 'detached' });
  assert.deepEqual(await page.evaluate(() => window.parvex.invoke('list_watchers', {})), []);
});

test('a kept watcher with a recipe renames a dropped file, shows it, and is back after a restart', async (t) => {
  const { page, work, server } = await openApp(t, browser);
  const watched = path.join(work, 'drop');
  await mkdir(watched);
  await page.evaluate(() =>
    window.parvex.invoke('save_recipe', {
      recipe: {
        id: 'r-1',
        name: 'Web',
        rules: [{ type: 'replace', params: { find: '^img', replace: 'photo', use_regex: true, ignore_case: true }, enabled: true }],
        image_ops: [],
        file_ops: [],
        created_at: '2026-12-14T00:00:00.000Z',
        updated_at: '2026-12-14T00:00:00.000Z',
      },
    }),
  );
  await openSettings(page);
  await byId(page, 'settings-tab-scheduler').click();
  await byId(page, 'settings-watch-choose').click();
  await pickFolder(page, watched);
  await valueBecomes(byId(page, 'settings-watch-dir'), watched);
  await byId(page, 'settings-watch-recipe').selectOption('Web');
  await byId(page, 'settings-watch-keep').check();
  await byId(page, 'settings-watch-start').click();
  await byId(page, 'settings-watcher').waitFor();
  assert.equal(await trimmed(byId(page, 'settings-watcher-recipe')), 'Web');
  assert.equal(await trimmed(byId(page, 'settings-watcher-kept')), '启动时恢复');
  assert.equal(await trimmed(byId(page, 'settings-watcher-handled')), '已处理 0 个文件');

  // A file dropped in is renamed, and the row tells of it.
  await writeFile(path.join(watched, 'IMG_1.txt'), 'one');
  const activity = byId(page, 'settings-activity');
  await activity.waitFor();
  assert.equal(await trimmed(byId(page, 'settings-activity-name')), 'photo_1.txt');
  assert.equal(await trimmed(byId(page, 'settings-activity-status')), '完成');
  assert.equal(await trimmed(byId(page, 'settings-watcher-handled')), '已处理 1 个文件');
  await access(path.join(watched, 'photo_1.txt'));
  await screenshot(page, 'settings-watcher-activity');

  // Started again, the program starts the watcher again.
  await page.close();
  await stopServe(server);
  const again = await startServe(path.join(work, 'data'));
  try {
    const second = await browser.newPage();
    await second.goto(`${again.origin}/?token=${again.token}`);
    await openSettings(second);
    await byId(second, 'settings-tab-scheduler').click();
    await byId(second, 'settings-watcher').waitFor();
    assert.equal(await trimmed(byId(second, 'settings-watcher-dir')), watched);
    assert.equal(await trimmed(byId(second, 'settings-watcher-kept')), '启动时恢复');
    await writeFile(path.join(watched, 'img_2.txt'), 'two');
    await byId(second, 'settings-activity').waitFor();
    assert.equal(await trimmed(byId(second, 'settings-activity-name')), 'photo_2.txt');
    await access(path.join(watched, 'photo_2.txt'));

    // Stopped, it is gone for good.
    await byId(second, 'settings-watcher-stop').click();
    await byId(second, 'settings-watchers').waitFor({ state: 'detached' });
    const kept = JSON.parse(await readFile(path.join(work, 'data', 'watchers.json'), 'utf8'));
    assert.equal(JSON.stringify(kept).includes(watched), false, JSON.stringify(kept));
    await second.close();
  } finally {
    await stopServe(again);
  }
});

test('About: version, update button, links, copying the address', async (t) => {
  const { page } = await openApp(t, browser, { permissions: ['clipboard-read', 'clipboard-write'] });
  const context = page.context();
  // The maker's pages are answered here, not fetched.
  await context.route('https://www.kelm.example/**', (route) => route.fulfill({ body: 'page' }));
  await openSettings(page);
  await byId(page, 'settings-tab-about').click();

  const version = execFileSync(exe, ['--version'], { encoding: 'utf8' }).trim().replace(/^parvex /, '');
  assert.equal(version, '1.1.0');
  assert.equal(await trimmed(byId(page, 'about-version')), `版本 v${version}`);
  assert.equal(await trimmed(page.locator('[data-testid=settings-about] h1')), '帕维克 Parvex');
  assert.equal(await trimmed(byId(page, 'about-check')), '检查更新');
  assert.equal(await byId(page, 'about-portable').count(), 0);

  const copy = byId(page, 'about-copy');
  assert.equal(await trimmed(copy), '复制');
  await copy.click();
  const button = await copy.elementHandle();
  const reads = (text, timeout) =>
    page.waitForFunction(([e, wanted]) => e.textContent.trim() === wanted, [button, text], { timeout });
  await reads('已复制');
  const address = await trimmed(byId(page, 'about-address'));
  assert.match(address, /^[^@\s]+@[^@\s]+$/);
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), address);
  await reads('复制', 5000);

  for (const id of ['about-product', 'about-support']) {
    const [opened] = await Promise.all([context.waitForEvent('page'), byId(page, id).click()]);
    await opened.waitForLoadState();
    assert.match(opened.url(), /^https:\/\/www\.kelm\.example\//, id);
    await opened.close();
  }
  await screenshot(page, 'settings-about');
});
