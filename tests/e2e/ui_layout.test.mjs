// The page's layout at the window sizes people use: the desktop window's
// default 1100 × 720, a small 900 × 600 and a full-HD 1920 × 1080, in both
// languages and both themes, with files, chains and results on screen. At
// each size a screenshot goes to the artefacts, and the page is measured:
// no visible control may overlap another, leave its panel or the window or
// be cut off, and no tab or button label may wrap.
//
//   PARVEX_EXE=/path/to/parvex node --test ui_layout.test.mjs

import assert from 'node:assert/strict';
import { mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { launchBrowser, openApp, pickFolder, pngBytes, screenshot } from './support.mjs';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

const byId = (page, id) => page.getByTestId(id);
const sizes = [
  [900, 600],
  [1100, 720],
  [1920, 1080],
];

/**
 * What is wrong with the layout inside `root` (a selector; the whole page
 * by default), as readable lines. Runs in the page.
 */
function layoutProblems(root) {
  const scope = root ? document.querySelector(root) : document.body;
  const width = window.innerWidth;
  const height = window.innerHeight;
  const problems = [];
  const name = (e) => {
    const id = e.dataset?.testid ? `[${e.dataset.testid}]` : '';
    const text = (e.textContent || e.value || e.getAttribute('aria-label') || '').trim().slice(0, 24);
    return `${e.tagName.toLowerCase()}${id} "${text}"`;
  };
  const intersect = (a, b) => ({
    left: Math.max(a.left, b.left),
    top: Math.max(a.top, b.top),
    right: Math.min(a.right, b.right),
    bottom: Math.min(a.bottom, b.bottom),
  });
  const empty = (r) => r.right - r.left < 1 || r.bottom - r.top < 1;

  const boxes = [];
  for (const el of scope.querySelectorAll('button, input, select, textarea, [role=tab]')) {
    const style = getComputedStyle(el);
    if (style.display === 'none' || style.visibility !== 'visible') continue;
    const rect = el.getBoundingClientRect();
    if (rect.width < 1 || rect.height < 1) continue;
    // A scrolling ancestor may hide part of a row legitimately; an ancestor
    // that clips without scrolling cuts the control off.
    let shown = { left: rect.left, top: rect.top, right: rect.right, bottom: rect.bottom };
    for (let a = el.parentElement; a && a !== document.documentElement; a = a.parentElement) {
      const s = getComputedStyle(a);
      const overflow = [s.overflowX, s.overflowY];
      const scrolls = overflow.some((v) => v === 'auto' || v === 'scroll');
      const clips = overflow.some((v) => v === 'hidden' || v === 'clip');
      if (!scrolls && !clips) continue;
      const box = a.getBoundingClientRect();
      if (!scrolls) {
        const cut = intersect(shown, box);
        if (!empty(shown) && (cut.left > shown.left + 0.5 || cut.right < shown.right - 0.5 ||
            cut.top > shown.top + 0.5 || cut.bottom < shown.bottom - 0.5)) {
          problems.push(`${name(el)} is cut off by ${a.tagName.toLowerCase()}.${a.className}`);
        }
      }
      shown = intersect(shown, box);
    }
    if (empty(shown)) continue; // scrolled out of view
    // A control belongs inside its panel, not over the next one.
    const panel = el.parentElement.closest('section, nav, [data-testid=toolbar]');
    if (panel) {
      const box = panel.getBoundingClientRect();
      if (shown.left < box.left - 0.5 || shown.right > box.right + 0.5 ||
          shown.top < box.top - 0.5 || shown.bottom > box.bottom + 0.5) {
        problems.push(`${name(el)} leaves its panel ${panel.tagName.toLowerCase()}.${panel.className}`);
      }
    }
    if (shown.left < -0.5 || shown.top < -0.5 || shown.right > width + 0.5 || shown.bottom > height + 0.5) {
      problems.push(`${name(el)} leaves the ${width}×${height} window: ${JSON.stringify(shown)}`);
    }
    // A label that does not fit its button, unless cut on purpose.
    if (el.tagName === 'BUTTON' && style.textOverflow !== 'ellipsis' && el.scrollWidth > el.clientWidth + 1) {
      problems.push(`${name(el)} is too narrow for its label: ${el.scrollWidth} > ${el.clientWidth}`);
    }
    boxes.push({ el, shown });
  }

  for (let i = 0; i < boxes.length; i++) {
    for (let j = i + 1; j < boxes.length; j++) {
      const a = boxes[i];
      const b = boxes[j];
      if (a.el.contains(b.el) || b.el.contains(a.el)) continue;
      const both = intersect(a.shown, b.shown);
      if (both.right - both.left > 1 && both.bottom - both.top > 1) {
        problems.push(`${name(a.el)} overlaps ${name(b.el)}`);
      }
    }
  }

  // A tab's or a button's label stays on one line: its text's boxes share one line.
  for (const { el } of boxes.filter((b) => b.el.matches('button, [role=tab]'))) {
    const range = document.createRange();
    range.selectNodeContents(el);
    const tops = [...range.getClientRects()].filter((r) => r.width > 0).map((r) => r.top);
    const lines = tops.filter((top, i) => tops.findIndex((t) => Math.abs(t - top) < 4) === i);
    if (lines.length > 1) problems.push(`${name(el)} wraps onto ${lines.length} lines`);
  }

  if (document.documentElement.scrollWidth > width || document.documentElement.scrollHeight > height) {
    problems.push('the page itself scrolls');
  }
  return problems;
}

/** Counts the controls `layoutProblems` looks at, so that a check of nothing is caught. */
function visibleControls(root) {
  const scope = root ? document.querySelector(root) : document.body;
  return [...scope.querySelectorAll('button, input, select, [role=tab]')].filter((e) => {
    const r = e.getBoundingClientRect();
    return r.width >= 1 && r.height >= 1 && getComputedStyle(e).visibility === 'visible';
  }).length;
}

/** At each size: a screenshot named after `what`, then the layout checks. */
async function checkAtEachSize(page, look, what, { root = null, minControls = 5 } = {}) {
  for (const [width, height] of sizes) {
    await page.setViewportSize({ width, height });
    // Nothing hovered, and two frames for the layout to settle.
    await page.mouse.move(0, height - 1);
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    await screenshot(page, `layout-${what}-${width}x${height}-${look}`);
    const where = `${what} at ${width}×${height}, ${look}`;
    assert.ok((await page.evaluate(visibleControls, root)) >= minControls, `${where}: too few controls on screen`);
    assert.deepEqual(await page.evaluate(layoutProblems, root), [], where);
  }
}

/** Chooses the language and the theme in the settings view and saves them. */
async function chooseLook(page, language, theme) {
  await byId(page, 'nav-settings').click();
  await byId(page, 'settings-general').waitFor();
  await byId(page, 'settings-language').selectOption(language);
  await byId(page, 'settings-theme').selectOption(theme);
  await byId(page, 'settings-save').click();
  await page.waitForFunction(
    ([lang, look]) => document.documentElement.lang === lang && document.documentElement.dataset.theme === look,
    [language, theme],
  );
}

/**
 * A batch of thirty files with long and short names and three images (one
 * broken), so that every panel has rows, long texts and failures to show.
 */
async function fillBatch(work) {
  const dir = path.join(work, 'layout-batch');
  await mkdir(dir);
  for (let i = 1; i <= 26; i++) {
    const stem = i % 3 === 0 ? `holiday-photo-from-the-long-weekend-at-the-lake-${i}` : `doc_${i}`;
    await writeFile(path.join(dir, `${stem}.txt`), 'x'.repeat(i * 40));
  }
  await writeFile(path.join(dir, 'a-wide-picture.png'), pngBytes(64, 32));
  await writeFile(path.join(dir, 'b-tall-picture.png'), pngBytes(24, 48));
  await writeFile(path.join(dir, 'c-broken-picture-with-a-long-name.png'), 'not an image');
  await writeFile(path.join(dir, 'x-marks-the-spot.txt'), 'x');
  return dir;
}

async function addEntry(page, type, values = {}) {
  await byId(page, `add-${type}`).click();
  await byId(page, 'editor-veil').waitFor();
  for (const [key, value] of Object.entries(values)) {
    const box = page.locator(`[data-testid=editor-field][data-key="${key}"]`);
    if (typeof value === 'boolean') await box.setChecked(value);
    else await box.fill(String(value));
  }
  await byId(page, 'editor-done').click();
  await byId(page, 'editor-veil').waitFor({ state: 'detached' });
}

for (const [language, theme] of [
  ['zh-CN', 'dark'],
  ['zh-CN', 'light'],
  ['en', 'dark'],
  ['en', 'light'],
]) {
  const look = `${language}-${theme}`;
  test(`the page looks finished at every size: ${language}, ${theme}`, async (t) => {
    const { page, work } = await openApp(t, browser, { viewport: { width: 1100, height: 720 } });
    await chooseLook(page, language, theme);

    for (const tab of ['general', 'scheduler', 'about']) {
      await byId(page, `settings-tab-${tab}`).click();
      await byId(page, `settings-${tab}`).waitFor();
      await checkAtEachSize(page, look, `settings-${tab}`, { minControls: 6 });
    }

    await byId(page, 'nav-main').click();
    await page.setViewportSize({ width: 1100, height: 720 });
    const dir = await fillBatch(work);
    await byId(page, 'add-folder').click();
    await pickFolder(page, dir);
    await byId(page, 'file-row').nth(20).waitFor();

    // Rename: a long rule text, a conflict and an illegal name, so that
    // every kind of tag and the error lines are on screen.
    await addEntry(page, 'replace', { find: 'doc_\\d+', replace: 'same', use_regex: true });
    await addEntry(page, 'replace', { find: 'x-marks', replace: 'x?marks' });
    await addEntry(page, 'insert', { text: 'a-rather-long-prefix-for-every-name_' });
    await byId(page, 'preview-conflicts').waitFor();
    await byId(page, 'preview-error-line').first().waitFor();
    await checkAtEachSize(page, look, 'main-rename');

    // The recipe panel open over it keeps its own controls apart and inside the window.
    await byId(page, 'recipe-toggle').click();
    await byId(page, 'recipe-panel').waitFor();
    await checkAtEachSize(page, look, 'main-recipes', { root: '[data-testid=recipe-panel]', minControls: 3 });
    await byId(page, 'recipe-close').click();

    // Images: thumbnails and a failed row.
    await byId(page, 'section-image').click();
    await addEntry(page, 'rotate');
    await addEntry(page, 'border');
    await byId(page, 'preview').click();
    await byId(page, 'image-result-row').first().waitFor();
    await byId(page, 'execute').click();
    await page.waitForFunction(() => document.querySelector('[data-testid=image-result-error]'));
    await checkAtEachSize(page, look, 'main-image');

    // Files: the dry run, then checksums with their cut digests.
    await byId(page, 'section-file').click();
    await addEntry(page, 'checksum');
    await byId(page, 'preview').click();
    await byId(page, 'file-preview-checksum').first().waitFor();
    await checkAtEachSize(page, look, 'main-file-preview');
    await byId(page, 'execute').click();
    await byId(page, 'file-result-checksum').first().waitFor();
    // The run's message is told as its results land; it is answered and gone first.
    await byId(page, 'page-dialog').waitFor({ state: 'detached' });
    await checkAtEachSize(page, look, 'main-file');
  });
}
