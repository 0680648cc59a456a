// What the browser tests of the web front end share: a `parvex serve` of
// their own on a fresh data folder, a page opened through its printed
// address, the page's own dialogs, the in-page file picker, small
// real image files, and screenshots.
//
// PARVEX_EXE names the executable; screenshots go to $PARVEX_E2E_ARTIFACTS
// (default tests/e2e/artifacts).

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdir, mkdtemp, readdir, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { deflateSync } from 'node:zlib';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const exe = process.env.PARVEX_EXE;
export const artifacts = process.env.PARVEX_E2E_ARTIFACTS || path.join(here, 'artifacts');
const addressLine = /^Parvex: (http:\/\/127\.0\.0\.1:\d+)\/\?token=([0-9a-f]{64})$/;

/** How long a test waits for the page before it gives up. */
export const WAIT_MS = 15000;

/** Waits until `condition()` holds; `what` names it when it never does. */
export async function until(condition, what) {
  const deadline = Date.now() + WAIT_MS;
  while (!condition()) {
    assert.ok(Date.now() < deadline, `gave up waiting for ${what()}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

/** Starts `parvex serve` on `dataDir` and reads the address it prints. */
export async function startServe(dataDir) {
  assert.ok(exe, 'set PARVEX_EXE to the parvex executable');
  const child = spawn(exe, ['--data-dir', dataDir, 'serve', '--no-open', '--port', '0'], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  const lines = createInterface({ input: child.stdout });
  const line = await Promise.race([
    new Promise((resolve) => lines.once('line', resolve)),
    exited.then((end) => `exited early: ${JSON.stringify(end)}`),
  ]);
  const match = addressLine.exec(line);
  assert.ok(match, `unexpected first line: ${line}`);
  return { child, origin: match[1], token: match[2], exited };
}

/** Stops a server started by startServe; it must end cleanly on SIGTERM. */
export async function stopServe(server) {
  server.child.kill('SIGTERM');
  assert.deepEqual(await server.exited, { code: 0, signal: null });
}

export function launchBrowser() {
  // No GPU and no QUIC here; Playwright already turns off the browser's own
  // background connections.
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--disable-gpu', '--disable-quic'],
  });
}

/**
 * One test's world: a temporary folder `work` (the data folder is
 * work/data), its own server and a page on it. Everything is undone after
 * the test; the server must stop cleanly and the page must not have thrown.
 * `beforeStart(work)` may put files in place before the server starts.
 */
export async function openApp(t, browser, contextOptions = {}, { beforeStart } = {}) {
  const work = await mkdtemp(path.join(tmpdir(), 'parvex-ui-'));
  await beforeStart?.(work);
  const server = await startServe(path.join(work, 'data'));
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, ...contextOptions });
  const page = await context.newPage();
  page.setDefaultTimeout(WAIT_MS);
  const app = { work, server, page, ...(await recordDialogs(page)), pageErrors: [], consoleErrors: [] };
  page.on('pageerror', (e) => app.pageErrors.push(String(e)));
  page.on('console', (m) => {
    if (m.type() === 'error') app.consoleErrors.push(m.text());
  });
  t.after(async () => {
    await context.close();
    try {
      await stopServe(server);
    } finally {
      await rm(work, { recursive: true, force: true });
    }
    assert.deepEqual(app.pageErrors, [], 'the page threw');
  });
  await page.goto(`${server.origin}/?token=${server.token}`);
  await page.getByTestId('main-view').waitFor();
  return app;
}

/**
 * Answers the page's own dialogs (and any window.alert or window.prompt).
 * Messages are dismissed and kept in order; `nextAlert()` gives the next one
 * not looked at yet. Prompts are answered from the `answers` queue and
 * questions from the `confirms` queue (true confirms); a missing answer
 * cancels. `prompts` and `questions` keep what was asked.
 */
async function recordDialogs(page) {
  const alerts = [];
  const prompts = [];
  const answers = [];
  const questions = [];
  const confirms = [];
  let seen = 0;
  await page.exposeFunction('__parvexTestDialog', (kind, text) => {
    if (kind === 'prompt') {
      prompts.push(text);
      return answers.shift() ?? null;
    }
    if (kind === 'confirm') {
      questions.push(text);
      return confirms.shift() ?? false;
    }
    alerts.push(text);
    return true;
  });
  // Each dialog the page opens (data-seq tells one from the next) is handed
  // to the test's answer, then closed as the user would close it.
  await page.addInitScript(() => {
    let last = null;
    const answerShown = () => {
      const box = document.querySelector('[data-testid="page-dialog"]');
      if (!box || box.dataset.seq === last) return;
      const seq = (last = box.dataset.seq);
      const kind = box.dataset.kind;
      const text = box.querySelector('[data-testid="page-dialog-text"]').textContent;
      window.__parvexTestDialog(kind, text).then((answer) => {
        if (box.dataset.seq !== seq || !box.isConnected) return;
        const button = (id) => box.querySelector(`[data-testid="page-dialog-${id}"]`);
        if (kind === 'prompt' && answer !== null) {
          const input = button('input');
          input.value = answer;
          input.dispatchEvent(new Event('input', { bubbles: true }));
        }
        (kind === 'message' || (answer !== null && answer !== false) ? button('confirm') : button('cancel')).click();
      });
    };
    new MutationObserver(answerShown).observe(document, {
      subtree: true,
      childList: true,
      attributes: true,
      attributeFilter: ['data-seq'],
    });
  });
  page.on('dialog', async (dialog) => {
    if (dialog.type() === 'prompt') {
      prompts.push(dialog.message());
      const answer = answers.shift();
      await (answer === undefined ? dialog.dismiss() : dialog.accept(answer));
    } else {
      alerts.push(dialog.message());
      await dialog.accept();
    }
  });
  async function nextAlert() {
    await until(() => alerts.length > seen, () => `an alert after ${JSON.stringify(alerts)}`);
    return alerts[seen++];
  }
  return { alerts, prompts, answers, questions, confirms, nextAlert };
}

export async function screenshot(page, name) {
  await mkdir(artifacts, { recursive: true });
  await page.screenshot({ path: path.join(artifacts, `${name}.png`) });
}

// ---- the in-page picker

/** The picker's row for the entry `name` of kind 'dir' or 'file'. */
export function pickerEntry(page, kind, name) {
  return page.locator(`[data-testid=picker-entry][data-kind=${kind}][data-name="${name}"]`);
}

/**
 * Brings the open picker to `folder`. The picker first lists the home
 * folder; the parent of `folder` is typed in, then `folder` is opened from
 * that listing, so that its own listing is known to have arrived.
 */
export async function pickerGoTo(page, folder) {
  await page.getByTestId('picker-dialog').waitFor();
  const pathBox = page.getByTestId('picker-path');
  await page.waitForFunction(
    (box) => box.value !== '',
    await pathBox.elementHandle(),
  );
  await pathBox.fill(path.dirname(folder));
  await pathBox.press('Enter');
  await pickerEntry(page, 'dir', path.basename(folder)).dblclick();
  await page.waitForFunction(
    ([box, wanted]) => box.value === wanted,
    [await pathBox.elementHandle(), folder],
  );
}

/**
 * Asserts that the input `box` comes to hold `wanted`. A path chosen in the
 * picker lands a moment after the picker closed, once the page has
 * registered it with the program.
 */
export async function valueBecomes(box, wanted) {
  await box
    .page()
    .waitForFunction(([element, value]) => element.value === value, [await box.elementHandle(), wanted], {
      timeout: WAIT_MS,
    })
    .catch(() => {});
  assert.equal(await box.inputValue(), wanted);
}

/** Chooses `folder` in a picker opened for a folder. */
export async function pickFolder(page, folder) {
  await pickerGoTo(page, folder);
  await page.getByTestId('picker-choose-folder').click();
  await page.getByTestId('picker').waitFor({ state: 'detached' });
}

/** Opens the file `file` in a picker opened for files. */
export async function pickFile(page, file) {
  await pickerGoTo(page, path.dirname(file));
  await pickerEntry(page, 'file', path.basename(file)).click();
  await page.getByTestId('picker-confirm').click();
  await page.getByTestId('picker').waitFor({ state: 'detached' });
}

/** Saves under `file` in a picker opened to save; answers the default name it offered. */
export async function pickSaveAs(page, file) {
  await pickerGoTo(page, path.dirname(file));
  const nameBox = page.getByTestId('picker-file-name');
  const offered = await nameBox.inputValue();
  await nameBox.fill(path.basename(file));
  await page.getByTestId('picker-confirm').click();
  await page.getByTestId('picker').waitFor({ state: 'detached' });
  return offered;
}

// ---- the main view

export const byId = (page, id) => page.getByTestId(id);

/** The entry editor's control for the parameter `key`. */
export const field = (page, key) => page.locator(`[data-testid=editor-field][data-key="${key}"]`);

/** Writes `files` ({name: content}) into a new folder `name` under `work`. */
export async function folderWith(work, name, files) {
  const dir = path.join(work, name);
  await mkdir(dir, { recursive: true });
  for (const [file, content] of Object.entries(files)) await writeFile(path.join(dir, file), content);
  return dir;
}

/** Adds every file of `dir` through "添加文件夹" and answers the batch's paths in list order. */
export async function addFolder(page, dir, expected) {
  await byId(page, 'add-folder').click();
  await pickFolder(page, dir);
  const rows = byId(page, 'file-row');
  await rows.nth(expected - 1).waitFor();
  assert.equal(await rows.count(), expected);
  return rows.evaluateAll((all) => all.map((r) => r.title));
}

/** Presses an add button and fills the editor it opens: {key: value} per field kind. */
export async function addEntry(page, type, values = {}) {
  await byId(page, `add-${type}`).click();
  await byId(page, 'editor-veil').waitFor();
  for (const [key, value] of Object.entries(values)) {
    const box = field(page, key);
    if (typeof value === 'boolean') await box.setChecked(value);
    else if ((await box.evaluate((e) => e.tagName)) === 'SELECT') await box.selectOption({ label: value });
    else await box.fill(String(value));
  }
  await byId(page, 'editor-done').click();
  await byId(page, 'editor-veil').waitFor({ state: 'detached' });
}

// ---- real image files

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
}

/**
 * An 8-bit RGB PNG of `width` × `height` as bytes: a gradient, or with
 * `noisy` a fixed pattern of noise that barely compresses.
 */
export function pngBytes(width, height, noisy = false) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8; // bit depth
  header[9] = 2; // RGB
  const raw = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y++) {
    const row = y * (width * 3 + 1);
    for (let x = 0; x < width; x++) {
      raw[row + 1 + x * 3] = (x * 255) / width;
      raw[row + 2 + x * 3] = (y * 255) / height;
      raw[row + 3 + x * 3] = noisy ? (Math.imul(x + 1, 2654435761) ^ Math.imul(y + 1, 40503)) >>> 24 : 128;
    }
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

/** Width and height from the frame header of JPEG bytes; null when it is no JPEG. */
export function jpegSize(bytes) {
  if (bytes[0] !== 0xff || bytes[1] !== 0xd8) return null;
  let at = 2;
  while (at + 9 < bytes.length) {
    if (bytes[at] !== 0xff) return null;
    const marker = bytes[at + 1];
    const length = bytes.readUInt16BE(at + 2);
    if (marker >= 0xc0 && marker <= 0xcf && ![0xc4, 0xc8, 0xcc].includes(marker)) {
      return { width: bytes.readUInt16BE(at + 7), height: bytes.readUInt16BE(at + 5) };
    }
    at += 2 + length;
  }
  return null;
}

/** The page's size text for a byte count, as the program writes sizes. */
export function sizeText(n) {
  if (n < 1024) return `${n} B`;
  if (n < 1048576) return `${(n / 1024).toFixed(1)} KB`;
  return `${(n / 1048576).toFixed(1)} MB`;
}

/** The text of an element, trimmed; and of every element a locator finds. */
export const trimmed = async (locator) => (await locator.textContent()).trim();
export const texts = async (locator) => (await locator.allTextContents()).map((s) => s.trim());

/** The names in `dir` with their contents. */
export async function contentsOf(dir) {
  const names = (await readdir(dir)).sort();
  const read = (n) => readFile(path.join(dir, n), 'utf8');
  return Object.fromEntries(await Promise.all(names.map(async (n) => [n, await read(n)])));
}

/** Chooses the interface language in the settings view, saves it and comes back to the main view. */
export async function useLanguage(page, language) {
  await byId(page, 'nav-settings').click();
  await byId(page, 'settings-general').waitFor();
  await byId(page, 'settings-language').selectOption(language);
  await byId(page, 'settings-save').click();
  await page.waitForFunction((lang) => document.documentElement.lang === lang, language);
  await byId(page, 'nav-main').click();
  await byId(page, 'main-view').waitFor();
}

/** Waits until the rename preview shows the new names `wanted`, in order, then asserts them. */
export async function newNamesBecome(page, wanted) {
  await page
    .waitForFunction(
      (want) =>
        JSON.stringify([...document.querySelectorAll('[data-testid=preview-row] .new')].map((e) => e.textContent)) === want,
      JSON.stringify(wanted),
    )
    .catch(() => {});
  assert.deepEqual(await page.locator('[data-testid=preview-row] .new').allTextContents(), wanted);
}
