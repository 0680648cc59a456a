// Browser mode in a real browser: the embedded page against the real
// `parvex serve` in headless Chromium. The page must get its config, the
// version and events through window.parvex, and a browser without the
// run's cookie must get nothing.
//
//   PARVEX_EXE=/path/to/parvex node --test browser_mode.test.mjs
//
// A screenshot of the page goes to $PARVEX_E2E_ARTIFACTS (default
// tests/e2e/artifacts).

import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
const exe = process.env.PARVEX_EXE;
const artifacts = process.env.PARVEX_E2E_ARTIFACTS || path.join(here, 'artifacts');
const addressLine = /^Parvex: (http:\/\/127\.0\.0\.1:\d+)\/\?token=([0-9a-f]{64})$/;

let work;       // temporary folder: data folder and watched folder
let server;     // { child, origin, token, exited }
let browser;
let page;       // the page that came in through the printed address

// Starts `parvex serve` and reads the address it prints.
async function startServe(dataDir) {
  const child = spawn(exe, ['--data-dir', dataDir, 'serve', '--no-open', '--port', '0'], {
    stdio: ['ignore', 'pipe', 'inherit'],
    env: { ...process.env, PARVEX_LOG: 'info' },
  });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  const lines = createInterface({ input: child.stdout });
  const [line] = await Promise.race([
    new Promise((resolve) => lines.once('line', (l) => resolve([l]))),
    exited.then((end) => [`exited early: ${JSON.stringify(end)}`]),
  ]);
  const match = addressLine.exec(line);
  assert.ok(match, `unexpected first line: ${line}`);
  return { child, origin: match[1], token: match[2], exited };
}

// The text of element `id` once it no longer shows the placeholder "…".
async function filledText(id) {
  const element = page.locator(`#${id}`);
  await page.waitForFunction((e) => e.textContent !== '…', await element.elementHandle());
  return element.textContent();
}

function invokeDirectly(...args) {
  return JSON.parse(execFileSync(exe, ['--data-dir', path.join(work, 'data'), 'invoke', ...args],
                                 { encoding: 'utf8' }));
}

before(async () => {
  assert.ok(exe, 'set PARVEX_EXE to the parvex executable');
  work = await mkdtemp(path.join(tmpdir(), 'parvex-e2e-'));
  await mkdir(path.join(work, 'in'));
  server = await startServe(path.join(work, 'data'));
  // No GPU and no QUIC here; Playwright already turns off the browser's own
  // background connections.
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--disable-gpu', '--disable-quic'],
  });
  page = await (await browser.newContext()).newPage();
  await page.goto(`${server.origin}/?token=${server.token}`);
});

after(async () => {
  await browser?.close();
  if (server) {
    server.child.kill('SIGTERM');
    const end = await server.exited;
    assert.deepEqual(end, { code: 0, signal: null });
  }
  if (work) await rm(work, { recursive: true, force: true });
});

test('the address hands over the token and the bridge answers in the page', async () => {
  // The token leaves the address bar and stays out of the page's reach.
  assert.equal(page.url(), `${server.origin}/`);
  assert.equal(await page.evaluate(() => document.cookie), '');
  assert.ok(!(await page.content()).includes(server.token));

  const answers = await page.evaluate(async () => ({
    mode: window.parvex.mode,
    config: await window.parvex.invoke('get_config', {}),
    version: await window.parvex.invoke('shell:version'),
  }));
  const version = execFileSync(exe, ['--version'], { encoding: 'utf8' }).trim();
  assert.deepEqual(answers, {
    mode: 'browser',
    config: invokeDirectly('get_config'),
    version: version.replace(/^parvex /, ''),
  });
});

test('the placeholder page shows the config and the version', async (t) => {
  if ((await page.locator('#config').count()) === 0) {
    t.skip('the embedded front end is not the placeholder page');
    return;
  }
  assert.equal(await filledText('mode'), 'browser');
  const version = execFileSync(exe, ['--version'], { encoding: 'utf8' }).trim();
  assert.equal(`parvex ${await filledText('version')}`, version);
  assert.deepEqual(JSON.parse(await filledText('config')), invokeDirectly('get_config'));
  assert.equal(await page.locator('#error').textContent(), '');
});

test('invoke rejects with the error text of the command', async () => {
  const outcome = await page.evaluate(async () => {
    try {
      return { resolved: await window.parvex.invoke('no_such_command', {}) };
    } catch (e) {
      return { rejected: e };
    }
  });
  assert.deepEqual(outcome, { rejected: 'command no_such_command not found' });
});

test('events from a folder watcher reach the page; unlisten stops them', async () => {
  const inDir = path.join(work, 'in');
  const id = await page.evaluate(async (directory) => {
    window.seen = [];
    window.unlistenedCalls = 0;
    window.parvex.listen('scheduler-file-created', (payload) => window.seen.push(payload));
    const unlisten = window.parvex.listen('scheduler-file-created', () => {
      window.unlistenedCalls += 1;
    });
    unlisten();
    // A watcher names a stored recipe; its empty chains change nothing.
    await window.parvex.invoke('save_recipe', {
      recipe: {
        id: '1', name: 'Web photos', rules: [], image_ops: [], file_ops: [],
        created_at: '', updated_at: '',
      },
    });
    return window.parvex.invoke('start_watcher', { directory, recipeName: 'Web photos' });
  }, inDir);
  assert.match(id, /^[0-9a-f-]{36}$/);

  await writeFile(path.join(inDir, 'a.txt'), 'x');
  await page.waitForFunction(() => window.seen.length > 0, null, { timeout: 30000 });
  assert.deepEqual(await page.evaluate(() => window.seen), [
    { directory: inDir, path: path.join(inDir, 'a.txt'), recipe: 'Web photos' },
  ]);
  assert.equal(await page.evaluate(() => window.unlistenedCalls), 0);

  // The placeholder page lists the events it hears.
  if ((await page.locator('#events').count()) > 0) {
    const item = page.locator('#events li', { hasText: 'a.txt' });
    await item.waitFor({ timeout: 30000 });
    assert.ok((await item.textContent()).startsWith('scheduler-file-created: '));
  }
  await mkdir(artifacts, { recursive: true });
  await page.screenshot({ path: path.join(artifacts, 'browser-mode.png'), fullPage: true });
});

test('a browser without the cookie gets 403 for the page and for calls', async () => {
  const stranger = await browser.newContext();
  try {
    const other = await stranger.newPage();
    const response = await other.goto(`${server.origin}/`);
    assert.equal(response.status(), 403);
    const wrong = await other.goto(`${server.origin}/?token=${'0'.repeat(64)}`);
    assert.equal(wrong.status(), 403);
    const call = await stranger.request.post(`${server.origin}/api/invoke`, {
      data: { cmd: 'get_config', args: {} },
    });
    assert.equal(call.status(), 403);
    assert.ok(!(await call.text()).includes('"ok"'));
  } finally {
    await stranger.close();
  }
});
