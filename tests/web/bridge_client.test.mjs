// The bridge client in a real Chromium against the program's real dispatcher: the answers and
// refusal texts a page sees, and the calls that are never answered.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { startBrowser } from './harness.mjs';

const PAGE = '<!doctype html><html><body>page</body></html>';
const PENDING = 'still pending';

// Runs invoke in the page; resolves to {ok, value}, or PENDING when nothing has come back in ms.
async function call(page, command, args, ms = 1500) {
  return page.evaluate(
    ([command, args, ms, PENDING]) =>
      Promise.race([
        window.__QUORVANE_BRIDGE__.invoke(command, args).then(
          (value) => ({ ok: true, value }),
          (value) => ({ ok: false, value }),
        ),
        new Promise((resolve) => setTimeout(() => resolve(PENDING), ms)),
      ]),
    [command, args, ms, PENDING],
  );
}

const refused = (text) => ({ ok: false, value: text });
const CASES = [
  // [command, from the site's page, from another origin's page]
  ['plugin:opener|open_url', refused('Command plugin:opener|open_url not allowed by ACL'), refused('Command plugin:opener|open_url not allowed by ACL')],
  ['plugin:window-state|save_window_state', refused('Command plugin:window-state|save_window_state not allowed by ACL'), refused('Command plugin:window-state|save_window_state not allowed by ACL')],
  ['plugin:updater|check', refused('Command plugin:updater|check not allowed by ACL'), refused('Command plugin:updater|check not allowed by ACL')],
  ['plugin:deep-link|register', refused('Command plugin:deep-link|register not allowed by ACL'), refused('Command plugin:deep-link|register not allowed by ACL')],
  ['plugin:nosuchservice', refused('Command plugin:nosuchservice not allowed by ACL'), refused('Command plugin:nosuchservice not allowed by ACL')],
  ['greet', refused('Command greet not found'), refused('Command greet not allowed by ACL')],
  ['', refused('Command  not found'), refused('Command  not allowed by ACL')],
  ['plugin:__channel|fetch', { ok: true, value: null }, { ok: true, value: null }],
];

describe('with the run key', () => {
  let browser;
  before(async () => {
    browser = await startBrowser({ '/manager': PAGE }, { interceptor: false });
  });
  after(async () => {
    await browser?.close();
  });

  for (const [origin, column] of [['site', 1], ['remote', 2]]) {
    test(`answers from a ${origin} page`, async () => {
      await browser.page.goto((origin === 'site' ? browser.site : browser.remote) + 'manager');
      for (const row of CASES) {
        assert.deepEqual(await call(browser.page, row[0], { url: 'https://x.example/' }), row[column], `command ${JSON.stringify(row[0])}`);
      }
    });
  }

  test('the offline page and blank pages count as remote', async () => {
    await browser.page.goto('data:text/html;charset=utf-8,%3Cp%3Eoffline%3C%2Fp%3E');
    assert.deepEqual(await call(browser.page, 'greet', {}), refused('Command greet not allowed by ACL'));
  });

  test('concurrent calls each get their own answer', async () => {
    await browser.page.goto(browser.site + 'manager');
    const answers = await browser.page.evaluate(() =>
      Promise.all(['a', 'plugin:x|y', 'b', 'plugin:__channel|fetch'].map((c) =>
        window.__QUORVANE_BRIDGE__.invoke(c, {}).then((v) => ['ok', v], (e) => ['err', e]))));
    assert.deepEqual(answers, [
      ['err', 'Command a not found'],
      ['err', 'Command plugin:x|y not allowed by ACL'],
      ['err', 'Command b not found'],
      ['ok', null],
    ]);
  });

  test('a call carries the command, JSON arguments, the key and two distinct callback ids', async () => {
    await browser.page.goto(browser.site + 'manager');
    browser.dispatcher.received.length = 0;
    await call(browser.page, 'greet', { name: 'Ada', n: [1, 2] });
    const [sent] = browser.dispatcher.received;
    assert.equal(sent.cmd, 'greet');
    assert.deepEqual(sent.args, { name: 'Ada', n: [1, 2] });
    assert.equal(sent.key, 'b5c0d2a3e4f60718293a4b5c6d7e8f90');
    assert.ok(Number.isInteger(sent.callback) && Number.isInteger(sent.error));
    assert.notEqual(sent.callback, sent.error);
  });

  test('a request without the key, sent around the client, is never answered', async () => {
    await browser.page.goto(browser.site + 'manager');
    const answered = await browser.page.evaluate(
      () =>
        new Promise((resolve) => {
          window.addEventListener('quorvane-bridge-response', () => resolve(true));
          const forged = JSON.stringify({ cmd: 'plugin:__channel|fetch', args: {}, callback: 7, error: 8 });
          window.dispatchEvent(new CustomEvent('quorvane-bridge-request', { detail: forged }));
          setTimeout(() => resolve(false), 1500);
        }),
    );
    assert.equal(answered, false);
  });

  test('page script cannot replace the bridge', async () => {
    await browser.page.goto(browser.site + 'manager');
    const same = await browser.page.evaluate(() => {
      const before = window.__QUORVANE_BRIDGE__;
      try { window.__QUORVANE_BRIDGE__ = { invoke: () => 1 }; } catch (e) {}
      try { delete window.__QUORVANE_BRIDGE__; } catch (e) {}
      return window.__QUORVANE_BRIDGE__ === before && Object.isFrozen(before);
    });
    assert.equal(same, true);
  });
});

describe('with a wrong key', () => {
  let browser;
  before(async () => {
    browser = await startBrowser({ '/manager': PAGE }, { key: 'not-the-run-key', interceptor: false });
  });
  after(async () => {
    await browser?.close();
  });

  test('every call stays pending, the channel-data command included', async () => {
    await browser.page.goto(browser.site + 'manager');
    for (const command of ['plugin:opener|open_url', 'greet', 'plugin:__channel|fetch']) {
      assert.equal(await call(browser.page, command, {}), PENDING, command);
    }
    assert.equal(browser.dispatcher.received.length, 3, 'the calls reached the program');
  });
});

describe("through WebView2's relay", () => {
  let browser;
  before(async () => {
    browser = await startBrowser({ '/manager': PAGE }, { interceptor: false, relay: 'webview2' });
  });
  after(async () => {
    await browser?.close();
  });

  for (const [origin, column] of [['site', 1], ['remote', 2]]) {
    test(`answers from a ${origin} page`, async () => {
      await browser.page.goto((origin === 'site' ? browser.site : browser.remote) + 'manager');
      for (const row of CASES) {
        assert.deepEqual(await call(browser.page, row[0], {}), row[column], `command ${JSON.stringify(row[0])}`);
      }
    });
  }

  test('concurrent calls each get their own answer', async () => {
    await browser.page.goto(browser.site + 'manager');
    const answers = await browser.page.evaluate(() =>
      Promise.all(['a', 'plugin:x|y', 'plugin:__channel|fetch'].map((c) =>
        window.__QUORVANE_BRIDGE__.invoke(c, {}).then((v) => ['ok', v], (e) => ['err', e]))));
    assert.deepEqual(answers, [
      ['err', 'Command a not found'],
      ['err', 'Command plugin:x|y not allowed by ACL'],
      ['ok', null],
    ]);
  });
});
